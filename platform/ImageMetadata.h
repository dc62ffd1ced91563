// Photo metadata with exiv2. Keywords are written into a copy without
// re-encoding, so the compressed image data stays byte-identical.
#pragma once

#include <QString>
#include <QStringList>

class ImageMetadata {
public:
    // Copies source to destination with the keywords merged into the IPTC
    // keywords already there. False when the source is not an image or the
    // copy cannot be written; the destination is then left untouched.
    static bool writeIPTCKeywords(const QString& sourcePath, const QString& destinationPath,
                                  const QStringList& keywords);

    struct Description {
        QStringList keywords;  // IPTC Keywords, else XMP dc:subject
        QString caption;       // IPTC Caption, else XMP dc:description, else EXIF ImageDescription; null: none
    };
    // Both from one reading of the file; empty for a file that is not an image.
    static Description read(const QString& path);
};
