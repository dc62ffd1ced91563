/*
 * Checks the process-wide NotificationCenter and the MainThread hand-off. Observers register by
 * notification name, optionally limited to one sender, and are called during postNotificationName
 * in the order they registered; destroying an observer object drops its registrations.
 * MainThread::perform is called from a worker thread in waiting and non-waiting modes, and both
 * blocks must run on the main thread.
 */
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

TEST(NotificationCenterTest, DeliversByNameAndSenderUntilTheObserverIsGone)
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    QObject senderA, senderB;
    QStringList heard;
    auto any = std::make_unique<QObject>();
    QObject onlyA;
    center.addObserver(any.get(), "Ping", [&](const Notification& n) {
        heard << "any:" + n.name + (n.sender == &senderA ? "A" : "B");
    });
    center.addObserver(&onlyA, "Ping", [&](const Notification&) { heard << "onlyA"; }, &senderA);

    center.postNotificationName("Ping", &senderA);
    center.postNotificationName("Ping", &senderB);
    center.postNotificationName("Other", &senderA);
    // "Other" reaches nobody, and the post from senderB reaches only the unrestricted observer.
    EXPECT_EQ(heard, (QStringList{"any:PingA", "onlyA", "any:PingB"}));

    heard.clear();
    any.reset();  // destroyed observers are removed by themselves
    center.postNotificationName("Ping", &senderB);
    EXPECT_TRUE(heard.isEmpty());
    // The default center outlives the test, so the stack observer is removed before it goes out of
    // scope.
    center.removeObserver(&onlyA);
}

TEST(MainThreadTest, WaitingAndQueuedHandOffRunOnTheMainThread)
{
    std::atomic<int> ranOnMain{0};
    std::atomic<bool> waitedResultSeen{false};
    QThread* worker = QThread::create([&] {
        int value = 0;
        MainThread::perform([&] {
            value = 42;
            if (MainThread::isMainThread())
                ++ranOnMain;
        }, true);
        // Reading value here is meaningful only because the waiting perform returns after the
        // block has run on the main thread.
        waitedResultSeen = value == 42;  // the waiting hand-off has run by now
        MainThread::perform([&] {
            if (MainThread::isMainThread())
                ++ranOnMain;
        }, false);
    });
    worker->start();
    // The QTRY macros process events while polling, which is what lets the main thread run both
    // handed-off blocks.
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(ranOnMain.load(), 2, 5000);
    EXPECT_TRUE(waitedResultSeen);
    delete worker;
}
