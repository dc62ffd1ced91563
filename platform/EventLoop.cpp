#include "EventLoop.h"

#include "ChildProcess.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

void EventLoop::waitForChild(ChildProcess& child)
{
    if (!child.isRunning())
        return;
    QEventLoop loop;
    // A pidfd becomes readable when the child exits, so the loop wakes
    // exactly then; kernels without pidfds get a slow fallback poll.
    const int fd = child.exitDescriptor();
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
    child.waitUntilExit();
}
