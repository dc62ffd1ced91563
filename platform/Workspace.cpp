/*
 * Opens URLs and reveals files through the desktop. When a process-wide interceptor is set, it
 * takes every request instead and its return value becomes the result.
 */
#include "Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace {
Workspace::Interceptor& interceptor()
{
    // One function serves the whole process and stays empty until set; setting an empty function
    // brings back the desktop behaviour.
    static Workspace::Interceptor value;
    return value;
}
}  // namespace

void Workspace::setInterceptor(Interceptor value)
{
    interceptor() = std::move(value);
}

bool Workspace::openURL(const QUrl& url)
{
    if (interceptor())
        return interceptor()(Action::OpenURL, url.toString());
    return QDesktopServices::openUrl(url);
}

bool Workspace::selectFile(const QString& path)
{
    if (interceptor())
        return interceptor()(Action::RevealFile, path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
        // Waits up to three seconds for the file manager's answer; no reply or an error reply
        // falls through to the fallback below.
        QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    // Falls back to opening the folder that holds the file, without selecting the file.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}
