#include "SftpUploadRun.h"

#include "platform/ChildProcess.h"
#include "platform/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

QByteArray SftpUploadRun::batch(const UploadJob& job, QString* error, int* photo)
{
    *photo = -1;
    const QByteArray folder = job.folder.toUtf8();
    if (hasControl(folder)) {
        *error = QObject::tr("the folder name holds a line break or another control character, which sftp cannot carry");
        return {};
    }
    QByteArray b = "progress\n";
    QByteArray remoteDir;
    if (!folder.isEmpty()) {
        // "./" keeps a name that starts with "-" from being read as an option.
        QByteArray made = folder.startsWith('/') ? QByteArray() : QByteArray("./");
        const QList<QByteArray> parts = folder.split('/');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (parts[i].isEmpty()) {
                if (i == 0)
                    made = "/";
                continue;
            }
            made += parts[i];
            // An existing folder fails harmlessly ("-"); a folder that is
            // missing after all fails the first put.
            const QByteArray line = "-mkdir " + quoted(made) + "\n";
            if (line.size() > kMaxLine) {
                *error = QObject::tr("the folder name is longer than sftp can carry");
                return {};
            }
            b += line;
            made += '/';
        }
        remoteDir = made;
    } else {
        remoteDir = "./";
    }
    for (int i = 0; i < job.photos.size(); ++i) {
        const UploadJob::Photo& p = job.photos[i];
        const QByteArray local = QFile::encodeName(QFileInfo(p.path).absoluteFilePath());
        const QByteArray remote = remoteDir + p.remoteName.toUtf8();
        if (hasControl(local) || hasControl(remote)) {
            *photo = i;
            *error = QObject::tr("its name or folder holds a line break or another control character, which sftp cannot carry");
            return {};
        }
        const QByteArray line = "put " + quoted(local) + " " + quoted(remote) + "\n";
        if (line.size() > kMaxLine) {
            *photo = i;
            *error = QObject::tr("its path is longer than sftp can carry (%1 bytes)").arg(line.size());
            return {};
        }
        b += line;
    }
    return b;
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
    int photo = -1;
    const QByteArray batchText = batch(j, error, &photo);
    if (batchText.isEmpty()) {
        mutableResult().firstMissing = photo;
        return false;
    }
    if (!folder().writeFile("batch", batchText, error) || !folder().writeFile("upload.exp", kScript, error))
        return false;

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
    sftp << "-b" << folder().path() + "/batch" << "--" << j.server;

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

void SftpUploadRun::output(const QByteArray& bytes, bool isError)
{
    Q_UNUSED(isError);
    for (const SftpTranscript::Event& e : transcript_.feed(bytes)) {
        if (e.kind == SftpTranscript::Event::PutStarted) {
            // sftp moves on only when the put before succeeded.
            if (e.value > 0)
                markPhoto(e.value - 1, UploadResult::PhotoState::Sent);
            if (e.value < job().photos.size())
                emit fileStarted(e.value, job().photos[e.value].path);
        } else if (transcript_.putsStarted() > 0) {
            emit progress(transcript_.putsStarted() - 1, e.value);
        }
    }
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
    const int started = transcript_.putsStarted();
    if (!bySignal && status == 0 && started == total) {
        for (int i = 0; i < total; ++i)
            if (r.photos[i].state != UploadResult::PhotoState::Sent)
                markPhoto(i, UploadResult::PhotoState::Sent);
        r.outcome = UploadResult::Outcome::Succeeded;
        return;
    }
    r.outcome = UploadResult::Outcome::Failed;
    if (bySignal && stopRequested()) {
        r.reason = tr("stopped");
    } else if (stalledOut_) {
        r.reason = tr("the server stopped answering");
    } else if (bySignal) {
        r.reason = tr("the upload was ended by signal %1").arg(status - 128);
    } else if (!transcript_.loggedIn()) {
        r.reason = loginFailure(status);
    } else if (status == StatusSilent) {
        r.reason = tr("the server stopped answering");
    } else if (status == 255) {
        r.reason = tr("the connection to the server was lost");
    } else if (started == 0) {
        r.reason = tr("the folder could not be made or entered");
    } else {
        r.reason = tr("sftp could not upload it");
    }
    if (started > 0 && started <= total && !bySignal && status != 0) {
        markPhoto(started - 1, UploadResult::PhotoState::Failed, r.reason);
        r.firstMissing = started - 1;
    } else if (status == 0 && !bySignal) {
        r.reason = tr("sftp did not report every photo");
    }
}
