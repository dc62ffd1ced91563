// The progress panel against output fed through a real pipe, as the
// transfer programs write it.
#include "StubExportManager.h"
#include "platform/BusyIndicator.h"
#include "platform/ChildProcess.h"
#include "platform/ExportImageProtocol.h"
#include "platform/NotificationCenter.h"
#include "platform/Pipe.h"
#include "platform/ProgressIndicator.h"
#include "progress/CorvanePanel.h"
#include "progress/ProgressGlobals.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

// sftp's progress line at 80 columns: the percentage ends at offset 50.
QByteArray sftpLine(const QByteArray& name, int percent)
{
    QByteArray line = "\r" + name.leftJustified(46, ' ', true);
    line += QByteArray::number(percent).rightJustified(3, ' ') + "%  2048KB  12.1MB/s   00:00 ETA";
    return line;
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel = std::make_unique<CorvanePanel>();
        panel->awakeFromNib();
        thePipe = &pipe;
    }
    void TearDown() override
    {
        panel->setTask(nullptr);
        panel.reset();
        thePipe = nullptr;
        _exportManager = nullptr;
    }
    // One tick with exactly this chunk waiting in the pipe.
    void feed(const QByteArray& chunk)
    {
        if (!chunk.isEmpty()) {
            ASSERT_TRUE(pipe.write(chunk));
        }
        panel->handleTimer(panel->timer());
    }

    Pipe pipe;
    ChildProcess task;  // never launched: the panel only holds it
    std::unique_ptr<CorvanePanel> panel;
};

TEST_F(PanelTest, CurlMeterMovesTheFileBarOnlyForward)
{
    struct Step {
        QByteArray chunk;
        double fileBar;
    };
    const Step steps[] = {
        {"\r  0 1024k    0     0    0     0      0      0 --:--:--", 0},
        {"\r 45 1024k   45  460k    0     0  4600k      0", 45},
        {"\r 40 1024k   40  410k", 45},             // never backwards
        {" 70 1024k   70  717k", 45},               // no leading carriage return
        {"\r 80", 45},                              // too short to be a refresh
        {"", 45},                                   // nothing to read
        {"\r 99 1024k\r100 1024k  100 1024k", 99},  // only the start of a chunk counts
        {"\r100 1024k  100 1024k", 100},
    };
    panel->setTask(&task);
    EXPECT_TRUE(panel->spinner()->isAnimating());
    for (const Step& s : steps) {
        feed(s.chunk);
        EXPECT_EQ(panel->fileProgress()->doubleValue(), s.fileBar) << s.chunk.toStdString();
    }
    EXPECT_FALSE(panel->spinner()->isAnimating());
    ASSERT_NE(panel->timer(), nullptr);
    feed("\r 50 more");  // a tick after 100 stops the timer and drops the text
    EXPECT_EQ(panel->timer(), nullptr);
    EXPECT_EQ(panel->fileProgress()->doubleValue(), 100);
}

TEST_F(PanelTest, SftpOutputAnnouncesEachFileAndFollowsItsLine)
{
    StubExportManager manager(3);
    _exportManager = &manager;
    panel->getMaxItems();
    pathList = {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"};
    pathEnum = 0;
    panel->setSFTP();
    panel->setTask(&task);

    struct Step {
        QByteArray chunk;
        double fileBar;
        QString path;
        double overall;
    };
    const Step steps[] = {
        {"sftp> put '/p/a.jpg'\r\n", 0, "/p/a.jpg", 0},  // short text reads 0: first file
        {"Uploading /p/a.jpg to /r/a.jpg\r\n", 0, "/p/a.jpg", 0},  // one 0 is not enough
        {sftpLine("a.jpg", 37), 37, "/p/a.jpg", 0},
        {sftpLine("a.jpg", 99), 99, "/p/a.jpg", 0},
        {"sftp> put '/p/b.jpg'\r\n", 0, "/p/a.jpg", 0},
        {"Uploading /p/b.jpg\r\n", 0, "/p/b.jpg", 100.0 / 3},  // two zeros in a row: next file
        {"", 0, "/p/b.jpg", 100.0 / 3},
        {sftpLine("b.jpg", 5), 5, "/p/b.jpg", 100.0 / 3},
    };
    for (const Step& s : steps) {
        feed(s.chunk);
        EXPECT_EQ(panel->fileProgress()->doubleValue(), s.fileBar) << s.chunk.toStdString();
        EXPECT_EQ(panel->corvanePath()->text(), s.path) << s.chunk.toStdString();
        EXPECT_DOUBLE_EQ(panel->corvaneProgress()->doubleValue(), s.overall) << s.chunk.toStdString();
    }
    EXPECT_EQ(pathEnum, 2);
}

TEST_F(PanelTest, TimerReadsTheRunningProgramsOutput)
{
    Pipe output;
    thePipe = &output;
    ChildProcess child;
    child.setLaunchPath("/bin/sh");
    child.setArguments({"-c", "printf '\\r 73 1024k   73  747k' >&2; exec sleep 30"});
    child.setStandardError(&output);
    panel->setTask(&child);
    ASSERT_TRUE(child.launch());
    QTRY_COMPARE_WITH_TIMEOUT(panel->fileProgress()->doubleValue(), 73.0, 10000);

    // The abort, as the stop button's notification delivers it.
    panel->setStatus("/p/a.jpg", 1, 4);
    NotificationCenter::defaultCenter().postNotificationName("CorvaneAbortNotification", nullptr);
    EXPECT_TRUE(panel->abortFlag());
    EXPECT_EQ(panel->timer(), nullptr);
    EXPECT_EQ(panel->fileProgress()->doubleValue(), 0);
    EXPECT_EQ(panel->corvaneProgress()->doubleValue(), 0);
    EXPECT_EQ(panel->corvanePath()->text(), "");
    QTRY_VERIFY_WITH_TIMEOUT(!child.isRunning(), 10000);
    EXPECT_TRUE(child.terminatedBySignal());
    EXPECT_TRUE(panel->setStatus("next", 0, 1)) << "the flag stays set until an upload clears it";
    panel->setAbortFlag(false);
    EXPECT_FALSE(panel->abortFlag());
}

TEST_F(PanelTest, SetTaskWithNoneStopsTheWatch)
{
    panel->setTask(&task);
    EXPECT_EQ(theTask, &task);
    ASSERT_NE(panel->timer(), nullptr);
    panel->setTask(nullptr);
    EXPECT_EQ(theTask, nullptr);
    EXPECT_EQ(panel->timer(), nullptr);
    EXPECT_FALSE(panel->spinner()->isAnimating());
}

TEST_F(PanelTest, ItemCountAndOverallBar)
{
    StubExportManager manager(7);
    _exportManager = &manager;
    EXPECT_EQ(panel->getMaxItems(), 7);
    EXPECT_EQ(totalItems, 7);
    EXPECT_EQ(panel->itemsText()->text(), "7 items will be exported");

    EXPECT_FALSE(panel->setStatus("/p/x.jpg", 3, 12));
    EXPECT_EQ(panel->corvaneProgress()->doubleValue(), 25);
    EXPECT_EQ(panel->corvanePath()->text(), "/p/x.jpg");
    panel->setStatus("/p/x.jpg", 3, 0);
    EXPECT_EQ(panel->corvaneProgress()->doubleValue(), 0);
}

TEST_F(PanelTest, BodyProgressOfAnUploadRequest)
{
    QLineEdit status;
    panel->setStatusLine(&status);
    Notification n{"didSendBodyData", nullptr,
                   {{"bytesWritten", 100}, {"totalBytesWritten", 500}, {"totalBytesExpectedToWrite", 1000}}};
    panel->tbdidSendBodyData(n);
    EXPECT_EQ(panel->corvaneProgress()->doubleValue(), 50);
    EXPECT_TRUE(status.text().isEmpty());
    n.userInfo["totalBytesWritten"] = 1000;
    panel->tbdidSendBodyData(n);
    EXPECT_EQ(panel->corvaneProgress()->doubleValue(), 100);
    EXPECT_EQ(status.text(), "Waiting for response from Tumblr");
    EXPECT_TRUE(panel->spinner()->isAnimating());
}

}  // namespace
