/*
 * Runs the upload in stages. The main thread checks the address and folder, makes one libcurl
 * connection per worker and, when the options ask for copies, starts the copy pipeline; then it
 * starts the threads. The first worker checks the pinned certificate and lists or makes the
 * folder. It marks the photos the server already holds and sets ready_. The other workers wait on
 * wake_ for that, then take the pinned key and the auth scheme. Each worker draws indices from
 * takeNext under mutex_ and sends each photo in three steps: PUT to a temporary name, PROPFIND for
 * its length, then MOVE. Each outcome is posted back to the main thread, where photoEnded,
 * workerEnded and conclude fill result_ and emit finished(). failRun sets failed_ once and wakes
 * everyone, so every takeNext then returns -1.
 */
#include "WebDavUploadRun.h"

#include "platform/PhotoCopyPipeline.h"
#include "platform/PrivateFolder.h"
#include "platform/QueuedCall.h"
#include "platform/UniqueFd.h"
#include "platform/UrlEscaping.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True for any C0 control character or DEL; the address and folder are refused with these, so line
// breaks never reach a request.
bool hasControl(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// Listing entries hold decoded paths, so an escaped path must be decoded before it can be compared
// with them.
QByteArray decoded(const QByteArray& escaped)
{
    return WebDavListing::decodedPath(escaped);
}

}  // namespace

// One slot per photo, each starting NotSent, so photoEnded can write by index from the start.
WebDavUploadRun::WebDavUploadRun(WebDavJob job, QObject* parent) : QObject(parent), job_(std::move(job))
{
    result_.photos.resize(job_.photos.size());
}

WebDavUploadRun::~WebDavUploadRun()
{
    // The workers end at once when told (libcurl asks them every second at
    // the latest); what they queued for this object is dropped with it.
    stop_.store(true);
    wake_.notify_all();
    if (copies_)
        copies_->stop();
    // With stop_ set and wake_ notified, takeNext and pause return at once, so these joins do not
    // wait out a whole queue.
    for (auto& w : workers_)
        if (w->thread.joinable())
            w->thread.join();
}

QByteArray WebDavUploadRun::escapedName(const QString& name)
{
    // A "/" left in the escaped name would add a folder level on the server; as "%2F" the name
    // stays one segment.
    return UrlEscaping::escapeComponent(name).toLatin1().replace("/", "%2F");
}

bool WebDavUploadRun::splitAddress(const QString& address, QByteArray* origin, QByteArray* path, QString* error)
{
    const QString text = address.trimmed();
    // StrictMode makes QUrl refuse malformed input instead of correcting it.
    const QUrl url(text, QUrl::StrictMode);
    if (hasControl(text) || !url.isValid() || (url.scheme() != "https" && url.scheme() != "http") ||
        url.host().isEmpty()) {
        *error = tr("the address is not an http:// or https:// address");
        return false;
    }
    if (!url.userInfo().isEmpty()) {
        *error = tr("the address holds a user name; write it in the user name field instead");
        return false;
    }
    if (url.hasQuery() || url.hasFragment()) {
        *error = tr("the address of a folder has no \"?\" or \"#\" part");
        return false;
    }
    *origin = (url.scheme() + "://" + url.authority(QUrl::FullyEncoded)).toLatin1();
    return folderPath(QByteArray(), url.path(QUrl::FullyDecoded), path) ||
           (*error = tr("the address may not hold \".\" or \"..\" folders"), false);
}

// Trailing slashes are cut from the base before each non-empty segment is appended. Base "/dav/"
// with folder "Trips/Rome" gives "/dav/Trips/Rome"; base "/" with an empty folder gives "", so the
// listing later asks for "/".
bool WebDavUploadRun::folderPath(const QByteArray& basePath, const QString& folder, QByteArray* path)
{
    QByteArray out = basePath;
    while (out.endsWith('/'))
        out.chop(1);
    for (const QString& segment : folder.split('/', Qt::SkipEmptyParts)) {
        if (segment == "." || segment == "..")
            return false;
        out += "/" + escapedName(segment);
    }
    *path = out;
    return true;
}

void WebDavUploadRun::start()
{
    QString error;
    QByteArray base;
    // splitAddress checks only the address, so the folder gets its own control-character check.
    // When splitAddress passed, error stays empty and the generic folder message below is used.
    if (!splitAddress(job_.address, &origin_, &base, &error) || hasControl(job_.folder) ||
        !folderPath(base, job_.folder, &folderPath_)) {
        if (error.isEmpty())
            error = tr("the folder may not hold \".\" or \"..\" parts or line breaks");
        result_.reason = error;
        // Queued, so finished() comes after start() has returned, as it does for a run that did
        // start.
        QMetaObject::invokeMethod(this, [this] { conclude(); }, Qt::QueuedConnection);
        return;
    }
    basePath_ = base;
    folderDecoded_ = decoded(folderPath_);
    // Sized before any worker runs; prepareFolder marks entries in it under mutex_.
    skip_.fill(false, job_.photos.size());
    WebDavConnection::Settings settings;
    settings.origin = origin_;
    settings.user = job_.user.toUtf8();
    settings.password = job_.password.toUtf8();
    settings.auth = job_.auth;
    settings.caFile = QFile::encodeName(job_.caFile);
    settings.stallSeconds = job_.stallSeconds;
    // parallel is clamped to 1..4, then capped at the photo count, but kept at 1 or more: parallel
    // 8 with 3 photos gives 3, and 0 photos still gives 1.
    const int count = std::max(1, std::min<int>(std::clamp(job_.parallel, 1, 4), int(job_.photos.size())));
    // Handles are made here: libcurl's set-up is not for worker threads.
    for (int i = 0; i < count; ++i) {
        auto w = std::make_unique<Worker>();
        w->connection = std::make_unique<WebDavConnection>(settings, stop_);
        if (!w->connection->valid()) {
            // No thread has started yet, so dropping the connections already made is enough before
            // concluding.
            workers_.clear();
            result_.reason = tr("could not start the transfer (libcurl)");
            QMetaObject::invokeMethod(this, [this] { conclude(); }, Qt::QueuedConnection);
            return;
        }
        workers_.push_back(std::move(w));
    }
    if (job_.copy.applies()) {
        copyFolder_ = std::make_unique<PrivateFolder>(QStringLiteral("lumora-webdav"));
        // If the private folder cannot be made, copies_ stays null and send() fails each photo
        // with the folder's error.
        if (copyFolder_->isValid()) {
            QList<PhotoCopyPipeline::Item> items;
            for (const WebDavJob::Photo& p : job_.photos)
                items << PhotoCopyPipeline::Item{p.path, job_.copy, {}};
            // Made while the folder is made and listed, and while earlier photos go.
            copies_ = std::make_unique<PhotoCopyPipeline>(items, copyFolder_->path(), int(workers_.size()));
            copies_->start();
        }
    }
    // Set before any thread starts, because workerEnded counts it down. The posted fileStarted and
    // preparing lambdas also emit only while it is above 0.
    running_ = int(workers_.size());
    for (size_t i = 0; i < workers_.size(); ++i) {
        Worker* w = workers_[i].get();
        // Worker 0 prepares the folder; the others wait for ready_ or failed_.
        w->thread = std::thread([this, w, i] { work(w, i == 0); });
    }
    progressTimer_ = new QTimer(this);
    connect(progressTimer_, &QTimer::timeout, this, &WebDavUploadRun::showProgress);
    progressTimer_->start(200);
}

void WebDavUploadRun::stop()
{
    // stopRequested_ lets conclude report Stopped rather than Failed; stop_ is what the workers
    // and their connections watch.
    stopRequested_ = true;
    stop_.store(true);
    wake_.notify_all();
    if (copies_)
        copies_->stop();
}

// Blocks until the folder is ready, the run fails or it is stopped. Photos marked already there
// are passed over. next_ is advanced under mutex_, so each index goes to exactly one worker; the
// result is -1 once none are left.
int WebDavUploadRun::takeNext()
{
    std::unique_lock lock(mutex_);
    const int count = int(job_.photos.size());
    wake_.wait(lock, [this] { return stop_.load() || ready_ || failed_; });
    if (stop_.load() || failed_)
        return -1;
    while (next_ < count && skip_[next_])
        ++next_;
    return next_ < count ? next_++ : -1;
}

// wait_for with a predicate returns the predicate, so the result is true only when the full delay
// passed without a stop or failure.
bool WebDavUploadRun::pause(int ms)
{
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load() || failed_; });
}

// Only the first failure is kept. When the refused reply was a certificate problem, the
// certificate is fetched to show its fingerprint. changed is true whenever a pin existed.
void WebDavUploadRun::failRun(const QString& reason, const WebDavConnection::Reply& reply)
{
    QString why = reason;
    QString fingerprint;
    bool changed = false;
    if (reply.certificate && !stop_.load()) {
        // What the user would trust, shown with its fingerprint.
        const WebDavConnection::Certificate cert =
            WebDavConnection::fetchCertificate(origin_, job_.stallSeconds, stop_);
        if (cert.ok()) {
            fingerprint = cert.fingerprint;
            changed = !job_.pinnedFingerprint.isEmpty();
            why = changed ? tr("the server's certificate has changed (SHA-256 fingerprint %1); it is not the one you "
                               "trusted")
                                .arg(cert.fingerprint)
                          : tr("the server's certificate is not trusted (SHA-256 fingerprint %1)").arg(cert.fingerprint);
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (!failed_) {
            failed_ = true;
            failure_ = why;
            refusedCertificate_ = fingerprint;
            certificateChanged_ = changed;
        }
    }
    wake_.notify_all();
}

bool WebDavUploadRun::prepareFolder(WebDavConnection& connection)
{
    if (origin_.startsWith("https:") && !job_.pinnedFingerprint.isEmpty()) {
        // Before any password goes out: is it still the certificate the
        // user trusted? curl then holds every connection to the same key.
        const WebDavConnection::Certificate cert =
            WebDavConnection::fetchCertificate(origin_, job_.stallSeconds, stop_);
        if (!cert.ok()) {
            failRun(cert.error, WebDavConnection::Reply());
            return false;
        }
        // An empty public-key hash is refused too: without it the connections could not be held to
        // the key.
        if (cert.fingerprint.compare(job_.pinnedFingerprint, Qt::CaseInsensitive) != 0 || cert.publicKeyHash.isEmpty()) {
            // Set directly rather than through failRun, because the fingerprint is already at hand
            // and failRun would fetch the certificate again.
            std::lock_guard lock(mutex_);
            failed_ = true;
            refusedCertificate_ = cert.fingerprint;
            certificateChanged_ = true;
            failure_ = tr("the server's certificate has changed (SHA-256 fingerprint %1); it is not the one you trusted")
                           .arg(cert.fingerprint);
            wake_.notify_all();
            return false;
        }
        // Written under mutex_ before ready_ is set, so the waiting workers read it only once it
        // is final.
        std::lock_guard lock(mutex_);
        pinnedKey_ = cert.publicKeyHash;
        connection.setPinnedKey(pinnedKey_);
    }
    // One listing for the whole export: it also tells whether the folder
    // is there.
    QByteArray body;
    // One Depth 1 listing of the folder; its entries decide below which photos are skipped.
    WebDavConnection::Reply r = connection.propfind(folderPath_ + "/", 1, &body);
    QList<WebDavListing::Entry> entries;
    if (r.ok) {
        entries = WebDavListing::parse(body);
    } else if (r.status == 404) {
        // Made level by level below the address, which must be there.
        QByteArray path = basePath_;
        while (path.endsWith('/'))
            path.chop(1);
        for (const QString& segment : job_.folder.split('/', Qt::SkipEmptyParts)) {
            path += "/" + escapedName(segment);
            r = connection.mkcol(path + "/");
            // 405: there already (a read-only folder refuses with 403 or 401).
            if (!r.ok && r.status != 405) {
                failRun(r.status == 409 ? tr("the address is not a folder on the server") : r.reason, r);
                return false;
            }
        }
    } else {
        // Any other refusal, such as 401, 403 or a TLS failure, ends the run before a photo goes.
        failRun(r.reason, r);
        return false;
    }
    QList<int> already;
    {
        std::lock_guard lock(mutex_);
        // The other workers take this scheme when they start.
        knownAuth_ = connection.knownAuth();
        for (int i = 0; i < job_.photos.size(); ++i) {
            const WebDavJob::Photo& p = job_.photos[i];
            // Skipped only when an earlier export recorded a size and the listing shows the same
            // one. sizeOf's -1, for absent or named twice, never equals a recorded size.
            if (p.sentSize >= 0 &&
                WebDavListing::sizeOf(entries, folderDecoded_, p.remoteName.toUtf8()) == p.sentSize) {
                skip_[i] = true;
                already << i;
            }
        }
        // Set in the same lock as skip_, so takeNext never sees ready_ without the skip marks.
        ready_ = true;
    }
    wake_.notify_all();
    // Posted after the lock is released; the main thread records them as AlreadyThere.
    for (int i : already) {
        Outcome o;
        o.state = WebDavResult::PhotoState::AlreadyThere;
        o.sentBytes = job_.photos[i].sentSize;
        QueuedCall::post(this, [this, i, o] { photoEnded(i, o); });
    }
    return true;
}

void WebDavUploadRun::work(Worker* worker, bool first)
{
    WebDavConnection& connection = *worker->connection;
    // Every false return from prepareFolder has set failed_, so takeNext gives -1 and this worker
    // goes straight to workerEnded.
    if (first) {
        prepareFolder(connection);
    } else {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_.load() || ready_ || failed_; });
        // pinnedKey_ is empty when no certificate is pinned.
        connection.setPinnedKey(pinnedKey_);
        connection.takeKnownAuth(knownAuth_);
    }
    for (int index = takeNext(); index >= 0; index = takeNext()) {
        // Read by showProgress on the main thread to match this connection's bytesSent to a photo.
        worker->photo.store(index);
        const QString path = job_.photos[index].path;
        QueuedCall::post(this, [this, index, path] {
            if (running_ > 0)
                emit fileStarted(index, path);
            // current_ is set on the main thread only. In single-worker mode, showProgress reports
            // only once it matches the worker's photo, so bytes are never shown against the
            // previous file.
            current_ = index;
        });
        const Outcome o = send(connection, index);
        worker->photo.store(-1);
        QueuedCall::post(this, [this, index, o] { photoEnded(index, o); });
    }
    // Posted once per worker; the last one to arrive concludes the run.
    QueuedCall::post(this, [this] { workerEnded(); });
}

WebDavUploadRun::Outcome WebDavUploadRun::send(WebDavConnection& connection, int index)
{
    const WebDavJob::Photo& p = job_.photos[index];
    Outcome o;
    QString source = p.path;
    if (job_.copy.applies()) {
        // why starts as the folder's error, so a folder that could not be made explains every
        // failed copy.
        QString why = copyFolder_ ? copyFolder_->error() : QString();
        source = copies_ ? copies_->take(index, &why, [this, index, path = p.path] {
            QueuedCall::post(this, [this, index, path] {
                if (running_ > 0)
                    emit preparing(index, path);
            });
        }) : QString();
        if (source.isEmpty()) {
            o.error = why;
            if (stop_.load())
                o.state = WebDavResult::PhotoState::NotSent;  // stopped, not failed
            return o;
        }
        QueuedCall::post(this, [this, index, path = p.path] {
            if (running_ > 0)
                emit fileStarted(index, path);  // named again, now on its way
        });
    }
    o = sendFile(connection, index, source);
    // Released whether sent or failed, so the pipeline may make the next copy.
    if (copies_)
        copies_->release(index);  // sent or failed: its copy goes, the next may be made
    return o;
}

WebDavUploadRun::Outcome WebDavUploadRun::sendFile(WebDavConnection& connection, int index, const QString& source)
{
    Outcome o;
    // The size comes from fstat on this open descriptor. It is both the PUT length and the length
    // the server must report back.
    const UniqueFd file(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // A file that says it is one but cannot be read fails here, before
    // anything of it goes to the server.
    char probe = 0;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::pread(file.get(), &probe, 1, 0) < 0) {
        o.error = tr("the photo could not be read");
        return o;
    }
    // Attempt 0 is the first try, with up to job_.retries more. Delays double: retryDelayMs 500
    // waits 500, 1000, then 2000 ms. A stop or failure during the pause ends the loop.
    for (int attempt = 0;; ++attempt) {
        o = sendOnce(connection, index, file.get(), qint64(st.st_size));
        if (o.state == WebDavResult::PhotoState::Sent || stop_.load() || o.fatal)
            break;
        if (!o.transient || attempt >= job_.retries || !pause(job_.retryDelayMs << attempt))
            break;
    }
    // A server lost for every try is not reached by the next photo either:
    // the export ends here rather than wait out the stall time again.
    if (o.state != WebDavResult::PhotoState::Sent && o.connectionLost && !o.fatal && !stop_.load()) {
        o.fatal = true;
        WebDavConnection::Reply lost;
        failRun(o.error, lost);
    }
    if (stop_.load() && o.state != WebDavResult::PhotoState::Sent && !o.fatal)
        o.state = WebDavResult::PhotoState::NotSent;  // stopped, not failed
    return o;
}

WebDavUploadRun::Outcome WebDavUploadRun::sendOnce(WebDavConnection& connection, int index, int fd, qint64 size)
{
    const WebDavJob::Photo& p = job_.photos[index];
    // The photo is uploaded under its temporary name and moved to target only after the server
    // reports the same length.
    const QByteArray temporary = folderPath_ + "/" + escapedName(WebDavJob::temporaryName(p.remoteName));
    const QByteArray target = folderPath_ + "/" + escapedName(p.remoteName);
    Outcome o;
    // connectionLost marks a curl-level error that was transient, not an HTTP status; a fatal
    // reply ends the whole run through failRun.
    auto failed = [&](const WebDavConnection::Reply& r) {
        o.error = r.reason;
        o.transient = r.transient;
        o.fatal = r.fatal;
        o.connectionLost = r.code != CURLE_OK && r.transient;
        if (r.fatal)
            failRun(r.reason, r);
        return o;
    };
    WebDavConnection::Reply r = connection.put(temporary, fd, size);
    if (!r.ok)
        return failed(r);
    // The server's word that it took the photo is not enough: it must hold
    // every byte before the photo takes its name.
    QByteArray body;
    r = connection.propfind(temporary, 0, &body);
    if (!r.ok)
        return failed(r);
    qint64 held = -1;
    const QByteArray decodedTemporary = decoded(temporary);
    // Compared as decoded paths; if several entries match, the last one's size is used.
    for (const WebDavListing::Entry& e : WebDavListing::parse(body))
        if (e.path == decodedTemporary && !e.isFolder)
            held = e.size;
    // A missing or different length removes the temporary file and is marked transient, so
    // sendFile tries again.
    if (held != size) {
        connection.remove(temporary);
        o.error = held < 0 ? tr("the server did not say what it holds of it")
                           : tr("arrived cut short (%1 of %2 bytes)").arg(held).arg(size);
        o.transient = true;
        return o;
    }
    r = connection.move(temporary, target);
    if (!r.ok)
        return failed(r);
    o.state = WebDavResult::PhotoState::Sent;
    o.sentBytes = size;
    return o;
}

void WebDavUploadRun::photoEnded(int index, const Outcome& outcome)
{
    // NotSent outcomes, those of stopped photos, are ignored, so the slot stays NotSent.
    if (index < 0 || index >= result_.photos.size() || outcome.state == WebDavResult::PhotoState::NotSent)
        return;
    WebDavResult::Photo& p = result_.photos[index];
    p.state = outcome.state;
    p.error = outcome.error;
    p.sentBytes = outcome.sentBytes;
    emit photoFinished(index, WebDavResult::arrived(outcome.state));
}

void WebDavUploadRun::workerEnded()
{
    // By now each worker has posted its last call, so these joins return at once.
    if (--running_ > 0)
        return;
    for (auto& w : workers_)
        if (w->thread.joinable())
            w->thread.join();
    showProgress();
    if (progressTimer_)
        progressTimer_->stop();
    conclude();
}

void WebDavUploadRun::showProgress()
{
    // Filled on the first call, each at least 1 byte, so a missing or empty file never divides by
    // zero.
    if (sizes_.isEmpty())
        for (const WebDavJob::Photo& p : job_.photos)
            sizes_ << std::max<qint64>(1, QFileInfo(p.path).size());
    if (workers_.empty())
        return;
    if (workers_.size() == 1) {
        const int index = workers_[0]->photo.load();
        if (index < 0 || index != current_)
            return;
        emit progress(index, std::min(100.0, 100.0 * double(workers_[0]->connection->bytesSent()) / double(sizes_[index])));
        return;
    }
    // Several at once: one bar for all of them, by bytes.
    qint64 total = 0, done = 0;
    for (int i = 0; i < job_.photos.size(); ++i) {
        total += sizes_[i];
        if (result_.photos[i].state != WebDavResult::PhotoState::NotSent)
            done += sizes_[i];
    }
    for (const auto& w : workers_) {
        const int index = w->photo.load();
        if (index >= 0 && result_.photos[index].state == WebDavResult::PhotoState::NotSent)
            done += std::min(sizes_[index], w->connection->bytesSent());
    }
    const double percent = total > 0 ? 100.0 * double(done) / double(total) : 0;
    // Emitted only when the value rises, so the bar never goes back.
    if (percent > lastPercent_) {
        lastPercent_ = percent;
        emit progress(-1, percent);
    }
}

void WebDavUploadRun::conclude()
{
    // Guards against a second finished(); conclude is reached from start's early exits and from
    // the last workerEnded.
    if (finished_)
        return;
    finished_ = true;
    WebDavResult& r = result_;
    {
        std::lock_guard lock(mutex_);
        r.refusedCertificate = refusedCertificate_;
        r.certificateChanged = certificateChanged_;
        // A reason set by start() comes first; a worker's failure fills it only if it is still
        // empty.
        if (failed_ && r.reason.isEmpty())
            r.reason = failure_;
    }
    // Succeeded needs no reason and every photo arrived; a run with no photos and no failure
    // succeeds.
    bool all = r.reason.isEmpty();
    for (const WebDavResult::Photo& p : r.photos)
        all = all && WebDavResult::arrived(p.state);
    if (all) {
        r.outcome = WebDavResult::Outcome::Succeeded;
    } else {
        r.outcome = stopRequested_ ? WebDavResult::Outcome::Stopped : WebDavResult::Outcome::Failed;
        // The first Failed photo is preferred, and its error becomes the reason; otherwise the
        // first NotSent one is used. For Sent, NotSent, Failed, firstMissing is 2.
        for (int i = 0; i < r.photos.size() && r.firstMissing < 0; ++i)
            if (r.photos[i].state == WebDavResult::PhotoState::Failed)
                r.firstMissing = i;
        if (r.firstMissing >= 0 && r.reason.isEmpty())
            r.reason = r.photos[r.firstMissing].error;
        for (int i = 0; i < r.photos.size() && r.firstMissing < 0; ++i)
            if (r.photos[i].state == WebDavResult::PhotoState::NotSent && !job_.photos.isEmpty())
                r.firstMissing = i;
        if (r.reason.isEmpty())
            r.reason = stopRequested_ ? tr("stopped") : tr("not every photo was sent");
    }
    emit finished(r);
}
