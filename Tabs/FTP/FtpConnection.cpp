/*
 * Drives one libcurl easy handle through FTP uploads, renames, time setting and listings. Each
 * call resets the handle with prepareRequest, runs it with perform, and turns the outcome into a
 * Reply with finished and judge. The debug callback records every command sent and every reply
 * line received, along with how many commands had gone out before each reply, so answerTo and
 * lastReplyLine can pick replies out afterwards. The read, seek and progress callbacks share fd_,
 * offset_ and read_, so the counts include a resumed start. FEAT is asked through the quote list
 * until a logged-in call has run, and an MFMT line in its answer enables setting times.
 */
#include "FtpConnection.h"

#include "platform/CurlHeaderList.h"

#include <QCoreApplication>
#include <QDateTime>
#include <cerrno>
#include <unistd.h>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("FtpConnection", text);
}

// A reply's final line: three digits and a blank.
bool isFinalReply(const QByteArray& line)
{
    // "226 Transfer complete" counts; a continuation such as "211-Features:" does not, nor does a
    // bare "250", which has only three bytes.
    return line.size() >= 4 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1])) &&
           std::isdigit(uchar(line[2])) && line[3] == ' ';
}

QByteArray mfmtTime(qint64 mtime)
{
    // Callers pass only mtime > 0; for example, 86400 becomes "19700102000000".
    return QDateTime::fromSecsSinceEpoch(mtime, Qt::UTC).toString("yyyyMMddHHmmss").toLatin1();
}

}  // namespace

FtpConnection::FtpConnection(Settings settings, const std::atomic<bool>& stop)
    : settings_(std::move(settings)), stop_(stop)
{
}

FtpConnection::~FtpConnection() = default;

QString FtpConnection::shownReply(const QByteArray& line)
{
    // Cutting at 160 bytes may split a UTF-8 sequence. Every non-printable character, line breaks
    // included, becomes U+FFFD, so a server cannot put control text into what a person reads.
    QString text;
    for (const QChar c : QString::fromUtf8(line.left(160)))
        text += c.isPrint() ? c : QChar(0xFFFD);
    return text.trimmed();
}

FtpConnection::Reply FtpConnection::judge(CURLcode code, long response)
{
    // The libcurl code picks the case; for the refusal codes, the reply code decides the words and
    // whether the failure is transient. For example, CURLE_UPLOAD_FAILED with 452 gives "the
    // server is full (reply 452)" and is not transient, while 450 lands in the 4xx branch and is
    // transient.
    Reply r;
    r.code = code;
    r.response = response;
    r.ok = code == CURLE_OK;
    const QString reply = QString::number(response);
    switch (code) {
    case CURLE_OK: break;
    case CURLE_COULDNT_RESOLVE_HOST: r.reason = tr("could not find the server"); break;
    case CURLE_COULDNT_CONNECT: r.reason = tr("could not connect"); r.transient = true; break;
    case CURLE_REMOTE_ACCESS_DENIED: r.reason = tr("the server refused access to the folder"); break;
    case CURLE_LOGIN_DENIED: r.reason = tr("the server refused the user name or password"); break;
    case CURLE_URL_MALFORMAT: r.reason = tr("the address is not valid"); break;
    case CURLE_READ_ERROR: r.reason = tr("the photo could not be read"); break;
    case CURLE_OPERATION_TIMEDOUT: r.reason = tr("the server stopped answering"); r.transient = true; break;
    case CURLE_SSL_CONNECT_ERROR: r.reason = tr("the secure connection failed"); r.transient = true; break;
    case CURLE_PEER_FAILED_VERIFICATION: r.reason = tr("the server's certificate is not trusted"); break;
    case CURLE_USE_SSL_FAILED: r.reason = tr("the server does not offer TLS (FTPS), so nothing was sent"); break;
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: r.reason = tr("the server's certificate is not the one you trusted"); break;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
        r.reason = tr("the connection to the server was lost");
        r.transient = true;
        break;
    case CURLE_UPLOAD_FAILED:
    case CURLE_QUOTE_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_REMOTE_FILE_NOT_FOUND:
        // 421 is tested before the 4xx range so that it gets its own words.
        if (response == 421) {
            r.reason = tr("the server is busy or takes no more connections (reply 421)");
            r.transient = true;
        } else if (response == 452 || response == 552) {
            r.reason = tr("the server is full (reply %1)").arg(reply);
        } else if (response == 550 || response == 553) {
            r.reason = tr("the server does not allow this file here (reply %1)").arg(reply);
        } else if (response >= 400 && response < 500) {
            r.reason = tr("the server refused it for now (reply %1)").arg(reply);
            r.transient = true;
        } else if (response > 0) {
            r.reason = tr("the server refused it (reply %1)").arg(reply);
        } else {
            // A response of 0 means no three-digit final reply was seen.
            r.reason = tr("the server gave an answer that is not FTP");
        }
        break;
    case CURLE_ABORTED_BY_CALLBACK: r.reason = tr("stopped"); break;
    default: r.reason = tr("the transfer failed: %1").arg(QString::fromUtf8(curl_easy_strerror(code))); break;
    }
    return r;
}

int FtpConnection::onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self)
{
    auto* c = static_cast<FtpConnection*>(self);
    // Only control-connection traffic is kept; other debug types, such as data bytes, are ignored.
    if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    QByteArray line(data, qsizetype(std::min<size_t>(size, 4096)));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (type == CURLINFO_HEADER_OUT) {
        // At most 64 commands are kept per call, so replyAfter_ stops growing past 64.
        if (c->commands_.size() < 64)
            c->commands_ << line;
        return 0;
    }
    // Any reply from the server counts as life for the stall watchdog.
    c->silence_.feed();
    // Long answers (FEAT, a welcome text) are kept short: only the final
    // line of a reply and a few feature lines matter.
    if (c->replies_.size() >= 256)
        c->replies_.removeFirst(), c->replyAfter_.removeFirst();
    c->replies_ << line;
    // For example, a reply arriving after three commands gets 3, and answerTo finds it for the
    // third command, whose sentAt is 3.
    c->replyAfter_ << int(c->commands_.size());
    // loggedIn_ is not cleared by prepareRequest, so it lasts for the connection.
    if (line.startsWith("230 "))
        c->loggedIn_ = true;
    return 0;
}

size_t FtpConnection::onRead(char* buffer, size_t size, size_t count, void* self)
{
    auto* c = static_cast<FtpConnection*>(self);
    for (;;) {
        // The read goes straight into libcurl's buffer; a 0 at end of file ends the upload, and
        // EINTR is retried.
        const ssize_t n = ::read(c->fd_, buffer, size * count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // readFailed_ lets finished report the photo as unreadable instead of a plain abort.
            c->readFailed_ = true;
            return CURL_READFUNC_ABORT;
        }
        c->read_ += n;
        return size_t(n);
    }
}

int FtpConnection::onSeek(void* self, curl_off_t offset, int origin)
{
    auto* c = static_cast<FtpConnection*>(self);
    // Only absolute seeks are honoured. libcurl asks for one when resuming or rewinding.
    if (origin != SEEK_SET || ::lseek(c->fd_, off_t(offset), SEEK_SET) != off_t(offset))
        return CURL_SEEKFUNC_CANTSEEK;
    // offset_ records where reading began and read_ restarts, so offset_ + read_ stays the file
    // position.
    c->offset_ = qint64(offset);
    c->read_ = 0;
    return CURL_SEEKFUNC_OK;
}

int FtpConnection::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow)
{
    auto* c = static_cast<FtpConnection*>(self);
    // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK; finished then tells
    // stop, stall and read failure apart.
    if (c->stop_.load())
        return 1;
    const auto now = StallWatchdog::Clock::now();
    // Only a change in the uploaded count feeds the watchdog, so an upload whose count stands
    // still lets the silence grow.
    if (qint64(ulnow) != c->lastUploaded_) {
        c->lastUploaded_ = qint64(ulnow);
        c->silence_.feed(now);
    }
    // progress_ is read from another thread through bytesSent. For example, a resume from 4000
    // with 1000 more bytes uploaded shows 5000.
    c->progress_.store(c->offset_ + qint64(ulnow));
    // Whatever the server was asked, silence for the stall time ends the
    // call: libcurl's own speed check averages over seconds and ends later.
    if (c->silence_.expired(now)) {
        c->stalled_ = true;
        return 1;
    }
    return 0;
}

size_t FtpConnection::onWrite(char* data, size_t size, size_t count, void* self)
{
    auto* c = static_cast<FtpConnection*>(self);
    // A listing longer than any real folder's is a server that does not stop.
    if (c->listing_.size() > 64 * 1024 * 1024)
        return 0;
    c->listing_.append(data, qsizetype(size * count));
    c->silence_.feed();
    return size * count;
}

bool FtpConnection::prepareRequest(const QByteArray& url)
{
    // Per-call state is cleared; featAsked_, mfmt_ and loggedIn_ last for the connection.
    commands_.clear();
    replies_.clear();
    replyAfter_.clear();
    listing_.clear();
    stalled_ = false;
    readFailed_ = false;
    offset_ = 0;
    read_ = 0;
    lastUploaded_ = -1;
    progress_.store(0);
    CurlEasy& e = easy_;
    const long stall = settings_.stallSeconds;
    // The same handle serves every call, so each option that any call may set (upload, nobody,
    // resume, custom request, quote lists) is reset here. The chained && stops at the first option
    // that fails, and callers then hand easy_.setupError() to judge.
    bool ok = e.set(CURLOPT_URL, url.constData()) && e.set(CURLOPT_PATH_AS_IS, 1L) &&
              e.set(CURLOPT_PROTOCOLS_STR, "ftp") && e.set(CURLOPT_USERNAME, settings_.user.constData()) &&
              e.set(CURLOPT_PASSWORD, settings_.password.constData()) &&
              e.set(CURLOPT_CONNECTTIMEOUT, stall) && e.set(CURLOPT_SERVER_RESPONSE_TIMEOUT, stall + 2) &&
              // A backstop only: our own clock (onProgress) ends a silence first.
              e.set(CURLOPT_LOW_SPEED_LIMIT, 1L) && e.set(CURLOPT_LOW_SPEED_TIME, stall + 10) &&
              e.set(CURLOPT_VERBOSE, 1L) && e.set(CURLOPT_DEBUGFUNCTION, &FtpConnection::onDebug) &&
              e.set(CURLOPT_DEBUGDATA, this) && e.set(CURLOPT_NOPROGRESS, 0L) &&
              e.set(CURLOPT_XFERINFOFUNCTION, &FtpConnection::onProgress) && e.set(CURLOPT_XFERINFODATA, this) &&
              e.set(CURLOPT_READFUNCTION, &FtpConnection::onRead) && e.set(CURLOPT_READDATA, this) &&
              e.set(CURLOPT_SEEKFUNCTION, &FtpConnection::onSeek) && e.set(CURLOPT_SEEKDATA, this) &&
              e.set(CURLOPT_WRITEFUNCTION, &FtpConnection::onWrite) && e.set(CURLOPT_WRITEDATA, this) &&
              e.set(CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY)) &&
              e.set(CURLOPT_UPLOAD, 0L) && e.set(CURLOPT_NOBODY, 0L) && e.set(CURLOPT_APPEND, 0L) &&
              e.set(CURLOPT_RESUME_FROM_LARGE, curl_off_t(0)) && e.set(CURLOPT_INFILESIZE_LARGE, curl_off_t(-1)) &&
              e.set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr)) &&
              e.set(CURLOPT_QUOTE, static_cast<curl_slist*>(nullptr)) &&
              e.set(CURLOPT_POSTQUOTE, static_cast<curl_slist*>(nullptr)) &&
              e.set(CURLOPT_FTP_SKIP_PASV_IP, 1L);
    // CURLUSESSL_ALL makes TLS required on both connections, failing with CURLE_USE_SSL_FAILED
    // when the server lacks it. The minimum and maximum versions are both set to 1.2.
    if (ok && settings_.requireTls) {
        // TLS 1.2: FTP servers' data connections ask for the control
        // connection's session again, which TLS 1.3's late tickets cannot
        // give them in time (refusals, and photos cut short).
        ok = e.set(CURLOPT_USE_SSL, long(CURLUSESSL_ALL)) &&
             e.set(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2)) &&
             e.set(CURLOPT_SSL_SESSIONID_CACHE, 1L);
        if (ok && !settings_.pinnedKey.isEmpty()) {
            // The pin is stricter than any CA: it names the one key.
            const QByteArray pin = "sha256//" + settings_.pinnedKey.toBase64();
            // Peer and host checks are turned off, so only the pinned key hash decides; "sha256//"
            // plus base64 is libcurl's pin format.
            ok = e.set(CURLOPT_SSL_VERIFYPEER, 0L) && e.set(CURLOPT_SSL_VERIFYHOST, 0L) &&
                 e.set(CURLOPT_PINNEDPUBLICKEY, pin.constData());
        } else if (ok && !settings_.caFile.isEmpty()) {
            // The CA file applies only when no key is pinned.
            ok = e.set(CURLOPT_CAINFO, settings_.caFile.constData());
        }
    }
    return ok;
}

CURLcode FtpConnection::perform()
{
    // The limit is set and the clock started for each transfer, so time between calls never counts
    // as silence.
    silence_.setLimit(std::chrono::seconds(settings_.stallSeconds));
    silence_.feed();
    return easy_.perform();
}

QByteArray FtpConnection::lastReplyLine() const
{
    // The search runs backwards past continuation lines, such as FEAT's feature list, to the
    // latest final reply.
    for (qsizetype i = replies_.size() - 1; i >= 0; --i)
        if (isFinalReply(replies_[i]))
            return replies_[i];
    return QByteArray();
}

QByteArray FtpConnection::answerTo(const QByteArray& command) const
{
    // The first final reply that came after the command went out.
    qsizetype sentAt = -1;
    // The latest command starting with the prefix is matched, and sentAt counts the commands up to
    // and including it. For example, "SIZE photo.jpg" at index 7 gives 8, and the first final
    // reply logged after 8 commands is its answer.
    for (qsizetype i = commands_.size() - 1; i >= 0 && sentAt < 0; --i)
        if (commands_[i].startsWith(command))
            sentAt = i + 1;
    if (sentAt < 0)
        return QByteArray();
    for (qsizetype i = 0; i < replies_.size(); ++i)
        if (replyAfter_[i] >= sentAt && isFinalReply(replies_[i]))
            return replies_[i];
    return QByteArray();
}

FtpConnection::Reply FtpConnection::finished(CURLcode code)
{
    // featAsked_ takes loggedIn_, so a call that failed before login asks FEAT again on the next
    // call. A feature line " MFMT" matches after trimming.
    if (!featAsked_ && !commands_.isEmpty()) {
        for (const QByteArray& line : replies_)
            if (line.trimmed().toUpper().startsWith("MFMT"))
                mfmt_ = true;
        featAsked_ = loggedIn_;
    }
    const QByteArray last = lastReplyLine();
    // The reply code comes from the last final reply; for success or a login refusal, libcurl's
    // own response code is used when it is nonzero.
    long response = last.isEmpty() ? 0 : last.left(3).toLong();
    if (code == CURLE_LOGIN_DENIED || code == CURLE_OK)
        response = easy_.responseCode() ? easy_.responseCode() : response;
    Reply r = judge(code, response);
    // With Stop asked, judge's "stopped" stands even if a stall was recorded.
    if (code == CURLE_ABORTED_BY_CALLBACK && stalled_ && !stop_.load()) {
        r.reason = tr("the server stopped answering");
        r.transient = true;
    } else if (code == CURLE_ABORTED_BY_CALLBACK && readFailed_) {
        r.reason = tr("the photo could not be read");
    }
    return r;
}

FtpConnection::Reply FtpConnection::upload(const QString& remoteName, int fd, bool resume, qint64* sent,
                                           qint64* serverSize)
{
    *sent = 0;
    *serverSize = -1;
    fd_ = fd;
    // The descriptor is rewound because an earlier attempt may have read it.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return judge(CURLE_READ_ERROR, 0);
    const QByteArray name = remoteName.toUtf8();
    CurlHeaderList quote, postquote;
    // Asked once a connection: can the server set a file's time?
    // What the server holds once it has said the transfer is complete: a
    // server can say so of a file it cut short.
    if ((!featAsked_ && !quote.append("*FEAT")) || !postquote.append("*SIZE " + name))
        return judge(CURLE_OUT_OF_MEMORY, 0);
    // libcurl 7.88 may sit out a second before a data connection when the
    // server answers within microseconds; a command first keeps it from
    // doing so, at no cost this close.
    if (settings_.nearby && !quote.append("NOOP"))
        return judge(CURLE_OUT_OF_MEMORY, 0);
    // A resume offset of -1 has libcurl take the size the server already holds as the starting
    // point.
    if (!prepareRequest(settings_.folderUrl + name.toPercentEncoding()) || !easy_.set(CURLOPT_UPLOAD, 1L) ||
        !easy_.set(CURLOPT_QUOTE, quote.get()) || !easy_.set(CURLOPT_POSTQUOTE, postquote.get()) ||
        (resume && !easy_.set(CURLOPT_RESUME_FROM_LARGE, curl_off_t(-1))))
        return judge(easy_.setupError(), 0);
    const CURLcode code = perform();
    // fd_ is reset so that no later callback reads a descriptor the caller may close.
    fd_ = -1;
    *sent = offset_ + read_;
    const QByteArray size = answerTo("SIZE ");
    // Only a "213 <number>" answer sets *serverSize; anything else leaves it at -1.
    if (size.startsWith("213 ")) {
        bool ok = false;
        const qint64 n = size.mid(4).trimmed().toLongLong(&ok);
        if (ok)
            *serverSize = n;
    }
    return finished(code);
}

FtpConnection::Reply FtpConnection::rename(const QString& from, const QString& to, qint64 mtime)
{
    CurlHeaderList quote, postquote;
    // Without '*', a refused RNFR or RNTO fails the call. MFMT is starred so that its failure does
    // not fail a rename that worked. mfmt_ reflects only FEAT answers from calls already finished.
    if ((!featAsked_ && !quote.append("*FEAT")) || !postquote.append("RNFR " + from.toUtf8()) ||
        !postquote.append("RNTO " + to.toUtf8()) ||
        (mtime > 0 && mfmt_ && !postquote.append("*MFMT " + mfmtTime(mtime) + " " + to.toUtf8())))
        return judge(CURLE_OUT_OF_MEMORY, 0);
    // No transfer: the folder is entered and the commands follow.
    if (!prepareRequest(settings_.folderUrl) || !easy_.set(CURLOPT_NOBODY, 1L) ||
        !easy_.set(CURLOPT_QUOTE, quote.get()) || !easy_.set(CURLOPT_POSTQUOTE, postquote.get()))
        return judge(easy_.setupError(), 0);
    Reply r = finished(perform());
    // For a quote error, the server's last words replace the generic reason.
    if (!r.ok && r.code == CURLE_QUOTE_ERROR) {
        const QByteArray line = lastReplyLine();
        r.reason = tr("the server would not give it its name (%1)").arg(shownReply(line));
    }
    return r;
}

FtpConnection::Reply FtpConnection::setTime(const QString& name, qint64 mtime)
{
    // Without a time or MFMT support, the call reports ok without contacting the server.
    if (mtime <= 0 || !mfmt_)
        return judge(CURLE_OK, 0);
    CurlHeaderList postquote;
    if (!postquote.append("*MFMT " + mfmtTime(mtime) + " " + name.toUtf8()))
        return judge(CURLE_OUT_OF_MEMORY, 0);
    if (!prepareRequest(settings_.folderUrl) || !easy_.set(CURLOPT_NOBODY, 1L) ||
        !easy_.set(CURLOPT_POSTQUOTE, postquote.get()))
        return judge(easy_.setupError(), 0);
    return finished(perform());
}

FtpConnection::Reply FtpConnection::list(QList<FtpListing::Entry>* entries)
{
    entries->clear();
    CurlHeaderList quote;
    if (!featAsked_ && !quote.append("*FEAT"))
        return judge(CURLE_OUT_OF_MEMORY, 0);
    if (!prepareRequest(settings_.folderUrl) || !easy_.set(CURLOPT_CUSTOMREQUEST, "MLSD") ||
        !easy_.set(CURLOPT_QUOTE, quote.get()))
        return judge(easy_.setupError(), 0);
    // MLSD goes out as a custom request, and the folder is entered as for a download.
    CURLcode code = perform();
    Reply r = finished(code);
    if (r.ok) {
        *entries = FtpListing::parseMlsd(listing_);
        return r;
    }
    // No folder yet: nothing of this export is there.
    if (code == CURLE_REMOTE_ACCESS_DENIED || (r.response == 550 && code != CURLE_LOGIN_DENIED)) {
        Reply empty;
        empty.ok = true;
        return empty;
    }
    // Only replies 500 to 504 lead to the LIST fallback; other failures are returned as they are.
    if (r.response < 500 || r.response > 504)
        return r;
    // A server without MLSD (vsftpd): the plain listing.
    if (!prepareRequest(settings_.folderUrl))
        return judge(easy_.setupError(), 0);
    r = finished(perform());
    if (r.ok)
        *entries = FtpListing::parseList(listing_);
    return r;
}
