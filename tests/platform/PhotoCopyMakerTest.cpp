/*
 * Checks PhotoCopyMaker::make, which writes a JPEG copy of a photo at a requested long edge and
 * quality, with location or personal metadata removed on request and extra keywords added. It also
 * checks PhotoCopyPipeline, which prepares such copies ahead of a consumer that takes and releases
 * them by index. Fixtures are built with the convert and exiftool programs run as external
 * processes, and exiftool also reads the results back as text. The fixture verifies both tools
 * before each test, and each test works in its own temporary directory. Copies are judged by hash,
 * by pixel colour and by their tag listing.
 */
#include "PeerRequirement.h"
#include "platform/PhotoCopyMaker.h"
#include "platform/PhotoCopyPipeline.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs a tool on files the test made; its standard output, or null when it
// is missing or fails.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    // A program that cannot be started also lands here, because waitForFinished then returns
    // false; the wait is capped at one minute.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).append(QLatin1String(""));
}

QByteArray hashOf(const QString& path)
{
    QFile f(path);
    // Gives an empty hash when the file cannot be opened, which the first copy test asserts
    // against for the original.
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

// Every tag exiftool finds, one "Name: value" a line, lists joined by "|".
QString tagsOf(const QString& path) { return run("exiftool", {"-a", "-s", "-s", "-n", "-sep", "|", path}); }

class PhotoCopyMakerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"convert", "exiftool"})
            if (run(tool, {tool == QString("convert") ? "-version" : "-ver"}).isNull())
                LUMORA_PEER_MISSING(std::string(tool) + " is not installed (scripts/setup)");
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // A 3000x2000 photo that carries all the metadata the options concern.
    QString richPhoto()
    {
        const QString p = path("rich.jpg");
        // A gradient gives real image content; 3000 is the long edge expected when a case does no
        // resizing.
        EXPECT_FALSE(run("convert", {"-size", "3000x2000", "gradient:#c04020-#2040c0", "-quality", "92", p}).isNull());
        // Writes every location and personal field the options should remove, in EXIF, XMP and
        // IPTC alike, plus keywords, caption, make and model that must survive. EXPECT is used
        // because gtest's fatal assertions work only in void functions.
        EXPECT_FALSE(run("exiftool",
                         {"-q", "-overwrite_original", "-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945",
                          "-GPSLongitudeRef=E", "-XMP-exif:GPSLatitude=48.8584 N", "-XMP-photoshop:City=Homeville",
                          "-XMP-photoshop:State=Homestate", "-XMP-photoshop:Country=Homeland",
                          "-XMP-iptcCore:Location=Backyard", "-XMP-iptcCore:CountryCode=HL", "-IPTC:City=Homeville",
                          "-IPTC:Sub-location=Backyard", "-IPTC:Province-State=Homestate",
                          "-IPTC:Country-PrimaryLocationName=Homeland", "-IPTC:Country-PrimaryLocationCode=HLD",
                          "-ExifIFD:SerialNumber=BODY12345", "-ExifIFD:LensSerialNumber=LENS67890",
                          "-ExifIFD:OwnerName=Jane Owner", "-XMP-aux:SerialNumber=BODY12345",
                          "-XMP-mwg-rs:RegionInfo={AppliedToDimensions={W=3000,H=2000,Unit=pixel},RegionList=[{Area={X=0.5,"
                          "Y=0.5,W=0.1,H=0.1,Unit=normalized},Name=Alice Face,Type=Face}]}",
                          "-IPTC:Keywords=beach", "-IPTC:Keywords=summer", "-IPTC:Caption-Abstract=Sunset at the pier",
                          "-XMP-dc:Subject=beach", "-XMP-dc:Description=Sunset at the pier", "-Make=Maker",
                          "-Model=Model 1", p})
                         .isNull());
        return p;
    }
    // Each test gets a fresh directory, which is removed along with the fixture.
    QTemporaryDir dir;
};

TEST_F(PhotoCopyMakerTest, CopiesKeepWhatTheOptionsKeepAndAreTheSameEveryTime)
{
    const QString original = richPhoto();
    const QByteArray before = hashOf(original);
    ASSERT_FALSE(before.isEmpty());
    // Confirms the exiftool write took effect, so a missing serial number in a copy means it was
    // stripped.
    ASSERT_TRUE(tagsOf(original).contains("BODY12345")) << "the fixture carries what is to be removed";
    struct Case {
        int longEdge;
        bool stripLocation, stripPersonal;
    };
    // Resize keeping everything; full size without location; full size without personal data;
    // resize without both. A longEdge of 0 means no resizing.
    const Case cases[] = {{2048, false, false}, {0, true, false}, {0, false, true}, {2048, true, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << n);
        PhotoCopyOptions options;
        options.longEdge = c.longEdge;
        options.quality = 85;
        options.stripLocation = c.stripLocation;
        options.stripPersonal = c.stripPersonal;
        const QString copy = path(QString("copy-%1.jpg").arg(n));
        const QString again = path(QString("again-%1.jpg").arg(n++));
        QString error;
        ASSERT_TRUE(PhotoCopyMaker::make(original, copy, options, {"added"}, &error)) << error.toStdString();
        ASSERT_TRUE(PhotoCopyMaker::make(original, again, options, {"added"}, &error)) << error.toStdString();
        // Two copies of the same input must match byte for byte, so anything that varies between
        // runs would fail here.
        EXPECT_EQ(hashOf(copy), hashOf(again)) << "the same photo and options give the same bytes";
        EXPECT_EQ(hashOf(original), before) << "the original is never touched";

        const QImage image(copy);
        ASSERT_FALSE(image.isNull());
        // For example, longEdge 2048 on the 3000x2000 source gives a 2048-pixel width, and 0 keeps
        // 3000.
        EXPECT_EQ(std::max(image.width(), image.height()), c.longEdge > 0 ? c.longEdge : 3000);
        const QString tags = tagsOf(copy);
        // Each location marker must appear exactly when location is kept; "GPS" matches every GPS
        // tag name.
        for (const char* location : {"GPS", "Homeville", "Homestate", "Homeland", "Backyard", "CountryCode", "HLD"})
            EXPECT_EQ(tags.contains(location), !c.stripLocation) << location << "\n" << tags.toStdString();
        for (const char* personal : {"BODY12345", "LENS67890", "Jane Owner", "Alice Face"})
            EXPECT_EQ(tags.contains(personal), !c.stripPersonal) << personal << "\n" << tags.toStdString();
        // Keywords are joined by "|" through the -sep option, with "added" after the two already
        // present; -n is why orientation shows as the number 1.
        for (const char* kept : {"Keywords: beach|summer|added", "Caption-Abstract: Sunset at the pier",
                                 "Subject: beach", "Description: Sunset at the pier", "Orientation: 1", "Model: Model 1"})
            EXPECT_TRUE(tags.contains(kept)) << kept << "\n" << tags.toStdString();
    }
}

TEST_F(PhotoCopyMakerTest, TurnedPhotoComesOutUpright)
{
    // Stored lying: red left, blue right; Orientation 6 says turn it a
    // quarter clockwise, which puts red on top.
    const QString p = path("turned.jpg");
    ASSERT_FALSE(run("convert", {"-size", "100x100", "xc:red", "xc:blue", "+append", p}).isNull());
    ASSERT_FALSE(run("exiftool", {"-q", "-overwrite_original", "-n", "-Orientation=6", p}).isNull());
    PhotoCopyOptions options;
    options.stripLocation = true;
    QString error;
    ASSERT_TRUE(PhotoCopyMaker::make(p, path("upright.jpg"), options, {}, &error)) << error.toStdString();
    const QImage image(path("upright.jpg"));
    // The stored 200x100 image becomes 100x200, so the turn is applied to the pixels and not left
    // to the tag. Row 20 lies in the top half (red) and row 180 in the bottom half (blue), and the
    // thresholds leave room for JPEG loss.
    ASSERT_EQ(image.size(), QSize(100, 200));
    EXPECT_GT(qRed(image.pixel(50, 20)), 200);
    EXPECT_LT(qBlue(image.pixel(50, 20)), 60);
    EXPECT_GT(qBlue(image.pixel(50, 180)), 200);
    EXPECT_LT(qRed(image.pixel(50, 180)), 60);
    // The tag is reset to 1 so a viewer does not turn the already upright pixels again.
    EXPECT_TRUE(tagsOf(path("upright.jpg")).contains("Orientation: 1"));
}

TEST_F(PhotoCopyMakerTest, WideGamutPhotoIsConvertedToSrgbAndTaggedSo)
{
    const QString profile = "/usr/share/color/icc/ghostscript/a98.icc";
    // Without this profile file the test cannot run, and it reports the missing peer instead.
    if (!QFile::exists(profile))
        LUMORA_PEER_MISSING("no Adobe RGB profile (libgs-common)");
    const QString p = path("adobe.jpg");
    // A saturated green: in Adobe RGB it lies outside sRGB's own green, so
    // a real conversion changes its numbers.
    ASSERT_FALSE(run("convert", {"-size", "64x64", "xc:rgb(40,200,60)", "-profile", profile, p}).isNull());
    // Makes sure the fixture really carries the wide-gamut profile before the conversion is
    // tested.
    ASSERT_TRUE(tagsOf(p).contains("ProfileDescription: Artifex Software A98")) << tagsOf(p).toStdString();
    PhotoCopyOptions options;
    options.longEdge = 32;
    QString error;
    ASSERT_TRUE(PhotoCopyMaker::make(p, path("srgb.jpg"), options, {}, &error)) << error.toStdString();
    const QString tags = tagsOf(path("srgb.jpg"));
    EXPECT_TRUE(tags.contains("ProfileDescription: sRGB")) << tags.toStdString();
    // Under -n, ColorSpace 1 is the numeric sRGB value; a copy with no ColorSpace tag at all is
    // also accepted.
    EXPECT_TRUE(tags.contains("ColorSpace: 1") || !tags.contains("ColorSpace")) << tags.toStdString();
    const QRgb pixel = QImage(path("srgb.jpg")).pixel(16, 16);
    // The source red is 40; a red below 30 means the values were converted, while only swapping
    // the profile label would keep about 40.
    EXPECT_LT(qRed(pixel), 30) << "converted, not just relabelled";
    EXPECT_GT(qGreen(pixel), 200);
}

// Whatever the photo's format, its copy is an 8-bit sRGB JPEG: a 16-bit
// TIFF keeps its colours, and what was transparent shows white.
TEST_F(PhotoCopyMakerTest, PngTiffAndWebpBecomeJpegCopies)
{
    const struct {
        const char* name;
        // half.png is opaque red on the left half and transparent on the right. deep.tif stacks
        // red over white and crops the top square, so it is all red at 16 bits a channel. The webp
        // file is all red.
        QStringList make;  // convert's arguments before the file
    } cases[] = {
        {"half.png", {"-size", "100x100", "xc:none", "-fill", "red", "-draw", "rectangle 0,0 49,99"}},
        {"deep.tif", {"-size", "100x100", "xc:red", "xc:white", "-append", "-crop", "100x100+0+0", "-depth", "16"}},
        {"web.webp", {"-size", "100x100", "xc:red", "-quality", "95"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(run("convert", c.make + QStringList{path(c.name)}).isNull());
        PhotoCopyOptions options;
        options.longEdge = 50;
        QString error;
        const QString copy = path(QString(c.name) + ".jpg");
        ASSERT_TRUE(PhotoCopyMaker::make(path(c.name), copy, options, {}, &error)) << error.toStdString();
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Checks the file's content and not its name.
        EXPECT_TRUE(f.read(3) == QByteArray("\xFF\xD8\xFF", 3)) << "a JPEG";
        const QImage image(copy);
        // A longEdge of 50 on a 100x100 square gives 50x50.
        ASSERT_EQ(image.size(), QSize(50, 50));
        // Pixel (10,25) is in the left half, which is red in every case.
        EXPECT_GT(qRed(image.pixel(10, 25)), 200);
        EXPECT_LT(qGreen(image.pixel(10, 25)), 60);
        const QRgb right = image.pixel(40, 25);
        if (QString(c.name) == "half.png") {
            // Only the PNG has a transparent half, and it must be flattened onto white.
            EXPECT_TRUE(qRed(right) > 230 && qGreen(right) > 230 && qBlue(right) > 230) << "white where it was clear";
        }
    }
}

TEST_F(PhotoCopyMakerTest, UnreadablePhotosFailWithAReasonAndLeaveNoCopy)
{
    // A valid JPEG whose first half becomes the truncated case.
    ASSERT_FALSE(run("convert", {"-size", "600x400", "gradient:red-blue", path("whole.jpg")}).isNull());
    QFile whole(path("whole.jpg"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    // A truncated JPEG, plain text, an SVG and an empty file named .png must each be refused.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"damaged.jpg", bytes.left(bytes.size() / 2)},
        {"text.jpg", "just some words, not a photo\n"},
        {"drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>"},
        {"empty.png", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(path(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        PhotoCopyOptions options;
        options.longEdge = 300;
        QString error;
        EXPECT_FALSE(PhotoCopyMaker::make(path(c.name), path("out.jpg"), options, {}, &error));
        // Each refusal must give a reason and leave no output file.
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(QFile::exists(path("out.jpg")));
        // Clears any stray output so one failing case cannot hide the next.
        QFile::remove(path("out.jpg"));
    }
}

TEST_F(PhotoCopyMakerTest, PipelineStaysAFewPhotosAheadAndRemovesWhatWasSent)
{
    QList<PhotoCopyPipeline::Item> items;
    for (int i = 0; i < 8; ++i) {
        const QString p = path(QString("p%1.png").arg(i));
        ASSERT_FALSE(run("convert", {"-size", "400x300", QString("xc:rgb(%1,100,100)").arg(i * 20), p}).isNull());
        PhotoCopyPipeline::Item item;
        item.path = p;
        // Items 3 and 5 are not resized, and item 5 also keeps its location, so take must return
        // its source path instead of a copy.
        item.options.longEdge = i == 3 || i == 5 ? 0 : 200;
        item.options.stripLocation = i != 5;  // 5: no option applies, the file itself goes
        items << item;
    }
    QDir().mkpath(path("copies"));
    // The checks below expect at most three copies on disk at any time: the one taken and two
    // prepared ahead.
    PhotoCopyPipeline pipeline(items, path("copies"), 1, 2, 2);
    pipeline.start();
    for (int i = 0; i < 8; ++i) {
        QString error;
        // An empty path means the item could not be prepared, with the reason in error.
        const QString file = pipeline.take(i, &error);
        ASSERT_FALSE(file.isEmpty()) << error.toStdString();
        EXPECT_EQ(file == items[i].path, i == 5);
        EXPECT_LE(pipeline.copiesHeld(), 3) << "the one being sent and two ahead";
        EXPECT_LE(QDir(path("copies")).entryList(QDir::Files).size(), 3);
        pipeline.release(i);
        // The check is skipped for item 5 because its path is the source photo itself.
        EXPECT_FALSE(i != 5 && QFile::exists(file)) << "removed once sent";
    }
    // Once every item is released, the copies directory is empty.
    EXPECT_EQ(QDir(path("copies")).entryList(QDir::Files).size(), 0);
}

TEST_F(PhotoCopyMakerTest, PipelineStopsAtOnce)
{
    QList<PhotoCopyPipeline::Item> items;
    const QString p = path("big.png");
    // A large source resized to 3000 makes each copy slow, so stop lands while work is still
    // going.
    ASSERT_FALSE(run("convert", {"-size", "4000x3000", "gradient:red-blue", p}).isNull());
    for (int i = 0; i < 20; ++i) {
        PhotoCopyPipeline::Item item;
        item.path = p;
        item.options.longEdge = 3000;
        items << item;
    }
    QDir().mkpath(path("copies"));
    auto pipeline = std::make_unique<PhotoCopyPipeline>(items, path("copies"));
    pipeline->start();
    pipeline->stop();
    QString error;
    // After stop, take gives an empty path and a reason, even for an item not yet reached.
    EXPECT_TRUE(pipeline->take(7, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    pipeline.reset();  // joins its threads
    // The directory is checked only after the pipeline is destroyed, so no copy being written when
    // stop was called may remain.
    EXPECT_EQ(QDir(path("copies")).entryList(QDir::Files).size(), 0);
}

}  // namespace
