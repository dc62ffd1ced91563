/*
 * Reads and writes photo metadata through exiv2. Keywords go into a byte copy of the source that
 * is changed only in its IPTC block, written atomically. Reading collects keywords and a caption,
 * each from the first of IPTC, XMP or EXIF that has one. Every entry point runs the one-time exiv2
 * setup first.
 */
#include "ImageMetadata.h"

#include <QFile>
#include <QSaveFile>
#include <exiv2/exiv2.hpp>
#include <mutex>

namespace {

void initExiv2()
{
    // call_once runs the XMP parser setup and log muting once, whichever thread asks first.
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

Exiv2::Image::AutoPtr openImage(const QString& path)
{
    initExiv2();
    // A null result means exiv2 could not open the file; its metadata is then never read.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    if (image.get())
        image->readMetadata();
    return image;
}

QString fromExiv(const std::string& s)
{
    // Surrounding whitespace is trimmed, so padded values compare equal to the plain keywords.
    return QString::fromUtf8(s.data(), qsizetype(s.size())).trimmed();
}

}  // namespace

void ImageMetadata::addIptcKeywords(Exiv2::IptcData& iptc, const QStringList& keywords)
{
    // present starts with the keywords already stored. Each keyword added joins it, so repeats
    // within keywords are also dropped. Example: stored "cat", keywords ["cat", "Café", ""] adds
    // only "Café" and marks it non-ASCII.
    QStringList present;
    for (const Exiv2::Iptcdatum& d : iptc)
        if (d.key() == "Iptc.Application2.Keywords")
            present << fromExiv(d.toString());
    // Set when any added keyword has a character above 127. A character-set entry the data already
    // holds is kept as it is.
    bool nonAscii = false;
    for (const QString& k : keywords) {
        if (k.isEmpty() || present.contains(k))
            continue;
        Exiv2::StringValue value(k.toUtf8().toStdString());
        iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &value);
        present << k;
        for (QChar c : k)
            nonAscii |= c.unicode() > 127;
    }
    // Declare UTF-8 so readers do not take accented keywords for Latin-1.
    if (nonAscii && iptc.findKey(Exiv2::IptcKey("Iptc.Envelope.CharacterSet")) == iptc.end())
        iptc["Iptc.Envelope.CharacterSet"] = std::string("\x1b%G");
}

bool ImageMetadata::writeIPTCKeywords(const QString& sourcePath, const QString& destinationPath,
                                      const QStringList& keywords)
{
    initExiv2();
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // An empty file fails before exiv2 sees it. The whole file is parsed from memory, so the
    // source is only read.
    const QByteArray bytes = source.readAll();
    if (bytes.isEmpty())
        return false;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()));
        if (!image.get() || !image->good())
            return false;
        image->readMetadata();
        Exiv2::IptcData& iptc = image->iptcData();
        addIptcKeywords(iptc, keywords);
        // The metadata is rewritten into exiv2's in-memory copy. The io is then reopened and read
        // back whole.
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.open();
        const long size = long(io.size());
        QByteArray out(size, Qt::Uninitialized);
        io.seek(0, Exiv2::BasicIo::beg);
        const long got = io.read(reinterpret_cast<Exiv2::byte*>(out.data()), size);
        io.close();
        // A short or empty read-back fails before the destination is opened.
        if (got != size || size == 0)
            return false;
        // QSaveFile replaces the destination only on commit(), so every failure leaves it
        // untouched.
        QSaveFile dest(destinationPath);
        if (!dest.open(QIODevice::WriteOnly))
            return false;
        if (dest.write(out) != out.size()) {
            dest.cancelWriting();
            return false;
        }
        return dest.commit();
    } catch (const Exiv2::AnyError&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// IPTC Keywords, else XMP dc:subject.
QStringList keywordsOf(Exiv2::Image& image)
{
    QStringList out;
    for (const Exiv2::Iptcdatum& d : image.iptcData())
        if (d.key() == "Iptc.Application2.Keywords")
            out << fromExiv(d.toString());
    // XMP dc:subject is read only when no IPTC keyword exists; the two are never merged.
    if (out.isEmpty()) {
        Exiv2::XmpData& xmp = image.xmpData();
        auto it = xmp.findKey(Exiv2::XmpKey("Xmp.dc.subject"));
        if (it != xmp.end())
            for (long i = 0; i < it->count(); ++i)
                out << fromExiv(it->toString(i));
    }
    // Empty keywords are dropped, since a null QString compares equal to an empty one.
    out.removeAll(QString());
    return out;
}

// IPTC Caption, else XMP dc:description, else EXIF ImageDescription.
QString captionOf(Exiv2::Image& image)
{
    Exiv2::IptcData& iptc = image.iptcData();
    auto i = iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
    // An IPTC caption that is only whitespace falls through to XMP.
    if (i != iptc.end() && !fromExiv(i->toString()).isEmpty())
        return fromExiv(i->toString());
    Exiv2::XmpData& xmp = image.xmpData();
    auto x = xmp.findKey(Exiv2::XmpKey("Xmp.dc.description"));
    if (x != xmp.end()) {
        QString s = fromExiv(x->toString());
        // A value starting with lang= carries a language tag before its first space; only the text
        // after it is kept.
        if (s.startsWith(QLatin1String("lang=")))
            s = s.mid(s.indexOf(' ') + 1);
        if (!s.isEmpty())
            return s;
    }
    // The EXIF description is returned even when empty.
    Exiv2::ExifData& exif = image.exifData();
    auto e = exif.findKey(Exiv2::ExifKey("Exif.Image.ImageDescription"));
    if (e != exif.end())
        return fromExiv(e->toString());
    return QString();
}

}  // namespace

ImageMetadata::Description ImageMetadata::read(const QString& path)
{
    Description out;
    // If captionOf throws, keywords already read are still returned and the caption stays null.
    try {
        Exiv2::Image::AutoPtr image = openImage(path);
        if (image.get()) {
            out.keywords = keywordsOf(*image);
            out.caption = captionOf(*image);
        }
    } catch (const std::exception&) {
    }
    return out;
}
