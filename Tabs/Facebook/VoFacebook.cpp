#include "VoFacebook.h"

#include "CorvaneFacebook.h"
#include "FacebookGlobals.h"
#include "VoFacebookAuthenticationDelegate.h"
#include "VoFacebookProgressDelegate.h"
#include "VoFacebookUIDelegate.h"
#include "VoWebViewController.h"
#include "JSON/OxJSON.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/ServiceAddress.h"
#include "platform/UrlLoader.h"
#include "progress/CorvanePanel.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QUrl>
#include <cctype>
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

size_t collectReply(char* ptr, size_t size, size_t nmemb, void* userdata)
{
    auto* reply = static_cast<QByteArray*>(userdata);
    // Only the start of a reply is judged; a huge one must not fill memory.
    if (reply->size() < 64 * 1024)
        reply->append(ptr, qsizetype(size * nmemb));
    return size * nmemb;
}

}  // namespace

VoFacebook::VoFacebook(QObject* parent) : QObject(parent) {}

VoFacebook::~VoFacebook()
{
    curlFree();
}

QMutex& VoFacebook::tokenMutex()
{
    static QMutex mutex;
    return mutex;
}

QString VoFacebook::graphBaseURL()
{
    QString base = ServiceAddress::value("LUMORA_GRAPH_URL", QStringLiteral("https://graph.facebook.com/"));
    if (!base.endsWith('/'))
        base += '/';
    return base;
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
    if (curl)  // one handle per process; a second client shares it
        return true;
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return false;
    curl = curl_easy_init();
    if (!curl) {
        curl_global_cleanup();
        return false;
    }
    return true;
}

void VoFacebook::curlFree()
{
    if (!curl)
        return;
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    curl = nullptr;
}

void VoFacebook::sendRequest(const QString& path, const QVariantMap& params, bool usePostRequest)
{
    QVariantMap request{{"request", path}, {"postRequest", usePostRequest}};
    if (!params.isEmpty())
        request.insert("params", params);
    QPointer<VoFacebook> self(this);
    std::thread([self, request] {
        // The client outlives its requests in practice; if it went away the
        // reply has nowhere to go.
        if (VoFacebook* client = self.data())
            client->sendFacebookRequest(request);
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
    QByteArray url = (graphBaseURL() + path).toUtf8();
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
    const UrlResponse response = UrlLoader::sendSynchronousRequest(req);

    QVariantMap result{{"request", path}};
    if (response.ok) {
        result.insert("result", QString::fromLatin1(response.data));
        result.insert("raw", response.data);
        result.insert("sender", QVariant::fromValue(static_cast<QObject*>(this)));
    } else {
        result.insert("result", QString(""));
    }
    QPointer<VoFacebook> self(this);
    MainThread::perform([self, result] {
        if (self && self->_delegate)
            self->_delegate->requestResult(result);
    }, true);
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
    const QByteArray url = (graphBaseURL() + photo.value("request").toString()).toUtf8();
    photo.insert("access_token", pageToken.isEmpty() ? userToken : pageToken);
    const QByteArray token = photo.value("access_token").toString().toUtf8();
    const QByteArray source = photo.value("source").toString().toUtf8();
    const bool hasMessage = photo.contains("message") && !photo.value("message").isNull();
    const QByteArray message = photo.value("message").toString().toUtf8();
    const QByteArray albumID = (uf ? uf->uploadAlbumID() : fbAlbumID).toUtf8();

    QString failure;
    if (!curl) {
        failure = QStringLiteral("no network handle");
    } else {
        lastReportedSent_ = lastReportedTotal_ = -1;
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &VoFacebook::getProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: multipart/form-data");

        curl_mime* form = curl_mime_init(curl);
        auto addText = [&](const char* name, const QByteArray& value) {
            curl_mimepart* part = curl_mime_addpart(form);
            curl_mime_name(part, name);
            curl_mime_data(part, value.constData(), size_t(value.size()));
            curl_mime_headers(part, headers, 0);
        };
        if (!token.isEmpty())
            addText("access_token", token);
        curl_mimepart* file = curl_mime_addpart(form);
        curl_mime_name(file, "source");
        const CURLcode fileRc = curl_mime_filedata(file, source.constData());
        curl_mime_type(file, "image/jpeg");
        if (hasMessage)
            addText("message", message);
        if (!albumID.isEmpty())
            addText("aid", albumID);

        QByteArray reply;
        char errbuf[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        // A dead or stalled server must not hold the upload thread forever.
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
        // Larger reads of the file mean fewer trips through the stack per
        // megabyte; memory stays bounded by this buffer.
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L);
        // The reply tells whether Facebook took the photo.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectReply);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        const CURLcode rc = fileRc != CURLE_OK ? fileRc : curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
        curl_mime_free(form);
        curl_slist_free_all(headers);

        if (rc != CURLE_OK) {
            failure = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(rc));
        } else if (status >= 400) {
            failure = QStringLiteral("HTTP status %1").arg(status);
        } else {
            OxJSON json;
            auto parsed = json.objectWithString(reply.toStdString());
            if (parsed && parsed->isDictionary() && parsed->find("error"))
                failure = QStringLiteral("refused by Facebook");
        }
    }
    uploading = false;
    if (uf)
        uf->photoPosted(failure);
    if (!uf)
        return;
    CorvanePanel* panel = uf->corvanePanel();
    if (abortTransfers_ || (panel && panel->abortFlag())) {
        if (panel)
            panel->setAbortFlag(false);
        return;
    }
    uf->nextPhoto();
}

int VoFacebook::getProgress(void* client, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow)
{
    auto* self = static_cast<VoFacebook*>(client);
    self->performProgress(double(ultotal), double(ulnow));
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
    QPointer<VoFacebook> self(this);
    MainThread::perform([self, figures] {
        if (!self)
            return;
        if (auto* delegate = dynamic_cast<VoFacebookProgressDelegate*>(self->_delegate))
            delegate->updateProgress(figures);
    }, false);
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
    d.removeObjectForKey(kTokenKey);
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
        d.setString(kTokenKey, token->authenticationToken());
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

void VoFacebook::getAccessTokenForPermissions(const std::optional<QStringList>& permissions, bool cached)
{
    const QString requested = permissions ? permissions->join(',') : QString();
    std::optional<VoAuthenticationToken> token = _authToken();
    if (cached && !token) {
        Defaults& d = Defaults::standardUserDefaults();
        const QString text = d.stringForKey(kTokenKey);
        const QString perms = d.stringForKey(kPermissionsKey);
        if (!text.isNull() && !perms.isNull()) {
            VoAuthenticationToken restored(text, 0, perms);
            restored.setExpiry(d.dateForKey(kExpiryKey));
            set_authToken(restored);
            token = restored;
        }
    }
    bool valid = false;
    if (token) {
        // The requested text is a pattern: '*' and '?' are wildcards.
        QString regex;
        for (const QChar c : requested)
            regex += c == '*' ? QStringLiteral(".*") : c == '?' ? QStringLiteral(".")
                                                             : QRegularExpression::escape(QString(c));
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(regex),
                                         QRegularExpression::CaseInsensitiveOption);
        const bool permsMatch = pattern.match(token->permissions()).hasMatch();
        const bool fresh = !token->expiry() || *token->expiry() >= QDateTime::currentDateTimeUtc();
        valid = permsMatch && fresh;
    }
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
