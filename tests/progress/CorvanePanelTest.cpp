// The progress panel: counts, bars, the abort of a running transfer and a
// clean start for every export.
#include "StubExportManager.h"
#include "platform/BusyIndicator.h"
#include "platform/ChildProcess.h"
#include "platform/ExportImageProtocol.h"
#include "platform/NotificationCenter.h"
#include "platform/ProgressIndicator.h"
#include "progress/CorvanePanel.h"
#include "progress/ProgressGlobals.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Each test builds a fresh panel and calls awakeFromNib before use. TearDown clears the panel's
// task and the global manager, so no global points at a finished test's objects.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel = std::make_unique<CorvanePanel>();
        panel->awakeFromNib();
    }
    void TearDown() override
    {
        // Clearing the task also sets theTask to null, as SetTaskWithNoneForgetsTheProgram checks,
        // so the global does not outlive the child.
        panel->setTask(nullptr);
        panel.reset();
        _exportManager = nullptr;
    }

    ChildProcess task;  // never launched: the panel only holds it
    std::unique_ptr<CorvanePanel> panel;
};

TEST_F(PanelTest, AbortEndsTheRunningProgramAndTellsTheUpload)
{
    ChildProcess child;
    child.setLaunchPath("/bin/sleep");
    child.setArguments({"30"});
    ASSERT_TRUE(child.launch());
    panel->setTask(&child);
    // Setting a task starts the spinner, and the first file progress stops it.
    EXPECT_TRUE(panel->spinner()->isAnimating());
    panel->setFileProgress(73);
    EXPECT_EQ(panel->fileProgress()->doubleValue(), 73.0);
    EXPECT_FALSE(panel->spinner()->isAnimating()) << "progress has arrived";
    QSignalSpy aborted(panel.get(), &CorvanePanel::aborted);

    // The abort, as the stop button's notification delivers it.
    panel->setStatus("/p/a.jpg", 1, 4);
    // Posted with no sender. The panel must set its flag, emit aborted once, zero both bars, clear
    // the path and have the child end by a signal within 10 seconds.
    NotificationCenter::defaultCenter().postNotificationName("CorvaneAbortNotification", nullptr);
    EXPECT_TRUE(panel->abortFlag());
    EXPECT_EQ(aborted.count(), 1);
    EXPECT_EQ(panel->fileProgress()->doubleValue(), 0);
    EXPECT_EQ(panel->corvaneProgress()->doubleValue(), 0);
    EXPECT_EQ(panel->corvanePath()->text(), "");
    QTRY_VERIFY_WITH_TIMEOUT(!child.isRunning(), 10000);
    EXPECT_TRUE(child.terminatedBySignal());
    // Here setStatus returns true while the flag is set; in ItemCountAndOverallBar, with no abort,
    // it returns false.
    EXPECT_TRUE(panel->setStatus("next", 0, 1)) << "the flag stays set until an upload clears it";
    panel->setAbortFlag(false);
    EXPECT_FALSE(panel->abortFlag());
}

TEST_F(PanelTest, EveryExportStartsClean)
{
    // What a Facebook export leaves: a range in photos, an abort, a path.
    panel->corvaneProgress()->setMaxValue(7);
    panel->corvaneProgress()->setDoubleValue(7);
    panel->fileProgress()->setDoubleValue(100);
    panel->setStatus("/p/last.jpg", 7, 7);
    // Sets the abort flag, as an export that was stopped would. startExport must then clear it and
    // reset the range to 0–100, both bars and the path.
    panel->corvaneAbort(nullptr);
    panel->setStatus("/p/last.jpg", 7, 7);
    panel->startExport();
    EXPECT_FALSE(panel->abortFlag());
    EXPECT_EQ(panel->corvaneProgress()->minValue(), 0);
    EXPECT_EQ(panel->corvaneProgress()->maxValue(), 100);
    EXPECT_EQ(panel->corvaneProgress()->doubleValue(), 0);
    EXPECT_EQ(panel->fileProgress()->doubleValue(), 0);
    EXPECT_EQ(panel->corvanePath()->text(), "");
}

TEST_F(PanelTest, TheFileBarNeverMovesBackwards)
{
    ProgressIndicator* bar = panel->fileProgress();
    const struct {
        double reading;
        double shown;
    } steps[] = {{45, 45}, {40, 45}, {45, 45}, {0, 45}, {60.5, 60.5}, {100, 100}, {99, 100}};
    for (const auto& step : steps) {
        panel->setFileProgress(step.reading);
        EXPECT_EQ(bar->doubleValue(), step.shown) << step.reading;
    }
    // A new photo, and a new export, start the bar over.
    bar->setDoubleValue(0);
    panel->setFileProgress(10);
    EXPECT_EQ(bar->doubleValue(), 10);
    // startExport puts the bar back to 0, so the reading of 5 that follows shows.
    panel->startExport();
    EXPECT_EQ(bar->doubleValue(), 0);
    panel->setFileProgress(5);
    EXPECT_EQ(bar->doubleValue(), 5);
}

TEST_F(PanelTest, SetTaskWithNoneForgetsTheProgram)
{
    panel->setTask(&task);
    EXPECT_EQ(theTask, &task);
    panel->setTask(nullptr);
    EXPECT_EQ(theTask, nullptr);
    EXPECT_FALSE(panel->spinner()->isAnimating());
}

TEST_F(PanelTest, ItemCountAndOverallBar)
{
    StubExportManager manager(7);
    // getMaxItems takes the count from the global manager and also stores it in totalItems and the
    // items label.
    _exportManager = &manager;
    EXPECT_EQ(panel->getMaxItems(), 7);
    EXPECT_EQ(totalItems, 7);
    EXPECT_EQ(panel->itemsText()->text(), "7 items will be exported");

    EXPECT_FALSE(panel->setStatus("/p/x.jpg", 3, 12));
    // 3 of 12 is 25 percent. A total of 0 gives 0 rather than a division.
    EXPECT_EQ(panel->corvaneProgress()->doubleValue(), 25);
    EXPECT_EQ(panel->corvanePath()->text(), "/p/x.jpg");
    panel->setStatus("/p/x.jpg", 3, 0);
    EXPECT_EQ(panel->corvaneProgress()->doubleValue(), 0);
}

// A photo's path is shown as written, never read as markup.
TEST_F(PanelTest, PathsThatLookLikeMarkupShowAsWritten)
{
    const QString paths[] = {
        "/p/<img src=\"/dev/zero\">.jpg",
        "/p/<b>bold</b>.jpg",
        "/p/<a href='file:///etc/passwd'>x</a>.jpg",
        "/p/a &amp; b &lt;c&gt;.jpg",
        "/p/<!-- hidden -->.jpg",
    };
    QLabel* label = panel->corvanePath();
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        panel->setStatus(path, 0, 1);
        // The label must be plain text and show the path exactly as written.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), path);
        // A tool tip is read as markup whenever it looks like some.
        const QString tip = label->toolTip();
        QTextDocument shown;
        // Renders the tool tip the way a tool tip is rendered, deciding by mightBeRichText. The
        // visible text must equal the path once non-breaking spaces are turned back into spaces.
        if (Qt::mightBeRichText(tip))
            shown.setHtml(tip);
        else
            shown.setPlainText(tip);
        EXPECT_EQ(shown.toPlainText().replace(QChar::Nbsp, u' ').toStdString(), path.toStdString());
    }
}

TEST_F(PanelTest, BodyProgressOfAnUploadRequest)
{
    QLineEdit status;
    panel->setStatusLine(&status);
    // 500 of 1000 bytes sent gives 50; the bar follows totalBytesWritten, not bytesWritten.
    Notification n{"didSendBodyData", nullptr,
                   {{"bytesWritten", 100}, {"totalBytesWritten", 500}, {"totalBytesExpectedToWrite", 1000}}};
    panel->tbdidSendBodyData(n);
    EXPECT_EQ(panel->corvaneProgress()->doubleValue(), 50);
    EXPECT_TRUE(status.text().isEmpty());
    // Once every byte is sent, the bar must read 100, the status line must show the waiting
    // message and the spinner must run again.
    n.userInfo["totalBytesWritten"] = 1000;
    panel->tbdidSendBodyData(n);
    EXPECT_EQ(panel->corvaneProgress()->doubleValue(), 100);
    EXPECT_EQ(status.text(), "Waiting for response from Tumblr");
    EXPECT_TRUE(panel->spinner()->isAnimating());
}

}  // namespace
