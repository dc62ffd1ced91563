#include "EventLoop.h"

#include "ChildProcess.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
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
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer fallback;
    if (fd >= 0) {
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    } else {
        fallback.setInterval(20);
        QObject::connect(&fallback, &QTimer::timeout, &loop, [&] {
            if (!child.isRunning())
                loop.quit();
        });
        fallback.start();
    }
    if (child.isRunning())
        loop.exec();
    notifier.reset();
    if (fd >= 0)
        ::close(fd);
    child.waitUntilExit();
}
