// Makes the copy of a photo that is sent in its place when export options
// apply: decoded with libvips (shrunk while it loads, never enlarged),
// turned upright, converted to sRGB and tagged so, encoded as JPEG, and
// given the metadata the options keep, written with exiv2. The file on
// disk is only read. The same photo with the same options gives the same
// bytes every time, so that a copy cut off in transfer can be continued.
// Safe to call from several threads at once.
#pragma once

#include "platform/PhotoCopyOptions.h"

#include <QString>
#include <QStringList>
#include <atomic>

class PhotoCopyMaker {
public:
    // Writes the copy to destination (a new file); false with *error, a
    // reason to show after the photo's name, and no file left behind.
    // keywords: merged into the copy's IPTC keywords (the FTP tab's
    // keyword copies); empty for none. cancel, when it turns true, ends
    // the work part-way (the export was stopped).
    static bool make(const QString& source, const QString& destination, const PhotoCopyOptions& options,
                     const QStringList& keywords, QString* error, const std::atomic<bool>* cancel = nullptr);

    // The name a copy goes up under: JPEG's extension where the photo's
    // own name has another.
    static QString copyName(const QString& name);
};
