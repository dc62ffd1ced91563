#include "SftpUploadRun.h"

#include "platform/ChildProcess.h"
#include "platform/PhotoCopyPipeline.h"
#include "platform/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

namespace {

const char* const kExpect = "/usr/bin/expect";

// Script statuses besides sftp's own (0, 1 for a failed command, 255 for
// ssh): the server went silent, asked for a password we do not have, or
// asked again after the answer; a key's passphrase was asked for again
// (the one given was wrong); the server asked for a password after the
// field went to unlock a key (it is not sent to the server).
enum { StatusRefused = 3, StatusSilent = 5, StatusNoPassword = 7, StatusBadPassphrase = 9, StatusKeyRefused = 11 };

// The whole script: constant, data reaches it only through argv (as list
// elements, never evaluated) and the password through standard input.
const char* const kScript = R"TCL(proc finish {} {
    set result [wait]
    if {[lindex $result 2] != 0 || [llength $result] > 4} { exit 255 }
    exit [lindex $result 3]
}
set stall [lindex $argv 0]
set timeout $stall
gets stdin password
log_user 1
spawn -noecho sftp {*}[lrange $argv 1 end]
set answered 0
set unlocked 0
set skipped 0
expect {
    -nocase -re {passphrase for key} {
        # An empty field leaves locked keys aside: the agent and the other
        # keys may still do.
        if {$password eq ""} {
            if {[incr skipped] > 16} { exit 9 }
            send -- "\r"
            exp_continue
        }
        if {$unlocked} { exit 9 }
        set unlocked 1
        send -- "$password\r"
        exp_continue
    }
    -nocase -re {password:} {
        if {$password eq ""} { exit 7 }
        if {$unlocked} { exit 11 }
        if {$answered} { exit 3 }
        set answered 1
        send -- "$password\r"
        exp_continue
    }
    -re {(^|\n)sftp> } {}
    timeout { exit 5 }
    eof { finish }
}
# Logged in: from here on sftp reads only its batch. Output keeps coming
# while anything moves; a session silent twice the stall time is dead.
set timeout [expr {$stall * 2}]
expect {
    -re {.+} { exp_continue }
    timeout { exit 5 }
    eof { finish }
}
)TCL";

bool hasControl(const QByteArray& bytes)
{
    for (char c : bytes)
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            return true;
    return false;
}

}  // namespace

QByteArray SftpUploadRun::quoted(const QByteArray& bytes)
{
    QByteArray out = "\"";
    for (char c : bytes) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// An ssh option value is quoted the same way: blanks must not split it.
static QString sshValue(const QString& text)
{
    return QString::fromUtf8(SftpUploadRun::quoted(text.toUtf8()));
}

bool SftpUploadRun::isValidHost(const QString& host)
{
    static const QRegularExpression form(R"(^(?:[A-Za-z0-9](?:[A-Za-z0-9_.-]*[A-Za-z0-9_])?|\[?[0-9A-Fa-f:.]+\]?)$)");
    return form.match(host).hasMatch();
}

QByteArray SftpUploadRun::globQuoted(const QByteArray& bytes)
{
    // sftp's quotes keep "*?[]" and "\" literal for its globbing, but not
    // the braces of a "{a,b}" pattern.
    QByteArray out;
    for (char c : quoted(bytes)) {
        if (c == '{' || c == '}')
            out += '\\';
        out += c;
    }
    return out;
}

QByteArray SftpUploadRun::remoteFolder(const QString& folderName)
{
    const QByteArray folder = folderName.toUtf8();
    if (folder.isEmpty())
        return "./";
    // "./" keeps a name that starts with "-" from being read as an option.
    QByteArray made = folder.startsWith('/') ? QByteArray("/") : QByteArray("./");
    for (const QByteArray& part : folder.split('/'))
        if (!part.isEmpty())
            made += part + '/';
    return made;
}

QByteArray SftpUploadRun::folderCommands(const QString& folderName, QString* error)
{
    const QByteArray folder = folderName.toUtf8();
    if (hasControl(folder)) {
        *error = QObject::tr("the folder name holds a line break or another control character, which sftp cannot carry");
        return {};
    }
    QByteArray b = "progress\n";
    // Each level; an existing folder fails harmlessly ("-"). No cd: sftp
    // would put the folder's name unquoted into every later pattern.
    QByteArray made = folder.startsWith('/') ? QByteArray("/") : QByteArray("./");
    for (const QByteArray& part : folder.split('/')) {
        if (part.isEmpty())
            continue;
        made += part;
        const QByteArray line = "-mkdir " + quoted(made) + "\n";
        if (line.size() > kMaxLine) {
            *error = QObject::tr("the folder name is longer than sftp can carry");
            return {};
        }
        b += line;
        made += '/';
    }
    // The listing that follows proves the folder is there: without "-", a
    // missing one ends sftp.
    if (("ls -lna " + globQuoted(remoteFolder(folderName)) + "\n").size() > kMaxLine) {
        *error = QObject::tr("the folder name is longer than sftp can carry");
        return {};
    }
    return b;
}

bool SftpUploadRun::fitsCommands(const UploadJob& job, int photo, QString* error)
{
    const UploadJob::Photo& p = job.photos[photo];
    const QByteArray local = QFile::encodeName(QFileInfo(p.path).absoluteFilePath());
    const QByteArray dir = remoteFolder(job.folder);
    const QByteArray name = dir + p.remoteName.toUtf8();
    const QByteArray temporary = dir + UploadJob::temporaryName(p.remoteName).toUtf8();
    if (hasControl(local) || hasControl(name)) {
        *error = QObject::tr("its name or folder holds a line break or another control character, which sftp cannot carry");
        return false;
    }
    // The longest of its commands: the transfer, and the rename.
    const qsizetype longest =
        std::max({qsizetype(("-reput -p " + quoted(local) + " " + quoted(temporary) + "\n").size()),
                  qsizetype(("-rename " + quoted(temporary) + " " + quoted(name) + "\n").size()),
                  qsizetype(("-ls -ln " + globQuoted(name.size() > temporary.size() ? name : temporary) + "\n").size())});
    if (longest > kMaxLine) {
        *error = QObject::tr("its path is longer than sftp can carry (%1 bytes)").arg(longest);
        return false;
    }
    return true;
}

QByteArray SftpUploadRun::remote(int photo, bool temporary) const
{
    const QString& name = job().photos[photo].remoteName;
    return remoteFolder(job().folder) + (temporary ? UploadJob::temporaryName(name) : name).toUtf8();
}

bool SftpUploadRun::prepare(Launch* launch, QString* error)
{
    const UploadJob& j = job();
    if (!isValidHost(j.server)) {
        *error = tr("the server \"%1\" is not a host name").arg(shownServer(j.server));
        return false;
    }
    static const QRegularExpression digits("^[0-9]{1,5}$");
    if (!j.port.isEmpty() && !digits.match(j.port).hasMatch()) {
        *error = tr("the port \"%1\" is not a number").arg(j.port);
        return false;
    }
    if (j.user.contains(QRegularExpression("[\\x00-\\x1f\\x7f]"))) {
        *error = tr("the user name holds a control character");
        return false;
    }
    const QByteArray start = folderCommands(j.folder, error);
    if (start.isEmpty())
        return false;
    for (int i = 0; i < j.photos.size(); ++i) {
        if (!fitsCommands(j, i, error)) {
            mutableResult().firstMissing = i;
            return false;
        }
    }
    if (!folder().writeFile("upload.exp", kScript, error) || !commands_.create(folder().path() + "/commands", error))
        return false;
    const quint64 nonce[2] = {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
    mark_ = "# " + QByteArray(reinterpret_cast<const char*>(nonce), sizeof nonce).toHex() + " ";
    toSend_.fill(false, j.photos.size());
    resume_.fill(false, j.photos.size());
    localSize_.fill(-1, j.photos.size());
    // sftp reads these once it has logged in: the folder made, and one
    // listing of it, hidden names included, for every photo.
    send(start + "ls -lna " + globQuoted(remoteFolder(j.folder)) + "\n", {Step::Listing});
    if (pipeFailed_) {
        *error = tr("could not pass commands to sftp");
        return false;
    }

    const int stall = j.stallSeconds;
    QStringList sftp = {
        // Before -b, which asks for batch mode: ssh takes the first value,
        // and the password prompt must stay possible.
        "-oBatchMode=no",
        // Two, so that a wrong passphrase shows as the key's prompt coming
        // back (the script ends there); a second password prompt ends it too.
        "-oNumberOfPasswordPrompts=2",
        // With the password field empty, the user's keys and agent log in.
        "-oPubkeyAuthentication=yes",
        "-oStrictHostKeyChecking=accept-new",
        // The server's banner and notes are not shown: they arrive where
        // the prompts do, and one that reads "password:" or "sftp> " was
        // answered or taken for the login's end. Errors still show.
        "-oLogLevel=ERROR",
        QString("-oConnectTimeout=%1").arg(stall),
        QString("-oServerAliveInterval=%1").arg(std::max(1, stall / 4)),
        "-oServerAliveCountMax=4",
        "-oUser=" + sshValue(j.user),
    };
    // ssh expands "%" and "${" in file names: "%" is written "%%"; a name
    // with "${", which has no such spelling, is reached through a link.
    auto fileOption = [&](const QString& option, const QString& path, const QString& link) {
        if (path.isEmpty())
            return true;
        QString name = path;
        if (name.contains("${")) {
            name = folder().path() + "/" + link;
            if (!QFile::link(path, name)) {
                *error = tr("could not make a link to %1").arg(path);
                return false;
            }
        }
        sftp << "-o" + option + "=" + sshValue(name.replace('%', "%%"));
        return true;
    };
    if (!fileOption("UserKnownHostsFile", j.knownHostsFile, "known_hosts") ||
        !fileOption("IdentityFile", j.identityFile, "identity"))
        return false;
    if (!j.port.isEmpty())
        sftp << "-P" << j.port;
    sftp << "-b" << folder().path() + "/commands" << "--" << j.server;

    // sftp redraws its meter every second, also when the server takes no
    // more bytes; that output must not count as life.
    auto* watchdog = new QTimer(this);
    connect(watchdog, &QTimer::timeout, this, &SftpUploadRun::watchStall);
    watchdog->start(500);

    launch->program = kExpect;
    launch->arguments = QStringList{"-f", folder().path() + "/upload.exp", "--", QString::number(stall)} + sftp;
    launch->input = j.password.toUtf8() + "\n";
    // No terminal of ours: sftp gets expect's. UTF-8 keeps names intact.
    launch->detached = true;
    launch->environment = {"LC_ALL=C.UTF-8"};
    return true;
}

void SftpUploadRun::send(const QByteArray& commands, Step step)
{
    steps_ << step;
    if (!commands_.write(commands + mark_ + QByteArray::number(marksSent_++) + "\n")) {
        // sftp no longer reads: it is ended, and the run fails.
        pipeFailed_ = true;
        if (child())
            child()->terminate();
    }
}

void SftpUploadRun::output(const QByteArray& bytes, bool isError)
{
    Q_UNUSED(isError);
    for (const SftpTranscript::Event& e : transcript_.feed(bytes)) {
        switch (e.kind) {
        case SftpTranscript::Event::Echo:
            // Only our own mark ends a step; other echoes (and the forged
            // ones of a name with a line break) are part of the answer.
            if (!steps_.isEmpty() && e.text == mark_ + QByteArray::number(marksSent_ - steps_.size())) {
                const Step step = steps_.takeFirst();
                stepDone(step);
                answer_.clear();
                closeIfDone();
            }
            break;
        case SftpTranscript::Event::Line:
            if (answer_.size() < 1000000)
                answer_ << e.text;
            break;
        case SftpTranscript::Event::Percent:
            if (inFlight_ >= 0)
                emit progress(inFlight_, e.value);
            break;
        }
    }
}

void SftpUploadRun::closeIfDone()
{
    if (steps_.isEmpty() && !allWritten_ && waitingFor_ < 0) {
        // Nothing more to do: sftp ends at the end of its commands.
        allWritten_ = true;
        commands_.close();
    }
}

void SftpUploadRun::copyReady(int index)
{
    if (index != waitingFor_ || !isRunning())
        return;
    waitingFor_ = -1;
    sendNextPhoto();
    closeIfDone();
}

void SftpUploadRun::stepDone(const Step& step)
{
    switch (step.kind) {
    case Step::Listing:
        folderEntered_ = true;
        planPhotos(SftpListing::parse(answer_.join('\n'), remoteFolder(job().folder)));
        sendNextPhoto();
        break;
    case Step::Check:
        photoChecked(step.photo);
        if (copies())
            copies()->release(step.photo);  // its bytes are on the server (or failed)
        sendNextPhoto();
        break;
    case Step::Rename:
        // sftp says nothing when a rename works.
        if (answer_.isEmpty()) {
            // What the server holds: a copy's own size, for the journal.
            mutableResult().photos[step.photo].sentBytes = localSize_[step.photo];
            markPhoto(step.photo, UploadResult::PhotoState::Sent);
        }
        else
            failPhoto(step.photo, tr("a folder or file of its name is in the way on the server and could not be replaced"),
                      localSize_[step.photo]);
        break;
    }
}

void SftpUploadRun::planPhotos(const SftpListing& listing)
{
    const UploadJob& j = job();
    for (int i = 0; i < j.photos.size(); ++i) {
        const UploadJob::Photo& p = j.photos[i];
        const auto there = listing.find(p.remoteName.toUtf8());
        const auto part = listing.find(UploadJob::temporaryName(p.remoteName).toUtf8());
        localSize_[i] = QFileInfo(p.path).size();
        if (p.sentSize >= 0 && there && there->kind == SftpListing::Entry::File && there->size == p.sentSize) {
            markPhoto(i, UploadResult::PhotoState::AlreadyThere);
        } else if (there && there->kind == SftpListing::Entry::Folder) {
            // sftp would put the photo inside it.
            failPhoto(i, tr("a folder of its name is in the way on the server"));
        } else if (there && there->kind != SftpListing::Entry::File &&
                   (there->kind != SftpListing::Entry::Link || !j.viaTemporaryName)) {
            // A link is replaced by the rename, but written through by a put.
            failPhoto(i, tr("something of its name that is not a file is in the way on the server"));
        } else if (j.viaTemporaryName && part && part->kind != SftpListing::Entry::File) {
            failPhoto(i, tr("something that is not a file holds its temporary name on the server"));
        } else {
            toSend_[i] = true;
            resume_[i] = j.viaTemporaryName && p.mayResume && part && part->size > 0 && part->size <= localSize_[i];
        }
        if (!toSend_[i] && copies())
            copies()->release(i);
    }
}

void SftpUploadRun::sendNextPhoto()
{
    const UploadJob& j = job();
    while (next_ < j.photos.size() && !toSend_[next_])
        ++next_;
    inFlight_ = -1;
    if (next_ >= j.photos.size())
        return;
    const int i = next_;
    QString file = j.photos[i].path;
    if (j.photos[i].copy.applies() && copies()) {
        // Its copy goes in its place, once made.
        QString why;
        if (!copies()->poll(i, &file, &why)) {
            waitingFor_ = i;
            emit preparing(i, j.photos[i].path);
            return;
        }
        if (file.isEmpty()) {
            ++next_;
            failPhoto(i, why);
            copies()->release(i);
            sendNextPhoto();
            return;
        }
        localSize_[i] = QFileInfo(file).size();
    }
    ++next_;
    const QByteArray local = quoted(QFile::encodeName(QFileInfo(file).absoluteFilePath()));
    const QByteArray target = remote(i, j.viaTemporaryName);
    // "-": a refused transfer fails this photo, through the check, not the
    // session. -p: the server keeps the photo's own time.
    send((resume_[i] ? "-reput -p " : "-put -p ") + local + " " + quoted(target) + "\n-ls -ln " + globQuoted(target) + "\n",
         {Step::Check, i});
    inFlight_ = i;
    emit fileStarted(i, j.photos[i].path);
}

void SftpUploadRun::photoChecked(int photo)
{
    const bool temporary = job().viaTemporaryName;
    const QString& name = job().photos[photo].remoteName;
    const auto arrived = SftpListing::parse(answer_.join('\n'), remoteFolder(job().folder))
                             .find((temporary ? UploadJob::temporaryName(name) : name).toUtf8());
    const qint64 want = localSize_[photo];
    if (!arrived || arrived->kind != SftpListing::Entry::File) {
        bool refused = false;
        for (const QByteArray& line : answer_)
            refused = refused || line.endsWith("Permission denied");
        failPhoto(photo, refused ? tr("the server refused it (permission denied)") : tr("it did not arrive on the server"));
    } else if (arrived->size < want) {
        failPhoto(photo, tr("arrived cut short (%1 of %2 bytes)").arg(arrived->size).arg(want), arrived->size);
    } else if (arrived->size > want) {
        failPhoto(photo, tr("arrived with %1 bytes instead of %2").arg(arrived->size).arg(want));
    } else if (temporary) {
        send("-rename " + quoted(remote(photo, true)) + " " + quoted(remote(photo, false)) + "\n", {Step::Rename, photo});
    } else {
        mutableResult().photos[photo].sentBytes = want;
        markPhoto(photo, UploadResult::PhotoState::Sent);
    }
}

void SftpUploadRun::failPhoto(int photo, const QString& reason, qint64 partialBytes)
{
    mutableResult().photos[photo].partialBytes = partialBytes;
    markPhoto(photo, UploadResult::PhotoState::Failed, reason);
}

void SftpUploadRun::watchStall()
{
    if (!transcript_.stalled() || !isRunning() || !child() || stalledOut_) {
        stalledSince_.invalidate();
        return;
    }
    if (!stalledSince_.isValid())
        stalledSince_.start();
    // As long as the script waits for a silent session.
    if (stalledSince_.elapsed() <= qint64(job().stallSeconds) * 2000)
        return;
    stalledOut_ = true;
    child()->terminate();
    QTimer::singleShot(3000, this, [this] {
        if (isRunning() && child())
            child()->kill();
    });
}

QString SftpUploadRun::loginFailure(int status) const
{
    const QByteArray& said = transcript_.beforeLogin();
    switch (status) {
    case StatusRefused: return tr("the server refused the user name or password");
    case StatusSilent: return tr("the server stopped answering");
    case StatusNoPassword: return tr("the server asked for a password");
    case StatusBadPassphrase: return tr("the key's passphrase (the password field) was not accepted");
    case StatusKeyRefused: return tr("the server did not accept the key and asked for a password");
    default: break;
    }
    if (said.contains("Bad passphrase") || said.contains("incorrect passphrase"))
        return tr("the key's passphrase (the password field) was not accepted");
    if (said.contains("Permission denied"))
        return tr("the server refused the user name or password");
    if (said.contains("Host key verification failed") || said.contains("HOST IDENTIFICATION HAS CHANGED"))
        return tr("the server's host key has changed; it is not the server Lumora met before");
    if (said.contains("Connection refused") || said.contains("No route to host") ||
        said.contains("Could not resolve"))
        return tr("could not connect");
    if (said.contains("timed out") || said.contains("not responding"))
        return tr("the server stopped answering");
    return tr("the connection to the server failed (sftp status %1)").arg(status);
}

void SftpUploadRun::concluded(int status, bool bySignal)
{
    UploadResult& r = mutableResult();
    const int total = int(job().photos.size());
    auto firstMissing = [&] {
        for (int i = 0; i < total; ++i)
            if (!UploadResult::arrived(r.photos[i].state))
                return i;
        return -1;
    };
    r.outcome = UploadResult::Outcome::Failed;
    if (!bySignal && status == 0 && allWritten_ && steps_.isEmpty() && !pipeFailed_) {
        r.firstMissing = firstMissing();
        if (r.firstMissing < 0)
            r.outcome = UploadResult::Outcome::Succeeded;
        else
            r.reason = r.photos[r.firstMissing].error;
        return;
    }
    if (bySignal && stopRequested()) {
        r.reason = tr("stopped");
    } else if (stalledOut_) {
        r.reason = tr("the server stopped answering");
    } else if (pipeFailed_) {
        r.reason = tr("could not pass commands to sftp");
    } else if (bySignal) {
        r.reason = tr("the upload was ended by signal %1").arg(status - 128);
    } else if (!transcript_.loggedIn()) {
        r.reason = loginFailure(status);
    } else if (status == StatusSilent) {
        r.reason = tr("the server stopped answering");
    } else if (status == 255) {
        r.reason = tr("the connection to the server was lost");
    } else if (!folderEntered_) {
        r.reason = tr("the folder could not be made or entered");
    } else if (status == 0) {
        r.reason = tr("sftp ended before every photo was done");
    } else {
        r.reason = tr("sftp could not upload it");
    }
    // The photos sftp was busy with when it ended.
    for (const Step& step : steps_)
        if (step.photo >= 0 && r.photos[step.photo].state == UploadResult::PhotoState::NotSent)
            markPhoto(step.photo, UploadResult::PhotoState::Failed, r.reason);
    r.firstMissing = firstMissing();
}
