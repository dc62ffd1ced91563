#include "ChildProcess.h"

#include "Pipe.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Variables that carry a secret to us: a child (curl, expect, sftp, ssh and
// whatever they start) never gets them, nor could it show them to others.
constexpr const char* kSecretVariables[] = {"LUMORA_PASSWORD"};

bool carriesSecret(const QByteArray& entry)
{
    for (const char* name : kSecretVariables)
        if (entry.startsWith(name) && entry.size() > qsizetype(std::strlen(name)) && entry[std::strlen(name)] == '=')
            return true;
    return false;
}

}  // namespace

ChildProcess::~ChildProcess()
{
    // Never leave a zombie or an orphan transfer behind.
    if (pid_ > 0 && !exited_) {
        terminate();
        waitUntilExit();
    }
}

bool ChildProcess::launch(QString* error)
{
    if (pid_ > 0) {
        if (error)
            *error = QStringLiteral("The process was already launched");
        return false;
    }
    std::vector<QByteArray> argStore;
    argStore.push_back(QFile::encodeName(launchPath_));
    for (const QString& a : arguments_)
        argStore.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStore;
    for (char** e = environ; e && *e; ++e) {
        QByteArray entry(*e);
        const QByteArray name = entry.left(entry.indexOf('=') + 1);
        bool overridden = false;
        for (const QString& o : envOverrides_)
            if (o.toUtf8().startsWith(name))
                overridden = true;
        if (!overridden && !carriesSecret(entry))
            envStore.push_back(entry);
    }
    for (const QString& o : envOverrides_)
        envStore.push_back(o.toUtf8());
    std::vector<char*> envp;
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
        if (error)
            *error = QStringLiteral("Could not start %1: %2").arg(launchPath_, QString::fromLocal8Bit(strerror(rc)));
        return false;
    }
    int setup = 0;
    auto step = [&setup](int rc) {
        if (setup == 0)
            setup = rc;
    };
    if (stdin_ && stdin_->readFd() >= 0) {
        // Our pipes read without blocking; a child's input must block.
        const int fl = ::fcntl(stdin_->readFd(), F_GETFL);
        step(fl < 0 || ::fcntl(stdin_->readFd(), F_SETFL, fl & ~O_NONBLOCK) < 0 ? errno : 0);
        step(posix_spawn_file_actions_adddup2(&actions, stdin_->readFd(), 0));
    }
    else if (detached_)
        step(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
    if (stdout_ && stdout_->writeFd() >= 0)
        step(posix_spawn_file_actions_adddup2(&actions, stdout_->writeFd(), 1));
    else if (discardOutput_)
        step(posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0));
    if (stderr_ && stderr_->writeFd() >= 0)
        step(posix_spawn_file_actions_adddup2(&actions, stderr_->writeFd(), 2));
    else if (discardOutput_)
        step(posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0));
    // Only 0, 1 and 2 go to the child. A descriptor that some library left
    // without close-on-exec (a log file, another run's pipe) would otherwise
    // live on in it, and in whatever it leaves behind.
    step(posix_spawn_file_actions_addclosefrom_np(&actions, 3));

    posix_spawnattr_t attr;
    const int attrInit = posix_spawnattr_init(&attr);
    step(attrInit);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (detached_)
        flags |= POSIX_SPAWN_SETSID;
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    sigemptyset(&empty);
    if (attrInit == 0) {
        step(posix_spawnattr_setflags(&attr, flags));
        step(posix_spawnattr_setsigdefault(&attr, &defaults));
        step(posix_spawnattr_setsigmask(&attr, &empty));
    }

    pid_t pid = -1;
    const int rc = setup != 0 ? setup : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (attrInit == 0)
        posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (error)
            *error = QStringLiteral("Could not start %1: %2").arg(launchPath_, QString::fromLocal8Bit(strerror(rc)));
        return false;
    }
    pid_ = pid;
    if (stdin_) {
        // A child that exits before reading its input must fail the write,
        // not kill us with SIGPIPE.
        static const bool ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
        Q_UNUSED(ignored);
        stdin_->closeReadEnd();
    }
    // The child holds the write ends now; dropping ours lets readers see EOF.
    if (stdout_)
        stdout_->closeWriteEnd();
    if (stderr_)
        stderr_->closeWriteEnd();
    return true;
}

void ChildProcess::recordStatus(int waitStatus)
{
    exited_ = true;
    if (WIFEXITED(waitStatus)) {
        status_ = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        bySignal_ = true;
        status_ = 128 + WTERMSIG(waitStatus);
    }
}

bool ChildProcess::isRunning()
{
    if (pid_ <= 0 || exited_)
        return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        recordStatus(st);
        return false;
    }
    if (r < 0 && errno == ECHILD) {  // reaped elsewhere: treat as gone
        exited_ = true;
        return false;
    }
    return true;
}

void ChildProcess::terminate()
{
    if (isRunning())
        ::kill(pid_, SIGTERM);
}

void ChildProcess::terminateWithChildren()
{
    if (!isRunning())
        return;
    // Children stay ours to name while the child lives: it has not reaped them.
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric || pid <= 1)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid ...": the name may hold anything, even ')'.
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == pid_)
            ::kill(pid, SIGTERM);
    }
    ::kill(pid_, SIGTERM);
}

void ChildProcess::kill()
{
    if (isRunning())
        ::kill(pid_, SIGKILL);
}

bool ChildProcess::waitUntilExit(int milliseconds)
{
    for (int waited = 0; isRunning(); waited += 10) {
        if (waited >= milliseconds)
            return false;
        ::usleep(10000);
    }
    return true;
}

void ChildProcess::waitUntilExit()
{
    if (pid_ <= 0 || exited_)
        return;
    int st = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &st, 0);
        if (r == pid_) {
            recordStatus(st);
            return;
        }
        if (r < 0 && errno != EINTR) {
            exited_ = true;
            return;
        }
    }
}
