// The host's export manager: what it reports for the photos selected in the
// grid, for every kind of metadata a photo may carry.
#include "HostTestSupport.h"
#include "MainWindow.h"
#include "PhotoGridModel.h"
#include "TestPhotos.h"
#include "host/PhotoExportManager.h"

#include <QFile>
#include <QListView>
#include <gtest/gtest.h>

namespace {

class ExportManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.path() + "/Holiday";
        ASSERT_TRUE(QDir().mkpath(folder + "/Originals"));
        ASSERT_TRUE(TestPhotos::writeJpegWithMetadata(folder + "/a-iptc.jpg", {"beach", "Côte"}, "Sunset at the pier"));
        ASSERT_TRUE(writeJpegWithXmp(folder + "/b-xmp.jpg", {"forest", "fog"}, "Morning fog"));
        ASSERT_TRUE(writeJpegWithExifDescription(folder + "/c-exif.jpg", "Camera caption"));
        // An edit that lost its metadata, with the original beside it.
        ASSERT_TRUE(TestPhotos::writeJpeg(folder + "/d-edited.jpg", 64, 48, Qt::blue));
        ASSERT_TRUE(TestPhotos::writeJpegWithMetadata(folder + "/Originals/d-edited.jpg", {"original"}, "As shot"));
        ASSERT_TRUE(TestPhotos::writeJpeg(folder + "/e-plain.jpg"));
        // An original whose edit is gone is not a photo of the folder.
        ASSERT_TRUE(TestPhotos::writeJpeg(folder + "/Originals/f-lonely.jpg"));
    }

    void select(MainWindow& w, const QList<int>& rows)
    {
        QItemSelectionModel* s = w.gridView()->selectionModel();
        s->clearSelection();
        for (int r : rows)
            s->select(w.model()->index(r), QItemSelectionModel::Select);
    }

    QTemporaryDir dir;
    QString folder;
};

TEST_F(ExportManagerTest, ReportsPathsOriginalsKeywordsCaptionsAndAlbumInGridOrder)
{
    MainWindow w;
    ASSERT_TRUE(openFolderAndWait(w, folder));
    ASSERT_EQ(w.model()->rowCount(), 5);
    select(w, {4, 3, 2, 1, 0});  // chosen backwards; exported in grid order
    SelectionExportManager& m = w.exportManager();
    m.setPaths(w.selectedPaths());
    ASSERT_EQ(m.imageCount(), 5u);

    struct Expected {
        const char* name;
        const char* source;  // relative to the folder
        QStringList keywords;
        QString comments;
    };
    const Expected expected[] = {
        {"a-iptc.jpg", "a-iptc.jpg", {"beach", "Côte"}, "Sunset at the pier"},
        {"b-xmp.jpg", "b-xmp.jpg", {"forest", "fog"}, "Morning fog"},
        {"c-exif.jpg", "c-exif.jpg", {}, "Camera caption"},
        {"d-edited.jpg", "Originals/d-edited.jpg", {"original"}, "As shot"},
        {"e-plain.jpg", "e-plain.jpg", {}, ""},
    };
    for (uint32_t i = 0; i < 5; ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(m.imagePathAtIndex(i), folder + "/" + e.name);
        EXPECT_EQ(m.sourcePathAtIndex(i), folder + "/" + e.source);
        EXPECT_TRUE(QFile::exists(m.sourcePathAtIndex(i)));
        EXPECT_EQ(m.imageKeywordsAtIndex(i), e.keywords);
        EXPECT_EQ(m.imageCommentsAtIndex(i), e.comments);
        EXPECT_EQ(m.albumNameAtIndex(i), "Holiday");
    }
    // Asked in any order, each photo's own metadata.
    EXPECT_EQ(m.imageCommentsAtIndex(3), "As shot");
    EXPECT_EQ(m.imageKeywordsAtIndex(0), QStringList({"beach", "Côte"}));
    EXPECT_EQ(m.imageCommentsAtIndex(1), "Morning fog");
    // Out of range: nothing, rather than a crash.
    EXPECT_TRUE(m.imagePathAtIndex(5).isNull());
    EXPECT_TRUE(m.sourcePathAtIndex(5).isNull());
    EXPECT_TRUE(m.imageKeywordsAtIndex(5).isEmpty());
    EXPECT_TRUE(m.imageCommentsAtIndex(uint32_t(-1)).isNull());
    EXPECT_TRUE(m.albumNameAtIndex(99).isNull());
}

TEST_F(ExportManagerTest, AnOriginalReachedThroughALinkIsNotTakenForThePhoto)
{
    // A folder from elsewhere (an archive, a share) may hold links: an
    // "original" that leads out of it would go up unseen in place of the
    // photo shown, be it a key or a private photo.
    const QString privateDir = dir.path() + "/private";
    ASSERT_TRUE(QDir().mkpath(privateDir));
    {
        QFile key(privateDir + "/id_ed25519");
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    }
    ASSERT_TRUE(TestPhotos::writeJpeg(privateDir + "/IMG_7.jpg", 64, 48, Qt::red));

    const QString shared = dir.path() + "/Shared";
    const QString linkedFolder = dir.path() + "/SharedToo";
    ASSERT_TRUE(QDir().mkpath(shared + "/Originals"));
    ASSERT_TRUE(QDir().mkpath(linkedFolder));
    for (const QString& photo : {shared + "/key.jpg", shared + "/IMG_7.jpg", shared + "/own.jpg",
                                 linkedFolder + "/IMG_7.jpg"})
        ASSERT_TRUE(TestPhotos::writeJpeg(photo));
    ASSERT_TRUE(QFile::link(privateDir + "/id_ed25519", shared + "/Originals/key.jpg"));
    ASSERT_TRUE(QFile::link("../../private/IMG_7.jpg", shared + "/Originals/IMG_7.jpg"));
    ASSERT_TRUE(TestPhotos::writeJpeg(shared + "/Originals/own.jpg", 64, 48, Qt::blue));
    ASSERT_TRUE(QFile::link(privateDir, linkedFolder + "/Originals"));

    struct Case {
        QString photo, source;
    };
    const Case cases[] = {
        {shared + "/key.jpg", shared + "/key.jpg"},
        {shared + "/IMG_7.jpg", shared + "/IMG_7.jpg"},
        {linkedFolder + "/IMG_7.jpg", linkedFolder + "/IMG_7.jpg"},
        {shared + "/own.jpg", shared + "/Originals/own.jpg"},  // a file of the folder's own
    };
    SelectionExportManager m;
    QStringList paths;
    for (const Case& c : cases)
        paths << c.photo;
    m.setPaths(paths);
    for (uint32_t i = 0; i < uint32_t(paths.size()); ++i) {
        SCOPED_TRACE(paths[int(i)].toStdString());
        EXPECT_EQ(m.sourcePathAtIndex(i), cases[i].source);
        // The headless host's manager decides alike.
        EXPECT_EQ(PhotoExportManager::recordForFile(cases[i].photo).sourcePath, cases[i].source);
    }
}

TEST_F(ExportManagerTest, EmptySelectionAndFilesFromSeveralFolders)
{
    MainWindow w;
    ASSERT_TRUE(openFolderAndWait(w, folder));
    select(w, {});
    EXPECT_TRUE(w.selectedPaths().isEmpty());
    EXPECT_FALSE(w.openExportDialog());  // nothing to export: no dialog

    // Files opened one by one keep each its own folder as album.
    const QString other = dir.path() + "/Trip";
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(TestPhotos::writeJpeg(other + "/x.jpg"));
    ASSERT_TRUE(w.openFiles({folder + "/e-plain.jpg", other + "/x.jpg", folder + "/missing.jpg"}));
    ASSERT_EQ(w.model()->rowCount(), 2);
    select(w, {0, 1});
    // A file given twice, in any spelling, is one photo: exported once.
    ASSERT_TRUE(w.openFiles({folder + "/e-plain.jpg", other + "/x.jpg", folder + "/./e-plain.jpg",
                             other + "/../Trip/x.jpg", folder + "/e-plain.jpg"}));
    ASSERT_EQ(w.model()->rowCount(), 2);
    EXPECT_EQ(w.model()->pathAt(0), folder + "/e-plain.jpg");
    EXPECT_EQ(w.model()->pathAt(1), other + "/x.jpg");
    select(w, {0, 1});
    SelectionExportManager& m = w.exportManager();
    m.setPaths(w.selectedPaths());
    ASSERT_EQ(m.imageCount(), 2u);
    EXPECT_EQ(m.albumNameAtIndex(0), "Holiday");
    EXPECT_EQ(m.albumNameAtIndex(1), "Trip");
}

}  // namespace
