// What is done to a photo before it leaves the machine. At the defaults
// (original file, nothing removed) the file on disk is sent as it is.
#pragma once

#include <QString>

struct PhotoCopyOptions {
    int longEdge = 0;  // pixels; 0 sends the original size
    int quality = 90;  // JPEG quality, 50 to 100
    bool stripLocation = false;
    bool stripPersonal = false;

    // True when a made copy is sent instead of the file on disk. Quality
    // alone does not apply: it only matters once a copy is made.
    bool applies() const { return longEdge > 0 || stripLocation || stripPersonal; }
    bool operator==(const PhotoCopyOptions&) const = default;

    // How a copy is made, as the export journal keeps it beside a photo (a
    // changed option sends the photo again); empty when none applies.
    QString journalText() const
    {
        if (!applies())
            return QString();
        return QString("copy:size=%1,quality=%2,strip-location=%3,strip-personal=%4")
            .arg(longEdge)
            .arg(quality)
            .arg(int(stripLocation))
            .arg(int(stripPersonal));
    }
};
