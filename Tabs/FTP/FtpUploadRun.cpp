#include "FtpUploadRun.h"

#include "FtpsCertificateProbe.h"
#include "FtpsPins.h"
#include "platform/ImageMetadata.h"
#include "platform/PhotoCopyPipeline.h"
#include "platform/PrivateFolder.h"
#include "platform/QueuedCall.h"
#include "platform/UniqueFd.h"
#include "platform/UrlEscaping.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder as a URL path. curl resolves "." and ".." segments itself
// before it speaks, against the server's root rather than the folder the
// login lands in; escaped, they reach the server as the folder says them.
QByteArray folderPath(const QString& folder)
{
    QList<QByteArray> segments = UrlEscaping::escapeComponent(folder).toUtf8().split('/');
    for (QByteArray& s : segments)
        if (s == "." || s == "..")
            s.replace(".", "%2E");
    return segments.join('/');
}

bool hasLineBreak(const QString& text)
{
    return text.contains('\n') || text.contains('\r') || text.contains(QChar(0));
}

}  // namespace

FtpUploadRun::FtpUploadRun(UploadJob job, QObject* parent) : UploadRun(std::move(job), parent)
{
}

FtpUploadRun::~FtpUploadRun()
{
    // The workers end at once when told (libcurl asks them every second at
    // the latest); what they queued for this object is dropped with it.
    stop_.store(true);
    wake_.notify_all();
    for (auto& w : workers_)
        if (w->thread.joinable())
            w->thread.join();
}

bool FtpUploadRun::isNearby(const QString& server)
{
    // A proxy on loopback that stands for a far server (the benchmark's
    // simulated link) says so here.
    const QByteArray told = qgetenv("LUMORA_FTP_NEARBY");
    if (told == "0" || told == "1")
        return told == "1";
    QString host = server;
    if (host.startsWith('['))
        host = host.mid(1, host.indexOf(']') - 1);
    else if (host.count(':') == 1)
        host = host.left(host.indexOf(':'));
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    if (address.isNull())
        return false;
    for (const char* net : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "fc00::/7"})
        if (address.isInSubnet(QHostAddress::parseSubnet(net)))
            return true;
    return address.isLoopback() || address.isLinkLocal();
}

bool FtpUploadRun::isValidServer(const QString& server)
{
    static const QRegularExpression form(
        R"(^(?:[A-Za-z0-9](?:[A-Za-z0-9_.-]*[A-Za-z0-9_])?|\[[0-9A-Fa-f:.]+\])(?::([0-9]{1,5}))?$)");
    const QRegularExpressionMatch m = form.match(server);
    if (!m.hasMatch())
        return false;
    const QString port = m.captured(1);
    return port.isEmpty() || (port.toInt() >= 1 && port.toInt() <= 65535);
}

void FtpUploadRun::splitServer(const QString& server, QString* host, quint16* port)
{
    *port = 21;
    const qsizetype colon = server.lastIndexOf(':');
    const qsizetype bracket = server.lastIndexOf(']');
    if (colon > bracket) {
        *host = server.left(colon);
        *port = quint16(server.mid(colon + 1).toUInt());
    } else {
        *host = server;
    }
    if (host->startsWith('[') && host->endsWith(']'))
        *host = host->mid(1, host->size() - 2);
}

QString FtpUploadRun::pinKey(const QString& server)
{
    QString host;
    quint16 port = 0;
    splitServer(server, &host, &port);
    if (host.contains(':'))
        host = "[" + host + "]";
    return host.toLower() + ":" + QString::number(port);
}


QByteArray FtpUploadRun::folderUrl(const UploadJob& job)
{
    QByteArray url = "ftp://" + job.server.toUtf8() + "/";
    if (!job.folder.isEmpty())
        url += folderPath(job.folder) + "/";
    return url;
}

bool FtpUploadRun::prepare(Launch*, QString* error)
{
    const UploadJob& j = job();
    if (!isValidServer(j.server)) {
        *error = tr("the server \"%1\" is not a host name (write host or host:port)").arg(shownServer(j.server));
        return false;
    }
    if (hasLineBreak(j.folder)) {
        *error = tr("the folder name holds a line break, which FTP cannot carry");
        return false;
    }
    for (int i = 0; i < j.photos.size(); ++i) {
        if (hasLineBreak(j.photos[i].remoteName)) {
            mutableResult().firstMissing = i;
            *error = tr("its name holds a line break, which FTP cannot carry");
            return false;
        }
    }
    if (j.requireTls && !checkPinnedCertificate(error))
        return false;
    copies_ = folder().path();

    FtpConnection::Settings settings;
    settings.folderUrl = folderUrl(j);
    settings.user = j.user.toUtf8();
    settings.password = j.password.toUtf8();
    settings.requireTls = j.requireTls;
    settings.pinnedKey = pinnedKey_;
    settings.caFile = QFile::encodeName(j.caFile);
    settings.stallSeconds = j.stallSeconds;
    settings.nearby = isNearby(j.server);

    skip_.fill(false, j.photos.size());
    bool needsListing = false;
    for (const UploadJob::Photo& p : j.photos)
        needsListing = needsListing || p.sentSize >= 0 || p.mayResume;
    listed_ = !needsListing;
    const int count = std::max(1, std::min<int>(j.parallel, int(j.photos.size())));
    if (j.photos.isEmpty()) {
        QMetaObject::invokeMethod(this, [this] { concludeInProcess(); }, Qt::QueuedConnection);
        return true;
    }
    // Handles are made here: libcurl's set-up is not for worker threads.
    for (int i = 0; i < count; ++i) {
        auto w = std::make_unique<Worker>();
        w->connection = std::make_unique<FtpConnection>(settings, stop_);
        if (!w->connection->valid()) {
            *error = tr("could not start the transfer (libcurl)");
            workers_.clear();
            return false;
        }
        workers_.push_back(std::move(w));
    }
    running_ = int(workers_.size());
    unsettled_ = int(workers_.size());
    for (size_t i = 0; i < workers_.size(); ++i) {
        Worker* w = workers_[i].get();
        const bool lists = i == 0 && needsListing;
        w->thread = std::thread([this, w, lists] { work(w, lists); });
    }
    for (const UploadJob::Photo& p : j.photos)
        sizes_ << std::max<qint64>(1, QFileInfo(p.path).size());
    progressTimer_ = new QTimer(this);
    connect(progressTimer_, &QTimer::timeout, this, &FtpUploadRun::showProgress);
    progressTimer_->start(200);
    return true;
}

void FtpUploadRun::stopping()
{
    stop_.store(true);
    wake_.notify_all();
}

int FtpUploadRun::takeNext(Worker* worker)
{
    std::unique_lock lock(mutex_);
    const int count = int(job().photos.size());
    // With nothing left to take, a worker stays while another one has not
    // yet been let in: that one may give its photo back.
    wake_.wait(lock, [this, worker, count] {
        while (next_ < count && skip_[next_])
            ++next_;
        const bool work = !givenBack_.isEmpty() || next_ < count;
        return stop_.load() || (listed_ && (work || unsettled_ - (worker->settled ? 0 : 1) <= 0));
    });
    if (stop_.load())
        return -1;
    if (!givenBack_.isEmpty())
        return givenBack_.takeFirst();
    return next_ < count ? next_++ : -1;
}

void FtpUploadRun::settle(Worker* worker)
{
    {
        std::lock_guard lock(mutex_);
        if (worker->settled)
            return;
        worker->settled = true;
        --unsettled_;
    }
    wake_.notify_all();
}

void FtpUploadRun::giveBack(int index)
{
    std::lock_guard lock(mutex_);
    givenBack_.prepend(index);
}

bool FtpUploadRun::pause(int ms)
{
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

void FtpUploadRun::work(Worker* worker, bool lists)
{
    FtpConnection& connection = *worker->connection;
    if (lists) {
        // One listing for the whole export: what an earlier one sent is
        // skipped only while the server still holds it whole.
        QList<FtpListing::Entry> entries;
        const FtpConnection::Reply r = connection.list(&entries);
        if (connection.loggedIn()) {
            loggedIn_.fetch_add(1);
            settle(worker);
        }
        QList<int> already;
        {
            std::lock_guard lock(mutex_);
            listing_ = entries;
            if (r.ok) {
                for (int i = 0; i < job().photos.size(); ++i) {
                    const UploadJob::Photo& p = job().photos[i];
                    if (p.sentSize >= 0 && FtpListing::sizeOf(entries, p.remoteName) == p.sentSize) {
                        skip_[i] = true;
                        already << i;
                    }
                }
            }
            listed_ = true;
        }
        wake_.notify_all();
        for (int i : already) {
            if (copies())
                copies()->release(i);
            Outcome o;
            o.state = UploadResult::PhotoState::AlreadyThere;
            o.sentBytes = job().photos[i].sentSize;
            QueuedCall::post(this, [this, i, o] { photoEnded(i, o); });
        }
    }
    for (int index = takeNext(worker); index >= 0; index = takeNext(worker)) {
        worker->photo.store(index);
        const QString path = job().photos[index].path;
        QueuedCall::post(this, [this, index, path] {
            if (running_ > 0)
                emit fileStarted(index, path);
            current_ = index;
        });
        const Outcome o = send(worker, index);
        worker->photo.store(-1);
        if (!o.handedOver && copies())
            copies()->release(index);  // sent or failed: the next copy may be made
        if (o.handedOver) {
            // This connection was never let in while others were: the
            // server takes fewer at once. Another worker sends it.
            giveBack(index);
            settle(worker);
            QueuedCall::post(this, [this] {
                notice_ = tr("the server takes fewer connections at once; the export goes on with those it took");
            });
            break;
        }
        QueuedCall::post(this, [this, index, o] { photoEnded(index, o); });
        if (o.fatal) {
            stop_.store(true);
            wake_.notify_all();
        }
    }
    settle(worker);
    QueuedCall::post(this, [this] { workerEnded(); });
}

FtpUploadRun::Outcome FtpUploadRun::send(Worker* worker, int index)
{
    const UploadJob::Photo& p = job().photos[index];
    FtpConnection& connection = *worker->connection;
    Outcome o;
    struct stat original;
    if (::stat(QFile::encodeName(p.path).constData(), &original) != 0 || !S_ISREG(original.st_mode)) {
        o.error = tr("the photo could not be read");
        return o;
    }
    // A keyword copy goes up in place of the photo; made here, just in
    // time, and removed once sent. A copy the options ask for comes made
    // from the pipeline, which removes it once released.
    QString source = p.path;
    QString copy;
    if (p.copy.applies() && copies()) {
        QString why;
        bool waited = false;
        source = copies()->take(index, &why, [this, index, &waited, path = p.path] {
            waited = true;
            QueuedCall::post(this, [this, index, path] {
                if (running_ > 0)
                    emit preparing(index, path);
            });
        });
        if (waited && !source.isEmpty())
            QueuedCall::post(this, [this, index, path = p.path] {
                if (running_ > 0)
                    emit fileStarted(index, path);  // the panel names it again, now on its way
            });
        if (source.isEmpty()) {
            o.error = why;
            if (stop_.load())
                o.state = UploadResult::PhotoState::NotSent;  // stopped, not failed
            return o;
        }
        const qint64 size = QFileInfo(source).size();
        QueuedCall::post(this, [this, index, size] {
            if (index < sizes_.size())
                sizes_[index] = std::max<qint64>(1, size);  // the bar follows the copy's bytes
        });
    } else if (p.writeKeywords) {
        copy = copies_ + QString("/copy-%1").arg(index);
        if (!ImageMetadata::writeIPTCKeywords(p.path, copy, p.keywords) && !QFile::copy(p.path, copy)) {
            QFile::remove(copy);
            o.error = tr("the photo could not be read");
            return o;
        }
        source = copy;
    }
    const UniqueFd file(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // A file that says it is one but cannot be read (/proc/self/mem, a
    // dying disk) fails here, before anything of it goes to the server.
    char probe = 0;
    if (!file.isValid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::pread(file.get(), &probe, 1, 0) < 0) {
        if (!copy.isEmpty())
            QFile::remove(copy);
        o.error = tr("the photo could not be read");
        return o;
    }
    bool resume = p.mayResume && job().viaTemporaryName;
    if (resume) {
        std::lock_guard lock(mutex_);
        const qint64 there = FtpListing::sizeOf(listing_, UploadJob::temporaryName(p.remoteName));
        resume = there > 0 && there < qint64(st.st_size);
    }
    bool counted = false;
    for (int attempt = 0;; ++attempt) {
        o = sendOnce(connection, index, file.get(), qint64(original.st_mtime), resume);
        if (!counted && connection.loggedIn()) {
            counted = true;
            if (!worker->settled)  // only this worker writes its own flag
                loggedIn_.fetch_add(1);
            settle(worker);
        }
        if (o.state == UploadResult::PhotoState::Sent || stop_.load() || o.fatal)
            break;
        if (!connection.loggedIn() && loggedIn_.load() > 0) {
            o.handedOver = true;
            break;
        }
        if (!o.transient || attempt >= job().retries)
            break;
        if (!pause(job().retryDelayMs << attempt))
            break;
        // What arrived before the failure is kept, and continued from
        // where the server's copy ends.
        resume = job().viaTemporaryName && o.partialBytes > 0 && o.partialBytes < qint64(st.st_size);
    }
    // A server never reached by any connection, or lost for every try, is
    // not reached by the next photo either: the export ends here.
    if (o.state != UploadResult::PhotoState::Sent && !o.handedOver &&
        (o.connectionLost || (!connection.loggedIn() && loggedIn_.load() == 0)))
        o.fatal = true;
    if (stop_.load() && o.state != UploadResult::PhotoState::Sent && !o.fatal)
        o.state = UploadResult::PhotoState::NotSent;  // stopped, not failed
    if (!copy.isEmpty())
        QFile::remove(copy);
    return o;
}

FtpUploadRun::Outcome FtpUploadRun::sendOnce(FtpConnection& connection, int index, int fd, qint64 mtime,
                                             bool resume)
{
    const UploadJob::Photo& p = job().photos[index];
    const bool viaTemporary = job().viaTemporaryName;
    const QString target = viaTemporary ? UploadJob::temporaryName(p.remoteName) : p.remoteName;
    Outcome o;
    qint64 sent = 0;
    qint64 held = -1;
    FtpConnection::Reply r = connection.upload(target, fd, resume, &sent, &held);
    if (!r.ok) {
        o.error = r.reason;
        o.transient = r.transient;
        o.certificate = r.code == CURLE_PEER_FAILED_VERIFICATION || r.code == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
        o.fatal = o.certificate || r.code == CURLE_LOGIN_DENIED || r.code == CURLE_USE_SSL_FAILED ||
                  r.code == CURLE_COULDNT_RESOLVE_HOST || r.code == CURLE_URL_MALFORMAT ||
                  r.code == CURLE_REMOTE_ACCESS_DENIED;
        o.partialBytes = connection.bytesSent() > 0 && viaTemporary ? connection.bytesSent() : -1;
        // Not a refusal of this photo: the connection itself failed.
        o.connectionLost = r.transient && r.response != 421 && (r.response < 400 || r.response >= 500);
        return o;
    }
    // The server's word that the transfer is complete is not enough: it
    // must hold every byte.
    if (held >= 0 && held != sent) {
        o.error = tr("arrived cut short (%1 of %2 bytes)").arg(held).arg(sent);
        o.transient = true;
        o.partialBytes = viaTemporary && held < sent ? held : -1;
        return o;
    }
    if (viaTemporary) {
        r = connection.rename(target, p.remoteName, mtime);
        if (!r.ok) {
            o.error = r.reason;
            o.transient = r.transient;
            o.partialBytes = sent;
            return o;
        }
    } else {
        connection.setTime(p.remoteName, mtime);  // a server that cannot keeps its own time
    }
    o.state = UploadResult::PhotoState::Sent;
    o.sentBytes = sent;
    return o;
}

void FtpUploadRun::photoEnded(int index, const Outcome& outcome)
{
    if (index < 0 || index >= result().photos.size())
        return;
    mutableResult().photos[index].partialBytes = outcome.partialBytes;
    mutableResult().photos[index].sentBytes = outcome.sentBytes;
    certificateRefused_ = certificateRefused_ || outcome.certificate;
    if (outcome.state != UploadResult::PhotoState::NotSent)
        markPhoto(index, outcome.state, outcome.error);
}

void FtpUploadRun::workerEnded()
{
    if (--running_ > 0)
        return;
    for (auto& w : workers_)
        if (w->thread.joinable())
            w->thread.join();
    showProgress();
    if (progressTimer_)
        progressTimer_->stop();
    concludeInProcess();
}

void FtpUploadRun::showProgress()
{
    const UploadJob& j = job();
    if (sizes_.isEmpty())
        for (const UploadJob::Photo& p : j.photos)
            sizes_ << std::max<qint64>(1, QFileInfo(p.path).size());
    if (j.parallel <= 1) {
        if (workers_.empty())
            return;
        const int index = workers_[0]->photo.load();
        if (index < 0 || index != current_)
            return;
        const double percent = std::min(100.0, 100.0 * double(workers_[0]->connection->bytesSent()) / double(sizes_[index]));
        emit progress(index, percent);
        return;
    }
    // Several at once: one bar for all of them, by bytes.
    qint64 total = 0, done = 0;
    for (int i = 0; i < j.photos.size(); ++i) {
        total += sizes_[i];
        if (UploadResult::arrived(result().photos[i].state) || result().photos[i].state == UploadResult::PhotoState::Failed)
            done += sizes_[i];
    }
    for (const auto& w : workers_) {
        const int index = w->photo.load();
        if (index >= 0 && result().photos[index].state == UploadResult::PhotoState::NotSent)
            done += std::min(sizes_[index], w->connection->bytesSent());
    }
    const double percent = total > 0 ? 100.0 * double(done) / double(total) : 0;
    if (percent > lastPercent_) {
        lastPercent_ = percent;
        emit progress(-1, percent);
    }
}

void FtpUploadRun::concluded(int, bool)
{
    UploadResult& r = mutableResult();
    const int total = int(job().photos.size());
    bool all = true;
    for (const UploadResult::Photo& p : r.photos)
        all = all && UploadResult::arrived(p.state);
    if (all) {
        r.outcome = UploadResult::Outcome::Succeeded;
        return;
    }
    r.outcome = UploadResult::Outcome::Failed;
    for (int i = 0; i < total; ++i) {
        if (r.photos[i].state == UploadResult::PhotoState::Failed) {
            r.firstMissing = i;
            r.reason = r.photos[i].error;
            break;
        }
    }
    if (r.firstMissing < 0) {
        for (int i = 0; i < total && r.firstMissing < 0; ++i)
            if (r.photos[i].state == UploadResult::PhotoState::NotSent)
                r.firstMissing = i;
        r.reason = stopRequested() ? tr("stopped") : notice_.isEmpty() ? tr("not every photo was sent") : notice_;
    }
    if (certificateRefused_ && job().requireTls)
        explainRefusedCertificate();
}

FtpsCertificateProbe::Certificate FtpUploadRun::fetchCertificate()
{
    QString host;
    quint16 port = 0;
    splitServer(job().server, &host, &port);
    const int stall = job().stallSeconds;
    // The probe blocks, so it runs on a worker; meanwhile the window and
    // Stop keep working. A probe left behind by Stop is cancelled, so that
    // quitting (which waits for the worker) does not wait for its deadline.
    QFutureWatcher<FtpsCertificateProbe::Certificate> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
        if (stopRequested())
            loop.quit();
    });
    poll.start(50);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    watcher.setFuture(QtConcurrent::run(
        [host, port, stall, cancel] { return FtpsCertificateProbe::fetch(host, port, stall, cancel.get()); }));
    if (!watcher.isFinished() && !stopRequested())
        loop.exec();
    if (!watcher.isFinished()) {
        cancel->store(true);
        FtpsCertificateProbe::Certificate stopped;
        stopped.error = tr("stopped");
        return stopped;
    }
    return watcher.result();
}

bool FtpUploadRun::checkPinnedCertificate(QString* error)
{
    const UploadJob& j = job();
    if (j.pinsFile.isEmpty())
        return true;
    const QString pinned = FtpsPins(j.pinsFile).fingerprintFor(pinKey(j.server));
    if (pinned.isEmpty())
        return true;  // nothing pinned: the system's CAs judge
    // Before any password goes out: is it still the certificate the user
    // trusted? curl then holds the connection to the same key.
    const FtpsCertificateProbe::Certificate cert = fetchCertificate();
    if (!cert.ok()) {
        *error = cert.error;
        return false;
    }
    if (cert.fingerprint != pinned || cert.publicKeyHash.isEmpty()) {
        mutableResult().refusedCertificate = cert.fingerprint;
        mutableResult().certificateChanged = true;
        *error = tr("the server's certificate has changed (SHA-256 fingerprint %1); it is not the one you trusted")
                     .arg(cert.fingerprint);
        return false;
    }
    pinnedKey_ = cert.publicKeyHash;
    // Trusted by its fingerprint, so it goes on; but the user should hear
    // that its owner let it run out.
    if (cert.expired)
        mutableResult().warning =
            tr("the server's certificate, which you trusted, expired on %1; ask its owner for a new one")
                .arg(cert.expires.toUTC().toString(Qt::ISODate));
    return true;
}

void FtpUploadRun::explainRefusedCertificate()
{
    const FtpsCertificateProbe::Certificate cert = fetchCertificate();
    if (!cert.ok())
        return;  // curl's own reason stands
    UploadResult& r = mutableResult();
    r.refusedCertificate = cert.fingerprint;
    r.certificateChanged = !pinnedKey_.isEmpty();
    r.reason = r.certificateChanged
                   ? tr("the server's certificate has changed (SHA-256 fingerprint %1); it is not the one you trusted")
                         .arg(cert.fingerprint)
                   : tr("the server's certificate is not trusted: %1 (SHA-256 fingerprint %2)")
                         .arg(cert.whyNotTrusted(), cert.fingerprint);
    if (r.firstMissing >= 0 && r.firstMissing < r.photos.size() &&
        r.photos[r.firstMissing].state == UploadResult::PhotoState::Failed)
        r.photos[r.firstMissing].error = r.reason;
}


