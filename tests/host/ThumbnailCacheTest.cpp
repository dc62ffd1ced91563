// The freedesktop thumbnail cache: what Lumora writes is a thumbnail any
// desktop application reads, what another application wrote is used as it
// is, a stale one is remade, and unreadable files are remembered.
#include "HostTestSupport.h"
#include "TestPhotos.h"
#include "ThumbnailCache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMap>
#include <QThread>
#include <QDeadlineTimer>
#include <QUrl>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <iostream>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

// The tEXt chunks of a PNG, read byte by byte as another application would.
QMap<QByteArray, QByteArray> pngTextChunks(const QString& path, QStringList* otherTextChunks)
{
    // Returns whatever keys it has read so far: an empty map when the file cannot be opened or
    // does not begin with the PNG signature, so a test reading one key then sees an empty value
    // rather than a crash.
    QMap<QByteArray, QByteArray> keys;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return keys;
    const QByteArray png = f.readAll();
    if (!png.startsWith("\x89PNG\r\n\x1a\n"))
        return keys;
    // Chunks start after the eight-byte signature, and each one takes 12 bytes plus its body: a
    // 4-byte length, a 4-byte type, the body and a 4-byte CRC. The loop stops once fewer than 12
    // bytes remain, so a truncated tail is ignored.
    for (qsizetype i = 8; i + 12 <= png.size();) {
        // The length is big-endian; for example, the bytes 00 00 00 2A give a body of 42 bytes,
        // and the next chunk starts 54 bytes further on.
        const quint32 length = (quint8(png[i]) << 24) | (quint8(png[i + 1]) << 16) | (quint8(png[i + 2]) << 8) |
                               quint8(png[i + 3]);
        const QByteArray type = png.mid(i + 4, 4);
        const QByteArray body = png.mid(i + 8, length);
        // A tEXt body is a keyword, a NUL byte and then the text, so it is split at the first NUL
        // into a map entry.
        if (type == "tEXt")
            keys.insert(body.left(body.indexOf('\0')), body.mid(body.indexOf('\0') + 1));
        else if (type == "zTXt" || type == "iTXt")
            *otherTextChunks << QString::fromLatin1(body.left(body.indexOf('\0')));
        // A thumbnail whose text chunks all come after the image data is reported here, so that
        // callers expecting an empty list catch text placed where a reader that stops at the
        // pixels would miss it.
        if (type == "IDAT" && keys.isEmpty())
            *otherTextChunks << "no text before the pixels";
        i += 12 + length;
    }
    return keys;
}

// Returns the modification time in whole seconds, or -1 when stat fails; the cache's Thumb::MTime
// is compared with this.
qint64 mtimeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_mtime) : -1;
}

// Masks with 07777, so the setuid, setgid and sticky bits count as well and an exact comparison
// with 0600 or 0700 fails if any of them is set.
int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

bool setMtime(const QString& path, qint64 seconds)
{
    // Sets both the access time and the modification time to the same value.
    struct utimbuf times {seconds, seconds};
    return ::utime(QFile::encodeName(path).constData(), &times) == 0;
}

// Puts a JPEG preview of the given size and colour into the photo's EXIF
// data, as cameras do, with an orientation when given.
bool addExifPreview(const QString& photo, QSize size, QColor color, int orientation = 0)
{
    // The preview is encoded to JPEG in memory at quality 90 before Exiv2 stores it as the EXIF
    // thumbnail.
    QImage preview(size, QImage::Format_RGB32);
    preview.fill(color);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!preview.save(&buffer, "JPG", 90))
        return false;
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(photo).toStdString());
        image->readMetadata();
        Exiv2::ExifThumb thumb(image->exifData());
        thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), long(jpeg.size()));
        // An orientation of 0 leaves any Exif.Image.Orientation tag untouched rather than writing
        // 0.
        if (orientation)
            image->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        // Any Exiv2 failure, whether opening, reading or writing the metadata, becomes false, so
        // callers can wrap the call in ASSERT_TRUE.
        return false;
    }
}

QString md5Png(const QByteArray& uri)
{
    // The file name the cache must use is the lower-case hex MD5 of the escaped URI with ".png"
    // added, so the expected path can be built without asking the cache.
    return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + ".png";
}

class ThumbnailCacheTest : public ::testing::Test {
protected:
    // Each test starts with no cache root at all, so no thumbnail or fail marker from an earlier
    // test can be read as a cache hit.
    void SetUp() override { QDir(ThumbnailCache::rootDirectory()).removeRecursively(); }
    QTemporaryDir dir;
};

TEST_F(ThumbnailCacheTest, WritesThumbnailsEveryDesktopApplicationReads)
{
    // Names a URI must escape; the MD5 is of the escaped URI, as GLib escapes it.
    const QStringList names = {"plain.jpg", "two words.jpg", "Müller #1;[x]{y}%20.jpg", "a&b=c+d@e!'(f)~.jpg"};
    for (const ThumbnailCache::Size size : {ThumbnailCache::Size::Normal, ThumbnailCache::Size::Large}) {
        const ThumbnailCache cache(size);
        for (const QString& name : names) {
            SCOPED_TRACE(name.toStdString());
            const QString photo = dir.path() + '/' + name;
            ASSERT_TRUE(TestPhotos::writeJpeg(photo, 900, 600, Qt::darkGreen));
            // Only the bytes of the encoded path outside this set are percent-escaped, so a space
            // becomes %20 and '#' becomes %23, while '/' and "!$&'()*+,:=@" stay as they are.
            const QByteArray uri =
                "file://" + QUrl::toPercentEncoding(QFile::encodeName(photo), "/!$&'()*+,:=@");
            // For names with nothing beyond a space to escape, QUrl must agree with the hand-built
            // URI; the other names are checked against the hand-built form alone.
            if (name == "plain.jpg" || name == "two words.jpg") {
                EXPECT_EQ(uri, QUrl::fromLocalFile(photo).toEncoded());
            }
            EXPECT_EQ(ThumbnailCache::fileUri(photo), uri);

            bool fromCache = true;
            const QImage made = cache.thumbnailFor(photo, &fromCache);
            EXPECT_FALSE(fromCache);
            // A 900 x 600 photo keeps its 3:2 shape, and integer division rounds the height down;
            // for an edge of 128 that is 128 x 85.
            EXPECT_EQ(made.size(), QSize(cache.edge(), cache.edge() * 2 / 3));

            const QString png = ThumbnailCache::rootDirectory() +
                                (size == ThumbnailCache::Size::Large ? "/large/" : "/normal/") + md5Png(uri);
            ASSERT_EQ(cache.thumbnailPathFor(photo), png);
            ASSERT_TRUE(QFile::exists(png));
            QStringList otherText;
            const QMap<QByteArray, QByteArray> keys = pngTextChunks(png, &otherText);
            // Every text chunk must be a tEXt chunk placed before the pixels; a zTXt or iTXt
            // chunk, or image data ahead of any text, fails here.
            EXPECT_TRUE(otherText.isEmpty()) << otherText.join(", ").toStdString();
            EXPECT_EQ(keys.value("Thumb::URI"), uri);
            EXPECT_EQ(keys.value("Thumb::MTime"), QByteArray::number(mtimeOf(photo)));
            EXPECT_EQ(keys.value("Thumb::Size"), QByteArray::number(QFileInfo(photo).size()));
            EXPECT_EQ(keys.value("Thumb::Image::Width"), "900");
            EXPECT_EQ(keys.value("Thumb::Image::Height"), "600");
            // A PNG any reader decodes, to the pixels we showed.
            const QImage decoded(png, "png");
            EXPECT_EQ(decoded.text("Thumb::URI").toLatin1(), uri);
            EXPECT_EQ(decoded.size(), made.size());

            // Readable by the user alone, in folders only the user may enter.
            EXPECT_EQ(modeOf(png), 0600);
            // The cache root and the size folder are both checked, not just the folder that holds
            // the file.
            for (const QString& d : {ThumbnailCache::rootDirectory(), QFileInfo(png).path()})
                EXPECT_EQ(modeOf(d), 0700) << d.toStdString();

            // The second time it comes from the cache.
            cache.thumbnailFor(photo, &fromCache);
            EXPECT_TRUE(fromCache);
        }
        // Nothing half-written is left behind.
        EXPECT_EQ(QDir(cache.directory()).entryList(QDir::Files | QDir::Hidden).size(), names.size());
    }
}

TEST_F(ThumbnailCacheTest, UsesAnotherApplicationsThumbnailAndRemakesAStaleOne)
{
    const QString photo = dir.path() + "/harbour.jpg";
    ASSERT_TRUE(TestPhotos::writeJpeg(photo, 800, 600, Qt::blue));
    const ThumbnailCache cache;
    // Planted as another application writes one (Qt stores the long URI as zTXt).
    QImage planted(128, 96, QImage::Format_RGB32);
    planted.fill(Qt::red);
    // Only the URI and the modification time are set, with no Thumb::Size, and the test expects
    // that to be enough for the thumbnail to be taken from the cache as it is.
    planted.setText("Thumb::URI", QString::fromLatin1(ThumbnailCache::fileUri(photo)));
    planted.setText("Thumb::MTime", QString::number(mtimeOf(photo)));
    ASSERT_TRUE(QDir().mkpath(cache.directory()));
    ASSERT_TRUE(planted.save(cache.thumbnailPathFor(photo), "png"));

    bool fromCache = false;
    QImage shown = cache.thumbnailFor(photo, &fromCache);
    EXPECT_TRUE(fromCache);
    // The cached picture is returned at its own 128 x 96 size and red colour rather than being
    // remade from the blue photo.
    ASSERT_EQ(shown.size(), QSize(128, 96));
    EXPECT_EQ(QColor(shown.pixel(64, 48)), QColor(Qt::red));

    // The photo changed since: its thumbnail is made again, and replaces the stale one.
    ASSERT_TRUE(setMtime(photo, mtimeOf(photo) + 60));
    shown = cache.thumbnailFor(photo, &fromCache);
    EXPECT_FALSE(fromCache);
    EXPECT_GT(qBlue(shown.pixel(64, 48)), 200);
    // The file on disk must now carry the new time as well, so the remade thumbnail replaced the
    // stale one rather than being written beside it.
    EXPECT_EQ(QImage(cache.thumbnailPathFor(photo)).text("Thumb::MTime"), QString::number(mtimeOf(photo)));
    EXPECT_EQ(modeOf(cache.thumbnailPathFor(photo)), 0600);
}

TEST_F(ThumbnailCacheTest, FoldersOthersCanEnterAreClosedAndAnotherUsersAreNotWrittenTo)
{
    // Folders an older program or a loose umask left open: whoever may
    // enter one could open a thumbnail of a private photo as it is written.
    const QString photo = dir.path() + "/private.jpg";
    const QString broken = dir.path() + "/broken.jpg";
    ASSERT_TRUE(TestPhotos::writeJpeg(photo, 300, 200));
    // An empty file, which cannot be decoded, so a fail marker is written in each round.
    QFile(broken).open(QIODevice::WriteOnly);
    const ThumbnailCache cache;
    const QString root = ThumbnailCache::rootDirectory();
    const QStringList folders = {root, cache.directory(), root + "/fail", ThumbnailCache::failDirectory()};
    // Each mode leaves the folders open to the group, to others, or to both; the cache must narrow
    // every one of them back to 0700.
    for (const int mode : {0755, 0777, 0711, 0750}) {
        SCOPED_TRACE(QString::number(mode, 8).toStdString());
        // The whole root is removed each round, so the folders are made afresh with the round's
        // mode.
        QDir(root).removeRecursively();
        for (const QString& f : folders) {
            ASSERT_TRUE(QDir().mkpath(f));
            ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), mode_t(mode)), 0);
        }
        // One success and one failure make the cache touch both the thumbnail folder and the fail
        // folder before the modes are checked.
        EXPECT_FALSE(cache.thumbnailFor(photo).isNull());
        EXPECT_TRUE(cache.thumbnailFor(broken).isNull());
        for (const QString& f : folders)
            EXPECT_EQ(modeOf(f), 0700) << f.toStdString();
        EXPECT_EQ(modeOf(cache.thumbnailPathFor(photo)), 0600);
        EXPECT_EQ(modeOf(ThumbnailCache::failPathFor(broken)), 0600);
    }

    // A folder of another user's is not ours to write into, nor to change.
    if (::geteuid() != 0) {
        std::cout << "[   NOTE   ] not root: a folder of another user's cannot be made here\n";
        return;
    }
    QDir(root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(cache.directory()));
    const QByteArray theirs = QFile::encodeName(cache.directory());
    // The size folder is given an owner other than the root user running the test, and then opened
    // to everyone.
    ASSERT_EQ(::chown(theirs.constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.constData(), 0777), 0);
    // The thumbnail is still returned, but nothing is stored: the file does not exist, the
    // folder's mode stays 0777 and the folder holds no file.
    EXPECT_FALSE(cache.thumbnailFor(photo).isNull());  // still shown, made afresh
    EXPECT_FALSE(QFile::exists(cache.thumbnailPathFor(photo)));
    EXPECT_EQ(modeOf(cache.directory()), 0777);
    EXPECT_TRUE(QDir(cache.directory()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ThumbnailCacheTest, CacheFoldersItMakesAreTheUsersAlone)
{
    const QByteArray before = qgetenv("XDG_CACHE_HOME");
    const QString home = dir.path() + "/home/.cache";
    // The cache is pointed at a folder tree that does not exist yet, so it has to create every
    // level itself.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home));
    // A umask of 0002 would, by itself, leave new folders at 0775; the cache must still make each
    // one 0700.
    const mode_t umaskBefore = ::umask(0002);
    const QString photo = dir.path() + "/harbour.jpg";
    ASSERT_TRUE(TestPhotos::writeJpeg(photo, 300, 200));
    EXPECT_FALSE(ThumbnailCache().thumbnailFor(photo).isNull());
    ::umask(umaskBefore);
    qputenv("XDG_CACHE_HOME", before);
    // Every level it creates, up to and including dir/home above the cache folder, is checked.
    for (const QString& folder : {dir.path() + "/home", home, home + "/thumbnails", home + "/thumbnails/normal"})
        EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
}

TEST_F(ThumbnailCacheTest, LinksPlantedInTheCacheAreReplacedNeverWrittenThrough)
{
    const QString photo = dir.path() + "/harbour.jpg";
    const QString broken = dir.path() + "/broken.jpg";
    ASSERT_TRUE(TestPhotos::writeJpeg(photo, 300, 200));
    QFile(broken).open(QIODevice::WriteOnly);
    const ThumbnailCache cache;
    const QString victim = dir.path() + "/bashrc";
    const QString victimFolder = dir.path() + "/Documents";
    struct Case {
        const char* what;
        QString file;
        QString link;    // planted here
        QString target;  // pointing there
    };
    // Three cases plant a link at a file's name and two at a folder's name; the links to files
    // point at a file the user owns or at a path that does not exist.
    const Case cases[] = {
        {"a thumbnail's name is a link to a file", photo, cache.thumbnailPathFor(photo), victim},
        {"a fail marker's name is a link to a file", broken, ThumbnailCache::failPathFor(broken), victim},
        {"a thumbnail's name is a dangling link", photo, cache.thumbnailPathFor(photo), dir.path() + "/new"},
        {"the thumbnail folder is a link", photo, cache.directory(), victimFolder},
        {"the cache's root is a link", photo, ThumbnailCache::rootDirectory(), victimFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(ThumbnailCache::rootDirectory()).removeRecursively();
        // A root left as a link by the previous case is removed as a file, since the recursive
        // removal before it does not clear it.
        QFile::remove(ThumbnailCache::rootDirectory());
        QDir(victimFolder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(victimFolder));
        ASSERT_EQ(::chmod(QFile::encodeName(victimFolder).constData(), 0755), 0);
        {
            QFile f(victim);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("export PATH\n");
        }
        ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0644), 0);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(c.link).path()));
        ASSERT_TRUE(QFile::link(c.target, c.link));

        // The photo still gets a thumbnail in every case; only the empty file yields a null image.
        EXPECT_EQ(cache.thumbnailFor(c.file).isNull(), c.file == broken);
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The target's content and mode are unchanged, no file appeared at the dangling link's
        // target, and the target folder stayed empty with its mode unchanged, so nothing was
        // written through any link.
        EXPECT_EQ(f.readAll(), "export PATH\n");
        EXPECT_EQ(modeOf(victim), 0644);
        EXPECT_FALSE(QFileInfo::exists(dir.path() + "/new"));
        EXPECT_TRUE(QDir(victimFolder).isEmpty());
        EXPECT_EQ(modeOf(victimFolder), 0755);
        // A planted link to a file is replaced by the thumbnail itself.
        if (QFileInfo(c.link).isSymLink() && c.target != victimFolder)
            ADD_FAILURE() << "the link is still there";
    }
    QFile::remove(ThumbnailCache::rootDirectory());
}

TEST_F(ThumbnailCacheTest, APipeOrAHugeImageAtACacheNameIsPassedOver)
{
    const QString photo = dir.path() + "/harbour.jpg";
    const QString broken = dir.path() + "/broken.jpg";
    ASSERT_TRUE(TestPhotos::writeJpeg(photo, 300, 200, Qt::blue));
    QFile(broken).open(QIODevice::WriteOnly);
    const ThumbnailCache cache;
    // A planted thumbnail far beyond its size, whose URI and time match.
    QImage huge(4096, 4096, QImage::Format_RGB32);
    huge.fill(Qt::red);
    huge.setText("Thumb::URI", QString::fromLatin1(ThumbnailCache::fileUri(photo)));
    huge.setText("Thumb::MTime", QString::number(mtimeOf(photo)));
    struct Case {
        const char* what;
        QString file;
        QString at;
        bool fifo;  // else the huge image
    };
    const Case cases[] = {
        {"a FIFO at a thumbnail's name", photo, cache.thumbnailPathFor(photo), true},
        {"a FIFO at a fail marker's name", broken, ThumbnailCache::failPathFor(broken), true},
        {"a 4096-pixel thumbnail", photo, cache.thumbnailPathFor(photo), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(ThumbnailCache::rootDirectory()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(c.at).path()));
        // A FIFO makes a plain open for reading block until a writer appears, which is the hang
        // this test guards against.
        if (c.fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(c.at).constData(), 0600), 0);
        else
            ASSERT_TRUE(huge.save(c.at, "png"));
        // Made on a thread of its own, so that a hang shows as a failure.
        QImage made;
        bool fromCache = true;
        // The lambda captures the loop's case and the result by reference; this is valid because
        // the thread is always joined before the next round.
        QThread* maker = QThread::create([&] { made = cache.thumbnailFor(c.file, &fromCache); });
        maker->start();
        const bool ended = maker->wait(QDeadlineTimer(20000));
        if (!ended) {
            // Lets the open that hangs go on, to end the thread.
            const int writer = ::open(QFile::encodeName(c.at).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            maker->wait();
        }
        delete maker;
        ASSERT_TRUE(ended) << "the thumbnail waited on what was at its name";
        // Neither the FIFO nor the huge image counts as a cache hit; the photo is decoded again at
        // 128 x 85, and blue shows it came from the photo and not from the red planted image.
        EXPECT_FALSE(fromCache);
        EXPECT_EQ(made.isNull(), c.file == broken);
        if (!made.isNull()) {
            EXPECT_EQ(made.size(), QSize(128, 85));
            EXPECT_GT(qBlue(made.pixel(64, 42)), 200) << "made from the photo";
        }
        // What stood there is replaced by a proper file.
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(c.at).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // After the call a regular file stands at the name, and its image is at most 128 pixels
        // wide.
        EXPECT_LE(QImageReader(c.at).size().width(), 128);
    }
}

// A JPEG of the given colour whose frame header claims another size: a
// few hundred bytes that a decoder would believe.
QByteArray jpegClaiming(QSize claimed, bool progressive, QColor color)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(color);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(small))
        return QByteArray();
    // The start-of-frame marker is 0xC0 for baseline and 0xC2 for progressive. After the marker
    // come a two-byte segment length and a one-byte precision, so the height is at +5 and +6 and
    // the width at +7 and +8, both big-endian.
    const char frame = progressive ? char(0xC2) : char(0xC0);
    const qsizetype at = jpeg.indexOf(QByteArray("\xFF") + frame);
    // An empty array is returned on any failure, which the caller checks with
    // ASSERT_FALSE(isEmpty()).
    if (at < 0)
        return QByteArray();
    // For example, a claimed height of 30000 is 0x7530, so byte +5 becomes 0x75 and byte +6
    // becomes 0x30. Only the header changes; the scan data still holds the 16 x 16 picture.
    jpeg[at + 5] = char(claimed.height() >> 8);
    jpeg[at + 6] = char(claimed.height());
    jpeg[at + 7] = char(claimed.width() >> 8);
    jpeg[at + 8] = char(claimed.width());
    return jpeg;
}

TEST_F(ThumbnailCacheTest, EveryTypeTheDesktopEntryOffersGetsAThumbnail)
{
    // The types lumora.desktop claims: each one is a photo with a picture.
    const ThumbnailCache cache;
    QImage photo(300, 200, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    for (const char* format : {"jpeg", "png", "tiff", "webp", "bmp"}) {
        SCOPED_TRACE(format);
        const QString path = dir.path() + "/photo." + format;
        QImageWriter writer(path, format);
        ASSERT_TRUE(writer.write(photo)) << writer.errorString().toStdString();
        const QImage thumbnail = cache.thumbnailFor(path);
        // Each 300 x 200 photo gives 128 x 85, whatever format it was written in.
        ASSERT_EQ(thumbnail.size(), QSize(128, 85));
        EXPECT_GT(qBlue(thumbnail.pixel(64, 42)), 200);
    }
    // Qt writes no GIF: one blue pixel, byte by byte.
    const QString gif = dir.path() + "/photo.gif";
    {
        QFile f(gif);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromHex("4749463839610100010080000000" "00ff" "ffffff"
                                    "2c00000000010001000002024401003b"));
    }
    const QImage thumbnail = cache.thumbnailFor(gif);
    // The single-pixel GIF stays 1 x 1: a photo smaller than the edge is not scaled up.
    ASSERT_EQ(thumbnail.size(), QSize(1, 1));
    EXPECT_GT(qBlue(thumbnail.pixel(0, 0)), 200);
}

TEST_F(ThumbnailCacheTest, PhotosThatDeclareHugeSizesAreNotDecoded)
{
    struct Case {
        const char* what;
        QSize claimed;
        bool progressive;
        bool decoded;
    };
    // The cases fix the limits the decoder keeps: a progressive 8000 x 8000 is refused while 2000
    // x 1500 is decoded, and a baseline 20000 x 20000 is refused while 12000 x 9000 is decoded.
    const Case cases[] = {
        {"a progressive JPEG of 30000 x 30000", {30000, 30000}, true, false},
        {"a progressive JPEG of 8000 x 8000", {8000, 8000}, true, false},
        {"a baseline JPEG of 20000 x 20000", {20000, 20000}, false, false},
        {"a progressive JPEG of 2000 x 1500", {2000, 1500}, true, true},
        {"a baseline JPEG of 12000 x 9000", {12000, 9000}, false, true},
    };
    const ThumbnailCache cache;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString photo = dir.path() + "/claims.jpg";
        const QByteArray bytes = jpegClaiming(c.claimed, c.progressive, Qt::blue);
        ASSERT_FALSE(bytes.isEmpty());
        {
            QFile f(photo);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        QSize original;
        const QImage thumbnail = ThumbnailCache::decode(photo, 128, &original);
        // The claimed size is reported through the out-parameter even when decoding is refused.
        EXPECT_EQ(original, c.claimed);
        EXPECT_EQ(!thumbnail.isNull(), c.decoded);
    }

    // A camera preview that declares 30000 x 30000 in a small square photo:
    // the photo itself is decoded instead.
    const QString photo = dir.path() + "/square.jpg";
    ASSERT_TRUE(TestPhotos::writeJpeg(photo, 600, 600, Qt::blue));
    // A red preview whose header claims 30000 x 30000, stored in a blue 600 x 600 photo.
    const QByteArray preview = jpegClaiming({30000, 30000}, true, Qt::red);
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(photo).toStdString());
        image->readMetadata();
        Exiv2::ExifThumb(image->exifData())
            .setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(preview.constData()), long(preview.size()));
        image->writeMetadata();
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    const QImage thumbnail = cache.thumbnailFor(photo);
    // The square photo gives 128 x 128, and a blue centre shows the photo itself was decoded
    // rather than the oversized preview.
    ASSERT_EQ(thumbnail.size(), QSize(128, 128));
    const QColor centre = thumbnail.pixelColor(64, 64);
    EXPECT_TRUE(centre.blue() > 200 && centre.red() < 60) << centre.name().toStdString();
}

TEST_F(ThumbnailCacheTest, TakesTheCamerasPreviewWhenLargeEnoughAndOfThePhotosShape)
{
    struct Case {
        const char* what;
        QSize photo;
        QSize preview;
        int orientation;
        bool previewUsed;
        QSize thumbnail;
    };
    // The preview is used only if it is at least the 128 edge and has the photo's shape; an
    // orientation of 6 turns a 128 x 96 result into 96 x 128.
    const Case cases[] = {
        {"a 4:3 preview of a 4:3 photo", {800, 600}, {160, 120}, 0, true, {128, 96}},
        {"turned upright as the photo is", {800, 600}, {160, 120}, 6, true, {96, 128}},
        {"a preview smaller than the thumbnail", {800, 600}, {80, 60}, 0, false, {128, 96}},
        {"a 4:3 preview with bars, of a 3:2 photo", {900, 600}, {160, 120}, 0, false, {128, 85}},
    };
    const ThumbnailCache cache;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString photo = dir.path() + QString("/camera-%1.jpg").arg(n++);
        ASSERT_TRUE(TestPhotos::writeJpeg(photo, c.photo.width(), c.photo.height(), Qt::blue));
        ASSERT_TRUE(addExifPreview(photo, c.preview, Qt::red, c.orientation));
        const QImage thumbnail = cache.thumbnailFor(photo);
        EXPECT_EQ(thumbnail.size(), c.thumbnail);
        const QColor centre = thumbnail.pixelColor(thumbnail.width() / 2, thumbnail.height() / 2);
        // A red centre means the preview was used, and a blue one means the photo was decoded.
        EXPECT_EQ(centre.red() > 200 && centre.blue() < 60, c.previewUsed) << centre.name().toStdString();
    }
}

TEST_F(ThumbnailCacheTest, RemembersFilesThatCannotBeRead)
{
    const QString broken = dir.path() + "/broken.jpg";
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a jpeg at all");
    }
    const ThumbnailCache cache;
    bool fromCache = true;
    EXPECT_TRUE(cache.thumbnailFor(broken, &fromCache).isNull());
    EXPECT_FALSE(fromCache);
    // A failure writes no thumbnail, only a marker in a fail folder named for this program and its
    // version, whose tEXt URI names the file.
    EXPECT_FALSE(QFile::exists(cache.thumbnailPathFor(broken)));
    const QString marker = ThumbnailCache::failPathFor(broken);
    EXPECT_EQ(QFileInfo(marker).path(), ThumbnailCache::rootDirectory() + "/fail/lumora-" LUMORA_TEST_VERSION);
    QStringList otherText;
    EXPECT_EQ(pngTextChunks(marker, &otherText).value("Thumb::URI"), ThumbnailCache::fileUri(broken));
    // Not tried again until the file changes.
    EXPECT_TRUE(cache.thumbnailFor(broken, &fromCache).isNull());
    // The second call is answered from the marker without trying to decode the file again.
    EXPECT_TRUE(fromCache);
    ASSERT_TRUE(TestPhotos::writeJpeg(broken, 300, 200));
    // The file is rewritten as a real photo and its time moved on 60 seconds, so the marker no
    // longer matches and the photo is decoded.
    ASSERT_TRUE(setMtime(broken, mtimeOf(broken) + 60));
    EXPECT_EQ(cache.thumbnailFor(broken, &fromCache).size(), QSize(128, 85));
    EXPECT_FALSE(fromCache);
    // A file that is not there is no failure to remember.
    EXPECT_TRUE(cache.thumbnailFor(dir.path() + "/gone.jpg").isNull());
    // A file that does not exist returns a null image but leaves no fail marker.
    EXPECT_FALSE(QFile::exists(ThumbnailCache::failPathFor(dir.path() + "/gone.jpg")));
}

}  // namespace
