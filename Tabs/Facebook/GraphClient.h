// The Graph API over HTTP, one typed request per kind of call. Each call
// runs on the calling thread, waits at most the stall limit for a reply
// that stops or trickles, and returns what the reply gives or why it gives
// nothing. No shared state: every token a call uses is in its request.
#pragma once

#include "GraphReply.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class CurlEasy;

class GraphClient {
public:
    // "/me": who the token belongs to.
    struct UserRequest {
        QString userToken;
    };
    // "/me/accounts": the pages the user may post to.
    struct PagesRequest {
        QString userToken;
    };
    // A page by its id, with its link.
    struct PageRequest {
        QString pageId;
        QString pageToken;
    };
    // A new album on a page.
    struct NewAlbumRequest {
        QString pageId;
        QString pageToken;
        QString name;
    };
    // An album by its id, with its link.
    struct AlbumRequest {
        QString albumId;
        QString userToken;
    };
    // One photo into an album, as a multipart post of the file.
    struct PhotoRequest {
        QString albumId;
        QString pageToken;
        QString file;
        std::optional<QString> caption;
        QString fileName;  // the name the photo goes under, when not its file's own (a made copy)
    };
    // Bytes of the photo sent so far, of its total; on the posting thread.
    using PostProgress = std::function<void(qint64 sent, qint64 total)>;

    // cancel, when set from any thread, ends a call under way soon after.
    explicit GraphClient(const std::atomic<bool>* cancel = nullptr);
    ~GraphClient();
    GraphClient(const GraphClient&) = delete;
    GraphClient& operator=(const GraphClient&) = delete;

    GraphReply::User send(const UserRequest& request);
    GraphReply::PageList send(const PagesRequest& request);
    // A page or album node comes back only with a plain id (isPlainId):
    // its id goes into later paths.
    GraphReply::Node send(const PageRequest& request);
    GraphReply::Node send(const NewAlbumRequest& request);
    GraphReply::Node send(const AlbumRequest& request);
    GraphReply::PhotoPost send(const PhotoRequest& request, const PostProgress& progress = {});

    // The Graph API of one version. To move to a newer one, change the
    // version here and check the paths and fields this client reads.
    static constexpr const char* kGraphBaseURL = "https://graph.facebook.com/v25.0/";
    // Graph replies are small; a longer one is not a Graph reply.
    static constexpr qsizetype kMaxGraphReply = 8 * 1024 * 1024;
    static QString graphBaseURL();                 // LUMORA_GRAPH_URL overrides; ends with a slash
    static QString graphURL(const QString& path);  // base and path, one slash between
    // application/x-www-form-urlencoded
    static QByteArray formEncode(const QString& text);

    // A post that fails for a passing reason (GraphReply::isTransient) is
    // tried again this many times within the export, after waits that
    // double from retryDelayMs(): 1 s, or LUMORA_RETRY_DELAY_MS for tests.
    // A rate limit's waits start from rateLimitWaitMs(): the same, unless
    // LUMORA_RATE_LIMIT_WAIT_MS sets it.
    static constexpr int kRetries = 3;
    static int retryDelayMs();
    static int rateLimitWaitMs();

private:
    // The raw reply of a GET (fields as given) or a form POST, or why none.
    struct Raw {
        QByteArray bytes;
        QString failure;  // transport: no whole reply came
    };
    Raw get(const QString& path, const QString& token, const QString& fields);
    Raw post(const QString& path, const QString& token, const QList<std::pair<QString, QString>>& form);
    GraphReply::Node node(const Raw& raw);

    // The photo post's libcurl progress: reports changes and judges the
    // reply's pace once the photo has gone.
    static int postProgress(void* client, long long dltotal, long long dlnow, long long ultotal, long long ulnow);

    const std::atomic<bool>* cancel_;
    std::unique_ptr<CurlEasy> postHandle_;  // kept between posts: one connection
    // The post under way.
    PostProgress progress_;
    long long lastSent_ = -1, lastTotal_ = -1;
    bool bodySent_ = false;
    std::chrono::steady_clock::time_point bodySentAt_, replyMovedAt_;
    long long replyBytes_ = 0;
    bool replyOverdue_ = false;
    bool replySilent_ = false;
};
