#include "VoFacebook.h"

#include "CorvaneFacebook.h"
#include "FacebookGlobals.h"
#include "VoFacebookAuthenticationDelegate.h"
#include "VoFacebookProgressDelegate.h"
#include "VoFacebookUIDelegate.h"
#include "VoWebViewController.h"
#include "JSON/OxJSON.h"
#include "platform/CurlEasy.h"
#include "platform/CurlHeaderList.h"
#include "platform/CurlMime.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/QueuedCall.h"
#include "platform/SecretStore.h"
#include "platform/ServiceAddress.h"
#include "platform/UrlLoader.h"
#include "progress/CorvanePanel.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QUrl>
#include <cctype>
#include <chrono>
#include <thread>

namespace {

const QString kTokenKey = QStringLiteral("FBAStoreccessToken");
const QString kExpiryKey = QStringLiteral("FBStoreTokenExpiry");
const QString kPermissionsKey = QStringLiteral("FBStoreAccessPermissions");

// The site address without its scheme, for pages whose scheme is fixed.
QString siteHostPart()
{
    return QStringLiteral("www.facebook.com");
}

// With an override every page uses the override's own scheme (tests run on
// plain http); the built-in pages use the schemes Facebook expects.
QString sitePage(const char* secureOrPlain, const QString& path)
{
    const QString override = ServiceAddress::value("LUMORA_FACEBOOK_URL", QString());
    if (!override.isEmpty())
        return (override.endsWith('/') ? override.chopped(1) : override) + path;
    return QString::fromLatin1(secureOrPlain) + siteHostPart() + path;
}

// A photo post's reply is a few dozen bytes of JSON.
constexpr qsizetype kMaxPostReply = 64 * 1024;

struct PostReply {
    QByteArray bytes;
    bool tooLarge = false;
};

size_t collectReply(char* ptr, size_t size, size_t nmemb, void* userdata)
{
    auto* reply = static_cast<PostReply*>(userdata);
    // A reply past any real one ends the post: it must not fill memory,
    // nor run on for ever.
    if (reply->bytes.size() + qsizetype(size * nmemb) > kMaxPostReply) {
        reply->tooLarge = true;
        return 0;
    }
    reply->bytes.append(ptr, qsizetype(size * nmemb));
    return size * nmemb;
}

// One photo post at a time on the shared handle, whichever client posts.
std::mutex& postMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

VoFacebook::VoFacebook(QObject* parent) : QObject(parent) {}

VoFacebook::~VoFacebook()
{
    // Requests still under way end now: their transfers are cancelled and
    // their replies have nowhere to go. They use this client until they
    // end, so wait for them.
    abortTransfers_ = true;
    {
        std::unique_lock lock(requests_->mutex);
        requests_->closed = true;
        requests_->cancel = true;
        requests_->changed.notify_all();
        requests_->changed.wait(lock, [this] { return requests_->running == 0; });
    }
    curlFree();
}

QMutex& VoFacebook::tokenMutex()
{
    static QMutex mutex;
    return mutex;
}

QString VoFacebook::graphBaseURL()
{
    QString base = ServiceAddress::value("LUMORA_GRAPH_URL", QString::fromLatin1(kGraphBaseURL));
    if (!base.endsWith('/'))
        base += '/';
    return base;
}

int VoFacebook::retryDelayMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("LUMORA_RETRY_DELAY_MS", &ok);
    return ok && ms >= 0 ? ms : 1000;
}

QString VoFacebook::graphURL(const QString& path)
{
    // Paths are written "/me" and "ALBUM/photos" alike; the base ends with
    // a slash, and one slash it stays.
    qsizetype skip = 0;
    while (skip < path.size() && path[skip] == '/')
        ++skip;
    return graphBaseURL() + path.mid(skip);
}

int VoFacebook::rateLimitWaitMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("LUMORA_RATE_LIMIT_WAIT_MS", &ok);
    return ok && ms >= 0 ? ms : retryDelayMs();
}

QString VoFacebook::successPageURL()
{
    return sitePage("http://", QStringLiteral("/connect/login_success.html"));
}

QString VoFacebook::permissionDialogURL()
{
    return sitePage("http://", QStringLiteral("/connect/uiserver.php"));
}

QString VoFacebook::loginPageURL()
{
    return sitePage("https://", QStringLiteral("/login.php"));
}

QString VoFacebook::applicationID()
{
    return ServiceAddress::value("LUMORA_FACEBOOK_APP_ID", QStringLiteral("318245970163"));
}

QByteArray VoFacebook::formEncode(const QString& text)
{
    // application/x-www-form-urlencoded: space as '+', the rest but
    // letters, digits and "*-._" as %XX.
    QByteArray out;
    for (unsigned char c : text.toUtf8()) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
            out += char(c);
        else if (c == ' ')
            out += '+';
        else
            out += '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
    }
    return out;
}

void VoFacebook::initWithApplicationID(const QString& appID, VoFacebookDelegate* delegate)
{
    if (!appID.isNull())
        _appID = appID;
    _delegate = delegate;
    set_authToken(std::nullopt);
    curlAlloc();
    const QVariantMap initial{{"request", QStringLiteral("Initialize")},
                              {"result", QStringLiteral("Initialized with AppID '%1'").arg(_appID)}};
    QPointer<VoFacebook> self(this);
    MainThread::perform([self, initial] {
        if (self && self->_delegate)
            self->_delegate->requestResult(initial);
    }, true);
}

bool VoFacebook::curlAlloc()
{
    static std::mutex sharing;
    std::lock_guard lock(sharing);
    if (curl_)
        return true;
    // One handle per process while any client lives; a second client
    // shares it.
    curl_ = curl.lock();
    if (!curl_) {
        auto made = std::make_shared<CurlEasy>();
        if (!made->valid())
            return false;
        curl_ = made;
        curl = curl_;
    }
    return true;
}

void VoFacebook::curlFree()
{
    std::lock_guard lock(postMutex());
    curl_.reset();
}

void VoFacebook::sendRequest(const QString& path, const QVariantMap& params, bool usePostRequest)
{
    QVariantMap request{{"request", path}, {"postRequest", usePostRequest}};
    if (!params.isEmpty())
        request.insert("params", params);
    std::shared_ptr<Requests> requests = requests_;
    {
        std::lock_guard lock(requests->mutex);
        if (requests->closed)
            return;
        ++requests->running;
    }
    std::thread([this, requests, request] {
        // The destructor waits for this thread, so the client is here
        // until it ends.
        sendFacebookRequest(request);
        std::lock_guard lock(requests->mutex);
        --requests->running;
        requests->changed.notify_all();
    }).detach();
}

void VoFacebook::sendRequest(const QString& path)
{
    sendRequest(path, QVariantMap(), false);
}

void VoFacebook::sendFacebookRequest(const QVariantMap& request)
{
    // Take the tokens once, at the start, so a login or a page change on the
    // main thread cannot tear them.
    QString userToken, pageToken;
    {
        QMutexLocker lock(&tokenMutex());
        if (!authToken_)
            return;
        userToken = authToken_->authenticationToken();
        pageToken = fbpageToken;
    }
    const QString path = request.value("request").toString();
    const QVariantMap params = request.value("params").toMap();
    const bool post = request.value("postRequest").toBool();

    UrlRequest req;
    QByteArray url = graphURL(path).toUtf8();
    if (post) {
        req.method = "POST";
        if (!params.isEmpty()) {
            QByteArray body = "access_token=" + formEncode(pageToken.isEmpty() ? userToken : pageToken);
            for (auto it = params.cbegin(); it != params.cend(); ++it)
                body += '&' + formEncode(it.key()) + '=' + formEncode(it.value().toString());
            req.body = body;
        }
        req.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/x-www-form-urlencoded")));
    } else {
        url += "?access_token=" + formEncode(userToken);
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            url += '&' + formEncode(it.key()) + '=' + formEncode(it.value().toString());
    }
    req.url = url;
    req.maxReplyBytes = kMaxGraphReply;
    // A reply trickling in without end would leave the login hanging.
    req.totalTimeoutSeconds = CurlEasy::stallSeconds();
    req.cancel = &requests_->cancel;
    const UrlResponse response = UrlLoader::sendSynchronousRequest(req);

    QVariantMap result{{"request", path}};
    if (response.ok) {
        // Graph replies are UTF-8 JSON.
        result.insert("result", QString::fromUtf8(response.data));
        result.insert("raw", response.data);
        result.insert("sender", QVariant::fromValue(static_cast<QObject*>(this)));
    } else {
        result.insert("result", QString(""));
        // Why no reply came, for the status line.
        result.insert("failure", response.errorDescription);
    }
    deliverOnMainThread([this, result] {
        if (_delegate)
            _delegate->requestResult(result);
    });
}

void VoFacebook::deliverOnMainThread(const std::function<void()>& fn)
{
    if (!QCoreApplication::instance() || MainThread::isMainThread()) {
        fn();
        return;
    }
    std::shared_ptr<Requests> requests = requests_;
    auto handled = std::make_shared<bool>(false);
    std::unique_lock lock(requests->mutex);
    if (requests->closed)
        return;
    // Posted to the client itself: its destruction drops the call unrun.
    QueuedCall::post(this, [fn, requests, handled] {
        fn();
        std::lock_guard done(requests->mutex);
        *handled = true;
        requests->changed.notify_all();
    });
    requests->changed.wait(lock, [&] { return *handled || requests->closed; });
}

void VoFacebook::sendFacebookPhoto(QVariantMap& photo)
{
    QString userToken, pageToken;
    {
        QMutexLocker lock(&tokenMutex());
        if (!authToken_)
            return;
        userToken = authToken_->authenticationToken();
        pageToken = uf ? uf->uploadPageToken() : fbpageToken;
    }
    const QByteArray url = graphURL(photo.value("request").toString()).toUtf8();
    photo.insert("access_token", pageToken.isEmpty() ? userToken : pageToken);
    const QByteArray token = photo.value("access_token").toString().toUtf8();
    const QString source = photo.value("source").toString();
    std::optional<QByteArray> message;
    if (photo.contains("message") && !photo.value("message").isNull())
        message = photo.value("message").toString().toUtf8();
    const QByteArray albumID = (uf ? uf->uploadAlbumID() : fbAlbumID).toUtf8();

    GraphReply::PhotoPost outcome;
    bool stopped = false;
    for (int attempt = 0;; ++attempt) {
        outcome = postPhoto(url, token, QFile::encodeName(source), message, albumID);
        // A Stop pressed during the post ends the photo as it is.
        if (!GraphReply::isTransient(outcome) || attempt == kRetries || stopRequested())
            break;
        const bool rateLimited = outcome.problem->graph && outcome.problem->graph->rateLimited();
        const int wait = (rateLimited ? rateLimitWaitMs() : retryDelayMs()) << attempt;
        if (uf)
            uf->photoWaiting(QFileInfo(source).fileName(), wait, rateLimited ? QString() : outcome.problem->text);
        if (!waitUnlessStopped(wait)) {
            stopped = true;
            break;
        }
    }
    uploading = false;
    if (!uf)
        return;
    if (!stopped)
        uf->photoPosted(QFileInfo(source).fileName(), outcome);
    CorvanePanel* panel = uf->corvanePanel();
    if (stopped || stopRequested()) {
        uf->uploadStopped();
        if (panel)
            panel->setAbortFlag(false);
        return;
    }
    // Every further post would be refused the same way.
    if (outcome.problem && outcome.problem->graph && outcome.problem->graph->loginExpired())
        return;
    uf->nextPhoto();
}

bool VoFacebook::stopRequested() const
{
    CorvanePanel* panel = uf ? uf->corvanePanel() : nullptr;
    return abortTransfers_ || (panel && panel->abortFlag());
}

bool VoFacebook::waitUnlessStopped(int milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Clock::now() < end) {
        if (stopRequested())
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20), end - Clock::now()));
    }
    return !stopRequested();
}

GraphReply::PhotoPost VoFacebook::postPhoto(const QByteArray& url, const QByteArray& token, const QByteArray& source,
                                            const std::optional<QByteArray>& message, const QByteArray& albumID)
{
    auto failed = [](const QString& why, GraphReply::Link link = GraphReply::Link::Failed) {
        GraphReply::PhotoPost post{QString(), GraphReply::Problem{std::nullopt, why}};
        post.link = link;
        return post;
    };
    std::lock_guard lock(postMutex());
    if (!curl_)
        return failed(QStringLiteral("no network handle"));
    CurlEasy& easy = *curl_;
    lastReportedSent_ = lastReportedTotal_ = -1;
    bodySentAt_.reset();
    replyOverdue_ = false;
    replySilent_ = false;

    CurlHeaderList headers;
    if (!headers.append("Content-Type: multipart/form-data"))
        return failed(QStringLiteral("could not build the request"));
    CurlMime form(easy);
    CURLcode rc = form.valid() ? CURLE_OK : CURLE_OUT_OF_MEMORY;
    if (rc == CURLE_OK && !token.isEmpty())
        rc = form.addData("access_token", token, &headers);
    if (rc == CURLE_OK)
        rc = form.addFile("source", source, "image/jpeg");
    if (rc == CURLE_READ_ERROR)
        return failed(QStringLiteral("the photo could not be read"));
    if (rc == CURLE_OK && message)
        rc = form.addData("message", *message, &headers);
    if (rc == CURLE_OK && !albumID.isEmpty())
        rc = form.addData("aid", albumID, &headers);
    if (rc != CURLE_OK)
        return failed(easy.describe(rc));

    PostReply reply;
    const bool ready =
        easy.set(CURLOPT_VERBOSE, 1L) && easy.set(CURLOPT_NOPROGRESS, 0L) &&
        easy.set(CURLOPT_XFERINFOFUNCTION, &VoFacebook::getProgress) && easy.set(CURLOPT_XFERINFODATA, this) &&
        easy.set(CURLOPT_URL, url.constData()) && easy.set(CURLOPT_MIMEPOST, form.get()) &&
        // A dead, stalled or trickling server must not hold the upload.
        easy.limitStalls() &&
        // Larger reads of the file mean fewer trips through the stack per
        // megabyte; memory stays bounded by this buffer.
        easy.set(CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L) &&
        // The reply tells whether Facebook took the photo.
        easy.set(CURLOPT_WRITEFUNCTION, collectReply) && easy.set(CURLOPT_WRITEDATA, &reply);
    rc = ready ? easy.perform() : easy.setupError();
    const QString why = easy.describe(rc);
    // The form and the reply buffer go with this call; the handle stays.
    const bool detached = easy.set(CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr)) &&
                          easy.set(CURLOPT_WRITEDATA, static_cast<void*>(nullptr)) &&
                          easy.set(CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
    if (!detached)
        qWarning("Facebook: the photo post handle kept a stale option");
    if (reply.tooLarge)
        return failed(QStringLiteral("Facebook's reply was too large"));
    if (replySilent_)
        return failed(easy.describe(CURLE_OPERATION_TIMEDOUT), GraphReply::Link::Stalled);
    if (replyOverdue_)
        return failed(QStringLiteral("Facebook's reply did not end"));
    switch (rc) {
    case CURLE_OK:
        break;
    case CURLE_COULDNT_CONNECT:
        return failed(why, GraphReply::Link::Refused);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return failed(why, GraphReply::Link::Reset);
    case CURLE_OPERATION_TIMEDOUT:
        return failed(why, GraphReply::Link::Stalled);
    default:
        return failed(why);
    }
    GraphReply::PhotoPost post = GraphReply::readPhotoPost(reply.bytes);
    post.httpStatus = int(easy.responseCode());
    return post;
}

int VoFacebook::getProgress(void* client, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    auto* self = static_cast<VoFacebook*>(client);
    self->performProgress(double(ultotal), double(ulnow));
    // Once the photo has gone, its reply has a few stall times to end: a
    // reply that keeps coming slowly passes the stall check for ever.
    const auto now = std::chrono::steady_clock::now();
    if (!self->bodySentAt_ && ultotal > 0 && ulnow >= ultotal) {
        self->bodySentAt_ = now;
        self->replyMovedAt_ = now;
        self->replyBytes_ = dlnow;
    }
    if (!self->bodySentAt_)
        return self->abortTransfers_ ? 1 : 0;
    if (dlnow != self->replyBytes_) {
        self->replyBytes_ = dlnow;
        self->replyMovedAt_ = now;
    }
    // A reply silent for the stall time: judged here, as curl's own check
    // averages over seconds that still hold the photo's bytes.
    if (now - self->replyMovedAt_ > std::chrono::seconds(CurlEasy::stallSeconds())) {
        self->replySilent_ = true;
        return 1;
    }
    if (now - *self->bodySentAt_ > std::chrono::seconds(4 * CurlEasy::stallSeconds())) {
        self->replyOverdue_ = true;
        return 1;
    }
    // Only a shutdown ends a transfer; a user abort waits for the photo.
    return self->abortTransfers_ ? 1 : 0;
}

void VoFacebook::performProgress(double totalBytes, double bytesSent)
{
    // libcurl reports many times a second with the same figures; only
    // changes are worth a trip to the main thread.
    if (curl_off_t(totalBytes) == lastReportedTotal_ && curl_off_t(bytesSent) == lastReportedSent_)
        return;
    lastReportedTotal_ = curl_off_t(totalBytes);
    lastReportedSent_ = curl_off_t(bytesSent);
    const QVariantList figures{bytesSent, totalBytes};
    auto report = [this, figures] {
        if (auto* delegate = dynamic_cast<VoFacebookProgressDelegate*>(_delegate))
            delegate->updateProgress(figures);
    };
    // Posted to the client, so a report still queued when it goes is dropped.
    if (QCoreApplication::instance())
        QueuedCall::post(this, report);
    else
        report();
}

void VoFacebook::webViewWillShowUI()
{
    if (auto* delegate = dynamic_cast<VoFacebookUIDelegate*>(_delegate))
        delegate->willShowUINotification(this);
}

void VoFacebook::didDismissUI()
{
    if (auto* delegate = dynamic_cast<VoFacebookUIDelegate*>(_delegate))
        delegate->didDismissUI(this);
}

void VoFacebook::utfAppendBody(QByteArray& body, const QString& text)
{
    body += text.toUtf8();
}

QByteArray VoFacebook::generatePostBody(const QVariantMap& params)
{
    const QString boundary = QString::fromLatin1(kBoundary);
    const QString separator = QStringLiteral("\r\n--%1\r\n").arg(boundary);
    QByteArray body;
    utfAppendBody(body, QStringLiteral("--%1\r\n").arg(boundary));
    QList<QPair<QString, QVariant>> binary;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        const int type = it.value().typeId();
        if (type == QMetaType::QImage || type == QMetaType::QByteArray) {
            binary.append({it.key(), it.value()});
            continue;
        }
        utfAppendBody(body, QStringLiteral("Content-Disposition: form-data; name=\"%1\"\r\n\r\n").arg(it.key()));
        utfAppendBody(body, it.value().toString());
        utfAppendBody(body, separator);
    }
    for (const auto& [name, value] : binary) {
        utfAppendBody(body, QStringLiteral("Content-Disposition: form-data; filename=\"%1\"\r\n").arg(name));
        if (value.typeId() == QMetaType::QImage) {
            // Labelled PNG, so the bytes are PNG.
            utfAppendBody(body, QStringLiteral("Content-Type: image/png\r\n\r\n"));
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            value.value<QImage>().save(&buffer, "PNG");
            body += png;
        } else {
            utfAppendBody(body, QStringLiteral("Content-Type: content/unknown\r\n\r\n"));
            body += value.toByteArray();
        }
        utfAppendBody(body, separator);
    }
    // The last separator becomes the closing delimiter.
    body.chop(2);
    body += "--\r\n";
    return body;
}

// Token operations.

std::optional<VoAuthenticationToken> VoFacebook::_authToken() const
{
    QMutexLocker lock(&tokenMutex());
    return authToken_;
}

void VoFacebook::set_authToken(std::optional<VoAuthenticationToken> token)
{
    QMutexLocker lock(&tokenMutex());
    authToken_ = std::move(token);
}

QString VoFacebook::accessToken() const
{
    QMutexLocker lock(&tokenMutex());
    return authToken_ ? authToken_->authenticationToken() : QString();
}

void VoFacebook::clearToken()
{
    set_authToken(std::nullopt);
}

void VoFacebook::invalidateCachedToken()
{
    clearToken();
    Defaults& d = Defaults::standardUserDefaults();
    SecretStore::standardStore().removeSecretForKey(kTokenKey);
    d.removeObjectForKey(kExpiryKey);
    d.removeObjectForKey(kPermissionsKey);
    d.synchronize();
}

void VoFacebook::setAccessToken(const QString& token, double expires, const QString& permissions)
{
    clearToken();
    if (!token.isNull())
        set_authToken(VoAuthenticationToken(token, expires, permissions));
}

void VoFacebook::setAccessToken(const QString& token, double expires, const QString& permissions,
                                const QString& error)
{
    setAccessToken(token, expires, permissions);
    notifyDelegateForToken(_authToken(), error);
}

void VoFacebook::notifyDelegateForToken(const std::optional<VoAuthenticationToken>& token,
                                        const QString& error)
{
    QVariantMap result;
    if (token) {
        Defaults& d = Defaults::standardUserDefaults();
        SecretStore::standardStore().setSecret(kTokenKey, token->authenticationToken(), tr("the Facebook token"));
        if (token->expiry())
            d.setDate(kExpiryKey, *token->expiry());
        else
            d.removeObjectForKey(kExpiryKey);
        d.setString(kPermissionsKey, token->permissions());
        d.synchronize();
        result.insert("valid", true);
    } else {
        result.insert("valid", false);
        if (!error.isNull())
            result.insert("error", error);
    }
    if (_delegate)
        _delegate->tokenResult(result);
}

std::optional<VoAuthenticationToken> VoFacebook::cachedToken()
{
    Defaults& d = Defaults::standardUserDefaults();
    const QString text = SecretStore::standardStore().secretForKey(kTokenKey);
    const QString perms = d.stringForKey(kPermissionsKey);
    // An empty token (a damaged cache) is no login: Graph could only refuse
    // it, and every Login would take it from the cache again.
    if (text.isEmpty() || perms.isNull())
        return std::nullopt;
    VoAuthenticationToken restored(text, 0, perms);
    restored.setExpiry(d.dateForKey(kExpiryKey));
    return restored;
}

bool VoFacebook::tokenFits(const VoAuthenticationToken& token, const QString& requested)
{
    // The requested text is a pattern: '*' and '?' are wildcards.
    QString regex;
    for (const QChar c : requested)
        regex += c == '*' ? QStringLiteral(".*") : c == '?' ? QStringLiteral(".")
                                                         : QRegularExpression::escape(QString(c));
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(regex),
                                     QRegularExpression::CaseInsensitiveOption);
    const bool permsMatch = pattern.match(token.permissions()).hasMatch();
    const bool fresh = !token.expiry() || *token.expiry() >= QDateTime::currentDateTimeUtc();
    return permsMatch && fresh;
}

void VoFacebook::getAccessTokenForPermissions(const std::optional<QStringList>& permissions, bool cached)
{
    const QString requested = permissions ? permissions->join(',') : QString();
    std::optional<VoAuthenticationToken> token = _authToken();
    if (cached && !token) {
        token = cachedToken();
        if (token)
            set_authToken(token);
    }
    const bool valid = token && tokenFits(*token, requested);
    if (valid) {
        notifyDelegateForToken(token, QString());
        return;
    }
    clearToken();
    QString authorize = graphBaseURL() + QStringLiteral("oauth/authorize?client_id=%1&redirect_uri=%2")
                                             .arg(_appID, successPageURL());
    if (!requested.isNull())
        authorize += QStringLiteral("&scope=%1").arg(requested);
    authorize += QStringLiteral("&type=user_agent&display=popup");
    if (auto* delegate = dynamic_cast<VoFacebookAuthenticationDelegate*>(_delegate))
        if (delegate->needsAuthentication(authorize, requested))
            return;
    if (!webViewController)
        return;
    webViewController->setParentClient(this);
    webViewController->setPermissions(requested);
    webViewController->loadURL(QUrl(authorize));
    webViewController->showUI();
}
