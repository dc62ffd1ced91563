// Makes thumbnails on a thread pool and keeps them on disk under the XDG
// cache directory, so that the window never waits for a photo to decode.
#pragma once

#include <QImage>
#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <atomic>

class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // Longest edge of a thumbnail, in pixels.
    static constexpr int kEdge = 160;

    explicit ThumbnailLoader(QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    // Starts making thumbnails for these files, in order; replaces any
    // earlier request, whose results are then dropped.
    void load(const QStringList& paths);
    void cancel();
    int pendingCount() const { return pending_; }

    // $XDG_CACHE_HOME/lumora/thumbnails, private to the user.
    static QString cacheDirectory();
    // The cached thumbnail of a file, made and cached when missing or stale;
    // a null image when the file is not a readable image. Thread-safe.
    static QImage thumbnailForFile(const QString& path, int edge = kEdge);
    // Where the thumbnail of this file, as it is now, is cached.
    static QString cachePathForFile(const QString& path, int edge = kEdge);

signals:
    // index into the list given to load(); a null image for an unreadable file.
    void thumbnailReady(int index, const QImage& image);
    void finished();

private:
    QThreadPool pool_;
    std::atomic<quint64> generation_{0};
    int pending_ = 0;
};
