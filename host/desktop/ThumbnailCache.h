// Thumbnails kept in the freedesktop thumbnail cache, shared with every other
// desktop application: PNGs under $XDG_CACHE_HOME/thumbnails/normal (128 px)
// or large (256 px), named by the MD5 of the file's URI, carrying the URI and
// the file's modification time so that a stale one is recognised and remade.
// Files that cannot be read are remembered under fail/lumora-<version>/.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class ThumbnailCache {
public:
    enum class Size { Normal, Large };

    // The most pixels a photo may declare and still be decoded for a
    // thumbnail, and the most memory a progressive JPEG may need for it
    // (libjpeg holds all of such a file's coefficients, at any scale).
    static constexpr qint64 kMaxPixels = 200'000'000;
    static constexpr qint64 kMaxProgressiveBytes = 96 << 20;

    explicit ThumbnailCache(Size size = Size::Normal) : size_(size) {}

    Size size() const { return size_; }
    // Longest edge of a thumbnail of this size: 128 or 256 pixels.
    int edge() const { return size_ == Size::Large ? 256 : 128; }

    // $XDG_CACHE_HOME/thumbnails.
    static QString rootDirectory();
    QString directory() const;
    static QString failDirectory();

    // The file's URI as GLib writes it, so that our names and GNOME's agree.
    static QByteArray fileUri(const QString& absolutePath);
    QString thumbnailPathFor(const QString& file) const;
    static QString failPathFor(const QString& file);

    // The thumbnail of a file: taken from the cache when it is there and
    // fresh, whoever wrote it; else made from the photo and stored. A null
    // image for a file that is not a readable image. Thread-safe.
    QImage thumbnailFor(const QString& file, bool* fromCache = nullptr) const;

    // Removes the folder base/below and all it holds without following a
    // link: a link, even in the folder's own place, is removed as a link,
    // and nothing is removed when a folder between base and it is a link.
    static void removeFolder(const QString& base, const QString& below);

    // Sets up the metadata library once; call on the main thread before
    // thumbnails are made on others.
    static void prepare();

    // A photo at no more than edge pixels a side: from the preview stored in
    // its EXIF data when that is large enough, else decoded at reduced size
    // (JPEGs are scaled while decoding, so a large photo never lands in
    // memory whole).
    static QImage decode(const QString& file, int edge, QSize* original = nullptr);

private:
    Size size_;
};
