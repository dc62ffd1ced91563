// Photo metadata with exiv2. Keywords are written into a copy without
// re-encoding, so the compressed image data stays byte-identical.
#pragma once

#include <QString>
#include <QStringList>

namespace Exiv2 {
class IptcData;
}

class ImageMetadata {
public:
    // Copies source to destination with the keywords merged into the IPTC
    // keywords already there. False when the source is not an image or the
    // copy cannot be written; the destination is then left untouched.
    // Adds to iptc the keywords it does not hold yet, declaring UTF-8 when
    // one needs it (the keyword copies and the made copies both write so).
    static void addIptcKeywords(Exiv2::IptcData& iptc, const QStringList& keywords);
    static bool writeIPTCKeywords(const QString& sourcePath, const QString& destinationPath,
                                  const QStringList& keywords);

    struct Description {
        QStringList keywords;  // IPTC Keywords, else XMP dc:subject
        QString caption;       // IPTC Caption, else XMP dc:description, else EXIF ImageDescription; null: none
    };
    // Both from one reading of the file; empty for a file that is not an image.
    static Description read(const QString& path);
};
