// The Graph API client: requests on threads of their own with replies handed
// to the delegate on the main thread, multipart photo posts through libcurl
// on the caller's thread, and the access token with its cache and login.
#pragma once

#include "GraphReply.h"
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
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CurlEasy;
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
    // The token record kept in the cache, if any; and whether a record
    // serves a login asking for these permissions (same names in the same
    // order, any letter case, and not expired).
    static std::optional<VoAuthenticationToken> cachedToken();
    static bool tokenFits(const VoAuthenticationToken& token, const QString& requested);

    std::optional<VoAuthenticationToken> _authToken() const;
    void set_authToken(std::optional<VoAuthenticationToken> token);

    QString appID() const { return _appID; }
    VoFacebookDelegate* delegate() const { return _delegate; }
    VoWebViewController* webViewController = nullptr;

    // Ends a photo post under way at the next progress report, and a wait
    // before posting again; for shutdown.
    void abortTransfers() { abortTransfers_ = true; }

    // A post that fails for a passing reason (GraphReply::isTransient) is
    // tried again this many times within the export, after waits that
    // double from retryDelayMs(): 1 s, or LUMORA_RETRY_DELAY_MS for tests.
    // A rate limit's waits start from rateLimitWaitMs(): the same, unless
    // LUMORA_RATE_LIMIT_WAIT_MS sets it.
    static constexpr int kRetries = 3;
    static int retryDelayMs();
    static int rateLimitWaitMs();

    // Guards every client's token record and the shared page token, which
    // request and upload threads read while the main thread replaces them.
    static QMutex& tokenMutex();

    // Addresses; each has an environment override for tests and users.
    // The Graph API of one version. To move to a newer one, change the
    // version here and check the paths and fields this client reads.
    static constexpr const char* kGraphBaseURL = "https://graph.facebook.com/v25.0/";
    // Graph replies are small; a longer one is not a Graph reply.
    static constexpr qsizetype kMaxGraphReply = 8 * 1024 * 1024;
    static QString graphBaseURL();         // ends with a slash
    static QString graphURL(const QString& path);  // base and path, one slash between
    static QString successPageURL();       // plain scheme
    static QString permissionDialogURL();  // plain scheme
    static QString loginPageURL();         // secure scheme
    static QString applicationID();
    static QByteArray formEncode(const QString& text);

    static constexpr const char* kBoundary = "3i2ndDfv2rTHiSisAbouNdArYfORhtTPEefj3q2f";

private:
    // What the request threads share with the client: the client waits in
    // its destructor until none runs, and a thread never waits for the main
    // thread once the client is going.
    struct Requests {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
        int running = 0;
        std::atomic<bool> cancel{false};
    };

    // Runs fn on the main thread and waits for it, unless the client goes
    // meanwhile.
    void deliverOnMainThread(const std::function<void()>& fn);
    // One multipart post of a photo on the shared handle.
    GraphReply::PhotoPost postPhoto(const QByteArray& url, const QByteArray& token, const QByteArray& source,
                                    const std::optional<QByteArray>& message, const QByteArray& albumID);
    // Sleeps, unless Stop is pressed or the client goes; false then.
    bool waitUnlessStopped(int milliseconds);
    bool stopRequested() const;

    QString _appID;
    VoFacebookDelegate* _delegate = nullptr;
    std::optional<VoAuthenticationToken> authToken_;  // guarded by tokenMutex()
    std::atomic<bool> abortTransfers_{false};
    std::shared_ptr<Requests> requests_ = std::make_shared<Requests>();
    // The photo post handle, shared by every client while any holds it.
    std::shared_ptr<CurlEasy> curl_;
    curl_off_t lastReportedSent_ = -1, lastReportedTotal_ = -1;
    // When the photo's last byte went, and whether its reply then overran
    // its time; both for the post under way (postMutex()).
    std::optional<std::chrono::steady_clock::time_point> bodySentAt_;
    bool replyOverdue_ = false;
    // When the reply last grew, and to what; whether it then fell silent.
    std::chrono::steady_clock::time_point replyMovedAt_;
    curl_off_t replyBytes_ = 0;
    bool replySilent_ = false;
};
