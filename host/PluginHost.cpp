/*
 * Loads the plug-in module with QLibrary, builds its controller through the exported factory
 * symbol and later resolves the automation accessor from the same library, so automation needs a
 * successful load first.
 */
#include "PluginHost.h"

#include "platform/ExportAutomation.h"
#include "platform/ExportPluginProtocol.h"
#include "platform/Presenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString PluginHost::defaultBundlePath()
{
    // A set but empty $LUMORA_PLUGIN counts as unset.
    const QByteArray env = qgetenv("LUMORA_PLUGIN");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    // Relative to the executable: a program in bin finds the bundle in ../lib/lumora, with the
    // path cleaned.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../lib/lumora/Lumora.plugin");
}

std::unique_ptr<ExportPluginProtocol> PluginHost::load(const QString& bundlePath, ExportImageProtocol* manager,
                                       QString* error)
{
    const QString module = bundlePath + "/Lumora.so";
    if (!QFileInfo(bundlePath).isDir() || !QFileInfo::exists(module)) {
        *error = QString("No Lumora plug-in bundle at %1 (expected %2)").arg(bundlePath, module);
        return nullptr;
    }
    library_.setFileName(module);
    // All symbols are resolved at load, so a missing one fails here, not on first call.
    library_.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library_.load()) {
        *error = QString("Cannot load %1: %2").arg(module, library_.errorString());
        return nullptr;
    }
    auto factory = reinterpret_cast<ExportPluginFactory>(library_.resolve(LUMORA_PLUGIN_FACTORY_SYMBOL));
    if (!factory) {
        *error = QString("%1 is not a Lumora plug-in").arg(module);
        return nullptr;
    }
    std::unique_ptr<ExportPluginProtocol> plugin(factory(manager));
    // A null controller and a failed initWithExportImageObj both count as a failed start; the
    // unique_ptr destroys the latter.
    if (!plugin || !plugin->initWithExportImageObj(manager)) {
        *error = QString("The plug-in in %1 failed to start").arg(bundlePath);
        return nullptr;
    }
    return plugin;
}

ExportAutomation* PluginHost::automation(ExportPluginProtocol* plugin)
{
    // Resolved on each call; a module without the symbol gives null.
    auto accessor = reinterpret_cast<ExportAutomationAccessor>(library_.resolve(LUMORA_AUTOMATION_SYMBOL));
    return accessor ? accessor(plugin) : nullptr;
}

bool PluginHost::installPresenter(const QString&, Presenter* presenter)
{
    Presenter::setCurrent(presenter);
    return true;
}
