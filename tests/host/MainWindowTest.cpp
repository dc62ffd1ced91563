// The photo browser window: grid, thumbnails made in the background and
// cached on disk, selection as in any photo browser, the metadata panel and
// the remembered folder.
#include "HostTestSupport.h"
#include "MainWindow.h"
#include "PhotoGridModel.h"
#include "PhotoInfoPanel.h"
#include "TestPhotos.h"
#include "ThumbnailLoader.h"
#include "platform/Defaults.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListView>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.path() + "/Roll";
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 1; i <= kCount; ++i)
            ASSERT_TRUE(TestPhotos::writeJpegWithMetadata(folder + QString("/photo-%1.jpg").arg(i),
                                                          {"roll", QString("n%1").arg(i)},
                                                          QString("Frame %1").arg(i)));
        QDir(ThumbnailLoader::cacheDirectory()).removeRecursively();
    }

    void click(MainWindow& w, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QListView* grid = w.gridView();
        const QRect r = grid->visualRect(w.model()->index(row));
        ASSERT_TRUE(r.isValid()) << row;
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, r.center());
    }
    QList<int> selectedRows(MainWindow& w)
    {
        QList<int> rows;
        for (const QModelIndex& i : w.gridView()->selectionModel()->selectedIndexes())
            rows << i.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    static constexpr int kCount = 12;
    QTemporaryDir dir;
    QString folder;
};

TEST_F(MainWindowTest, ShowsEveryPhotoAndMakesAndCachesThumbnailsInTheBackground)
{
    ASSERT_TRUE(TestPhotos::writeJpeg(folder + "/big.jpg", 2400, 1600, Qt::darkGreen));
    {
        QFile broken(folder + "/broken.jpg");
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a jpeg at all");
    }
    QFile(folder + "/notes.txt").open(QIODevice::WriteOnly);

    MainWindow w;
    w.show();
    QSignalSpy finished(w.thumbnailLoader(), &ThumbnailLoader::finished);
    ASSERT_TRUE(w.openFolder(folder));
    ASSERT_EQ(w.model()->rowCount(), kCount + 2);  // the text file is not a photo
    // Numeric order, as a file browser shows them.
    EXPECT_EQ(QFileInfo(w.model()->pathAt(0)).fileName(), "big.jpg");
    EXPECT_EQ(QFileInfo(w.model()->pathAt(1)).fileName(), "broken.jpg");
    EXPECT_EQ(QFileInfo(w.model()->pathAt(3)).fileName(), "photo-2.jpg");
    EXPECT_EQ(QFileInfo(w.model()->pathAt(kCount + 1)).fileName(), "photo-12.jpg");

    ASSERT_TRUE(waitFor([&] { return w.model()->thumbnailCount() == kCount + 2; }));
    EXPECT_TRUE(waitFor([&] { return finished.count() == 1; }));
    const QPixmap big = w.model()->data(w.model()->index(0), Qt::DecorationRole).value<QPixmap>();
    EXPECT_EQ(big.size(), QSize(ThumbnailLoader::kEdge, ThumbnailLoader::kEdge * 2 / 3));

    // On disk under the XDG cache folder, which only the user can read.
    const QString cacheDir = qEnvironmentVariable("XDG_CACHE_HOME") + "/lumora/thumbnails";
    EXPECT_EQ(ThumbnailLoader::cacheDirectory(), cacheDir);
    EXPECT_EQ(QFileInfo(cacheDir).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    EXPECT_EQ(QDir(cacheDir).entryList(QDir::Files).size(), kCount + 1);  // the broken file has none
    const QString cached = ThumbnailLoader::cachePathForFile(w.model()->pathAt(2));
    ASSERT_TRUE(QFile::exists(cached));

    // A second look comes from the cache: paint the cached entry red and see it.
    QImage red(ThumbnailLoader::kEdge, 90, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(cached, "jpg"));
    MainWindow again;
    ASSERT_TRUE(again.openFolder(folder));
    ASSERT_TRUE(waitFor([&] { return again.model()->thumbnailCount() == kCount + 2; }));
    const QImage shown = again.model()->data(again.model()->index(2), Qt::DecorationRole).value<QPixmap>().toImage();
    EXPECT_EQ(shown.size(), QSize(ThumbnailLoader::kEdge, 90));
    EXPECT_GT(qRed(shown.pixel(10, 10)), 200);

    // A photo that changed gets a new thumbnail, not the stale one.
    QTest::qWait(20);
    ASSERT_TRUE(TestPhotos::writeJpeg(w.model()->pathAt(2), 64, 48, Qt::blue));
    EXPECT_NE(ThumbnailLoader::cachePathForFile(w.model()->pathAt(2)), cached);
    const QImage fresh = ThumbnailLoader::thumbnailForFile(w.model()->pathAt(2));
    EXPECT_GT(qBlue(fresh.pixel(10, 10)), 200);
}

TEST_F(MainWindowTest, OpeningAnotherFolderDropsThumbnailsStillComing)
{
    const QString other = dir.path() + "/Other";
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(TestPhotos::writeJpeg(other + "/only.jpg"));
    MainWindow w;
    ASSERT_TRUE(w.openFolder(folder));
    ASSERT_TRUE(w.openFolder(other));  // at once, while the first folder's work is queued
    ASSERT_TRUE(waitFor([&] { return w.thumbnailLoader()->pendingCount() == 0; }));
    QTest::qWait(200);  // late results of the first folder would land now
    EXPECT_EQ(w.model()->rowCount(), 1);
    EXPECT_EQ(w.model()->thumbnailCount(), 1);
    EXPECT_FALSE(w.openFolder(dir.path() + "/nowhere"));
    EXPECT_EQ(w.model()->rowCount(), 1);
}

TEST_F(MainWindowTest, SelectsWithClickShiftCtrlAndSelectAllAndShowsTheMetadata)
{
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.openFolder(folder));
    QTest::qWait(50);

    click(w, 1);
    EXPECT_EQ(selectedRows(w), QList<int>({1}));
    EXPECT_EQ(w.infoPanel()->caption(), "Frame 2");
    EXPECT_EQ(w.infoPanel()->keywords(), "roll, n2");
    EXPECT_EQ(w.infoPanel()->album(), "Roll");

    click(w, 4, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows(w), QList<int>({1, 2, 3, 4}));
    click(w, 2, Qt::ControlModifier);
    EXPECT_EQ(selectedRows(w), QList<int>({1, 3, 4}));
    click(w, 7, Qt::ControlModifier);
    EXPECT_EQ(selectedRows(w), QList<int>({1, 3, 4, 7}));
    EXPECT_EQ(w.infoPanel()->caption(), "Frame 8");  // the photo clicked last

    // The export manager lists them in grid order.
    QStringList names;
    for (const PhotoRecord& r : w.selectedPhotos())
        names << QFileInfo(r.imagePath).fileName();
    EXPECT_EQ(names, QStringList({"photo-2.jpg", "photo-4.jpg", "photo-5.jpg", "photo-8.jpg"}));

    QTest::keyClick(w.gridView(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selectedRows(w).size(), kCount);
    click(w, 0);
    EXPECT_EQ(selectedRows(w), QList<int>({0}));
    w.gridView()->clearSelection();
    EXPECT_TRUE(selectedRows(w).isEmpty());
    EXPECT_EQ(w.infoPanel()->caption(), "");
}

TEST_F(MainWindowTest, RemembersTheLastFolderInItsOwnSettings)
{
    {
        MainWindow w;
        ASSERT_TRUE(w.openFolder(folder));
    }
    EXPECT_EQ(MainWindow::lastFolder(), folder);
    EXPECT_EQ(QSettings(MainWindow::settingsPath(), QSettings::IniFormat).value("lastFolder").toString(), folder);
    // Not in the plug-in's defaults file, which may hold passwords.
    EXPECT_NE(MainWindow::settingsPath(), Defaults::filePath());
    if (QFile::exists(Defaults::filePath())) {
        QFile f(Defaults::filePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains("lastFolder"));
    }
    // A folder that went away is not offered again.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_TRUE(MainWindow::lastFolder().isEmpty());
}

}  // namespace
