// A child process started with an explicit argument list (never a shell),
// optionally with its standard output and error going into a Pipe. The
// child is killed when the thread that launched it ends, so a process of
// ours that dies, even by SIGKILL, leaves no transfer running: launch from
// a thread that outlives the child (the main thread, or one that waits).
#pragma once

#include "UniqueFd.h"

#include <QString>
#include <QStringList>
#include <sys/types.h>

class Pipe;

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void setLaunchPath(const QString& path) { launchPath_ = path; }
    void setArguments(const QStringList& args) { arguments_ = args; }
    // The child reads this pipe as its standard input; the parent writes
    // into the pipe's write end after launch (secrets go this way, never
    // on the command line).
    void setStandardInput(Pipe* pipe) { stdin_ = pipe; }
    void setStandardOutput(Pipe* pipe) { stdout_ = pipe; }
    void setStandardError(Pipe* pipe) { stderr_ = pipe; }
    // Output that goes to no pipe is discarded instead of inherited.
    void setDiscardUnpipedOutput(bool on) { discardOutput_ = on; }
    // Standard input from /dev/null, in a new session with no controlling
    // terminal: interactive tools then behave the same whoever started us.
    void setDetachedFromTerminal(bool on) { detached_ = on; }
    // Extra environment entries, "NAME=value", over the inherited ones.
    // Inherited variables that carry a secret (LUMORA_PASSWORD) never reach
    // the child.
    void setEnvironmentOverrides(const QStringList& entries) { envOverrides_ = entries; }

    bool launch(QString* error = nullptr);
    bool isRunning();
    void terminate();
    // SIGTERM to the child's own children first, then to the child: a
    // program that runs another (expect running sftp) can be slow to pass
    // the request on, and its child goes on working meanwhile.
    void terminateWithChildren();
    // SIGKILL: for a child that ignores or hangs on SIGTERM.
    void kill();
    // Waits up to the limit; true when the child has exited.
    bool waitUntilExit(int milliseconds);
    void waitUntilExit();  // blocks; use EventLoop::waitForChild on the UI thread

    pid_t processIdentifier() const { return pid_; }
    // A descriptor that becomes readable when the child exits (a pidfd,
    // opened at launch and owned here), for a QSocketNotifier or poll();
    // -1 on a kernel without pidfds, where the caller must poll isRunning().
    int exitDescriptor() const { return exitFd_.get(); }
    bool hasExited() const { return exited_; }
    // Exit code, or 128 + signal number when a signal ended the child.
    int terminationStatus() const { return status_; }
    bool terminatedBySignal() const { return bySignal_; }

private:
    void recordStatus(int waitStatus);

    QString launchPath_;
    QStringList arguments_;
    QStringList envOverrides_;
    Pipe* stdin_ = nullptr;
    Pipe* stdout_ = nullptr;
    Pipe* stderr_ = nullptr;
    bool discardOutput_ = false;
    bool detached_ = false;
    pid_t pid_ = -1;
    UniqueFd exitFd_;
    bool exited_ = false;
    bool bySignal_ = false;
    int status_ = -1;
};
