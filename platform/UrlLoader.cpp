/*
 * Fetches a URL synchronously through a libcurl easy handle. The request's options are set on the
 * handle, a write callback collects the body into the response, and a progress callback polls an
 * optional cancel flag. Both callbacks share one Transfer record, which also carries the size
 * limit and afterwards tells a size overrun apart from other failures. The text fetch builds on
 * this with fixed limits and rejects error statuses and bodies that are not UTF-8.
 */
#include "UrlLoader.h"

#include "CurlEasy.h"
#include "CurlHeaderList.h"

#include <QStringDecoder>
#include <curl/curl.h>

namespace {

// Per-transfer state handed to both callbacks; it lives on the stack of sendSynchronousRequest for
// the whole perform.
struct Transfer {
    QByteArray* data;
    qsizetype limit;
    bool tooLarge = false;
    const std::atomic<bool>* cancel;
};

size_t appendBody(char* ptr, size_t size, size_t nmemb, void* userdata)
{
    auto* t = static_cast<Transfer*>(userdata);
    const qsizetype n = qsizetype(size * nmemb);
    // With a limit of 65536 and 65000 bytes held, a 1000-byte chunk is refused whole, and none of
    // it is appended.
    if (t->limit > 0 && t->data->size() + n > t->limit) {
        t->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    t->data->append(ptr, n);
    return size * nmemb;
}

// A nonzero return makes libcurl abort the transfer; the callback runs only when the progress
// meter is switched on below.
int checkCancel(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* t = static_cast<const Transfer*>(userdata);
    return t->cancel && t->cancel->load() ? 1 : 0;
}

}  // namespace

UrlResponse UrlLoader::sendSynchronousRequest(const UrlRequest& request)
{
    UrlResponse response;
    CurlEasy h;
    if (!h.valid()) {
        response.errorDescription = QStringLiteral("Could not create a network handle");
        return response;
    }
    Transfer transfer{&response.data, request.maxReplyBytes, false, request.cancel};
    // The chain stops at the first failed set. An empty encoding string asks libcurl for every
    // content encoding it can decode.
    bool ready = h.set(CURLOPT_URL, request.url.constData()) && h.set(CURLOPT_FOLLOWLOCATION, 1L) &&
                 h.set(CURLOPT_MAXREDIRS, 10L) && h.set(CURLOPT_WRITEFUNCTION, appendBody) &&
                 h.set(CURLOPT_WRITEDATA, &transfer) && h.set(CURLOPT_ACCEPT_ENCODING, "") &&
                 h.limitStalls();
    if (request.connectTimeoutSeconds > 0)
        ready = ready && h.set(CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
    if (request.stallTimeoutSeconds > 0)
        ready = ready && h.set(CURLOPT_LOW_SPEED_TIME, request.stallTimeoutSeconds);
    if (request.totalTimeoutSeconds > 0)
        ready = ready && h.set(CURLOPT_TIMEOUT, request.totalTimeoutSeconds);
    // NOPROGRESS must be 0, or the progress callback is never called.
    if (request.cancel)
        ready = ready && h.set(CURLOPT_XFERINFOFUNCTION, checkCancel) && h.set(CURLOPT_XFERINFODATA, &transfer) &&
                h.set(CURLOPT_NOPROGRESS, 0L);
    if (request.method == "POST") {
        ready = ready && h.set(CURLOPT_POST, 1L) && h.set(CURLOPT_POSTFIELDS, request.body.constData()) &&
                h.set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    } else if (request.method != "GET") {
        ready = ready && h.set(CURLOPT_CUSTOMREQUEST, request.method.constData());
    }
    CurlHeaderList headers;
    for (const auto& [name, value] : request.headers)
        ready = ready && headers.append(name + ": " + value);
    // get() is null when no header was appended, and then no list is set.
    if (headers.get())
        ready = ready && h.set(CURLOPT_HTTPHEADER, headers.get());
    if (!ready) {
        // A setup error code from the handle comes first; otherwise only a header append can have
        // failed.
        response.errorDescription = h.setupError() != CURLE_OK ? h.describe(h.setupError())
                                                               : QStringLiteral("a request header was refused");
        return response;
    }

    const CURLcode rc = h.perform();
    if (rc == CURLE_OK) {
        response.ok = true;
        response.httpStatus = h.responseCode();
    } else {
        // A failed transfer keeps no partial body, and tooLarge tells a size overrun apart from
        // the write error it causes.
        response.data.clear();
        response.errorDescription = transfer.tooLarge ? QStringLiteral("the reply was too large") : h.describe(rc);
    }
    return response;
}

QString UrlLoader::stringWithContentsOfURL(const QByteArray& url, QString* error, const std::atomic<bool>* cancel)
{
    UrlRequest req;
    req.url = url;
    req.cancel = cancel;
    // Callers wait on the main thread: a reply that trickles or never ends
    // must not hold it, nor fill memory.
    req.maxReplyBytes = 64 * 1024;
    // The whole fetch is held to the stall limit, so a slow but steady trickle cannot outlast it.
    req.totalTimeoutSeconds = CurlEasy::stallSeconds();
    UrlResponse r = sendSynchronousRequest(req);
    if (!r.ok) {
        if (error)
            *error = r.errorDescription;
        return QString();
    }
    if (r.httpStatus >= 400) {
        if (error)
            *error = QStringLiteral("The server answered with HTTP status %1").arg(r.httpStatus);
        return QString();
    }
    // Bytes that are not UTF-8 would turn into replacement characters and
    // pass for the text the server meant.
    QStringDecoder check(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString checked = check.decode(r.data);  // decodes only when taken
    Q_UNUSED(checked);
    if (check.hasError()) {
        if (error)
            *error = QStringLiteral("The server's reply was not UTF-8 text");
        return QString();
    }
    QString s = QString::fromUtf8(r.data);
    // An empty body gives an empty but non-null string, so callers can tell it apart from a
    // failure.
    return s.isNull() ? QString("") : s;
}
