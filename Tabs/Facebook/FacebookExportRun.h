// One export to a Facebook page as a widget-free engine: on a thread of its
// own it makes (or reopens) the album, shortens its link, and posts the
// photos one after another, trying again what fails for a passing reason.
// Every signal comes in the thread that made the run.
#pragma once

#include "FacebookExportJob.h"
#include "FacebookExportResult.h"

#include <QObject>
#include <atomic>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>

class GraphClient;
class PhotoCopyPipeline;
class PrivateFolder;

class FacebookExportRun : public QObject {
    Q_OBJECT
public:
    explicit FacebookExportRun(FacebookExportJob job, QObject* parent = nullptr);
    // Cuts the transfer under way short and waits for the thread.
    ~FacebookExportRun() override;

    // Starts the thread and returns; finished() follows.
    void start();
    // No further photo: the one under way is finished (Facebook may already
    // hold it), a wait to send again ends at once, and an album still being
    // made is let go. finished() then reports Stopped.
    void stop();
    bool isRunning() const { return running_; }
    // Still making the album: a Stop now sends nothing at all.
    bool makingAlbum() const { return stage_.load() == Stage::Album; }

    const FacebookExportJob& job() const { return job_; }

signals:
    // The album exists; link is what to show for it (short when the
    // shortening service answered; linkProblem says why not otherwise).
    void albumReady(const QString& albumId, const QString& link, const QString& linkProblem);
    // The post waits while the photo's copy is made (size or metadata options).
    void preparing(int index, const QString& path);
    void photoStarted(int index, const QString& path);
    void progress(int index, double percent);
    // Before a wait to send a photo again: for Facebook's rate limit (no
    // reason), or after a passing failure (its reason).
    void photoWaiting(int index, int milliseconds, const QString& reason);
    void photoFinished(int index, bool sent, const QString& error);
    void finished(const FacebookExportResult& result);

private:
    enum class Stage { Album, Photos, Done };
    void run();
    // Posts one photo, and again after passing failures; false when Stop
    // came during a wait.
    bool post(GraphClient& client, const QString& albumId, int index, FacebookExportResult::Photo* outcome, bool* expired);
    // Sleeps, unless Stop comes; false then.
    bool waitUnlessStopped(int milliseconds);
    QString shorten(const QString& link, QString* problem) const;
    // Runs fn in the run's own thread (the one that made it), unless the
    // run has gone by then.
    template <class F>
    void deliver(F fn);

    const FacebookExportJob job_;
    std::thread thread_;
    bool running_ = false;  // owner's thread
    std::atomic<Stage> stage_{Stage::Album};
    std::atomic<bool> stop_{false};
    std::atomic<bool> cancel_{false};  // cuts a transfer short
    std::mutex waitMutex_;
    std::condition_variable woken_;
    // Where the copies the options ask for are made, a few photos ahead of
    // the post, and removed once posted; both null when every photo goes as
    // it is. The pipeline goes before its folder.
    std::unique_ptr<PrivateFolder> copyFolder_;
    std::unique_ptr<PhotoCopyPipeline> copies_;
};
