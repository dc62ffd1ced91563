// The Facebook client as the login sees it: the access token with its
// cache, and the start of a login in the login window. Graph requests go
// through GraphClient, which takes its tokens in each request.
#pragma once

#include "VoAuthenticationToken.h"
#include "VoFacebookDelegate.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class VoWebViewController;

class VoFacebook : public QObject {
    Q_OBJECT
public:
    explicit VoFacebook(QObject* parent = nullptr);
    ~VoFacebook() override;

    void initWithApplicationID(const QString& appID, VoFacebookDelegate* delegate);

    void webViewWillShowUI();
    void didDismissUI();

    // A multipart form body of the parameters, between kBoundary lines.
    static QByteArray generatePostBody(const QVariantMap& params);
    static void utfAppendBody(QByteArray& body, const QString& text);
    static constexpr const char* kBoundary = "3i2ndDfv2rTHiSisAbouNdArYfORhtTPEefj3q2f";

    // Token operations.
    void notifyDelegateForToken(const std::optional<VoAuthenticationToken>& token, const QString& error);
    void clearToken();
    void invalidateCachedToken();
    void setAccessToken(const QString& token, double expires, const QString& permissions);
    void setAccessToken(const QString& token, double expires, const QString& permissions,
                        const QString& error);
    void getAccessTokenForPermissions(const std::optional<QStringList>& permissions, bool cached);
    QString accessToken() const;  // null without a token
    // The token record kept in the cache, if any; and whether a record
    // serves a login asking for these permissions (same names in the same
    // order, any letter case, and not expired).
    static std::optional<VoAuthenticationToken> cachedToken();
    static bool tokenFits(const VoAuthenticationToken& token, const QString& requested);

    std::optional<VoAuthenticationToken> _authToken() const { return authToken_; }
    void set_authToken(std::optional<VoAuthenticationToken> token) { authToken_ = std::move(token); }

    QString appID() const { return _appID; }
    VoFacebookDelegate* delegate() const { return _delegate; }
    VoWebViewController* webViewController = nullptr;  // not owned

private:
    QString _appID;
    VoFacebookDelegate* _delegate = nullptr;
    std::optional<VoAuthenticationToken> authToken_;  // main thread
};
