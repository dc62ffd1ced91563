#include "AlbumMaker.h"

#include "GraphClient.h"

namespace {

bool expired(const GraphReply::Node& node)
{
    return node.problem && node.problem->graph && node.problem->graph->loginExpired();
}

}  // namespace

AlbumMaker::Album AlbumMaker::make(const QString& pageId, const QString& pageToken, const QString& userToken,
                                   const QString& name)
{
    Album album;
    const GraphReply::Node created = client_.send(GraphClient::NewAlbumRequest{pageId, pageToken, name});
    if (expired(created)) {
        album.loginExpired = true;
        return album;
    }
    if (created.problem) {
        album.failure = QStringLiteral("Could not create the album \"%1\": %2").arg(name, created.problem->text);
        return album;
    }
    album.id = created.id;
    // Graph sends the link only when asked; without it the photos still go
    // into the album.
    const GraphReply::Node fetched = client_.send(GraphClient::AlbumRequest{album.id, userToken});
    album.loginExpired = expired(fetched);
    if (!fetched.problem)
        album.link = fetched.link;
    return album;
}

AlbumMaker::Album AlbumMaker::reopen(const QString& albumId, const QString& userToken)
{
    Album album;
    album.id = albumId;
    // An earlier export's album may be gone: its photos must not go into
    // nowhere, one refusal at a time.
    const GraphReply::Node fetched = client_.send(GraphClient::AlbumRequest{albumId, userToken});
    if (expired(fetched)) {
        album.loginExpired = true;
    } else if (fetched.problem) {
        album.failure =
            QStringLiteral("Could not open the album %1 of the last export: %2").arg(albumId, fetched.problem->text);
    } else {
        album.link = fetched.link;
    }
    return album;
}
