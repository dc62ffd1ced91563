// The Facebook service behind the tab: owns the client that keeps the token
// and runs the login window, and the page directory that reads the user
// and the pages once a token is there. It touches no widget: what the
// status line should say comes out as status().
#pragma once

#include "PageDirectory.h"
#include "VoFacebookDelegate.h"
#include "VoFacebookUIDelegate.h"
#include "platform/InterfaceObject.h"

#include <QObject>
#include <QStringList>

class VoFacebook;
class VoWebViewController;

class CorvFacebook : public QObject, public InterfaceObject, public VoFacebookDelegate, public VoFacebookUIDelegate {
    Q_OBJECT
public:
    explicit CorvFacebook(QObject* parent = nullptr);
    ~CorvFacebook() override;

    void awakeFromNib() override;
    // With the cached token if it fits, else through the login window.
    void login();
    void logout();
    bool loggedIn() const;
    // Facebook no longer takes the token: forget it and say so.
    void loginExpired();

    // The permissions a login asks for, joined as the token cache keeps them.
    static const QStringList& permissions();
    // Whether the cache holds a token a login without a window can use.
    static bool cachedLoginFits();
    static constexpr const char* kLoginExpired = "Your Facebook login has expired. Log in again.";

    void tokenResult(const QVariantMap& result) override;
    void willShowUINotification(VoFacebook*) override {}
    void didDismissUI(VoFacebook*) override {}

    VoFacebook* client() const { return client_; }
    VoWebViewController* loginWindow() const { return loginWindow_; }
    PageDirectory& directory() { return directory_; }
    const PageDirectory& directory() const { return directory_; }

signals:
    void status(const QString& text);
    // The token went (logout, expiry): the tab shows itself logged out.
    void loggedOut();
    // The login chain came to nothing; the text says why.
    void failed(const QString& why);

private:
    VoFacebook* client_ = nullptr;                // child
    VoWebViewController* loginWindow_ = nullptr;  // child
    PageDirectory directory_;
};
