#include "FtpUploadRun.h"

#include "FtpsCertificateProbe.h"
#include "FtpsPins.h"
#include "KeywordFeeder.h"
#include "platform/ChildProcess.h"
#include "platform/PrivateFolder.h"
#include "platform/UrlEscaping.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <atomic>
#include <memory>
#include <sys/stat.h>

namespace {

const char* const kCurl = "/usr/bin/curl";
// Marks the line curl writes after each transfer. It goes to standard
// error, which curl does not buffer, beside the progress meter: a line
// must arrive as soon as its transfer ends. curl also writes there the path
// of a file it cannot open, line breaks and all, so each run's mark ends in
// a token of its own that no path can know.
QByteArray newMark()
{
    quint64 token[2];
    QRandomGenerator::system()->fillRange(token);
    return "@@lumora " + QByteArray(reinterpret_cast<const char*>(token), sizeof token).toHex() + " ";
}

// A value in curl's configuration syntax: double quotes, with backslash
// escapes for the quote, the backslash and the control characters it knows.
QByteArray configString(const QByteArray& bytes)
{
    QByteArray out = "\"";
    for (char c : bytes) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\v': out += "\\v"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// Percent-escapes everything but the unreserved characters, so a user name
// or password may hold "/", ":", "@" or anything else.
QByteArray strictEscape(const QByteArray& bytes)
{
    return bytes.toPercentEncoding();
}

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

FtpUploadRun::FtpUploadRun(UploadJob job, QObject* parent) : UploadRun(std::move(job), parent), mark_(newMark())
{
    feeders_.resize(size_t(this->job().photos.size()));
}

FtpUploadRun::~FtpUploadRun()
{
    // curl goes first: a feeder may be waiting for it.
    endChild();
    feeders_.clear();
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

QString FtpUploadRun::reasonForExit(int status)
{
    switch (status) {
    case 6: return tr("could not find the server");
    case 7: return tr("could not connect");
    case 9: return tr("the server refused access to the folder");
    case 25: return tr("the server refused the upload");
    case 26: return tr("the photo could not be read");
    case 28: return tr("the server stopped answering");
    case 35: return tr("the secure connection failed");
    case 60: return tr("the server's certificate is not trusted");
    case 64: return tr("the server does not offer TLS (FTPS), so nothing was sent");
    case 90: return tr("the server's certificate is not the one you trusted");
    case 52:
    case 55:
    case 56: return tr("the connection to the server was lost");
    case 67: return tr("the server refused the user name or password");
    case 3: return tr("the address is not valid");
    default: return tr("curl exit status %1").arg(status);
    }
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

QByteArray FtpUploadRun::config(const UploadJob& job, const QStringList& uploadPaths, int stall,
                                const QByteArray& pinnedKey, const QByteArray& mark)
{
    const QByteArray userInfo = strictEscape(job.user.toUtf8()) + ":" + strictEscape(job.password.toUtf8());
    QByteArray base = "ftp://" + userInfo + "@" + job.server.toUtf8() + "/";
    if (!job.folder.isEmpty())
        base += folderPath(job.folder) + "/";

    QByteArray c;
    c += "globoff\n";
    c += "ftp-create-dirs\n";
    c += "fail-early\n";
    if (job.requireTls) {
        // Explicit TLS on the control and every data connection; a server
        // that refuses "AUTH TLS" ends the run before the user name.
        c += "ssl-reqd\n";
        if (!pinnedKey.isEmpty()) {
            // The pin is stricter than any CA: it names the one key.
            c += "insecure\n";
            c += "pinnedpubkey = " + configString("sha256//" + pinnedKey.toBase64()) + "\n";
        } else if (!job.caFile.isEmpty()) {
            c += "cacert = " + configString(QFile::encodeName(job.caFile)) + "\n";
        }
    }
    c += "connect-timeout = " + QByteArray::number(stall) + "\n";
    // No progress for the stall time, or no answer to a command, fails.
    c += "speed-limit = 1\n";
    c += "speed-time = " + QByteArray::number(stall) + "\n";
    // curl has no limit of its own on waiting for a command's answer; the
    // run's watchdog ends a session that stops moving.
    if (isNearby(job.server)) {
        // curl 7.88 may sit out a second before each data connection when
        // the server answers within microseconds; a command before each
        // transfer keeps it from doing so, at no cost this close.
        c += "quote = \"NOOP\"\n";
    }
    c += "write-out = " + configString(QByteArray("%{stderr}\n") + mark +
                                       "%{urlnum} %{exitcode} %{response_code} %{size_upload}\n") +
         "\n";
    if (job.parallel > 1) {
        c += "parallel\n";
        c += "parallel-max = " + QByteArray::number(job.parallel) + "\n";
    }
    for (int i = 0; i < job.photos.size(); ++i) {
        c += "upload-file = " + configString(QFile::encodeName(uploadPaths.at(i))) + "\n";
        c += "url = " + configString(base + strictEscape(job.photos[i].remoteName.toUtf8())) + "\n";
    }
    return c;
}

bool FtpUploadRun::prepare(Launch* launch, QString* error)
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
    for (int i = 0; i < j.photos.size(); ++i) {
        const UploadJob::Photo& p = j.photos[i];
        if (!p.writeKeywords) {
            uploadPaths_ << p.path;
            sizes_ << QFileInfo(p.path).size();
            continue;
        }
        // curl reads a keyword copy from a named pipe; the name on the
        // server comes from the URL.
        const QString fifo = folder().path() + QString("/pipe-%1").arg(i);
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0) {
            *error = tr("could not make a pipe for the keyword copies");
            return false;
        }
        uploadPaths_ << fifo;
        sizes_ << -1;
    }
    feedAhead();
    if (unreadable_ >= 0) {
        mutableResult().firstMissing = unreadable_;
        *error = tr("the photo could not be read");
        return false;
    }
    // No answer and no byte moving for the stall time: the server stopped
    // answering, wherever curl was waiting.
    watchdog_ = new QTimer(this);
    connect(watchdog_, &QTimer::timeout, this, [this] {
        const QByteArray moved = meter_.sent() + ' ' + QByteArray::number(done_);
        if (moved != lastMoved_) {
            lastMoved_ = moved;
            quietSince_.start();
        } else if (quietSince_.isValid() && quietSince_.elapsed() > job().stallSeconds * 1000 && child()) {
            stalled_ = true;
            child()->terminate();
        }
    });
    quietSince_.start();
    watchdog_->start(500);
    feedProgress_ = new QTimer(this);
    connect(feedProgress_, &QTimer::timeout, this, [this] {
        // A copy's progress is what went into its pipe; curl cannot tell.
        if (current_ >= 0 && current_ < int(feeders_.size()) && feeders_[size_t(current_)] && sizes_[current_] > 0 &&
            job().parallel <= 1)
            emit progress(current_, 100.0 * double(feeders_[size_t(current_)]->fed()) / double(sizes_[current_]));
    });
    feedProgress_->start(200);
    launch->program = kCurl;
    launch->arguments = {"--config", "-"};
    launch->input = config(j, uploadPaths_, j.stallSeconds, pinnedKey_, mark_);
    QMetaObject::invokeMethod(this, [this] { startMore(); }, Qt::QueuedConnection);
    return true;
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
                   : tr("the server's certificate is not trusted (SHA-256 fingerprint %1)").arg(cert.fingerprint);
    if (r.firstMissing >= 0 && r.firstMissing < r.photos.size() &&
        r.photos[r.firstMissing].state == UploadResult::PhotoState::Failed)
        r.photos[r.firstMissing].error = r.reason;
}

void FtpUploadRun::feedAhead()
{
    // A copy is made when its transfer is at most one away from starting:
    // curl then waits at its pipe, never finds it missing.
    const UploadJob& j = job();
    const int ahead = std::min<int>(j.photos.size(), done_ + j.parallel + 1);
    for (int i = 0; i < ahead; ++i) {
        if (!j.photos[i].writeKeywords || feeders_[size_t(i)])
            continue;
        auto feeder = std::make_unique<KeywordFeeder>(uploadPaths_[i], folder().path() + QString("/copy-%1").arg(i));
        sizes_[i] = feeder->start(j.photos[i].path, j.photos[i].keywords);
        feeders_[size_t(i)] = std::move(feeder);
        if (sizes_[i] < 0 && unreadable_ < 0) {
            // Nothing will ever flow into its pipe: curl must not wait there.
            unreadable_ = i;
            markPhoto(i, UploadResult::PhotoState::Failed, tr("the photo could not be read"));
            if (child())
                child()->terminate();
        }
    }
}

void FtpUploadRun::startMore()
{
    // curl keeps up to `parallel` transfers going, in order.
    const int upTo = std::min<int>(job().photos.size(), done_ + job().parallel);
    for (; started_ < upTo; ++started_) {
        current_ = started_;
        emit fileStarted(started_, job().photos[started_].path);
    }
}

void FtpUploadRun::output(const QByteArray& bytes, bool isError)
{
    if (!isError)
        return;  // an upload writes nothing there
    const int p = meter_.feed(bytes);
    if (p >= 0)
        emit progress(job().parallel > 1 ? -1 : current_, p);
    // A fresh refresh with a speed is movement even when the amount shown
    // has not changed; once curl stops redrawing, the quiet clock runs.
    if (p >= 0 && meter_.moving())
        quietSince_.start();
    linePending_ += bytes;
    qsizetype nl;
    while ((nl = linePending_.indexOf('\n')) >= 0) {
        const QByteArray line = linePending_.left(nl);
        linePending_.remove(0, nl + 1);
        if (!line.startsWith(mark_))
            continue;
        const QList<QByteArray> f = line.mid(mark_.size()).split(' ');
        if (f.size() >= 4)
            transferEnded(f[0].toInt(), f[1].toInt(), f[2].toInt(), f[3].toLongLong());
    }
    // Meter refreshes end in carriage returns only; keep just the last line.
    if (linePending_.size() > 4096)
        linePending_ = linePending_.right(1024);
}

void FtpUploadRun::transferEnded(int index, int exitCode, int responseCode, qint64 uploaded)
{
    const UploadJob& j = job();
    if (index < 0 || index >= j.photos.size() || result().photos[index].state != UploadResult::PhotoState::NotSent)
        return;
    if (exitCode == 60 || exitCode == 90)
        certificateRefused_ = true;
    if (exitCode == 42) {
        // Cut short because another transfer failed first: not its fault.
        feeders_[size_t(index)].reset();
        return;
    }
    // Sent means the server confirmed the whole file: every byte went out
    // and it answered "transfer complete".
    const bool complete = exitCode == 0 && (responseCode == 226 || responseCode == 250) && uploaded == sizes_[index];
    QString why;
    if (!complete)
        why = exitCode != 0 ? reasonForExit(exitCode)
                            : tr("the server did not confirm the whole file (%1 of %2 bytes, reply %3)")
                                  .arg(uploaded)
                                  .arg(sizes_[index])
                                  .arg(responseCode);
    feeders_[size_t(index)].reset();  // the copy goes right after its transfer
    markPhoto(index, complete ? UploadResult::PhotoState::Sent : UploadResult::PhotoState::Failed, why);
    ++done_;
    feedAhead();
    if (complete)
        startMore();
}

void FtpUploadRun::concluded(int status, bool bySignal)
{
    if (watchdog_)
        watchdog_->stop();
    feeders_.clear();
    if (!bySignal && (status == 60 || status == 90))
        certificateRefused_ = true;
    concludedWith(status, bySignal);
    if (certificateRefused_ && job().requireTls && result().outcome == UploadResult::Outcome::Failed)
        explainRefusedCertificate();
}

void FtpUploadRun::concludedWith(int status, bool bySignal)
{
    UploadResult& r = mutableResult();
    const int total = int(job().photos.size());
    if (!bySignal && status == 0 && r.sentCount() == total) {
        r.outcome = UploadResult::Outcome::Succeeded;
        return;
    }
    r.outcome = UploadResult::Outcome::Failed;
    for (int i = 0; i < total; ++i) {
        if (r.photos[i].state == UploadResult::PhotoState::Failed) {
            r.firstMissing = i;
            r.reason = r.photos[i].error;
            return;
        }
    }
    for (int i = 0; i < total; ++i) {
        if (r.photos[i].state == UploadResult::PhotoState::NotSent) {
            r.firstMissing = i;
            break;
        }
    }
    if (stalled_)
        r.reason = tr("the server stopped answering");
    else if (bySignal)
        r.reason = stopRequested() ? tr("stopped") : tr("curl was ended by signal %1").arg(status - 128);
    else if (status != 0)
        r.reason = reasonForExit(status);
    else
        r.reason = tr("curl did not report every photo");
}
