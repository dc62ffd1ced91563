/*
 * Runs WebDAV requests over one reused libcurl handle and turns each outcome into a Reply that
 * tells the caller whether to go on, retry later or give up. Each request method calls prepare,
 * which resets the per-request state and sets every option again, adds its own headers and body,
 * then calls perform. The static callbacks share that state with the connection: onRead feeds the
 * body from a file descriptor or from memory, onHeader keeps the final reply's Location and
 * forms-login flag, and onProgress watches Stop and the stall clock. After the first success the
 * authentication scheme is fixed for later requests; fetchCertificate works apart from all this,
 * on a handle of its own.
 */
#include "WebDavConnection.h"

#include "platform/CurlHeaderList.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslKey>
#include <cerrno>
#include <unistd.h>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("WebDavConnection", text);
}

const QByteArray kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getcontentlength/></D:prop></D:propfind>\n";

// The strongest scheme the server offered, as libcurl itself would choose.
long strongest(long offered)
{
    // Tried from strongest to weakest, so an offer of Basic and Digest together gives Digest; an
    // offer with none of the three leaves libcurl to choose.
    for (const long scheme : {long(CURLAUTH_DIGEST), long(CURLAUTH_NTLM), long(CURLAUTH_BASIC)})
        if (offered & scheme)
            return scheme;
    return long(CURLAUTH_ANY);
}

}  // namespace

WebDavConnection::WebDavConnection(Settings settings, const std::atomic<bool>& stop)
    : settings_(std::move(settings)), stop_(stop)
{
    // Automatic becomes CURLAUTH_ANY, which makes libcurl wait for the server's challenge; perform
    // narrows it after the first success.
    switch (settings_.auth) {
    case Auth::Automatic: authInUse_ = long(CURLAUTH_ANY); break;
    case Auth::Basic: authInUse_ = CURLAUTH_BASIC; break;
    case Auth::Digest: authInUse_ = CURLAUTH_DIGEST; break;
    case Auth::Ntlm: authInUse_ = CURLAUTH_NTLM; break;
    }
}

WebDavConnection::~WebDavConnection() = default;

bool WebDavConnection::isLoginPage(const QByteArray& location)
{
    // Case-insensitive substring match, so any Location containing one of these words anywhere,
    // such as ".../_layouts/15/Authenticate.aspx", counts as a login page.
    const QByteArray l = location.toLower();
    for (const char* word : {"login", "signin", "sign-in", "logon", "auth", "sso", "saml", "adfs", "_forms", "_layouts", "idp"})
        if (l.contains(word))
            return true;
    return false;
}

WebDavConnection::Reply WebDavConnection::judge(CURLcode code, long status, const QByteArray& location, bool formsAuth)
{
    Reply r;
    r.code = code;
    r.status = status;
    // A libcurl failure means no HTTP status to judge; READ_ERROR, ABORTED_BY_CALLBACK and
    // unlisted codes are neither transient nor fatal, which leaves the choice to the caller.
    if (code != CURLE_OK) {
        switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST: r.reason = tr("could not find the server"); r.fatal = true; break;
        case CURLE_COULDNT_CONNECT: r.reason = tr("could not connect"); r.transient = true; break;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: r.reason = tr("the address is not valid"); r.fatal = true; break;
        case CURLE_READ_ERROR: r.reason = tr("the photo could not be read"); break;
        case CURLE_OPERATION_TIMEDOUT: r.reason = tr("the server stopped answering"); r.transient = true; break;
        case CURLE_SSL_CONNECT_ERROR: r.reason = tr("the secure connection failed"); r.transient = true; break;
        case CURLE_PEER_FAILED_VERIFICATION:
            r.reason = tr("the server's certificate is not trusted");
            r.fatal = r.certificate = true;
            break;
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            r.reason = tr("the server's certificate is not the one you trusted");
            r.fatal = r.certificate = true;
            break;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            r.reason = tr("the connection to the server was lost");
            r.transient = true;
            break;
        case CURLE_ABORTED_BY_CALLBACK: r.reason = tr("stopped"); break;
        default: r.reason = tr("the transfer failed: %1").arg(QString::fromUtf8(curl_easy_strerror(code))); break;
        }
        return r;
    }
    if (status >= 200 && status < 300) {
        r.ok = true;
        return r;
    }
    const QString number = QString::number(status);
    // Checked before the generic 3xx and 403 branches so that a sign-in redirect, or a 403
    // carrying the forms-auth header, gets the login advice instead of a plain redirect or rights
    // message.
    if ((status == 403 && formsAuth) || (status >= 300 && status < 400 && isLoginPage(location))) {
        r.reason = tr("this address needs a browser login; use an app password");
        r.fatal = true;
    } else if (status >= 300 && status < 400) {
        // Only the first 200 bytes of the Location, HTML-escaped, go into the message.
        r.reason = tr("the server sends this address elsewhere (%1); use that address")
                       .arg(QString::fromUtf8(location.left(200)).toHtmlEscaped());
        r.fatal = true;
    } else if (status == 401) {
        r.reason = tr("the server refused the user name or password");
        r.fatal = true;
    } else if (status == 403 || status == 405) {
        r.reason = tr("the server does not allow uploads to this folder");
        r.fatal = true;
    } else if (status == 507) {
        r.reason = tr("the server is full");
        r.fatal = true;
    } else if (status == 404 || status == 409) {
        // Neither transient nor fatal: a missing folder may be made by the caller and the request
        // tried again.
        r.reason = tr("the folder is not on the server (status %1)").arg(number);
    } else if (status == 413) {
        r.reason = tr("the server takes no file this large (status 413)");
    } else if (status == 423) {
        r.reason = tr("the file is locked on the server (status 423)");
        r.transient = true;
    } else if (status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504) {
        r.reason = tr("the server could not take it for now (status %1)").arg(number);
        r.transient = true;
    } else {
        r.reason = tr("the server refused it (status %1)").arg(number);
    }
    return r;
}

size_t WebDavConnection::onRead(char* buffer, size_t size, size_t count, void* self)
{
    auto* c = static_cast<WebDavConnection*>(self);
    const size_t want = size * count;
    // No file descriptor: the body is memoryBody_ (the PROPFIND XML); returning 0 once readAt_
    // reaches its end tells libcurl the body is complete.
    if (c->fd_ < 0) {
        const qsizetype n = std::min<qsizetype>(qsizetype(want), c->memoryBody_.size() - qsizetype(c->readAt_));
        memcpy(buffer, c->memoryBody_.constData() + c->readAt_, size_t(n));
        c->readAt_ += n;
        return size_t(n);
    }
    for (;;) {
        // pread at readAt_ rather than read, so a rewind by onSeek only has to change readAt_;
        // EINTR is retried, any other error marks readFailed_ so perform can name the photo as the
        // cause.
        const ssize_t n = ::pread(c->fd_, buffer, want, off_t(c->readAt_));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            c->readFailed_ = true;
            return CURL_READFUNC_ABORT;
        }
        c->readAt_ += n;
        return size_t(n);
    }
}

int WebDavConnection::onSeek(void* self, curl_off_t offset, int origin)
{
    // libcurl rewinds a body it must send again (after an authentication
    // challenge).
    auto* c = static_cast<WebDavConnection*>(self);
    // Only absolute positions are accepted; for anything else libcurl cannot resend the body and
    // fails the request.
    if (origin != SEEK_SET || offset < 0)
        return CURL_SEEKFUNC_CANTSEEK;
    c->readAt_ = qint64(offset);
    return CURL_SEEKFUNC_OK;
}

int WebDavConnection::onProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* c = static_cast<WebDavConnection*>(self);
    // Any nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK; perform then tells
    // Stop, a stall and a read failure apart by the flags.
    if (c->stop_.load())
        return 1;
    const auto now = std::chrono::steady_clock::now();
    // Activity is a change in either byte counter; onWrite and onHeader also refresh
    // lastActivity_, since a reply can arrive while these counters show no change.
    if (ulnow != c->lastUp_ || dlnow != c->lastDown_) {
        c->lastUp_ = ulnow;
        c->lastDown_ = dlnow;
        c->lastActivity_ = now;
    }
    // Only file uploads report progress, so the PROPFIND body never shows up in bytesSent.
    if (c->fd_ >= 0)
        c->progress_.store(qint64(ulnow));
    // libcurl's own speed check averages over seconds and ends later.
    if (now - c->lastActivity_ > std::chrono::seconds(c->settings_.stallSeconds)) {
        c->stalled_ = true;
        return 1;
    }
    return 0;
}

size_t WebDavConnection::onWrite(char* data, size_t size, size_t count, void* self)
{
    auto* c = static_cast<WebDavConnection*>(self);
    // A listing longer than any real folder's is a server that does not stop.
    if (c->body_.size() > 64 * 1024 * 1024)
        return 0;
    c->body_.append(data, qsizetype(size * count));
    c->lastActivity_ = std::chrono::steady_clock::now();
    return size * count;
}

size_t WebDavConnection::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* c = static_cast<WebDavConnection*>(self);
    c->lastActivity_ = std::chrono::steady_clock::now();
    // One header line, cut to 8192 bytes, with its CRLF trimmed off.
    const QByteArray line = QByteArray(data, qsizetype(std::min<size_t>(size * count, 8192))).trimmed();
    // A new status line: the headers of an earlier reply (a challenge) are gone.
    if (line.startsWith("HTTP/")) {
        c->location_.clear();
        c->formsAuth_ = false;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (name == "location")
            c->location_ = line.mid(colon + 1).trimmed();
        else if (name == "x-forms_based_auth_required")
            c->formsAuth_ = true;
    }
    return size * count;
}

bool WebDavConnection::prepare(const QByteArray& path, const char* method)
{
    // The handle is reused from one request to the next, so every per-request field goes back to
    // its empty state before new options are set.
    fd_ = -1;
    memoryBody_.clear();
    readAt_ = 0;
    readFailed_ = false;
    stalled_ = false;
    body_.clear();
    location_.clear();
    formsAuth_ = false;
    progress_.store(0);
    lastUp_ = lastDown_ = -1;
    const QByteArray url = settings_.origin + path;
    const long stall = settings_.stallSeconds;
    CurlEasy& e = easy_;
    // Every option is set on each call because the handle keeps options between requests: UPLOAD,
    // NOBODY, INFILESIZE, CUSTOMREQUEST and HTTPHEADER go back to their defaults so nothing of an
    // earlier request carries over. PATH_AS_IS keeps the escaped path as given, FOLLOWLOCATION 0
    // lets redirects reach judge, and a null method keeps libcurl's default, which for an upload
    // is PUT.
    bool ok = e.set(CURLOPT_URL, url.constData()) && e.set(CURLOPT_PATH_AS_IS, 1L) &&
              e.set(CURLOPT_PROTOCOLS_STR, "http,https") && e.set(CURLOPT_FOLLOWLOCATION, 0L) &&
              e.set(CURLOPT_USERNAME, settings_.user.constData()) &&
              e.set(CURLOPT_PASSWORD, settings_.password.constData()) && e.set(CURLOPT_HTTPAUTH, authInUse_) &&
              e.set(CURLOPT_CONNECTTIMEOUT, stall) &&
              // A backstop only: our own clock (onProgress) ends a silence first.
              e.set(CURLOPT_LOW_SPEED_LIMIT, 1L) && e.set(CURLOPT_LOW_SPEED_TIME, stall + 10) &&
              e.set(CURLOPT_NOPROGRESS, 0L) && e.set(CURLOPT_XFERINFOFUNCTION, &WebDavConnection::onProgress) &&
              e.set(CURLOPT_XFERINFODATA, this) && e.set(CURLOPT_READFUNCTION, &WebDavConnection::onRead) &&
              e.set(CURLOPT_READDATA, this) && e.set(CURLOPT_SEEKFUNCTION, &WebDavConnection::onSeek) &&
              e.set(CURLOPT_SEEKDATA, this) && e.set(CURLOPT_WRITEFUNCTION, &WebDavConnection::onWrite) &&
              e.set(CURLOPT_WRITEDATA, this) && e.set(CURLOPT_HEADERFUNCTION, &WebDavConnection::onHeader) &&
              e.set(CURLOPT_HEADERDATA, this) && e.set(CURLOPT_UPLOAD, 0L) && e.set(CURLOPT_NOBODY, 0L) &&
              e.set(CURLOPT_INFILESIZE_LARGE, curl_off_t(-1)) && e.set(CURLOPT_CUSTOMREQUEST, method) &&
              e.set(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr)) && e.set(CURLOPT_TCP_NODELAY, 1L) &&
              e.set(CURLOPT_TCP_KEEPALIVE, 1L);
    // The TLS options apply to https origins only; a plain http origin sets none of them.
    if (ok && settings_.origin.startsWith("https:")) {
        if (!settings_.pinnedKey.isEmpty()) {
            // The pin is stricter than any CA: it names the one key.
            const QByteArray pin = "sha256//" + settings_.pinnedKey.toBase64();
            // libcurl expects the pin as "sha256//" and the Base64 of the raw key hash, the form
            // publicKeyHash has in fetchCertificate.
            ok = e.set(CURLOPT_SSL_VERIFYPEER, 0L) && e.set(CURLOPT_SSL_VERIFYHOST, 0L) &&
                 e.set(CURLOPT_PINNEDPUBLICKEY, pin.constData());
        } else {
            // Without a pin, normal CA verification with a host-name check, from caFile when one
            // is given.
            ok = e.set(CURLOPT_SSL_VERIFYPEER, 1L) && e.set(CURLOPT_SSL_VERIFYHOST, 2L) &&
                 (settings_.caFile.isEmpty() || e.set(CURLOPT_CAINFO, settings_.caFile.constData()));
        }
    }
    return ok;
}

WebDavConnection::Reply WebDavConnection::perform()
{
    lastActivity_ = std::chrono::steady_clock::now();
    const CURLcode code = easy_.perform();
    // Status 0 when libcurl failed, so judge takes its libcurl branch.
    const long status = code == CURLE_OK ? easy_.responseCode() : 0;
    // Reset right away so a later request that sets no file reads from memory instead.
    fd_ = -1;
    Reply r = judge(code, status, location_, formsAuth_);
    // A stall aborts through the same callback as Stop; it only counts as a passing timeout when
    // Stop was not asked for, otherwise the reason stays "stopped".
    if (code == CURLE_ABORTED_BY_CALLBACK && stalled_ && !stop_.load()) {
        r.reason = tr("the server stopped answering");
        r.transient = true;
    } else if (code == CURLE_ABORTED_BY_CALLBACK && readFailed_) {
        r.reason = tr("the photo could not be read");
    }
    if (r.ok && !authKnown_) {
        // The scheme the server asked for, from now on at once: no request
        // of this connection waits for a challenge again.
        authKnown_ = true;
        long offered = 0;
        // A fixed scheme from the settings stays as it is; with Automatic, the strongest scheme
        // the server offered is used. When the server offered none (no challenge came), ANY stays,
        // but authKnown_ still turns the Expect header off in put.
        if (authInUse_ == long(CURLAUTH_ANY) && curl_easy_getinfo(easy_.handle(), CURLINFO_HTTPAUTH_AVAIL, &offered) == CURLE_OK &&
            offered != 0)
            authInUse_ = strongest(offered);
    }
    return r;
}

WebDavConnection::Reply WebDavConnection::put(const QByteArray& path, int fd, qint64 size)
{
    CurlHeaderList headers;
    // Once the scheme is known nothing is sent in vain: no waiting for
    // "100 Continue" before the photo goes.
    if ((authKnown_ && !headers.append("Expect:")) || !headers.append("Content-Type: application/octet-stream"))
        return judge(CURLE_OUT_OF_MEMORY, 0);
    // A failed option is judged by the handle's setupError.
    if (!prepare(path, nullptr) || !easy_.set(CURLOPT_UPLOAD, 1L) ||
        !easy_.set(CURLOPT_INFILESIZE_LARGE, curl_off_t(size)) || !easy_.set(CURLOPT_HTTPHEADER, headers.get()))
        return judge(easy_.setupError(), 0);
    // Set after prepare, which resets fd_ to -1.
    fd_ = fd;
    return perform();
}

WebDavConnection::Reply WebDavConnection::propfind(const QByteArray& path, int depth, QByteArray* body)
{
    body->clear();
    CurlHeaderList headers;
    // Depth 0 asks about the resource itself, 1 also about its direct children. The body is small,
    // so waiting for 100 Continue is always off.
    if (!headers.append("Depth: " + QByteArray::number(depth)) ||
        !headers.append("Content-Type: application/xml; charset=utf-8") || !headers.append("Expect:"))
        return judge(CURLE_OUT_OF_MEMORY, 0);
    if (!prepare(path, "PROPFIND") || !easy_.set(CURLOPT_UPLOAD, 1L) ||
        !easy_.set(CURLOPT_INFILESIZE_LARGE, curl_off_t(kPropfindBody.size())) ||
        !easy_.set(CURLOPT_HTTPHEADER, headers.get()))
        return judge(easy_.setupError(), 0);
    // Set after prepare, which clears memoryBody_; onRead then sends it through the upload
    // callback.
    memoryBody_ = kPropfindBody;
    Reply r = perform();
    // 207 is the only answer that carries what was asked.
    if (r.ok && r.status != 207) {
        r.ok = false;
        r.reason = tr("the server does not speak WebDAV at this address (status %1)").arg(r.status);
        r.fatal = true;
    }
    *body = body_;
    return r;
}

WebDavConnection::Reply WebDavConnection::mkcol(const QByteArray& path)
{
    if (!prepare(path, "MKCOL"))
        return judge(easy_.setupError(), 0);
    return perform();
}

WebDavConnection::Reply WebDavConnection::move(const QByteArray& from, const QByteArray& to)
{
    CurlHeaderList headers;
    // Destination must be an absolute URL, so the origin goes in front of the escaped path;
    // "Overwrite: T" replaces an existing file at the destination.
    if (!headers.append("Destination: " + settings_.origin + to) || !headers.append("Overwrite: T"))
        return judge(CURLE_OUT_OF_MEMORY, 0);
    if (!prepare(from, "MOVE") || !easy_.set(CURLOPT_HTTPHEADER, headers.get()))
        return judge(easy_.setupError(), 0);
    return perform();
}

WebDavConnection::Reply WebDavConnection::remove(const QByteArray& path)
{
    if (!prepare(path, "DELETE"))
        return judge(easy_.setupError(), 0);
    return perform();
}

// "sha256:ab:cd:..." and "ABCD..." give the same "AB:CD:..."; a wrong count of digits or any
// non-hex character gives an empty string.
QString WebDavConnection::normalizedFingerprint(const QString& text)
{
    QString hex = text.trimmed();
    if (hex.startsWith("SHA256:", Qt::CaseInsensitive))
        hex = hex.mid(7);
    hex.remove(':');
    if (hex.size() != 64)
        return QString();
    QString out;
    for (int i = 0; i < hex.size(); ++i) {
        // A non-ASCII character is mapped to 'x', which fails the hex test, so toLatin1 never has
        // to guess it.
        if (!isxdigit(hex[i].unicode() < 128 ? hex[i].toLatin1() : 'x'))
            return QString();
        // A colon before every pair but the first: 64 digits become 32 pairs joined by 31 colons.
        if (i && i % 2 == 0)
            out += ':';
        out += hex[i].toUpper();
    }
    return out;
}

namespace {

// Hands the Stop flag to the probe's progress callback, which gets only a void pointer.
struct ProbeState {
    const std::atomic<bool>* stop;
};

int probeProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<ProbeState*>(self)->stop->load() ? 1 : 0;
}

}  // namespace

WebDavConnection::Certificate WebDavConnection::fetchCertificate(const QByteArray& origin, int timeoutSeconds,
                                                                 const std::atomic<bool>& stop)
{
    Certificate c;
    CurlEasy e;
    ProbeState state{&stop};
    // Only the handshake: nothing of ours goes to a server not yet trusted.
    if (!e.valid() || !e.set(CURLOPT_URL, (origin + "/").constData()) || !e.set(CURLOPT_PROTOCOLS_STR, "https") ||
        !e.set(CURLOPT_CONNECT_ONLY, 1L) || !e.set(CURLOPT_CERTINFO, 1L) || !e.set(CURLOPT_SSL_VERIFYPEER, 0L) ||
        !e.set(CURLOPT_SSL_VERIFYHOST, 0L) || !e.set(CURLOPT_CONNECTTIMEOUT, long(timeoutSeconds)) ||
        !e.set(CURLOPT_TIMEOUT, long(timeoutSeconds)) || !e.set(CURLOPT_NOPROGRESS, 0L) ||
        !e.set(CURLOPT_XFERINFOFUNCTION, &probeProgress) || !e.set(CURLOPT_XFERINFODATA, &state)) {
        c.error = tr("could not start the transfer (libcurl)");
        return c;
    }
    const CURLcode code = e.perform();
    if (code != CURLE_OK) {
        // Judged with status 0, so the reason comes from the libcurl code alone.
        c.error = judge(code, 0).reason;
        return c;
    }
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(e.handle(), CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1) {
        c.error = tr("the server showed no certificate");
        return c;
    }
    QByteArray pem;
    // certinfo[0] is the first certificate of the chain the server sent; its "Cert:" field holds
    // the PEM text.
    for (curl_slist* field = info->certinfo[0]; field; field = field->next)
        if (qstrncmp(field->data, "Cert:", 5) == 0)
            pem = QByteArray(field->data + 5);
    const QList<QSslCertificate> certs = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certs.isEmpty()) {
        c.error = tr("the server showed no certificate");
        return c;
    }
    const QSslCertificate& cert = certs.first();
    // The fingerprint covers the whole certificate, the form normalizedFingerprint produces for
    // comparison.
    c.fingerprint = QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    const QByteArray key = cert.publicKey().toDer();
    // The raw SHA-256 of the DER public key is what prepare pins; it stays empty when Qt cannot
    // give the key.
    if (!key.isEmpty())
        c.publicKeyHash = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    c.expires = cert.expiryDate();
    return c;
}
