// The desktop's workspace: open a URL in the default browser, reveal a file in
// the file manager. A test or a headless host can intercept both.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class Workspace {
public:
    enum class Action { OpenURL, RevealFile };
    using Interceptor = std::function<bool(Action, const QString&)>;

    static bool openURL(const QUrl& url);
    // Asks the file manager (freedesktop FileManager1) to show and select the
    // file; without one, opens the folder that holds it.
    static bool selectFile(const QString& path);

    static void setInterceptor(Interceptor interceptor);
};
