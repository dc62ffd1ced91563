// The album an export posts into: a new one on the page, or the album of an
// earlier export for a retry, with its link. Runs on the caller's thread.
#pragma once

#include <QString>

class GraphClient;

class AlbumMaker {
public:
    struct Album {
        QString id, link;
        QString failure;            // for a person: why there is no album
        bool loginExpired = false;  // Facebook no longer takes the token
        bool made() const { return failure.isEmpty() && !loginExpired; }
    };

    explicit AlbumMaker(GraphClient& client) : client_(client) {}

    Album make(const QString& pageId, const QString& pageToken, const QString& userToken, const QString& name);
    Album reopen(const QString& albumId, const QString& userToken);

private:
    GraphClient& client_;
};
