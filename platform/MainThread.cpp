/*
 * Runs a function on the Qt application's thread, either waiting for it or just queuing it.
 */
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
    // With no application yet, fn runs inline on the calling thread.
    if (!app) {
        fn();
        return;
    }
    if (isMainThread()) {
        // Waiting on the main thread runs fn directly, as a posted call could not run while this
        // thread waits for it.
        if (waitUntilDone)
            fn();
        else
            QueuedCall::post(app, std::move(fn));
        return;
    }
    if (waitUntilDone)
        QueuedCall::postAndWait(app, std::move(fn));
    else
        QueuedCall::post(app, std::move(fn));
}
