/*
 * Checks that ImageMetadata::writeIPTCKeywords puts keywords into a separate copy while leaving
 * the source file and its compressed image data untouched. It also checks that the call fails for
 * non-images, missing sources and destinations that cannot be created. Results are confirmed both
 * by reading them back through ImageMetadata::read and by listing the IPTC data with the exiv2
 * command-line tool, run as a child process. The helpers read whole files and cut out the scan
 * data, so byte comparisons ignore the metadata segments that are expected to change.
 */
#include "TestPhotos.h"
#include "platform/ChildProcess.h"
#include "platform/ImageMetadata.h"
#include "platform/Pipe.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // Returns an empty array when the file cannot be opened, so a missing copy compares unequal to
    // real content instead of stopping the test.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The entropy-coded image data: from the start-of-scan marker to the end.
QByteArray scanData(const QByteArray& jpeg)
{
    // Only the first marker counts, and everything from it to the end of the file is compared. No
    // marker gives an empty array, which is why the test also checks that the source's scan data
    // is not empty, so two empty results cannot match.
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    return sos < 0 ? QByteArray() : jpeg.mid(sos);
}

QString exiv2Listing(const QString& path)
{
    Pipe out;
    ChildProcess child;
    child.setLaunchPath("/usr/bin/exiv2");
    // With -pi exiv2 prints the IPTC data; if the tool cannot be launched the empty result makes
    // every contains check fail.
    child.setArguments({"-pi", path});
    child.setStandardOutput(&out);
    if (!child.launch())
        return QString();
    QByteArray text;
    // Output is drained while the child runs so a full pipe cannot stall it; whatever is left is
    // read once more after exit.
    while (child.isRunning())
        text += out.readAvailableData();
    child.waitUntilExit();
    text += out.readAvailableData();
    return QString::fromUtf8(text);
}

}  // namespace

TEST(ImageMetadataTest, KeywordsGoIntoACopyAndTheImageDataStaysIdentical)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("photo.jpg");
    const QString dst = dir.filePath("copy/photo.jpg");
    QDir().mkpath(dir.filePath("copy"));
    // The source already holds "beach" and a caption, so the write must merge keywords and keep
    // the other fields.
    ASSERT_TRUE(TestPhotos::writeJpegWithMetadata(src, {"beach"}, "Sunset at the pier"));
    const QByteArray before = readAll(src);

    ASSERT_TRUE(ImageMetadata::writeIPTCKeywords(src, dst, {"beach", "Zürich", "summer 2026"}));
    EXPECT_EQ(readAll(src), before) << "the source is never touched";
    EXPECT_EQ(scanData(readAll(dst)), scanData(before)) << "no re-encoding";
    EXPECT_FALSE(scanData(before).isEmpty());

    const QString listing = exiv2Listing(dst);
    EXPECT_TRUE(listing.contains("Iptc.Application2.Keywords")) << listing.toStdString();
    EXPECT_TRUE(listing.contains("summer 2026")) << listing.toStdString();
    // Expected order is the existing keyword first, then the new ones as given, with the repeated
    // "beach" appearing once.
    EXPECT_EQ(ImageMetadata::read(dst).keywords, (QStringList{"beach", "Zürich", "summer 2026"}))
        << "merged with the keywords already there, no duplicates";
    EXPECT_EQ(ImageMetadata::read(dst).caption, "Sunset at the pier");
}

TEST(ImageMetadataTest, NonImagesAndUnwritableDestinationsFail)
{
    QTemporaryDir dir;
    const QString text = dir.filePath("notes.jpg");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a picture");
    f.close();
    // A file with a .jpg name but text content must be rejected before any output file is created.
    EXPECT_FALSE(ImageMetadata::writeIPTCKeywords(text, dir.filePath("out.jpg"), {"x"}));
    EXPECT_FALSE(QFile::exists(dir.filePath("out.jpg")));
    EXPECT_FALSE(ImageMetadata::writeIPTCKeywords(dir.filePath("missing.jpg"), dir.filePath("out.jpg"), {"x"}));

    const QString photo = dir.filePath("p.jpg");
    ASSERT_TRUE(TestPhotos::writeJpeg(photo));
    // The destination's parent directories do not exist and must not be created.
    EXPECT_FALSE(ImageMetadata::writeIPTCKeywords(photo, dir.filePath("no/such/dir/p.jpg"), {"x"}));
    // Reading a non-image gives an empty keyword list and a null caption instead of an error.
    EXPECT_TRUE(ImageMetadata::read(text).keywords.isEmpty());
    EXPECT_TRUE(ImageMetadata::read(text).caption.isNull());
}
