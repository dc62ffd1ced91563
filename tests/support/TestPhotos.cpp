/*
 * Writes small real JPEGs for tests. writeJpeg fills an image, draws one white diagonal and saves
 * it through Qt. writeJpegWithMetadata writes that JPEG first, then reopens it with exiv2 to add
 * IPTC keywords and a caption.
 */
#include "TestPhotos.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <exiv2/exiv2.hpp>

bool TestPhotos::writeJpeg(const QString& path, int width, int height, QColor color, int quality)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QPainter p(&image);
    p.setPen(Qt::white);
    p.drawLine(0, 0, width - 1, height - 1);  // some detail, so the data is not trivial
    p.end();
    return image.save(path, "JPG", quality);
}

bool TestPhotos::writeJpegWithMetadata(const QString& path, const QStringList& keywords,
                                       const QString& caption)
{
    if (!writeJpeg(path))
        return false;
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::IptcData& iptc = image->iptcData();
        iptc["Iptc.Envelope.CharacterSet"] = std::string("\x1b%G");
        for (const QString& k : keywords) {
            Exiv2::StringValue v(k.toStdString());
            // add is used rather than operator[] so that each keyword becomes its own repeated
            // dataset instead of overwriting a single one.
            iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &v);
        }
        if (!caption.isEmpty())
            iptc["Iptc.Application2.Caption"] = caption.toStdString();
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
