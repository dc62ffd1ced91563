/*
 * Finds the plug-in's bundle folder and reads from it: containing() tries the module holding an
 * address, then an environment variable, then a path beside the program; resources and Info.ini
 * are read beneath that folder.
 */
#include "Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <dlfcn.h>

Bundle Bundle::containing(const void* address)
{
    // 1. The module that holds the address sits directly in the bundle folder.
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname) {
        const QDir dir = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir();
        // Only a module sitting directly in a folder named *.plugin counts; anything else falls
        // through to the fallbacks.
        if (dir.dirName().endsWith(QLatin1String(".plugin")))
            return Bundle(dir.absolutePath());
    }
    // 2. Code linked into a program (tests): an explicit folder, or the one
    //    installed beside the program.
    const QByteArray env = qgetenv("LUMORA_BUNDLE_DIR");
    if (!env.isEmpty())
        return Bundle(QString::fromLocal8Bit(env));
    // applicationDirPath needs an application object, so without one the working directory stands
    // in; e.g. /opt/x/bin resolves to /opt/x/lib/lumora/Lumora.plugin.
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                        : QDir::currentPath();
    return Bundle(QDir::cleanPath(appDir + QStringLiteral("/../lib/lumora/Lumora.plugin")));
}

QString Bundle::pathForResource(const QString& name) const
{
    const QString p = resourcePath() + QLatin1Char('/') + name;
    return QFileInfo::exists(p) ? p : QString();
}

QVariantMap Bundle::infoDictionary() const
{
    QVariantMap map;
    QSettings info(path_ + QStringLiteral("/Info.ini"), QSettings::IniFormat);
    // A missing file yields an empty map; keys inside sections come back as section/key.
    for (const QString& key : info.allKeys())
        map.insert(key, info.value(key));
    return map;
}

QString Bundle::objectForInfoDictionaryKey(const QString& key) const
{
    return infoDictionary().value(key).toString();
}
