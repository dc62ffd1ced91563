#include "MainThread.h"

#include "QueuedCall.h"

#include <QCoreApplication>
#include <QThread>

bool MainThread::isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void MainThread::perform(std::function<void()> fn, bool waitUntilDone)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    if (isMainThread()) {
        if (waitUntilDone)
            fn();
        else
            QueuedCall::post(app, std::move(fn));
        return;
    }
    if (!waitUntilDone) {
        QueuedCall::post(app, std::move(fn));
        return;
    }
    // Qt's wait for a blocking call is invisible to the thread sanitizer, so
    // each direction of the hand-off is marked for it.
    auto token = std::make_shared<char>(0);
    auto call = [token, fn = std::move(fn)] {
        QueuedCall::acquire(token.get());
        fn();
        QueuedCall::release(token.get());
    };
    QueuedCall::release(token.get());
    QMetaObject::invokeMethod(app, std::move(call), Qt::BlockingQueuedConnection);
    QueuedCall::acquire(token.get());
}
