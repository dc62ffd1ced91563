/*
 * Reads and writes the browser's last folder in an INI file under the user's generic config
 * location. rememberFolder creates the file with mode 0600, inside a folder set to 0700, before
 * QSettings writes it. lastFolder returns an empty string when the stored folder is no longer a
 * directory.
 */
#include "BrowserSettings.h"

#include "platform/UniqueFd.h"
#include "platform/UserFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/stat.h>

QString BrowserSettings::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Lumora/Browser.conf";
}

QString BrowserSettings::lastFolder()
{
    const QString folder = QSettings(path(), QSettings::IniFormat).value("lastFolder").toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void BrowserSettings::rememberFolder(const QString& folder)
{
    // QSettings keeps the mode of a file it rewrites: made private first.
    const QString file = path();
    const QString dir = QFileInfo(file).absolutePath();
    if (!UserFolder::makePath(dir) || ::chmod(QFile::encodeName(dir).constData(), 0700) != 0)
        return;
    // O_NOFOLLOW makes open fail when the file is a symbolic link, so nothing is written through
    // it. fchmod also narrows a file that already existed with a wider mode.
    UniqueFd fd(::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.isValid() || ::fchmod(fd.get(), 0600) != 0)
        return;
    // The descriptor is closed before QSettings opens the same path.
    fd.reset();
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue("lastFolder", folder);
}
