// Makes thumbnails on a thread pool, in the order the window asks for them:
// what is on screen first, then what is near it. Each new request replaces
// the one before, so work for rows scrolled away is dropped. Thumbnails live
// in the freedesktop thumbnail cache, so the window never waits for a photo
// to decode and other applications share them.
#pragma once

#include "ThumbnailCache.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QThreadPool>
#include <QVector>
#include <atomic>
#include <deque>

class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    explicit ThumbnailLoader(QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    void setThumbnailSize(ThumbnailCache::Size size);
    ThumbnailCache cache() const;

    // A new list of files: every request for the earlier list is dropped.
    void setPaths(const QStringList& paths);
    // The rows to make, most wanted first. Rows of an earlier request that
    // are not named again are dropped, unless already being made.
    void request(const QVector<int>& rows);
    void cancel();
    // Rows queued or being made.
    int pendingCount() const;
    // Thumbnails taken from the cache, and made by decoding a photo.
    int cacheHits() const { return cacheHits_; }
    int decodes() const { return decodes_; }

signals:
    // row of the list given to setPaths(); a null image for an unreadable file.
    void thumbnailReady(int row, const QImage& image);
    // Nothing left queued or being made.
    void finished();

private:
    void work();
    void deliver(quint64 generation, int row, const QImage& image);

    mutable QMutex mutex_;
    // Guarded by mutex_.
    std::deque<int> queue_;
    QSet<int> inFlight_;
    QStringList paths_;
    quint64 generation_ = 0;
    int workers_ = 0;
    ThumbnailCache cache_;

    std::atomic<int> cacheHits_{0};
    std::atomic<int> decodes_{0};
    QThreadPool pool_;
};
