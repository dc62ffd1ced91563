#include "ChildProcess.h"

#include "Pipe.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

    // The child's side of the launch is written out here rather than left
    // to posix_spawn, which cannot ask the kernel to end the child when we
    // die. Between fork and exec the child only makes system calls: no
    // allocation, no lock (other threads' locks may be held).
    int setup = 0;
    if (stdin_ && stdin_->readFd() >= 0) {
        // Our pipes read without blocking; a child's input must block.
        const int fl = ::fcntl(stdin_->readFd(), F_GETFL);
        if (fl < 0 || ::fcntl(stdin_->readFd(), F_SETFL, fl & ~O_NONBLOCK) < 0)
            setup = errno;
    }
    UniqueFd reportRead, reportWrite;  // the child's errno, until exec closes it
    if (setup == 0 && !UniqueFd::makePipe(&reportRead, &reportWrite, O_CLOEXEC))
        setup = errno;
    if (setup != 0) {
        if (error)
            *error = QStringLiteral("Could not start %1: %2").arg(launchPath_, QString::fromLocal8Bit(strerror(setup)));
        return false;
    }
    const int inFd = stdin_ ? stdin_->readFd() : -1;
    const int outFd = stdout_ ? stdout_->writeFd() : -1;
    const int errFd = stderr_ ? stderr_->writeFd() : -1;
    const int report[2] = {reportRead.get(), reportWrite.get()};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto fail = [&report](int code) {
            [[maybe_unused]] const ssize_t n = ::write(report[1], &code, sizeof code);
            ::_exit(127);
        };
        // The kernel ends the child when the thread that started it ends,
        // whatever way we go (SIGKILL included); the check after it closes
        // the gap where we died before the request was made.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            fail(errno);
        if (::getppid() != parent)
            ::_exit(127);
        if (detached_ && ::setsid() < 0)
            fail(errno);
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
            if (::sigaction(sig, &dfl, nullptr) != 0)
                fail(errno);
        sigset_t empty;
        sigemptyset(&empty);
        if (::sigprocmask(SIG_SETMASK, &empty, nullptr) != 0)
            fail(errno);
        auto place = [&](int from, int to) {
            if (from == to) {
                const int fl = ::fcntl(from, F_GETFD);
                if (fl < 0 || ::fcntl(from, F_SETFD, fl & ~FD_CLOEXEC) < 0)
                    fail(errno);
            } else if (::dup2(from, to) < 0) {
                fail(errno);
            }
        };
        auto null = [&](int to, int mode) {
            const int fd = ::open("/dev/null", mode | O_CLOEXEC);
            if (fd < 0)
                fail(errno);
            place(fd, to);
        };
        if (inFd >= 0)
            place(inFd, 0);
        else if (detached_)
            null(0, O_RDONLY);
        if (outFd >= 0)
            place(outFd, 1);
        else if (discardOutput_)
            null(1, O_WRONLY);
        if (errFd >= 0)
            place(errFd, 2);
        else if (discardOutput_)
            null(2, O_WRONLY);
        // Only 0, 1 and 2 go to the child. A descriptor that some library
        // left without close-on-exec (a log file, another run's pipe) would
        // otherwise live on in it, and in whatever it leaves behind. The
        // report pipe closes itself at exec.
        if (report[1] > 3 && ::syscall(SYS_close_range, 3u, unsigned(report[1] - 1), 0u) != 0)
            fail(errno);
        if (::syscall(SYS_close_range, unsigned(report[1] + 1), ~0u, 0u) != 0)
            fail(errno);
        ::execve(argv[0], argv.data(), envp.data());
        fail(errno);
    }
    int rc = pid < 0 ? errno : 0;
    reportWrite.reset();
    if (pid > 0) {
        ssize_t n;
        do
            n = ::read(reportRead.get(), &rc, sizeof rc);
        while (n < 0 && errno == EINTR);
        if (n != ssize_t(sizeof rc))
            rc = 0;  // exec closed the pipe: the program runs
        else {
            int st = 0;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }
    }
    reportRead.reset();
    if (rc != 0) {
        if (error)
            *error = QStringLiteral("Could not start %1: %2").arg(launchPath_, QString::fromLocal8Bit(strerror(rc)));
        return false;
    }
    pid_ = pid;
    // Opened while the child cannot yet have been reaped, so the pid still
    // names it. Without pidfds (old kernels) it stays -1.
    exitFd_.reset(int(::syscall(SYS_pidfd_open, pid_, 0)));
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
