#include "EventLoop.h"

#include "ChildProcess.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <sys/syscall.h>
#include <unistd.h>

void EventLoop::waitForChild(ChildProcess& child)
{
    if (!child.isRunning())
        return;
    QEventLoop loop;
    // A pidfd becomes readable when the child exits, so the loop wakes
    // exactly then; kernels without pidfds get a slow fallback poll.
    int fd = int(::syscall(SYS_pidfd_open, child.processIdentifier(), 0));
    QSocketNotifier* notifier = nullptr;
    QTimer fallback;
    if (fd >= 0) {
        notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    } else {
        fallback.setInterval(20);
        QObject::connect(&fallback, &QTimer::timeout, &loop, [&] {
            if (!child.isRunning())
                loop.quit();
        });
        fallback.start();
    }
    // Another handler (an abort) may reap or end the child while we wait.
    QTimer guard;
    guard.setInterval(250);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        if (!child.isRunning())
            loop.quit();
    });
    guard.start();
    if (child.isRunning())
        loop.exec();
    delete notifier;
    if (fd >= 0)
        ::close(fd);
    child.waitUntilExit();
}
