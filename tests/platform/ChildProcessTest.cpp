/*
 * Checks how ChildProcess starts external programs and how callers observe them: how arguments and
 * the environment are handed over, exit statuses and signals, ending a process's children,
 * terminal detachment and which descriptors a child inherits. Most tests send the child's standard
 * output into a Pipe, launch, then block in EventLoop::waitForChild or waitUntilExit before
 * reading, so the read sees everything the child wrote. All setters are called before launch(),
 * which returns false and can fill an error string when the program cannot start. Pipe's
 * non-blocking reads and WorkflowRunner running an executable file before it returns are covered
 * too.
 */
#include "platform/ChildProcess.h"
#include "platform/EventLoop.h"
#include "platform/Pipe.h"
#include "platform/WorkflowRunner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

TEST(ChildProcessTest, ArgumentsArriveVerbatimWithoutAShell)
{
    Pipe out;
    ChildProcess child;
    child.setLaunchPath("/usr/bin/printf");
    // The first argument is the format, which printf repeats for each remaining argument. Those
    // arguments hold a space, a dollar, backquotes, quotes and non-ASCII text, so any splitting or
    // expansion by a shell would change the joined output checked below.
    child.setArguments({"%s|", "a b", "$HOME", "`id`", "'q'\"", "ünï"});
    child.setStandardOutput(&out);
    ASSERT_TRUE(child.launch());
    EventLoop::waitForChild(child);
    EXPECT_EQ(child.terminationStatus(), 0);
    EXPECT_EQ(QString::fromUtf8(out.readAvailableData()), "a b|$HOME|`id`|'q'\"|ünï|");
}

TEST(ChildProcessTest, APasswordInOurEnvironmentNeverReachesAChild)
{
    // The caller's value and whether it was set at all are both saved, so the variable can be put
    // back exactly, including the case where it was unset.
    const QByteArray before = qgetenv("LUMORA_PASSWORD");
    const bool wasSet = qEnvironmentVariableIsSet("LUMORA_PASSWORD");
    // The value carries a dollar, a space and CR LF, so a match on the raw bytes of the child's
    // environment cannot be mistaken for anything else.
    qputenv("LUMORA_PASSWORD", "pa$$ word\r\n");
    // A variable whose name only begins with the secret's name must still reach the child, which
    // shows the filter matches the exact name.
    qputenv("LUMORA_PASSWORD_HINT", "not a secret");
    Pipe out;
    ChildProcess child;
    child.setLaunchPath("/usr/bin/env");
    // env -0 ends each entry with a NUL instead of a newline, so the split on NUL below gives
    // whole entries even for values that contain CR LF.
    child.setArguments({"-0"});
    child.setStandardOutput(&out);
    // The override is added on top of what the child inherits; it must appear next to the
    // inherited hint variable.
    child.setEnvironmentOverrides({"LC_ALL=C"});
    ASSERT_TRUE(child.launch());
    EventLoop::waitForChild(child);
    const QByteArray seen = out.readAvailableData();
    wasSet ? qputenv("LUMORA_PASSWORD", before) : qunsetenv("LUMORA_PASSWORD");
    qunsetenv("LUMORA_PASSWORD_HINT");
    const QList<QByteArray> entries = seen.split('\0');
    EXPECT_TRUE(entries.contains("LC_ALL=C"));
    EXPECT_TRUE(entries.contains("LUMORA_PASSWORD_HINT=not a secret")) << "only the secret is taken out";
    // The search runs over the whole output rather than per entry, so the secret value cannot pass
    // under some other name either.
    EXPECT_FALSE(seen.contains("pa$$ word")) << seen.constData();
    for (const QByteArray& e : entries)
        EXPECT_FALSE(e.startsWith("LUMORA_PASSWORD=")) << e.constData();
}

TEST(ChildProcessTest, StatusesOfFailureAndTermination)
{
    ChildProcess failing;
    // /bin/false exits normally with status 1, which gives a plain failure to set against the
    // signalled case below.
    failing.setLaunchPath("/bin/false");
    ASSERT_TRUE(failing.launch());
    failing.waitUntilExit();
    EXPECT_EQ(failing.terminationStatus(), 1);
    EXPECT_FALSE(failing.terminatedBySignal());

    ChildProcess sleeper;
    sleeper.setLaunchPath("/bin/sleep");
    sleeper.setArguments({"30"});
    ASSERT_TRUE(sleeper.launch());
    EXPECT_TRUE(sleeper.isRunning());
    // The checks below require that terminate() ends the sleeper by a signal, and that
    // terminationStatus is then non-zero although sleep never exited by itself.
    sleeper.terminate();
    sleeper.waitUntilExit();
    EXPECT_FALSE(sleeper.isRunning());
    EXPECT_TRUE(sleeper.terminatedBySignal());
    EXPECT_NE(sleeper.terminationStatus(), 0);

    ChildProcess missing;
    missing.setLaunchPath("/nonexistent/tool");
    QString error;
    // A launch path that does not exist is reported by launch() itself, which returns false and
    // fills the error text, not by a later exit status.
    EXPECT_FALSE(missing.launch(&error));
    EXPECT_FALSE(error.isEmpty());
}

// A parent that ignores the request to end, as expect was seen to hang on
// it: its child ends at once all the same, and nothing else is touched.
TEST(ChildProcessTest, TerminatingWithChildrenEndsTheChildsOwnChildrenFirst)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pidFile = dir.path() + "/worker.pid";
    ChildProcess bystander;
    bystander.setLaunchPath("/bin/sleep");
    bystander.setArguments({"30"});
    ASSERT_TRUE(bystander.launch());
    ChildProcess parent;
    parent.setLaunchPath("/bin/sh");
    // The shell starts a background sleep, writes its pid to the file passed as $1 ("sh" fills
    // $0), ignores TERM and waits. Ending the shell alone would therefore leave the worker running
    // for 30 s.
    parent.setArguments({"-c", "sleep 30 & echo $! > \"$1\"; trap '' TERM; wait; wait", "sh", pidFile});
    ASSERT_TRUE(parent.launch());
    QElapsedTimer clock;
    clock.start();
    // Polls until the shell has written the pid, or until 10 s pass; reading earlier could give an
    // empty file and a pid of 0.
    while (QFileInfo(pidFile).size() == 0 && clock.elapsed() < 10000)
        QThread::msleep(10);
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t worker = pid_t(f.readAll().trimmed().toInt());
    // A pid above 1 rules out the 0 that an empty read gives; kill with signal 0 sends nothing and
    // only checks that the process exists.
    ASSERT_GT(worker, 1);
    ASSERT_EQ(::kill(worker, 0), 0);

    parent.terminateWithChildren();
    clock.restart();
    while (::kill(worker, 0) == 0 && clock.elapsed() < 5000) {
        // The shell reaps it; until then it is a zombie, which counts as ended.
        QFile stat(QString("/proc/%1/stat").arg(worker));
        if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z "))
            break;
        QThread::msleep(10);
    }
    EXPECT_LT(clock.elapsed(), 5000) << "the worker went on";
    // The sleeper started first is no child of the shell, so it must still be running once the
    // shell's children have been ended.
    EXPECT_TRUE(bystander.isRunning()) << "only the child's own children are asked";
    // The shell ignores TERM, so kill() is what ends it before the test returns.
    parent.kill();
    parent.waitUntilExit();
    bystander.terminate();
    bystander.waitUntilExit();
}

TEST(ChildProcessTest, WaitingKeepsTimersFiringAndEndsWhenTheChildExits)
{
    ChildProcess child;
    child.setLaunchPath("/bin/sleep");
    // A 0.6 s child against a 0.1 s timer gives room for about six ticks during the wait;
    // requiring three leaves slack for a slow machine.
    child.setArguments({"0.6"});
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(100);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(child.launch());
    EventLoop::waitForChild(child);
    EXPECT_FALSE(child.isRunning());
    EXPECT_EQ(child.terminationStatus(), 0);
    EXPECT_GE(ticks, 3) << "the 0.1 s timer must fire while we wait";
    // A bound far above 0.6 s shows the wait returned when the child exited, not after some long
    // timeout.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(ChildProcessTest, PipeReadsOnlyWhatIsAvailable)
{
    Pipe pipe;
    // Reading a pipe that holds nothing returns at once with no bytes.
    EXPECT_TRUE(pipe.readAvailableData().isEmpty()) << "an empty pipe must not block";
    // The payload starts with a CR and has spaces at both ends, so any trimming or line handling
    // would show in the comparison.
    ASSERT_TRUE(pipe.write("\r 45 "));
    EXPECT_EQ(pipe.readAvailableData(), QByteArray("\r 45 "));
    // Data is consumed by the read that returns it; a second read finds nothing.
    EXPECT_TRUE(pipe.readAvailableData().isEmpty());
}

TEST(ChildProcessTest, DetachedChildHasNoTerminalAndNullInput)
{
    Pipe out;
    ChildProcess child;
    child.setLaunchPath("/bin/sh");
    // The shell here is the test's probe, not how the product starts programs.
    child.setArguments({"-c", "cat; tty; echo sid=$(cut -d' ' -f6 /proc/$$/stat)"});
    child.setStandardOutput(&out);
    // cat returns only when standard input is at its end, so a hang would mean input is not null;
    // tty prints "not a tty" when input is no terminal; field 6 of /proc/<pid>/stat is the session
    // id.
    child.setDetachedFromTerminal(true);
    ASSERT_TRUE(child.launch());
    EventLoop::waitForChild(child);
    const QString text = QString::fromUtf8(out.readAvailableData());
    EXPECT_TRUE(text.startsWith("not a tty")) << text.toStdString();
    // The shell runs as the child itself, so $$ is the child's pid, and a session id equal to it
    // holds only for the leader of a session.
    EXPECT_TRUE(text.contains(QString("sid=%1\n").arg(child.processIdentifier())))
        << "a session of its own: " << text.toStdString();
}

TEST(WorkflowRunnerTest, RunsAnExecutableWorkflowSynchronously)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath("ran");
    const QString workflow = dir.filePath("touch.workflow");
    // The workflow is a shell script that only its owner can run, and it appends to the marker
    // file, so the marker exists only if the script finished before runWorkflowAtURL returned.
    QFile f(workflow);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("#!/bin/sh\necho ran >> '%1'\n").arg(marker).toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    WorkflowRunner::runWorkflowAtURL(workflow);
    EXPECT_TRUE(QFile::exists(marker)) << "the run is synchronous";
    WorkflowRunner::runWorkflowAtURL(dir.filePath("missing.workflow"));  // nothing to run, no crash
}

TEST(ChildProcessTest, OnlyTheStandardDescriptorsReachTheChild)
{
    // A descriptor without close-on-exec, as some libraries leave them; high
    // enough not to be the one the child's listing opens itself.
    const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    // F_DUPFD copies to the lowest free number at or above 100, and the copy does not keep
    // close-on-exec, so only ChildProcess itself can keep it out of the child.
    const int leaky = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    ASSERT_GE(leaky, 100);
    Pipe out;
    ChildProcess child;
    child.setLaunchPath("/bin/sh");
    // The shell is the child itself and echo is built into it, so the glob over /proc/self/fd
    // names each descriptor the child holds.
    child.setArguments({"-c", "cd /proc/self/fd && echo *"});
    child.setStandardOutput(&out);
    ASSERT_TRUE(child.launch());
    EventLoop::waitForChild(child);
    ::close(leaky);
    const QStringList fds = QString::fromUtf8(out.readAvailableData()).trimmed().split(' ');
    EXPECT_FALSE(fds.contains(QString::number(leaky))) << fds.join(' ').toStdString();
    // The three standard descriptors must stay open while all the others are closed.
    EXPECT_TRUE(fds.contains("0") && fds.contains("1") && fds.contains("2")) << fds.join(' ').toStdString();
}

// The exit descriptor is the child's own: readable once it has exited
// (not before), and closed with the ChildProcess, however it ended.
TEST(ChildProcessTest, TheExitDescriptorWakesAtTheEndAndGoesWithItsOwner)
{
    // Declared outside the block so the number can still be checked after the ChildProcess is
    // destroyed.
    int number = -1;
    {
        Pipe in;
        ChildProcess child;
        child.setLaunchPath("/bin/sh");
        child.setArguments({"-c", "read line"});  // runs until its input ends
        // The test holds the write end of the child's input pipe, so the child runs until
        // closeWriteEnd is called.
        child.setStandardInput(&in);
        ASSERT_TRUE(child.launch());
        number = child.exitDescriptor();
        // A kernel without pidfds gives none: callers then poll isRunning().
        if (number >= 0) {
            // Close-on-exec keeps this descriptor out of any later child.
            EXPECT_TRUE(::fcntl(number, F_GETFD) & FD_CLOEXEC);
            pollfd waiting{number, POLLIN, 0};
            // poll returning 0 after 200 ms means nothing became readable while the child was
            // still running.
            EXPECT_EQ(::poll(&waiting, 1, 200), 0) << "readable while the child runs";
        }
        // Closing the write end gives read an end of input, so the shell exits.
        in.closeWriteEnd();
        if (number >= 0) {
            pollfd ended{number, POLLIN, 0};
            // poll returns 1 within its 10 s bound once the exit has made the descriptor readable.
            EXPECT_EQ(::poll(&ended, 1, 10000), 1) << "not readable once the child exited";
        }
        child.waitUntilExit();
        EXPECT_EQ(child.terminationStatus(), 1);  // read found no line
    }
    if (number >= 0) {
        // fcntl failing on the old number shows the descriptor was closed when the ChildProcess
        // went out of scope.
        EXPECT_EQ(::fcntl(number, F_GETFD), -1) << "the descriptor outlived its ChildProcess";
    }
}
