#include "MainThread.h"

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
            QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn),
                              waitUntilDone ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}
