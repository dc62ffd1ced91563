// The Graph API's replies, one reader per kind of request. Each reads the
// raw reply bytes as UTF-8 JSON and returns what its caller needs, or why
// the reply gives nothing: Facebook's own error, or a reply that is not
// what was asked for. The HTTP status is not judged; the body is.
#pragma once

#include "GraphError.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

class JsonValue;

class GraphReply {
public:
    // Why a reply gives no result.
    struct Problem {
        std::optional<GraphError> graph;  // Facebook's error object, when it sent one
        QString text;                     // for a person: Facebook's message, or what was wrong
    };
    // "/me"
    struct User {
        QVariantMap record;
        QString id, name, username;
        std::optional<Problem> problem;
        // What to call the user: the user name, or the name where Graph
        // no longer sends one.
        QString displayName() const { return username.isEmpty() ? name : username; }
    };
    // "/me/accounts": the page records the user may post to, in reply order.
    struct PageList {
        QVariantList pages;
        std::optional<Problem> problem;
    };
    // An album or page: a created album's reply, or a node fetched by id.
    struct Node {
        QString id, link;
        std::optional<Problem> problem;
    };
    // How a post's exchange ended before its reply was read.
    enum class Link {
        Answered,  // a whole reply came (its status and body say the rest)
        Refused,   // no connection could be made
        Reset,     // the connection broke, or closed without a reply
        Stalled,   // nothing moved for the stall time
        Failed,    // anything else: the file, a shutdown, a reply too long
    };
    // A photo post: posted only when the reply is JSON holding an "id".
    struct PhotoPost {
        QString id;
        std::optional<Problem> problem;
        Link link = Link::Answered;
        int httpStatus = 0;
        bool posted() const { return !problem; }
    };

    static User readUser(const QByteArray& raw);
    static PageList readPages(const QByteArray& raw);
    static Node readNode(const QByteArray& raw);
    static PhotoPost readPhotoPost(const QByteArray& raw);

    // Whether a failed post may go through if sent again shortly: a broken
    // or stalled connection, HTTP 5xx or 429, or a Graph error that says so
    // (is_transient, codes 1, 2, 4, 17, 32, 613). An expired token, a
    // missing permission or a refused photo is not.
    static bool isTransient(const PhotoPost& post);

    // Facebook's error object in a reply, if it holds one.
    static std::optional<GraphError> readError(const QByteArray& raw);
    // An id that can stand in a Graph path as it is: Facebook's ids are
    // digits, joined by '_' for some kinds. Anything else from a reply must
    // not steer a request elsewhere.
    static bool isPlainId(const QString& id);
    // A page record that takes posts: its "tasks" (today's replies) or
    // "perms" (older ones) hold "CREATE_CONTENT".
    static bool canPost(const QVariantMap& page);
    // A JSON tree as Qt values: dictionaries, lists, strings, numbers.
    static QVariant variantFromJson(const JsonValue& value);

private:
    // The reply as a dictionary, or none with *problem saying why.
    static std::optional<QVariantMap> dictionary(const QByteArray& raw, std::optional<Problem>* problem);
};
