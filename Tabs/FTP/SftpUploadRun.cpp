#include "SftpUploadRun.h"

#include "platform/ChildProcess.h"
#include "platform/PhotoCopyPipeline.h"
#include "platform/Pipe.h"
#include "platform/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <unistd.h>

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
spawn -noecho -nottyinit /usr/bin/sftp {*}[lrange $argv 1 end]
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

// Photos written to a sending session beyond the one it works on: it goes
// on to the next without waiting for us. One session alone is given more
// (small photos on a fast link are done before we answer); several keep
// fewer each, so that none is left with a queue while the others idle.
int ahead(int sessions)
{
    return sessions == 1 ? 8 : 3;
}

QByteArray newMark()
{
    const quint64 nonce[2] = {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
    return "# " + QByteArray(reinterpret_cast<const char*>(nonce), sizeof nonce).toHex() + " ";
}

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
    QByteArray b;
    // Each level; an existing folder fails harmlessly ("-"). Sessions that
    // list do not cd: sftp would put the folder's name unquoted into every
    // later pattern (the sending ones cd, and send no pattern).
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
        std::max({qsizetype(("-reput " + quoted(local) + " " + quoted(temporary) + "\n").size()),
                  qsizetype(("-rename " + quoted(temporary) + " " + quoted(name) + "\n").size()),
                  qsizetype(("-ls -ln " + globQuoted(name.size() > temporary.size() ? name : temporary) + "\n").size())});
    if (longest > kMaxLine) {
        *error = QObject::tr("its path is longer than sftp can carry (%1 bytes)").arg(longest);
        return false;
    }
    return true;
}

SftpUploadRun::SftpUploadRun(UploadJob job, QObject* parent) : UploadRun(std::move(job), parent) {}

SftpUploadRun::~SftpUploadRun()
{
    endSenders();
}

QByteArray SftpUploadRun::remote(int photo, bool temporary) const
{
    const QString& name = job().photos[photo].remoteName;
    return remoteFolder(job().folder) + (temporary ? UploadJob::temporaryName(name) : name).toUtf8();
}

int SftpUploadRun::senderCount() const
{
    return int(senders_.size());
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
    QString folderError;  // an empty folder makes no commands
    const QByteArray start = folderCommands(j.folder, &folderError);
    if (!folderError.isEmpty()) {
        *error = folderError;
        return false;
    }
    for (int i = 0; i < j.photos.size(); ++i) {
        if (!fitsCommands(j, i, error)) {
            mutableResult().firstMissing = i;
            return false;
        }
    }
    script_ = folder().path() + "/upload.exp";
    links_ = folder().path() + "/p";
    // The socket of the shared connection: a socket's path holds at most
    // 107 bytes, and ssh adds 17 while it makes it.
    controlPath_ = folder().path() + "/m";
    if (QFile::encodeName(controlPath_).size() > 88 || controlPath_.contains("${")) {
        *error = tr("the temporary folder's path is too long for ssh's connection socket: %1").arg(folder().path());
        return false;
    }
    if (!folder().writeFile("upload.exp", kScript, error) || !control_.commands.create(folder().path() + "/commands", error))
        return false;
    if (!QDir().mkdir(links_)) {
        *error = tr("could not make a private temporary folder");
        return false;
    }
    control_.mark = newMark();
    toSend_.fill(false, j.photos.size());
    resume_.fill(false, j.photos.size());
    localSize_.fill(-1, j.photos.size());
    copyFile_ = QStringList(QList<QString>(j.photos.size()));
    putAnswer_.resize(j.photos.size());
    // sftp reads these once it has logged in: the folder made, and one
    // listing of it, hidden names included, for every photo.
    send(control_, start + "ls -lna " + globQuoted(remoteFolder(j.folder)) + "\n", {Step::Listing});
    if (pipeFailed_) {
        *error = tr("could not pass commands to sftp");
        return false;
    }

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
        master_ << "-o" + option + "=" + sshValue(name.replace('%', "%%"));
        return true;
    };
    if (!fileOption("UserKnownHostsFile", j.knownHostsFile, "known_hosts") ||
        !fileOption("IdentityFile", j.identityFile, "identity"))
        return false;
    const QStringList sftp = sftpOptions(true) + master_;

    // sftp redraws its meter every second, also when the server takes no
    // more bytes; that output must not count as life.
    auto* watchdog = new QTimer(this);
    connect(watchdog, &QTimer::timeout, this, &SftpUploadRun::watch);
    watchdog->start(500);
    idle_.start();

    launch->program = kExpect;
    launch->arguments = QStringList{"-f", script_, "--", QString::number(j.stallSeconds)} + sftp + QStringList{"-b", folder().path() + "/commands", "--", j.server};
    launch->input = j.password.toUtf8() + "\n";
    // No terminal of ours: sftp gets expect's. UTF-8 keeps names intact.
    launch->detached = true;
    // The password is typed at ssh's own prompt, never asked of a program
    // that the user's environment names.
    launch->environment = {"LC_ALL=C.UTF-8", "SSH_ASKPASS_REQUIRE=never"};
    // The connection can be shared as soon as its socket is there (before
    // sftp has started its own work): the other sessions start then.
    auto* socketWatch = new QTimer(this);
    connect(socketWatch, &QTimer::timeout, this, [this, socketWatch] {
        if (sessionsStarted_ || !isRunning()) {
            socketWatch->stop();
        } else if (QFileInfo::exists(controlPath_)) {
            socketWatch->stop();
            startSessionsOnce();
        }
    });
    socketWatch->start(20);
    return true;
}

QStringList SftpUploadRun::sftpOptions(bool master) const
{
    const UploadJob& j = job();
    const int stall = j.stallSeconds;
    QStringList o;
    if (master) {
        o = {
            // Before -b, which asks for batch mode: ssh takes the first
            // value, and the password prompt must stay possible.
            "-oBatchMode=no",
            // Two, so that a wrong passphrase shows as the key's prompt
            // coming back (the script ends there); a second password prompt
            // ends it too.
            "-oNumberOfPasswordPrompts=2",
            // With the password field empty, the user's keys and agent log in.
            "-oPubkeyAuthentication=yes",
            "-oStrictHostKeyChecking=accept-new",
            // This session holds the connection that the sending ones share.
            "-oControlMaster=yes",
        };
    } else {
        o = {
            // Through the first session's connection only: if that is gone,
            // nothing logs in a second time.
            "-oBatchMode=yes",
            "-oPasswordAuthentication=no",
            "-oKbdInteractiveAuthentication=no",
            "-oPubkeyAuthentication=no",
            "-oStrictHostKeyChecking=yes",
            "-oControlMaster=no",
        };
    }
    QString path = controlPath_;
    o << "-oControlPath=" + sshValue(path.replace('%', "%%"));
    o << QStringList{
        // The server's banner and notes are not shown: they arrive where
        // the prompts do, and one that reads "password:" or "sftp> " was
        // answered or taken for the login's end. Errors still show.
        "-oLogLevel=ERROR",
        QString("-oConnectTimeout=%1").arg(stall),
        QString("-oServerAliveInterval=%1").arg(std::max(1, stall / 4)),
        "-oServerAliveCountMax=4",
        "-oUser=" + sshValue(j.user),
    };
    if (!j.port.isEmpty())
        o << "-P" << j.port;
    return o;
}

void SftpUploadRun::send(Session& s, const QByteArray& commands, Step step)
{
    s.steps << step;
    if (!s.sends)
        idle_.start();
    if (!s.commands.write(commands + s.mark + QByteArray::number(s.marksSent++) + "\n")) {
        // sftp no longer reads: it is ended, and the run fails.
        pipeFailed_ = true;
        s.failed = true;
        if (&s != &control_) {
            if (s.child)
                s.child->terminateWithChildren();
        } else if (child()) {
            child()->terminate();
        }
    }
}

void SftpUploadRun::output(const QByteArray& bytes, bool isError)
{
    Q_UNUSED(isError);
    read(control_, bytes);
}

void SftpUploadRun::read(Session& s, const QByteArray& bytes)
{
    const QList<SftpTranscript::Event> events = s.transcript.feed(bytes);
    // Logged in: the connection can be shared from now on.
    if (&s == &control_ && s.transcript.loggedIn())
        startSessionsOnce();
    for (const SftpTranscript::Event& e : events) {
        switch (e.kind) {
        case SftpTranscript::Event::Echo:
            // Only our own mark ends a step; other echoes (and the forged
            // ones of a name with a line break) are part of the answer.
            if (!s.steps.isEmpty() && e.text == s.mark + QByteArray::number(s.marksSent - s.steps.size())) {
                const Step step = s.steps.takeFirst();
                stepDone(s, step);
                s.answer.clear();
            }
            break;
        case SftpTranscript::Event::Line:
            if (s.answer.size() < 1000000)
                s.answer << e.text;
            break;
        case SftpTranscript::Event::Percent:
            if (!s.steps.isEmpty() && s.steps.first().photo == current_)
                emit progress(current_, e.value);
            break;
        }
    }
}

void SftpUploadRun::stepDone(Session& s, const Step& step)
{
    switch (step.kind) {
    case Step::Listing:
        folderEntered_ = true;
        planPhotos(SftpListing::parse(s.answer.join('\n'), remoteFolder(job().folder)));
        for (auto& sender : senders_)
            if (sender->sends)
                feed(*sender);
        break;
    case Step::Put: {
        putAnswer_[step.photo] = s.answer;
        // The bytes are in and the file closed: its size is checked over
        // the first session while this one goes on with the next photo.
        const QByteArray target = remote(step.photo, job().viaTemporaryName);
        if (Session* c = checker()) {
            send(*c, "-ls -ln " + globQuoted(target) + "\n", {Step::Check, step.photo});
        } else {
            markPhoto(step.photo, UploadResult::PhotoState::Failed, senderFailure_);
            if (copies())
                copies()->release(step.photo);
        }
        if (!s.steps.isEmpty()) {
            current_ = s.steps.first().photo;
            emit fileStarted(current_, job().photos[current_].path);
        }
        feed(s);
        break;
    }
    case Step::Check:
        photoChecked(s, step.photo);
        if (copies())
            copies()->release(step.photo);  // its bytes are on the server (or failed)
        break;
    case Step::Rename:
        // sftp says nothing when a rename works.
        if (s.answer.isEmpty()) {
            // What the server holds: a copy's own size, for the journal.
            mutableResult().photos[step.photo].sentBytes = localSize_[step.photo];
            markPhoto(step.photo, UploadResult::PhotoState::Sent);
        } else
            failPhoto(step.photo, tr("a folder or file of its name is in the way on the server and could not be replaced"),
                      localSize_[step.photo]);
        break;
    }
    finishWhenDone();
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

QByteArray SftpUploadRun::putCommand(int photo) const
{
    const UploadJob& j = job();
    const QString& name = j.photos[photo].remoteName;
    const QString target = j.viaTemporaryName ? UploadJob::temporaryName(name) : name;
    // Plain put, not "put -p": the server gives the file the mode its own
    // rules make (a photo private here, or writable by all, does not land
    // so) and the time it arrived, and the round trip that would set them
    // is saved. "-": a refused transfer fails this photo, through the
    // check, not the session.
    const QByteArray verb = resume_[photo] ? "-reput " : "-put ";
    // Under the name it should have there, a link to the photo goes up with
    // no second name: sftp then does not ask the server whether that name
    // is a folder first.
    const QString source = QFileInfo(copyFile_[photo].isEmpty() ? j.photos[photo].path : copyFile_[photo]).absoluteFilePath();
    const QString link = links_ + "/" + target;
    if (QFile::link(source, link)) {
        const QByteArray line = verb + quoted(QFile::encodeName(link)) + "\n";
        if (line.size() <= kMaxLine)
            return line;
    }
    return verb + quoted(QFile::encodeName(source)) + " " + quoted("./" + target.toUtf8()) + "\n";
}

void SftpUploadRun::startSessionsOnce()
{
    if (sessionsStarted_ || !isRunning())
        return;
    sessionsStarted_ = true;
    if (QString error; !startSessions(&error)) {
        senderFailure_ = error;
        endSenders();
    }
}

bool SftpUploadRun::startSessions(QString* error)
{
    const UploadJob& j = job();
    // As many sending sessions as photos go at once. One at a time, the
    // first session checks each photo after it, in order; with several, one
    // checking session more than those that send (the first among them): a
    // check and a rename take two round trips, which one session could not
    // keep up with for several. At most nine, within sshd's default of ten.
    const int count = std::min(std::clamp(j.parallel, 1, 4), int(j.photos.size()));
    sending_ = count;
    for (int k = 0; k < (count > 1 ? 2 * count : count); ++k) {
        auto s = std::make_unique<Session>();
        s->sends = k < count;
        if (!startSession(s.get(), k, error))
            return false;
        senders_.push_back(std::move(s));
    }
    return true;
}

bool SftpUploadRun::startSession(Session* s, int number, QString* error)
{
    const UploadJob& j = job();
    s->mark = newMark();
    const QString commands = folder().path() + QString("/session%1").arg(number);
    if (!s->commands.create(commands, error))
        return false;
    // A sending session starts while the first one makes the folder and
    // lists it: the meter on, the folder made here too (whichever comes
    // first), then into it, so that each photo's name there comes from its
    // link's.
    QString ignored;
    if (s->sends && !s->commands.write("progress\n" + folderCommands(j.folder, &ignored) + "cd " +
                                       quoted(remoteFolder(j.folder)) + "\n")) {
        *error = tr("could not pass commands to sftp");
        return false;
    }
    s->in = std::make_unique<Pipe>();
    s->out = std::make_unique<Pipe>();
    s->err = std::make_unique<Pipe>();
    if (!s->in->isValid() || !s->out->isValid() || !s->err->isValid()) {
        *error = tr("could not make a pipe");
        return false;
    }
    s->child = std::make_unique<ChildProcess>();
    s->child->setLaunchPath(kExpect);
    s->child->setArguments(QStringList{"-f", script_, "--", QString::number(j.stallSeconds)} + sftpOptions(false) +
                           master_ + QStringList{"-b", commands, "--", j.server});
    s->child->setEnvironmentOverrides({"LC_ALL=C.UTF-8", "SSH_ASKPASS_REQUIRE=never"});
    s->child->setDetachedFromTerminal(true);
    s->child->setStandardInput(s->in.get());
    s->child->setStandardOutput(s->out.get());
    s->child->setStandardError(s->err.get());
    if (!s->child->launch(error))
        return false;
    // No password: the shared connection is logged in already.
    s->in->write("\n");
    s->in->closeWriteEnd();
    s->outNotifier = std::make_unique<QSocketNotifier>(s->out->readFd(), QSocketNotifier::Read);
    s->errNotifier = std::make_unique<QSocketNotifier>(s->err->readFd(), QSocketNotifier::Read);
    connect(s->outNotifier.get(), &QSocketNotifier::activated, this, [this, s] { readSender(*s); });
    connect(s->errNotifier.get(), &QSocketNotifier::activated, this, [this, s] { readSender(*s); });
    // The child owns its process descriptor; without one, watch() looks.
    if (s->child->exitDescriptor() >= 0) {
        s->exitNotifier = std::make_unique<QSocketNotifier>(s->child->exitDescriptor(), QSocketNotifier::Read);
        connect(s->exitNotifier.get(), &QSocketNotifier::activated, this, [this, s] { senderEnded(*s); });
    }
    return true;
}

SftpUploadRun::Session* SftpUploadRun::checker()
{
    // The checking session with the least to do.
    Session* best = control_.failed ? nullptr : &control_;
    for (const auto& s : senders_)
        if (!s->sends && !s->failed && !s->ended && (!best || s->steps.size() < best->steps.size()))
            best = s.get();
    return best;
}

void SftpUploadRun::feed(Session& s)
{
    const UploadJob& j = job();
    // Nothing is handed out before the listing has said what to send.
    while (folderEntered_ && !s.failed && !s.ended && s.steps.size() < ahead(sending_)) {
        while (next_ < j.photos.size() && !toSend_[next_])
            ++next_;
        if (next_ >= j.photos.size())
            break;
        const int i = next_;
        if (j.photos[i].copy.applies() && copies()) {
            // Its copy goes in its place, once made; copyReady() feeds again.
            QString file, why;
            if (!copies()->poll(i, &file, &why)) {
                if (waitingFor_ != i) {
                    waitingFor_ = i;
                    emit preparing(i, j.photos[i].path);
                }
                break;
            }
            if (waitingFor_ == i)
                waitingFor_ = -1;
            if (file.isEmpty()) {
                ++next_;
                failPhoto(i, why);
                copies()->release(i);
                continue;
            }
            copyFile_[i] = file;
            localSize_[i] = QFileInfo(file).size();
        }
        ++next_;
        const bool first = s.steps.isEmpty();
        send(s, putCommand(i), {Step::Put, i});
        if (first) {
            current_ = i;
            emit fileStarted(i, j.photos[i].path);
        }
    }
}

void SftpUploadRun::copyReady(int index)
{
    if (index != waitingFor_ || !isRunning())
        return;
    for (auto& sender : senders_)
        if (sender->sends)
            feed(*sender);
    finishWhenDone();
}

void SftpUploadRun::readSender(Session& s)
{
    if (s.out) {
        const QByteArray bytes = s.out->readAvailableData();
        if (!bytes.isEmpty())
            read(s, bytes);
    }
    if (s.err) {
        const QByteArray bytes = s.err->readAvailableData();
        if (!bytes.isEmpty())
            read(s, bytes);
    }
}

void SftpUploadRun::senderEnded(Session& s)
{
    if (s.ended || !s.child)
        return;
    s.exitNotifier.reset();
    s.child->waitUntilExit();
    readSender(s);
    s.outNotifier.reset();
    s.errNotifier.reset();
    s.ended = true;
    s.commands.close();
    if (s.steps.isEmpty() && s.child->terminationStatus() == 0 && !s.child->terminatedBySignal())
        return finishWhenDone();
    // Ended with photos still to send: they fail, and the others go on over
    // the sessions that are left.
    s.failed = true;
    const int status = s.child->terminationStatus();
    QString reason;
    bool passing = false;
    if (!s.transcript.loggedIn()) {
        reason = tr("a second sftp session could not share the connection");
    } else if (status == StatusSilent || s.transcript.stalled()) {
        reason = tr("the server stopped answering");
        passing = true;
    } else if (status == 255) {
        reason = tr("the connection to the server was lost");
        passing = true;
    } else {
        reason = tr("sftp could not upload it");
    }
    if (senderFailure_.isEmpty()) {
        senderFailure_ = reason;
        senderPassing_ = passing;
    }
    for (const Step& step : s.steps)
        if (step.photo >= 0 && result().photos[step.photo].state == UploadResult::PhotoState::NotSent)
            markPhoto(step.photo, UploadResult::PhotoState::Failed, reason);
    s.steps.clear();
    finishWhenDone();
}

void SftpUploadRun::finishWhenDone()
{
    if (allWritten_ || !folderEntered_ || !control_.steps.isEmpty())
        return;
    bool sending = false;
    for (const auto& s : senders_)
        sending = sending || (!s->failed && !s->ended && (!s->steps.isEmpty() || (s->sends && next_ < job().photos.size())));
    if (sending)
        return;
    // Nothing more to do: every sftp ends, the first one last, once the
    // others have (it holds their connection). The others are told to end
    // rather than shown the end of their commands: one that has not opened
    // its pipe yet would wait for a writer forever.
    for (const auto& s : senders_)
        if (!s->ended && !s->quitting) {
            s->quitting = true;
            s->commands.write("bye\n");
        }
    for (const auto& s : senders_)
        if (s->child && !s->ended)
            return;
    allWritten_ = true;
    control_.commands.close();
}

void SftpUploadRun::endSenders()
{
    // All are asked at once, then waited for together.
    for (const auto& s : senders_)
        if (s->child && !s->ended)
            s->child->terminateWithChildren();
    QElapsedTimer waited;
    waited.start();
    for (const auto& s : senders_) {
        if (!s->child || s->ended)
            continue;
        if (!s->child->waitUntilExit(int(std::max<qint64>(0, 3000 - waited.elapsed()))))
            s->child->kill();
        s->child->waitUntilExit();
        readSender(*s);
        s->ended = true;
        s->exitNotifier.reset();
        s->outNotifier.reset();
        s->errNotifier.reset();
    }
}

void SftpUploadRun::stopping()
{
    for (const auto& s : senders_)
        if (s->child && !s->ended)
            s->child->terminateWithChildren();
}

void SftpUploadRun::photoChecked(Session& s, int photo)
{
    const bool temporary = job().viaTemporaryName;
    const QString& name = job().photos[photo].remoteName;
    const auto arrived = SftpListing::parse(s.answer.join('\n'), remoteFolder(job().folder))
                             .find((temporary ? UploadJob::temporaryName(name) : name).toUtf8());
    const qint64 want = localSize_[photo];
    if (!arrived || arrived->kind != SftpListing::Entry::File) {
        bool refused = false;
        for (const QByteArray& line : putAnswer_[photo] + s.answer)
            refused = refused || line.endsWith("Permission denied");
        failPhoto(photo, refused ? tr("the server refused it (permission denied)") : tr("it did not arrive on the server"));
    } else if (arrived->size < want) {
        failPhoto(photo, tr("arrived cut short (%1 of %2 bytes)").arg(arrived->size).arg(want), arrived->size);
    } else if (arrived->size > want) {
        failPhoto(photo, tr("arrived with %1 bytes instead of %2").arg(arrived->size).arg(want));
    } else if (temporary) {
        send(s, "-rename " + quoted(remote(photo, true)) + " " + quoted(remote(photo, false)) + "\n",
             {Step::Rename, photo});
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

void SftpUploadRun::watch()
{
    if (!isRunning())
        return;
    // The first session waits quietly while the others send; a comment now
    // and then keeps it from looking dead to the script's own watch.
    if (!allWritten_ && idle_.elapsed() > qint64(std::max(1, job().stallSeconds / 2)) * 1000) {
        idle_.start();
        if (control_.steps.isEmpty() && !control_.commands.write("#\n"))
            pipeFailed_ = true;
        for (const auto& s : senders_)
            if (!s->sends && !s->ended && s->steps.isEmpty())
                s->commands.write("#\n");
    }
    // Without a process descriptor, a session's end is looked for here.
    for (const auto& s : senders_)
        if (s->child && !s->ended && !s->exitNotifier && !s->child->isRunning())
            senderEnded(*s);
    if (stalledOut_)
        return;
    for (const auto& s : senders_) {
        if (s->ended || !s->transcript.stalled()) {
            s->stalled.disarm();
            continue;
        }
        // As long as the script waits for a silent session.
        s->stalled.setLimit(std::chrono::seconds(qint64(job().stallSeconds) * 2));
        s->stalled.watch();
        if (!s->stalled.expired())
            continue;
        stalledOut_ = true;
        stopping();
        if (child())
            child()->terminate();
        QTimer::singleShot(3000, this, [this] {
            if (isRunning() && child())
                child()->kill();
        });
        return;
    }
}

QString SftpUploadRun::loginFailure(int status, bool* passing) const
{
    *passing = false;
    const QByteArray& said = control_.transcript.beforeLogin();
    switch (status) {
    case StatusRefused: return tr("the server refused the user name or password");
    case StatusSilent: *passing = true; return tr("the server stopped answering");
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
        said.contains("Could not resolve")) {
        *passing = true;
        return tr("could not connect");
    }
    if (said.contains("timed out") || said.contains("not responding")) {
        *passing = true;
        return tr("the server stopped answering");
    }
    return tr("the connection to the server failed (sftp status %1)").arg(status);
}

void SftpUploadRun::concluded(int status, bool bySignal)
{
    // The sending sessions go with the first one (normally they are done).
    endSenders();
    UploadResult& r = mutableResult();
    const int total = int(job().photos.size());
    auto firstMissing = [&] {
        for (int i = 0; i < total; ++i)
            if (!UploadResult::arrived(r.photos[i].state))
                return i;
        return -1;
    };
    r.outcome = UploadResult::Outcome::Failed;
    r.passing = false;
    if (!bySignal && status == 0 && allWritten_ && control_.steps.isEmpty() && !pipeFailed_) {
        r.firstMissing = firstMissing();
        if (r.firstMissing < 0) {
            r.outcome = UploadResult::Outcome::Succeeded;
            return;
        }
        const UploadResult::Photo& missing = r.photos[r.firstMissing];
        if (missing.state == UploadResult::PhotoState::NotSent || missing.error == senderFailure_) {
            r.reason = senderFailure_.isEmpty() ? tr("sftp ended before every photo was done") : senderFailure_;
            r.passing = senderPassing_;
        } else {
            r.reason = missing.error;
            // The server cut it: another session goes on from what it holds.
            r.passing = missing.partialBytes > 0;
        }
        return;
    }
    if (bySignal && stopRequested()) {
        r.reason = tr("stopped");
    } else if (stalledOut_) {
        r.reason = tr("the server stopped answering");
        r.passing = true;
    } else if (pipeFailed_) {
        r.reason = tr("could not pass commands to sftp");
    } else if (bySignal) {
        r.reason = tr("the upload was ended by signal %1").arg(status - 128);
    } else if (!control_.transcript.loggedIn()) {
        r.reason = loginFailure(status, &r.passing);
    } else if (status == StatusSilent) {
        r.reason = tr("the server stopped answering");
        r.passing = true;
    } else if (status == 255) {
        r.reason = tr("the connection to the server was lost");
        r.passing = true;
    } else if (!folderEntered_) {
        r.reason = tr("the folder could not be made or entered");
    } else if (status == 0) {
        r.reason = tr("sftp ended before every photo was done");
    } else {
        r.reason = tr("sftp could not upload it");
    }
    // The photos sftp was busy with when it ended.
    QList<Step> busy = control_.steps;
    for (const auto& s : senders_)
        busy += s->steps;
    for (const Step& step : busy)
        if (step.photo >= 0 && r.photos[step.photo].state == UploadResult::PhotoState::NotSent)
            markPhoto(step.photo, UploadResult::PhotoState::Failed, r.reason);
    r.firstMissing = firstMissing();
}
