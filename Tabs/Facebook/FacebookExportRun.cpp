/*
 * Runs one Facebook export off the owner's thread. The constructor prepares a private copy folder
 * and copy pipeline only when the copy options apply. start() launches the pipeline and a worker
 * thread running run(), which makes or reopens the album, shortens its link, then posts each photo
 * through post(), which retries passing failures with growing waits. Every signal reaches the
 * owner through deliver() as a queued call. stop() raises stop_ and wakes any wait, while cancel_,
 * which aborts a transfer, is raised only during the album stage or by the destructor.
 */
#include "FacebookExportRun.h"

#include "AlbumMaker.h"
#include "GraphClient.h"
#include "platform/CurlEasy.h"
#include "platform/PhotoCopyMaker.h"
#include "platform/PhotoCopyPipeline.h"
#include "platform/PrivateFolder.h"
#include "platform/QueuedCall.h"
#include "platform/UrlLoader.h"
#include "plugin/CorvaneTab.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <chrono>

FacebookExportRun::FacebookExportRun(FacebookExportJob job, QObject* parent) : QObject(parent), job_(std::move(job))
{
    // Without copy options both pointers stay null and post() sends each original file.
    if (!job_.copy.applies())
        return;
    copyFolder_ = std::make_unique<PrivateFolder>(QStringLiteral("lumora-facebook"));
    if (!copyFolder_->isValid())
        return;  // each photo fails with the folder's reason
    QList<PhotoCopyPipeline::Item> items;
    for (const FacebookExportJob::Photo& p : job_.photos)
        items << PhotoCopyPipeline::Item{p.path, job_.copy, {}};
    copies_ = std::make_unique<PhotoCopyPipeline>(items, copyFolder_->path());
}

FacebookExportRun::~FacebookExportRun()
{
    // cancel_ goes up before stop() so a post under way is aborted too, not just the album, and
    // join() can return promptly; the thread uses this, so the object must outlive it.
    cancel_ = true;
    stop();
    if (thread_.joinable())
        thread_.join();
}

void FacebookExportRun::start()
{
    // thread_ stays joinable until destruction, so a run object starts at most once, even after it
    // has finished.
    if (running_ || thread_.joinable())
        return;
    running_ = true;
    // The first copies are made while the album is.
    if (copies_)
        copies_->start();
    thread_ = std::thread([this] { run(); });
}

void FacebookExportRun::stop()
{
    {
        // Setting stop_ under the wait mutex keeps a waiter that has just checked the predicate
        // from missing the notify.
        std::lock_guard lock(waitMutex_);
        stop_ = true;
    }
    woken_.notify_all();
    if (copies_)
        copies_->stop();
    // The album is let go at once; a photo under way is finished.
    if (stage_.load() == Stage::Album)
        cancel_ = true;
}

template <class F>
void FacebookExportRun::deliver(F fn)
{
    QueuedCall::post(this, std::move(fn));
}

void FacebookExportRun::run()
{
    // The client watches cancel_, so raising it cuts the current request short.
    GraphClient client(&cancel_);
    FacebookExportResult result;
    result.photos.resize(job_.photos.size());

    AlbumMaker maker(client);
    // An empty albumId means a new album; a set one is a retry into an earlier export's album.
    const AlbumMaker::Album album = job_.albumId.isEmpty()
                                        ? maker.make(job_.pageId, job_.pageToken, job_.userToken, job_.albumName)
                                        : maker.reopen(job_.albumId, job_.userToken);
    stage_ = Stage::Photos;
    // A Stop while the album was made reports Stopped with no photos tried and no albumReady, even
    // if the album now exists.
    if (stop_) {
        result.outcome = FacebookExportResult::Outcome::Stopped;
    } else if (!album.made()) {
        result.reason = album.failure;
        result.loginExpired = album.loginExpired;
    } else {
        result.albumId = album.id;
        QString linkProblem;
        // shorten() hands back the long link with a problem on any failure, so a link is always
        // shown.
        const QString link = album.link.isEmpty() || !job_.shortenLink ? album.link : shorten(album.link, &linkProblem);
        deliver([this, id = album.id, link, linkProblem] { emit albumReady(id, link, linkProblem); });
        bool stopped = false;
        // The loop ends on Stop, on post() reporting a Stop during a wait, or on an expired login;
        // photos after that stay NotSent.
        for (int i = 0; i < job_.photos.size() && !stopped && !result.loginExpired; ++i) {
            if (stop_) {
                stopped = true;
                break;
            }
            stopped = !post(client, album.id, i, &result.photos[i], &result.loginExpired);
        }
        stopped = stopped || stop_;
        // For example, with 5 photos: all 5 sent gives Succeeded even if Stop came late; 3 sent
        // then Stop gives Stopped; an expired login gives Failed even with Stop. An empty photo
        // list counts as all sent.
        const bool allSent = result.count(FacebookExportResult::PhotoState::Sent) == result.photos.size();
        result.outcome = allSent ? FacebookExportResult::Outcome::Succeeded
                         : stopped && !result.loginExpired ? FacebookExportResult::Outcome::Stopped
                                                           : FacebookExportResult::Outcome::Failed;
    }
    stage_ = Stage::Done;
    deliver([this, result] {
        // running_ is cleared on the owner's thread just before finished(), so isRunning() stays
        // true until then.
        running_ = false;
        emit finished(result);
    });
}

bool FacebookExportRun::post(GraphClient& client, const QString& albumId, int index, FacebookExportResult::Photo* outcome, bool* expired)
{
    const FacebookExportJob::Photo& photo = job_.photos.at(index);
    GraphClient::PhotoRequest request{albumId, job_.pageToken, photo.path, photo.caption, QString()};
    if (job_.copy.applies()) {
        // No pipeline: its folder could not be made, and says why.
        QString why = copyFolder_ ? copyFolder_->error() : QString();
        // take() yields the copy's path, or empty with why set; its callback only queues
        // preparing().
        request.file = copies_ ? copies_->take(index, &why, [this, index, path = photo.path] {
            deliver([this, index, path] { emit preparing(index, path); });
        }) : QString();
        // The slot is released even on failure so the pipeline can move on; a Stop leaves the
        // photo NotSent.
        if (request.file.isEmpty()) {
            if (copies_)
                copies_->release(index);  // the next copy may be made
            if (stop_)
                return false;
            outcome->state = FacebookExportResult::PhotoState::Failed;
            outcome->error = why;
            deliver([this, index, error = why] { emit photoFinished(index, false, error); });
            return true;
        }
        request.fileName = PhotoCopyMaker::copyName(QFileInfo(photo.path).fileName());
    }
    deliver([this, index, path = photo.path] {
        emit progress(index, 0);
        emit photoStarted(index, path);
    });
    GraphReply::PhotoPost posted;
    auto report = [this, index](qint64 sent, qint64 total) {
        // A total of 0 reports 0% rather than dividing by zero.
        const double percent = total > 0 ? double(sent) / double(total) * 100.0 : 0.0;
        deliver([this, index, percent] { emit progress(index, percent); });
    };
    bool stopped = false;
    // At most kRetries + 1 sends: attempts 0 through kRetries.
    for (int attempt = 0;; ++attempt) {
        posted = client.send(request, report);
        // A Stop during the post ends the photo as it is.
        if (!GraphReply::isTransient(posted) || attempt == GraphClient::kRetries || stop_)
            break;
        const bool rateLimited = posted.problem->graph && posted.problem->graph->rateLimited();
        // The wait doubles per attempt: a 1000 ms base gives 1000, 2000, then 4000 ms.
        const int wait = (rateLimited ? GraphClient::rateLimitWaitMs() : GraphClient::retryDelayMs()) << attempt;
        deliver([this, index, wait, reason = rateLimited ? QString() : posted.problem->text] {
            emit photoWaiting(index, wait, reason);
        });
        if (!waitUnlessStopped(wait)) {
            stopped = true;
            break;
        }
    }
    if (copies_)
        copies_->release(index);  // its copy goes; the next may be made
    // A Stop during a wait leaves the photo NotSent, not Failed, whatever the earlier attempts
    // returned.
    if (stopped)
        return false;
    outcome->state = posted.posted() ? FacebookExportResult::PhotoState::Sent : FacebookExportResult::PhotoState::Failed;
    outcome->error = posted.posted() ? QString() : posted.problem->text;
    // Every further post would be refused the same way.
    *expired = posted.problem && posted.problem->graph && posted.problem->graph->loginExpired();
    deliver([this, index, sent = posted.posted(), error = outcome->error] {
        // 100% is reported only for a sent photo, so a failed one keeps its last percent.
        if (sent)
            emit progress(index, 100);
        emit photoFinished(index, sent, error);
    });
    return true;
}

bool FacebookExportRun::waitUnlessStopped(int milliseconds)
{
    std::unique_lock lock(waitMutex_);
    // The predicate makes a Stop already set return at once; wait_for returns true only when stop_
    // was seen.
    return !woken_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stop_.load(); });
}

QString FacebookExportRun::shorten(const QString& link, QString* problem) const
{
    UrlRequest request;
    request.url = CorvaneTab::shortenerRequestAddress(link);
    // The short form is a line of text; the export waits for it, at most
    // the stall limit, and a Stop cuts it short.
    request.maxReplyBytes = 64 * 1024;
    request.totalTimeoutSeconds = CurlEasy::stallSeconds();
    // Stop cuts the request short, and the long link is then returned with the loader's error.
    request.cancel = &stop_;
    const UrlResponse response = UrlLoader::sendSynchronousRequest(request);
    if (!response.ok) {
        *problem = response.errorDescription;
        return link;
    }
    if (response.httpStatus >= 400) {
        *problem = QStringLiteral("The server answered with HTTP status %1").arg(response.httpStatus);
        return link;
    }
    // Bytes that are not UTF-8 would pass for the text the server meant.
    QStringDecoder check(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // A stateless decoder flags invalid or truncated bytes instead of carrying them to a later
    // call.
    const QString text = check.decode(response.data);
    if (check.hasError()) {
        *problem = QStringLiteral("The server's reply was not UTF-8 text");
        return link;
    }
    // The body is returned whole, without trimming.
    return text;
}
