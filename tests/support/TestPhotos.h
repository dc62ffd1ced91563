// Small real JPEG files for tests, made with Qt (and exiv2 for metadata).
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

class TestPhotos {
public:
    // A JPEG of the given size and colour; true when written.
    static bool writeJpeg(const QString& path, int width = 64, int height = 48,
                          QColor color = QColor(200, 120, 40), int quality = 85);
    // The same with IPTC keywords and caption written in.
    static bool writeJpegWithMetadata(const QString& path, const QStringList& keywords,
                                      const QString& caption);
};
