#include "GraphClient.h"

#include "platform/CurlEasy.h"
#include "platform/CurlHeaderList.h"
#include "platform/CurlMime.h"
#include "platform/ServiceAddress.h"
#include "platform/UrlLoader.h"

#include <QFile>
#include <cctype>
#include <chrono>

namespace {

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

GraphReply::Problem problem(const QString& text)
{
    return GraphReply::Problem{std::nullopt, text};
}

}  // namespace

GraphClient::GraphClient(const std::atomic<bool>* cancel) : cancel_(cancel) {}

GraphClient::~GraphClient() = default;

QString GraphClient::graphBaseURL()
{
    QString base = ServiceAddress::value("LUMORA_GRAPH_URL", QString::fromLatin1(kGraphBaseURL));
    if (!base.endsWith('/'))
        base += '/';
    return base;
}

QString GraphClient::graphURL(const QString& path)
{
    // Paths are written "/me" and "ALBUM/photos" alike; the base ends with
    // a slash, and one slash it stays.
    qsizetype skip = 0;
    while (skip < path.size() && path[skip] == '/')
        ++skip;
    return graphBaseURL() + path.mid(skip);
}

QByteArray GraphClient::formEncode(const QString& text)
{
    // Space as '+', the rest but letters, digits and "*-._" as %XX.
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

int GraphClient::retryDelayMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("LUMORA_RETRY_DELAY_MS", &ok);
    return ok && ms >= 0 ? ms : 1000;
}

int GraphClient::rateLimitWaitMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("LUMORA_RATE_LIMIT_WAIT_MS", &ok);
    return ok && ms >= 0 ? ms : retryDelayMs();
}

GraphClient::Raw GraphClient::get(const QString& path, const QString& token, const QString& fields)
{
    UrlRequest req;
    req.url = graphURL(path).toUtf8() + "?access_token=" + formEncode(token);
    if (!fields.isEmpty())
        req.url += "&fields=" + formEncode(fields);
    req.maxReplyBytes = kMaxGraphReply;
    // A reply trickling in without end would leave the caller hanging.
    req.totalTimeoutSeconds = CurlEasy::stallSeconds();
    req.cancel = cancel_;
    const UrlResponse response = UrlLoader::sendSynchronousRequest(req);
    return response.ok ? Raw{response.data, QString()} : Raw{QByteArray(), response.errorDescription};
}

GraphClient::Raw GraphClient::post(const QString& path, const QString& token,
                                   const QList<std::pair<QString, QString>>& form)
{
    UrlRequest req;
    req.method = "POST";
    req.url = graphURL(path).toUtf8();
    QByteArray body = "access_token=" + formEncode(token);
    for (const auto& [name, value] : form)
        body += '&' + formEncode(name) + '=' + formEncode(value);
    req.body = body;
    req.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/x-www-form-urlencoded")));
    req.maxReplyBytes = kMaxGraphReply;
    req.totalTimeoutSeconds = CurlEasy::stallSeconds();
    req.cancel = cancel_;
    const UrlResponse response = UrlLoader::sendSynchronousRequest(req);
    return response.ok ? Raw{response.data, QString()} : Raw{QByteArray(), response.errorDescription};
}

GraphReply::Node GraphClient::node(const Raw& raw)
{
    if (!raw.failure.isEmpty())
        return GraphReply::Node{QString(), QString(), problem(raw.failure)};
    GraphReply::Node node = GraphReply::readNode(raw.bytes);
    // The id goes into later paths: it must not steer them elsewhere.
    if (!node.problem && !GraphReply::isPlainId(node.id))
        node.problem = problem(QStringLiteral("Facebook's reply held no usable id"));
    return node;
}

GraphReply::User GraphClient::send(const UserRequest& request)
{
    const Raw raw = get(QStringLiteral("/me"), request.userToken, QString());
    if (!raw.failure.isEmpty()) {
        GraphReply::User user;
        user.problem = problem(raw.failure);
        return user;
    }
    return GraphReply::readUser(raw.bytes);
}

GraphReply::PageList GraphClient::send(const PagesRequest& request)
{
    const Raw raw = get(QStringLiteral("/me/accounts"), request.userToken, QString());
    if (!raw.failure.isEmpty())
        return GraphReply::PageList{QVariantList(), problem(raw.failure)};
    return GraphReply::readPages(raw.bytes);
}

GraphReply::Node GraphClient::send(const PageRequest& request)
{
    // Graph no longer answers for a page without its token, and sends its
    // link only when asked.
    return node(get(QString::fromUtf8(formEncode(request.pageId)), request.pageToken, QStringLiteral("id,link")));
}

GraphReply::Node GraphClient::send(const NewAlbumRequest& request)
{
    return node(post(QStringLiteral("/%1/albums").arg(QString::fromUtf8(formEncode(request.pageId))), request.pageToken,
                     {{QStringLiteral("message"), QString("")}, {QStringLiteral("name"), request.name}}));
}

GraphReply::Node GraphClient::send(const AlbumRequest& request)
{
    return node(get(QString::fromUtf8(formEncode(request.albumId)), request.userToken, QStringLiteral("id,link")));
}

GraphReply::PhotoPost GraphClient::send(const PhotoRequest& request, const PostProgress& progress)
{
    auto failed = [](const QString& why, GraphReply::Link link = GraphReply::Link::Failed) {
        GraphReply::PhotoPost post{QString(), problem(why)};
        post.link = link;
        return post;
    };
    if (!postHandle_) {
        auto made = std::make_unique<CurlEasy>();
        if (!made->valid())
            return failed(QStringLiteral("no network handle"));
        postHandle_ = std::move(made);
    }
    CurlEasy& easy = *postHandle_;
    progress_ = progress;
    lastSent_ = lastTotal_ = -1;
    bodySent_ = false;
    replyOverdue_ = false;
    replySilent_ = false;

    const QByteArray url =
        graphURL(QStringLiteral("%1/photos").arg(QString::fromUtf8(formEncode(request.albumId)))).toUtf8();
    CurlHeaderList headers;
    if (!headers.append("Content-Type: multipart/form-data"))
        return failed(QStringLiteral("could not build the request"));
    CurlMime form(easy);
    CURLcode rc = form.valid() ? CURLE_OK : CURLE_OUT_OF_MEMORY;
    if (rc == CURLE_OK && !request.pageToken.isEmpty())
        rc = form.addData("access_token", request.pageToken.toUtf8(), &headers);
    if (rc == CURLE_OK)
        rc = form.addFile("source", QFile::encodeName(request.file), "image/jpeg", request.fileName.toUtf8());
    if (rc == CURLE_READ_ERROR)
        return failed(QStringLiteral("the photo could not be read"));
    if (rc == CURLE_OK && request.caption)
        rc = form.addData("message", request.caption->toUtf8(), &headers);
    if (rc == CURLE_OK && !request.albumId.isEmpty())
        rc = form.addData("aid", request.albumId.toUtf8(), &headers);
    if (rc != CURLE_OK)
        return failed(easy.describe(rc));

    PostReply reply;
    const bool ready =
        easy.set(CURLOPT_NOPROGRESS, 0L) && easy.set(CURLOPT_XFERINFOFUNCTION, &GraphClient::postProgress) &&
        easy.set(CURLOPT_XFERINFODATA, this) && easy.set(CURLOPT_URL, url.constData()) &&
        easy.set(CURLOPT_MIMEPOST, form.get()) &&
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
    progress_ = nullptr;
    if (!detached) {
        // A handle that keeps a stale pointer is not used again.
        qWarning("Facebook: the photo post handle kept a stale option");
        postHandle_.reset();
    }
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

int GraphClient::postProgress(void* client, long long, long long dlnow, long long ultotal, long long ulnow)
{
    auto* self = static_cast<GraphClient*>(client);
    // libcurl reports many times a second with the same figures; only
    // changes are worth passing on.
    if ((ultotal != self->lastTotal_ || ulnow != self->lastSent_) && self->progress_) {
        self->lastTotal_ = ultotal;
        self->lastSent_ = ulnow;
        self->progress_(ulnow, ultotal);
    }
    const bool cancelled = self->cancel_ && self->cancel_->load();
    // Once the photo has gone, its reply has a few stall times to end: a
    // reply that keeps coming slowly passes the stall check for ever.
    const auto now = std::chrono::steady_clock::now();
    if (!self->bodySent_ && ultotal > 0 && ulnow >= ultotal) {
        self->bodySent_ = true;
        self->bodySentAt_ = now;
        self->replyMovedAt_ = now;
        self->replyBytes_ = dlnow;
    }
    if (!self->bodySent_)
        return cancelled ? 1 : 0;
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
    if (now - self->bodySentAt_ > std::chrono::seconds(4 * CurlEasy::stallSeconds())) {
        self->replyOverdue_ = true;
        return 1;
    }
    // Only a shutdown ends a transfer; a user's Stop waits for the photo.
    return cancelled ? 1 : 0;
}
