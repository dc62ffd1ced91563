#include "platform/QueuedCall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

// Worker threads hand results to objects of the main thread. Run under the
// thread sanitizer, a hand-off that orders nothing shows here as a race on
// the payload or on the call's own captures. The main thread keeps
// dispatching while the calls arrive: Qt's wake-up of an idle loop would
// order the two threads by itself and hide the fault.
TEST(QueuedCallTest, PayloadsWrittenBeforePostingArriveWholeAndInOrder)
{
    constexpr int kCalls = 5000;
    QObject receiver;
    std::vector<int> seen;
    int waitedFor = 0;
    std::atomic<bool> sawWaitedResult{false};
    QThread* worker = QThread::create([&] {
        for (int i = 0; i < kCalls; ++i) {
            std::vector<int> payload(64, i);
            QueuedCall::post(&receiver, [payload = std::move(payload), &seen] {
                seen.push_back(payload.front() == payload.back() ? payload.back() : -1);
            });
        }
        QueuedCall::postAndWait(&receiver, [&] { waitedFor = int(seen.size()); });
        sawWaitedResult = waitedFor == kCalls;  // written on the main thread, read here
    });
    worker->start();
    QElapsedTimer limit;
    limit.start();
    while (!worker->isFinished() && !limit.hasExpired(60000))
        QCoreApplication::processEvents();
    ASSERT_TRUE(worker->wait(1000));
    delete worker;
    ASSERT_EQ(int(seen.size()), kCalls);
    for (int i = 0; i < kCalls; ++i)
        ASSERT_EQ(seen[size_t(i)], i);
    EXPECT_TRUE(sawWaitedResult);
}

TEST(QueuedCallTest, ACallWhoseReceiverIsGoneIsDroppedAndItsCapturesFreed)
{
    auto owned = std::make_shared<int>(7);
    bool ran = false;
    {
        QObject receiver;
        QueuedCall::post(&receiver, [owned, &ran] { ran = *owned == 7; });
        EXPECT_EQ(owned.use_count(), 2);
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(owned.use_count(), 1);
}
