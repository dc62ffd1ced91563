// The photo browser window: grid, thumbnails made in the background for
// what is on screen and kept in bounded memory, selection as in any photo
// browser, the metadata panel read off the main thread, and the remembered
// folder.
#include "HostTestSupport.h"
#include "BrowserSettings.h"
#include "FolderScanner.h"
#include "MainWindow.h"
#include "PhotoGridModel.h"
#include "PhotoInfoPanel.h"
#include "TestPhotos.h"
#include "ThumbnailCache.h"
#include "ThumbnailLoader.h"
#include "platform/Defaults.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QListView>
#include <QScopeGuard>
#include <QSettings>
#include <QStatusBar>
#include <QLabel>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTest>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
        QDir(ThumbnailCache::rootDirectory()).removeRecursively();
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

TEST_F(MainWindowTest, ShowsEveryPhotoWithThumbnailsFromTheSharedCache)
{
    ASSERT_TRUE(TestPhotos::writeJpeg(folder + "/big.jpg", 2400, 1600, Qt::darkGreen));
    {
        QFile broken(folder + "/broken.jpg");
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a jpeg at all");
    }
    QFile(folder + "/notes.txt").open(QIODevice::WriteOnly);
    // What an earlier version kept privately goes.
    const QString privateCache = qEnvironmentVariable("XDG_CACHE_HOME") + "/lumora/thumbnails";
    ASSERT_TRUE(QDir().mkpath(privateCache));
    QFile(privateCache + "/old.jpg").open(QIODevice::WriteOnly);

    MainWindow w;
    w.resize(1400, 900);
    w.show();
    ASSERT_TRUE(openFolderAndWait(w, folder));
    ASSERT_EQ(w.model()->rowCount(), kCount + 2);  // the text file is not a photo
    // Numeric order, as a file browser shows them.
    EXPECT_EQ(QFileInfo(w.model()->pathAt(0)).fileName(), "big.jpg");
    EXPECT_EQ(QFileInfo(w.model()->pathAt(1)).fileName(), "broken.jpg");
    EXPECT_EQ(QFileInfo(w.model()->pathAt(3)).fileName(), "photo-2.jpg");
    EXPECT_EQ(QFileInfo(w.model()->pathAt(kCount + 1)).fileName(), "photo-12.jpg");

    ASSERT_TRUE(waitFor([&] { return w.model()->thumbnailCount() == kCount + 2; }));
    EXPECT_TRUE(w.visibleThumbnailsShown());
    const QPixmap big = w.model()->data(w.model()->index(0), Qt::DecorationRole).value<QPixmap>();
    EXPECT_EQ(big.size(), QSize(128, 85));
    const ThumbnailCache cache;
    EXPECT_EQ(QDir(cache.directory()).entryList(QDir::Files).size(), kCount + 1);
    EXPECT_EQ(QDir(ThumbnailCache::failDirectory()).entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(privateCache); }));

    // Another application's thumbnail of a photo replaces ours: the next
    // window shows it, and decodes no photo at all.
    QImage red(128, 96, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString photo = w.model()->pathAt(2);
    red.setText("Thumb::URI", QString::fromLatin1(ThumbnailCache::fileUri(photo)));
    red.setText("Thumb::MTime", QString::number(QFileInfo(photo).lastModified().toSecsSinceEpoch()));
    ASSERT_TRUE(red.save(cache.thumbnailPathFor(photo), "png"));
    MainWindow again;
    again.resize(1400, 900);
    again.show();
    ASSERT_TRUE(openFolderAndWait(again, folder));
    ASSERT_TRUE(waitFor([&] { return again.model()->thumbnailCount() == kCount + 2; }));
    const QImage shown = again.model()->data(again.model()->index(2), Qt::DecorationRole).value<QPixmap>().toImage();
    EXPECT_EQ(shown.size(), QSize(128, 96));
    EXPECT_EQ(QColor(shown.pixel(10, 10)), QColor(Qt::red));
    EXPECT_EQ(again.thumbnailLoader()->decodes(), 0);
    EXPECT_EQ(again.thumbnailLoader()->cacheHits(), kCount + 2);
}

TEST_F(MainWindowTest, TheOldPrivateCacheIsRemovedWithoutFollowingLinks)
{
    // Someone's links in the old cache's place: each goes as a link, and
    // the folders they point at keep what they hold.
    const QString cacheHome = qEnvironmentVariable("XDG_CACHE_HOME");
    const QString victim = dir.path() + "/Keep";
    struct Case {
        const char* what;
        std::function<bool()> plant;
        QString gone;  // what the window removes
    };
    const Case cases[] = {
        {"the old cache is a link to another folder",
         [&] { return QDir().mkpath(cacheHome + "/lumora") &&
                      QFile::link(victim, cacheHome + "/lumora/thumbnails"); },
         cacheHome + "/lumora/thumbnails"},
        {"the old cache holds a link to another folder",
         [&] { return QDir().mkpath(cacheHome + "/lumora/thumbnails") &&
                      QFile::link(victim, cacheHome + "/lumora/thumbnails/inner"); },
         cacheHome + "/lumora/thumbnails"},
        {"the folder above the old cache is a link", [&] {
             return QDir().mkpath(victim + "/thumbnails") && QFile::link(victim, cacheHome + "/lumora");
         }, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(cacheHome + "/lumora");
        QDir(cacheHome + "/lumora").removeRecursively();
        ASSERT_TRUE(QDir().mkpath(victim));
        {
            QFile kept(victim + "/notes.txt");
            ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
            kept.write("mine");
        }
        ASSERT_TRUE(c.plant());
        {
            MainWindow w;
            if (!c.gone.isEmpty()) {
                EXPECT_TRUE(waitFor([&] { return !QFileInfo(c.gone).exists() && !QFileInfo(c.gone).isSymLink(); }));
            } else {
                QTest::qWait(300);
            }
        }
        QFile kept(victim + "/notes.txt");
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "mine");
        if (c.gone.isEmpty()) {
            EXPECT_TRUE(QFileInfo(victim + "/thumbnails").isDir());
        }
        QFile::remove(cacheHome + "/lumora");
    }
}

TEST_F(MainWindowTest, MakesWhatIsOnScreenAndDropsWorkForRowsScrolledAway)
{
    const QString many = dir.path() + "/Many";
    ASSERT_TRUE(QDir().mkpath(many));
    constexpr int count = 600;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(TestPhotos::writeJpeg(many + QString("/p%1.jpg").arg(i), 32, 24, QColor::fromHsv(i % 360, 200, 200)));
    MainWindow w;
    w.resize(800, 500);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(openFolderAndWait(w, many));
    // Straight to the end, before the first screen is in.
    w.gridView()->scrollToBottom();
    ASSERT_TRUE(waitFor([&] { return w.visibleThumbnailsShown() && w.thumbnailLoader()->pendingCount() == 0; }));
    const QVector<int> visible = w.visibleRows();
    ASSERT_FALSE(visible.isEmpty());
    EXPECT_EQ(visible.last(), count - 1);
    // Only the screens at both ends and what was being made when the view
    // moved; nothing in between.
    EXPECT_LT(w.model()->thumbnailCount(), count / 3);
    for (int row = count / 3; row < count / 2; ++row)
        ASSERT_FALSE(w.model()->hasThumbnail(row)) << row;
}

TEST_F(MainWindowTest, KeepsBoundedThumbnailsInMemoryAndBringsEvictedOnesBack)
{
    const QString many = dir.path() + "/Many";
    ASSERT_TRUE(QDir().mkpath(many));
    constexpr int count = 300;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(TestPhotos::writeJpeg(many + QString("/p%1.jpg").arg(i), 160, 120, QColor::fromHsv(i % 360, 200, 200)));
    MainWindow w;
    w.resize(800, 500);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(openFolderAndWait(w, many));
    ASSERT_TRUE(waitFor([&] { return w.visibleThumbnailsShown(); }));
    const QVector<int> top = w.visibleRows();
    // Room for about two screens of 128x96 thumbnails.
    const qint64 limit = qint64(top.size()) * 2 * 128 * 96 * 4;
    w.model()->setMemoryLimit(limit);

    // Three screens elsewhere: more than memory holds besides.
    for (const int row : {count - 1, count * 3 / 4, count / 2}) {
        w.gridView()->scrollTo(w.model()->index(row), QAbstractItemView::PositionAtCenter);
        ASSERT_TRUE(waitFor([&] { return w.visibleThumbnailsShown() && w.thumbnailLoader()->pendingCount() == 0; }));
    }
    EXPECT_LE(w.model()->memoryUsed(), limit);
    for (const int row : top)
        EXPECT_FALSE(w.model()->hasThumbnail(row)) << "row " << row << " was not evicted";

    // Back at the top the evicted ones are made again, from the disk cache.
    const int arrivals = w.model()->arrivalCount();
    const int decodes = w.thumbnailLoader()->decodes();
    w.gridView()->scrollToTop();
    ASSERT_TRUE(waitFor([&] { return w.visibleThumbnailsShown(); }));
    EXPECT_GE(w.model()->arrivalCount() - arrivals, top.size());
    EXPECT_EQ(w.thumbnailLoader()->decodes(), decodes);
    const QImage first = w.model()->data(w.model()->index(0), Qt::DecorationRole).value<QPixmap>().toImage();
    EXPECT_EQ(first.size(), QSize(128, 96));
    EXPECT_LE(w.model()->memoryUsed(), limit);
}

TEST_F(MainWindowTest, OpeningAnotherFolderDropsThumbnailsStillComing)
{
    const QString other = dir.path() + "/Other";
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(TestPhotos::writeJpeg(other + "/only.jpg"));
    MainWindow w;
    w.show();
    ASSERT_TRUE(openFolderAndWait(w, folder));
    QTest::qWait(1);
    ASSERT_TRUE(w.openFolder(other));  // at once, while the first folder's work is queued
    ASSERT_TRUE(waitFor([&] { return w.visibleThumbnailsShown() && w.thumbnailLoader()->pendingCount() == 0; }));
    QTest::qWait(200);  // late results of the first folder would land now
    EXPECT_EQ(w.model()->rowCount(), 1);
    EXPECT_EQ(w.model()->thumbnailCount(), 1);
    EXPECT_FALSE(w.openFolder(dir.path() + "/nowhere"));
    EXPECT_EQ(w.model()->rowCount(), 1);
    // A folder opened while another is still being read: only the last shows.
    ASSERT_TRUE(w.openFolder(folder));
    ASSERT_TRUE(openFolderAndWait(w, other));
    QTest::qWait(100);
    EXPECT_EQ(w.model()->rowCount(), 1);
}

TEST_F(MainWindowTest, SelectsWithClickShiftCtrlAndSelectAllAndShowsTheMetadata)
{
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(openFolderAndWait(w, folder));
    QTest::qWait(50);

    click(w, 1);
    EXPECT_EQ(selectedRows(w), QList<int>({1}));
    EXPECT_TRUE(waitFor([&] { return w.infoPanel()->caption() == "Frame 2"; })) << w.infoPanel()->caption().toStdString();
    EXPECT_EQ(w.infoPanel()->keywords(), "roll, n2");
    EXPECT_EQ(w.infoPanel()->album(), "Roll");

    click(w, 4, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows(w), QList<int>({1, 2, 3, 4}));
    click(w, 2, Qt::ControlModifier);
    EXPECT_EQ(selectedRows(w), QList<int>({1, 3, 4}));
    click(w, 7, Qt::ControlModifier);
    EXPECT_EQ(selectedRows(w), QList<int>({1, 3, 4, 7}));
    // The photo clicked last; readings of the ones before it never show.
    EXPECT_TRUE(waitFor([&] { return w.infoPanel()->caption() == "Frame 8"; })) << w.infoPanel()->caption().toStdString();

    // The export manager lists them in grid order.
    QStringList names;
    for (const QString& p : w.selectedPaths())
        names << QFileInfo(p).fileName();
    EXPECT_EQ(names, QStringList({"photo-2.jpg", "photo-4.jpg", "photo-5.jpg", "photo-8.jpg"}));

    QTest::keyClick(w.gridView(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selectedRows(w).size(), kCount);
    click(w, 0);
    EXPECT_EQ(selectedRows(w), QList<int>({0}));
    w.gridView()->clearSelection();
    EXPECT_TRUE(selectedRows(w).isEmpty());
    EXPECT_EQ(w.infoPanel()->caption(), "");
}

// What a label shows of its text, read as the label reads it.
QString shownText(const QLabel* label)
{
    const Qt::TextFormat format = label->textFormat();
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(label->text())))
        return label->text();
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

// What a tool tip shows of its text: Qt's tool tips take text that looks
// like markup for markup.
QString shownToolTip(const QString& tip)
{
    QTextDocument doc;
    if (Qt::mightBeRichText(tip))
        doc.setHtml(tip);
    else
        doc.setPlainText(tip);
    return doc.toPlainText().replace(QChar::Nbsp, u' ');
}

TEST_F(MainWindowTest, NamesAndCaptionsThatLookLikeMarkupShowAsWrittenAndLoadNothing)
{
    // Markup would make a label load the image it names (and /dev/zero
    // until memory runs out); a large image shows that it was loaded.
    const QString red = dir.path() + "/red.png";
    {
        QImage image(400, 400, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(red));
    }
    QString slashed = red;
    slashed.replace('/', "&#47;");
    const QString img = QString("<img src=\"%1\">").arg(red);
    const QString hostileFolder = dir.path() + QString("/<img src=%1> <b>album").arg(slashed);
    ASSERT_TRUE(QDir().mkpath(hostileFolder));
    struct Case {
        QString name, caption;
        QStringList keywords;
    };
    const QList<Case> cases = {
        {QString("<img src=%1>.jpg").arg(slashed), "plain", {"plain"}},
        {"a.jpg", img, {"<b>bold</b>", "<i>k</i>"}},
        {"b.jpg", "<table><tr><td>cell</td></tr></table>", {"x"}},
        {"c.jpg", "&lt;not a tag&gt; & <i>x</i>", {"&amp;"}},
        {"<b>line\nbreak *?[1].jpg", "line one\n<b>two</b>", {"k"}},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(TestPhotos::writeJpegWithMetadata(hostileFolder + '/' + c.name, c.keywords, c.caption))
            << c.name.toStdString();

    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(openFolderAndWait(w, hostileFolder));
    ASSERT_EQ(w.model()->rowCount(), cases.size());
    PhotoInfoPanel* panel = w.infoPanel();
    const QList<QLabel*> labels = panel->findChildren<QLabel*>();
    for (int row = 0; row < w.model()->rowCount(); ++row) {
        const QString path = w.model()->pathAt(row);
        const QString name = QFileInfo(path).fileName();
        SCOPED_TRACE(name.toStdString());
        const auto c = std::find_if(cases.begin(), cases.end(), [&](const Case& k) { return k.name == name; });
        ASSERT_NE(c, cases.end());
        EXPECT_EQ(shownToolTip(w.model()->data(w.model()->index(row), Qt::ToolTipRole).toString()), path);

        w.gridView()->setCurrentIndex(w.model()->index(row));
        ASSERT_TRUE(waitFor([&] {
            return panel->path() == path && !panel->isReading() && panel->caption() != QString("…");
        }));
        auto* title = panel->findChild<QLabel*>("titleLabel");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(shownText(title), name);
        EXPECT_EQ(shownText(panel->findChild<QLabel*>("captionLabel")), c->caption);
        EXPECT_EQ(shownText(panel->findChild<QLabel*>("keywordsLabel")), c->keywords.join(", "));
        EXPECT_EQ(shownText(panel->findChild<QLabel*>("albumLabel")), QFileInfo(hostileFolder).fileName());
        for (QLabel* l : labels)
            EXPECT_LT(l->sizeHint().height(), 300) << l->objectName().toStdString() << " loaded the image";
    }
}

TEST_F(MainWindowTest, ListsAFoldersPhotosInFileBrowserOrder)
{
    const QString f = dir.path() + "/Listing";
    ASSERT_TRUE(QDir().mkpath(f + "/folder.jpg"));  // a folder is no photo, whatever its name
    const QStringList names = {"IMG_10.jpg", "img_2.JPG", "IMG_002b.jpeg", "IMG_1.png", "b.tif", "A.webp",
                               "x9999999999999999999999.jpg", "x10.jpg", ".hidden.jpg", "notes.txt", "jpg"};
    for (const QString& n : names)
        QFile(f + '/' + n).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(f + "/b.tif", f + "/c.gif"));
    QStringList listed;
    for (const QString& p : FolderScanner::imageFilesInFolder(f)) {
        EXPECT_EQ(QFileInfo(p).absolutePath(), f);
        listed << QFileInfo(p).fileName();
    }
    EXPECT_EQ(listed, QStringList({"A.webp", "b.tif", "c.gif", "IMG_1.png", "img_2.JPG", "IMG_002b.jpeg",
                                   "IMG_10.jpg", "x10.jpg", "x9999999999999999999999.jpg"}));
}

TEST_F(MainWindowTest, NamesThatAreNotUtf8AreLeftOutNotTakenForOtherFiles)
{
    // Qt reads a byte that is not UTF-8 as U+FFFD, whose UTF-8 bytes may
    // well name another file: "a\xFF.jpg" must not become "a\uFFFD.jpg".
    const QString f = dir.path() + "/Mixed";
    ASSERT_TRUE(QDir().mkpath(f));
    const QByteArray base = QFile::encodeName(f) + '/';
    const QList<QByteArray> unreadable = {"a\xFF.jpg", "b\xE9t\xE9.jpg", "\xC3.png", "c\xED\xA0\x80.jpg"};
    // QDir cannot remove what it cannot name.
    const auto removeUnreadable = qScopeGuard([&] {
        for (const QByteArray& name : unreadable)
            ::unlink((base + name).constData());
    });
    for (const QByteArray& name : unreadable) {
        const int fd = ::open((base + name).constData(), O_CREAT | O_WRONLY | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << name.toHex().toStdString();
        ::close(fd);
    }
    ASSERT_TRUE(TestPhotos::writeJpeg(f + QString::fromUtf8("/a\xEF\xBF\xBD.jpg"), 64, 48, Qt::blue));
    ASSERT_TRUE(TestPhotos::writeJpeg(f + "/plain.jpg", 64, 48, Qt::green));
    const QStringList expected = {f + QString::fromUtf8("/a\xEF\xBF\xBD.jpg"), f + "/plain.jpg"};

    int leftOut = -1;
    EXPECT_EQ(FolderScanner::imageFilesInFolder(f, &leftOut), expected);
    EXPECT_EQ(leftOut, unreadable.size());

    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(openFolderAndWait(w, f));
    QTest::keyClick(w.gridView(), Qt::Key_A, Qt::ControlModifier);
    // What the export manager would be given: each a file of its own, as listed.
    const QStringList selected = w.selectedPaths();
    EXPECT_EQ(selected, expected);
    EXPECT_EQ(QSet<QString>(selected.begin(), selected.end()).size(), selected.size());
    for (const QString& p : selected)
        EXPECT_TRUE(QFileInfo(p).isFile()) << p.toStdString();
    EXPECT_TRUE(waitFor([&] { return w.statusBar()->currentMessage().contains("4 file(s) left out: the name is not UTF-8"); }))
        << w.statusBar()->currentMessage().toStdString();
}

TEST_F(MainWindowTest, CommandLineNamesThatAreNotUtf8AreLeftOutNotTakenForOtherFiles)
{
    // File managers hand over the names' bytes; "a\xFF.jpg" must not open
    // "a\uFFFD.jpg", whose UTF-8 is what Qt's copy of the argument names.
    const QString f = dir.path() + "/Given";
    ASSERT_TRUE(QDir().mkpath(f));
    ASSERT_TRUE(TestPhotos::writeJpeg(f + QString::fromUtf8("/a\xEF\xBF\xBD.jpg")));
    ASSERT_TRUE(TestPhotos::writeJpeg(f + "/plain.jpg"));
    const QByteArray raw = QFile::encodeName(f) + "/a\xFF.jpg";
    const auto removeRaw = qScopeGuard([&] { ::unlink(raw.constData()); });
    ASSERT_TRUE(QFile::copy(f + "/plain.jpg", QFile::decodeName(QFile::encodeName(f) + "/b.jpg")));
    ASSERT_EQ(::rename(QFile::encodeName(f + "/b.jpg").constData(), raw.constData()), 0);

    struct Case {
        const char* words;  // for bash, after the program and its --screenshot
        int exitCode;
    };
    const Case cases[] = {
        {R"("$D"/a$'\xff'.jpg)", 1},
        {R"(file://"$D"/a%FF.jpg)", 1},
        {R"("$D"/a$'\xff'.jpg "$D"/plain.jpg)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const QString shot = dir.path() + "/shot.png";
        QFile::remove(shot);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("D", f);
        env.insert("LUMORA", QCoreApplication::applicationDirPath() + "/lumora");
        env.insert("SHOT", shot);
        p.setProcessEnvironment(env);
        p.start("bash", {"-c", QString(R"(exec "$LUMORA" --screenshot "$SHOT" %1)").arg(c.words)});
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), c.exitCode) << err.toStdString();
        EXPECT_TRUE(err.contains("1 file(s) left out: the name is not UTF-8")) << err.toStdString();
        EXPECT_EQ(QFile::exists(shot), c.exitCode == 0);
    }
}

TEST_F(MainWindowTest, RemembersTheLastFolderInItsOwnSettings)
{
    {
        MainWindow w;
        ASSERT_TRUE(openFolderAndWait(w, folder));
    }
    EXPECT_EQ(BrowserSettings::lastFolder(), folder);
    EXPECT_EQ(QSettings(BrowserSettings::path(), QSettings::IniFormat).value("lastFolder").toString(), folder);
    // Not in the plug-in's defaults file, which may hold passwords.
    EXPECT_NE(BrowserSettings::path(), Defaults::filePath());
    if (QFile::exists(Defaults::filePath())) {
        QFile f(Defaults::filePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains("lastFolder"));
    }
    // A folder that went away is not offered again.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_TRUE(BrowserSettings::lastFolder().isEmpty());
}

TEST_F(MainWindowTest, AFolderDeeperThanAPathCanNameIsRefusedAndNotRemembered)
{
    {
        MainWindow w;
        ASSERT_TRUE(openFolderAndWait(w, folder));
    }
    // Made and entered a level at a time, as only relative names reach it.
    const int top = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(top, 0);
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    ASSERT_EQ(::fchdir(top), 0);
    const auto back = qScopeGuard([&] {
        (void)::fchdir(home);
        ::close(home);
        ::close(top);
    });
    const QByteArray level(200, 'd');
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(::mkdir(level.constData(), 0700), 0);
        ASSERT_EQ(::chdir(level.constData()), 0);
    }
    {
        QFile photo("deep.jpg");
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    }
    MainWindow w;
    EXPECT_FALSE(w.openFolder("."));
    EXPECT_TRUE(w.statusBar()->currentMessage().contains("longer than")) << w.statusBar()->currentMessage().toStdString();
    ASSERT_EQ(::fchdir(home), 0);
    EXPECT_EQ(BrowserSettings::lastFolder(), folder) << "the folder before is still the last one";
    // Removed from the top, a level at a time, as it was made.
    ASSERT_EQ(::fchdir(top), 0);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(::chdir(level.constData()), 0);
    ASSERT_EQ(::unlink("deep.jpg"), 0);
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(::chdir(".."), 0);
        ASSERT_EQ(::rmdir(level.constData()), 0);
    }
}

int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

TEST_F(MainWindowTest, TheLastFolderIsKeptWhereOnlyTheUserCanReadIt)
{
    // Where the user's photos are is the user's business, whatever an
    // earlier version or a loose umask left behind; a link is not followed.
    const QString path = BrowserSettings::path();
    const QString settingsDir = QFileInfo(path).absolutePath();
    const QString elsewhere = dir.path() + "/elsewhere.conf";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool written;
    };
    const Case cases[] = {
        {"nothing there yet", [&] { QDir(settingsDir).removeRecursively(); }, true},
        {"left open",
         [&] {
             ASSERT_TRUE(QDir().mkpath(settingsDir));
             ::chmod(QFile::encodeName(settingsDir).constData(), 0755);
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[General]\nlastFolder=/old\n");
             f.close();
             ::chmod(QFile::encodeName(path).constData(), 0644);
         },
         true},
        {"a link to a file elsewhere",
         [&] {
             QFile::remove(path);
             QFile(elsewhere).open(QIODevice::WriteOnly);
             ::chmod(QFile::encodeName(elsewhere).constData(), 0644);
             ASSERT_TRUE(QFile::link(elsewhere, path));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        {
            MainWindow w;
            ASSERT_TRUE(openFolderAndWait(w, folder));
            ASSERT_TRUE(w.openFiles({folder + "/photo-1.jpg"}));
        }
        EXPECT_EQ(modeOf(settingsDir), 0700);
        if (c.written) {
            EXPECT_EQ(BrowserSettings::lastFolder(), folder);
            EXPECT_EQ(modeOf(path), 0600);
        } else {
            EXPECT_EQ(QFileInfo(elsewhere).size(), 0);
            EXPECT_EQ(modeOf(elsewhere), 0644);
        }
    }
    QFile::remove(path);
}

}  // namespace
