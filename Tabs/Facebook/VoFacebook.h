// The Graph API client: requests on threads of their own with replies handed
// to the delegate on the main thread, multipart photo posts through libcurl
// on the caller's thread, and the access token with its cache and login.
#pragma once

#include "VoAuthenticationToken.h"
#include "VoFacebookDelegate.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <optional>

class VoWebViewController;

class VoFacebook : public QObject {
    Q_OBJECT
public:
    explicit VoFacebook(QObject* parent = nullptr);
    ~VoFacebook() override;  // dealloc

    void initWithApplicationID(const QString& appID, VoFacebookDelegate* delegate);
    bool curlAlloc();
    void curlFree();

    void sendRequest(const QString& path, const QVariantMap& params, bool usePostRequest);
    void sendRequest(const QString& path);
    void sendFacebookRequest(const QVariantMap& request);
    void sendFacebookPhoto(QVariantMap& photo);
    void performProgress(double totalBytes, double bytesSent);
    static int getProgress(void* client, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                           curl_off_t ulnow);

    void webViewWillShowUI();
    void didDismissUI();

    static QByteArray generatePostBody(const QVariantMap& params);
    static void utfAppendBody(QByteArray& body, const QString& text);

    // Token operations.
    void notifyDelegateForToken(const std::optional<VoAuthenticationToken>& token, const QString& error);
    void clearToken();
    void invalidateCachedToken();
    void setAccessToken(const QString& token, double expires, const QString& permissions);
    void setAccessToken(const QString& token, double expires, const QString& permissions,
                        const QString& error);
    void getAccessTokenForPermissions(const std::optional<QStringList>& permissions, bool cached);
    QString accessToken() const;  // null without a token

    std::optional<VoAuthenticationToken> _authToken() const;
    void set_authToken(std::optional<VoAuthenticationToken> token);

    QString appID() const { return _appID; }
    VoFacebookDelegate* delegate() const { return _delegate; }
    VoWebViewController* webViewController = nullptr;

    // Ends a photo post under way at the next progress report; for shutdown.
    void abortTransfers() { abortTransfers_ = true; }

    // Guards every client's token record and the shared page token, which
    // request and upload threads read while the main thread replaces them.
    static QMutex& tokenMutex();

    // Addresses; each has an environment override for tests and users.
    static QString graphBaseURL();         // ends with a slash
    static QString successPageURL();       // plain scheme
    static QString permissionDialogURL();  // plain scheme
    static QString loginPageURL();         // secure scheme
    static QString applicationID();
    static QByteArray formEncode(const QString& text);

    static constexpr const char* kBoundary = "3i2ndDfv2rTHiSisAbouNdArYfORhtTPEefj3q2f";

private:
    QString _appID;
    VoFacebookDelegate* _delegate = nullptr;
    std::optional<VoAuthenticationToken> authToken_;  // guarded by tokenMutex()
    std::atomic<bool> abortTransfers_{false};
    curl_off_t lastReportedSent_ = -1, lastReportedTotal_ = -1;
};
