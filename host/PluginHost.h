// Loads the plug-in bundle at run time and creates its controller, as a
// photo application loads an export plug-in.
#pragma once

#include <QLibrary>
#include <QString>
#include <memory>

class ExportAutomation;
class ExportImageProtocol;
class ExportPluginProtocol;
class Presenter;

class PluginHost {
public:
    // The bundle beside the program (build tree or install), or $LUMORA_PLUGIN.
    static QString defaultBundlePath();

    // Null on failure, with the reason in *error. The controller deletes its
    // settings view and its automation with itself; it must go before this
    // host does, as the module's code is this host's.
    std::unique_ptr<ExportPluginProtocol> load(const QString& bundlePath, ExportImageProtocol* manager, QString* error);

    // The plug-in's automation seam (null when the module has none).
    ExportAutomation* automation(ExportPluginProtocol* plugin);

    // Makes the host's presenter (alerts, panels) the plug-in's; nullptr
    // returns it to its dialogs. The module and the host share one platform
    // library, so this is Presenter::setCurrent(); kept so that hosts need
    // not know that. Always true.
    static bool installPresenter(const QString& bundlePath, Presenter* presenter);

private:
    QLibrary library_;
};
