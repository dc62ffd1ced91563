#include "ThumbnailCache.h"
#include "platform/UniqueFd.h"

#include "platform/UserFolder.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QStandardPaths>
#include <QTransform>
#include <array>
#include <cerrno>
#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LUMORA_VERSION
#error "LUMORA_VERSION must be defined by the build"
#endif

namespace {

struct FileStamp {
    bool ok = false;
    qint64 mtime = 0;
    qint64 size = 0;
};

FileStamp stampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return {true, qint64(st.st_mtime), qint64(st.st_size)};
}

// The thumbnail folders hold views of private photos: only the user may
// enter. One left open (by an older program, or a loose umask) is closed;
// one of another user's is not written into.
// A link in the folder's place is not followed: whoever planted it would
// choose where thumbnails go, and what the chmod closes.
bool makePrivateDirectory(const QString& dir)
{
    const QByteArray d = QFile::encodeName(dir);
    if (::mkdir(d.constData(), 0700) == 0)
        return true;
    struct stat st {};
    if (errno != EEXIST || ::lstat(d.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 07777) == 0700 || ::chmod(d.constData(), 0700) == 0;
}

bool makeDirectories(const QString& dir)
{
    const QString root = ThumbnailCache::rootDirectory();
    if (!UserFolder::makePath(QFileInfo(root).path()) || !makePrivateDirectory(root))
        return false;
    QString path = root;
    for (const QString& part : dir.mid(root.size() + 1).split('/', Qt::SkipEmptyParts)) {
        path += '/' + part;
        if (!makePrivateDirectory(path))
            return false;
    }
    return true;
}

// The PNG at path when it describes this very version of the file, else a
// null image. The keys are read from the decoded image: QImageReader::text()
// splits keys at their first colon, and every key here holds two.
//
// Anyone may have put anything at that name: only a plain file is opened,
// without following a link and without waiting (a FIFO would block the open
// for ever), and only a small PNG of at most edge pixels a side is decoded.
QImage cachedFor(const QString& path, const QByteArray& uri, const FileStamp& stamp, int edge)
{
    constexpr qint64 kMaxBytes = 4 << 20;
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.isValid())
        return QImage();
    struct stat st {};
    QByteArray bytes;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxBytes) {
        bytes.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd.get(), bytes.data() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        bytes.truncate(done);
    }
    fd.reset();
    if (bytes.isEmpty())
        return QImage();
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > edge || size.height() > edge)
        return QImage();
    QImage image = reader.read();
    if (image.isNull() || image.text("Thumb::URI").toLatin1() != uri ||
        image.text("Thumb::MTime") != QString::number(stamp.mtime))
        return QImage();
    return image;
}

quint32 crc32(const QByteArray& bytes)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = table[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void appendBigEndian(QByteArray& out, quint32 v)
{
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

// The image as PNG with the keys as plain tEXt chunks right after the
// header: readers of the cache look for tEXt, and find it before the pixels.
// (Qt's own writer compresses long values into zTXt.)
QByteArray encodePng(const QImage& image, const QList<std::pair<QByteArray, QByteArray>>& keys)
{
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(image))
            return QByteArray();
    }
    constexpr int kHeaderEnd = 8 + 4 + 4 + 13 + 4;  // signature, then the IHDR chunk
    if (png.size() < kHeaderEnd || png.mid(12, 4) != "IHDR")
        return QByteArray();
    QByteArray chunks;
    for (const auto& [key, value] : keys) {
        const QByteArray body = "tEXt" + key + '\0' + value;
        appendBigEndian(chunks, quint32(body.size() - 4));
        chunks += body;
        appendBigEndian(chunks, crc32(body));
    }
    png.insert(kHeaderEnd, chunks);
    return png;
}

// Writes bytes to a file of our own beside the target (created new, 0600)
// and renames it over the target's name, so that no reader sees half a file
// and a link planted at the name is replaced, never written through.
// (QSaveFile would write to the link's target.)
bool writeReplacing(const QString& target, const QByteArray& bytes)
{
    QByteArray temporary = QFile::encodeName(target) + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.isValid())
        return false;
    bool ok = ::fchmod(fd.get(), 0600) == 0;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    ok = fd.reset() && ok;
    ok = ok && ::rename(temporary.constData(), QFile::encodeName(target).constData()) == 0;
    if (!ok)
        ::unlink(temporary.constData());
    return ok;
}

bool store(const QString& target, const QImage& image, const QByteArray& uri, const FileStamp& stamp, QSize original)
{
    if (!makeDirectories(QFileInfo(target).path()))
        return false;
    QList<std::pair<QByteArray, QByteArray>> keys = {
        {"Thumb::URI", uri},
        {"Thumb::MTime", QByteArray::number(stamp.mtime)},
        {"Thumb::Size", QByteArray::number(stamp.size)},
    };
    if (original.isValid()) {
        keys.append({QByteArray("Thumb::Image::Width"), QByteArray::number(original.width())});
        keys.append({QByteArray("Thumb::Image::Height"), QByteArray::number(original.height())});
    }
    keys.append({QByteArray("Software"), QByteArray("Lumora " LUMORA_VERSION)});
    const QByteArray png = encodePng(image, keys);
    if (png.isEmpty())
        return false;
    return writeReplacing(target, png);
}

QString md5Name(const QByteArray& uri)
{
    return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + ".png";
}

}  // namespace

QString ThumbnailCache::rootDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/thumbnails";
}

QString ThumbnailCache::directory() const
{
    return rootDirectory() + (size_ == Size::Large ? "/large" : "/normal");
}

QString ThumbnailCache::failDirectory()
{
    return rootDirectory() + "/fail/lumora-" LUMORA_VERSION;
}

QByteArray ThumbnailCache::fileUri(const QString& absolutePath)
{
    // Unreserved characters and !$&'()*+,:=@/ stay; every other byte is %XX.
    static const QByteArray keep = "!$&'()*+,:=@/-._~";
    const QByteArray bytes = QFile::encodeName(QDir::cleanPath(absolutePath));
    QByteArray uri = "file://";
    uri.reserve(uri.size() + bytes.size() * 3);
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || keep.contains(c)) {
            uri += c;
        } else {
            static const char hex[] = "0123456789ABCDEF";
            uri += '%';
            uri += hex[u >> 4];
            uri += hex[u & 15];
        }
    }
    return uri;
}

QString ThumbnailCache::thumbnailPathFor(const QString& file) const
{
    return directory() + '/' + md5Name(fileUri(QFileInfo(file).absoluteFilePath()));
}

QString ThumbnailCache::failPathFor(const QString& file)
{
    return failDirectory() + '/' + md5Name(fileUri(QFileInfo(file).absoluteFilePath()));
}

namespace {

// Bytes a progressive JPEG costs to decode: libjpeg holds every DCT
// coefficient of the whole image (two bytes each) until the last scan, at
// any scale. 0 for a baseline JPEG, decoded a band at a time; -1 when the
// header cannot be read.
qint64 progressiveJpegCost(QIODevice& jpeg)
{
    auto byte = [&jpeg]() -> int {
        char c;
        return jpeg.getChar(&c) ? int(uchar(c)) : -1;
    };
    auto word = [&byte]() -> int {
        const int high = byte(), low = byte();
        return high < 0 || low < 0 ? -1 : high << 8 | low;
    };
    if (!jpeg.seek(0) || byte() != 0xFF || byte() != 0xD8)
        return -1;
    for (int segments = 0; segments < 1000; ++segments) {
        int marker = byte();
        if (marker != 0xFF)
            return -1;
        while (marker == 0xFF)
            marker = byte();
        if (marker < 0 || marker == 0xD9 || marker == 0xDA)
            return -1;  // the end, or image data, before any frame header
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;
        const int length = word();
        if (length < 2)
            return -1;
        const qint64 next = jpeg.pos() + length - 2;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!frame) {
            if (!jpeg.seek(next))
                return -1;
            continue;
        }
        if (marker != 0xC2 && marker != 0xC6 && marker != 0xCA && marker != 0xCE)
            return 0;
        byte();  // sample precision
        const qint64 height = word(), width = word();
        const int components = byte();
        if (height <= 0 || width <= 0 || components <= 0 || components > 4)
            return -1;
        int sampling[4][2] = {};
        int hMax = 1, vMax = 1;
        for (int c = 0; c < components; ++c) {
            byte();
            const int factors = byte();
            byte();
            sampling[c][0] = std::max(1, (factors >> 4) & 15);
            sampling[c][1] = std::max(1, factors & 15);
            hMax = std::max(hMax, sampling[c][0]);
            vMax = std::max(vMax, sampling[c][1]);
        }
        qint64 bytes = 0;
        for (int c = 0; c < components; ++c) {
            const qint64 w = (width * sampling[c][0] + hMax - 1) / hMax;
            const qint64 h = (height * sampling[c][1] + vMax - 1) / vMax;
            bytes += ((w + 7) / 8) * ((h + 7) / 8) * 64 * 2;
        }
        return bytes;
    }
    return -1;
}

// What a file may declare before it is decoded for a thumbnail: at most
// ThumbnailCache::kMaxPixels, and a progressive JPEG at most
// kMaxProgressiveBytes of coefficients. The header says; the pixels are
// never read for a file beyond either.
bool affordable(QImageReader& reader, QIODevice& raw)
{
    const QSize full = reader.size();
    if (!full.isValid() || qint64(full.width()) * full.height() > ThumbnailCache::kMaxPixels)
        return false;
    if (reader.format() != "jpeg")
        return true;
    const qint64 cost = progressiveJpegCost(raw);
    return cost >= 0 && cost <= ThumbnailCache::kMaxProgressiveBytes;
}

QImage decodeScaled(QImageReader& reader, QIODevice& raw, int edge)
{
    if (!affordable(reader, raw))
        return QImage();
    const QSize full = reader.size();
    // libjpeg scales by 1/2, 1/4 or 1/8 while decoding; Qt smooths the rest.
    if (full.isValid() && (full.width() > edge || full.height() > edge))
        reader.setScaledSize(full.scaled(edge, edge, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return QImage();
    if (image.width() > edge || image.height() > edge)
        image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// Turns a preview the way the photo's EXIF orientation (1 to 8) says, as Qt
// turns the photo itself.
QImage oriented(const QImage& image, long orientation)
{
    const bool mirror = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool flip = orientation == 3 || orientation == 4 || orientation == 5 || orientation == 8;
    const bool rotate = orientation >= 5 && orientation <= 8;
    QImage turned = (mirror || flip) ? image.mirrored(mirror, flip) : image;
    return rotate ? turned.transformed(QTransform().rotate(90)) : turned;
}

// The preview a camera stored in the photo's metadata, when it is at least
// edge pixels long and has the photo's own shape (a preview padded with bars
// would show them). Reading it costs a fraction of decoding the photo.
QImage exifPreview(const QString& file, int edge, QSize* original)
{
    try {
        ThumbnailCache::prepare();
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(file).toStdString());
        if (!image.get())
            return QImage();
        image->readMetadata();
        const double width = image->pixelWidth(), height = image->pixelHeight();
        if (width <= 0 || height <= 0)
            return QImage();
        const Exiv2::PreviewManager previews(*image);
        for (const Exiv2::PreviewProperties& p : previews.getPreviewProperties()) {
            if (std::max(p.width_, p.height_) < uint32_t(edge) || p.width_ == 0 || p.height_ == 0)
                continue;
            if (std::abs(p.width_ * height - p.height_ * width) > 0.01 * width * p.height_)
                continue;
            const Exiv2::PreviewImage preview = previews.getPreviewImage(p);
            QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(preview.pData()),
                                                      qsizetype(preview.size()));
            QBuffer buffer(&data);
            QImageReader reader(&buffer);
            QBuffer raw(&data);
            if (!raw.open(QIODevice::ReadOnly))
                continue;
            QImage thumbnail = decodeScaled(reader, raw, edge);
            if (thumbnail.isNull())
                continue;
            const auto orientation = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (orientation != image->exifData().end() && orientation->count() > 0)
                thumbnail = oriented(thumbnail, orientation->toLong());
            if (original)
                *original = QSize(int(width), int(height));
            return thumbnail;
        }
    } catch (const std::exception&) {
        // Unreadable metadata: the photo itself is decoded instead.
    }
    return QImage();
}

}  // namespace

namespace {

int removeEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    (void)(type == FTW_DP ? ::rmdir(path) : ::unlink(path));
    return 0;
}

}  // namespace

void ThumbnailCache::removeFolder(const QString& base, const QString& below)
{
    // Each folder between base and the one removed must be a real one:
    // through a link, the walk would empty whatever folder it points at.
    const QByteArray path = QFile::encodeName(QDir::cleanPath(base + '/' + below));
    const qsizetype from = QFile::encodeName(QDir::cleanPath(base)).size();
    for (qsizetype slash = path.indexOf('/', from + 1); slash > 0; slash = path.indexOf('/', slash + 1)) {
        struct stat st {};
        if (::lstat(path.left(slash).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return;
    }
    // A physical walk, deepest first: a link inside is removed as a link.
    ::nftw(path.constData(), removeEntry, 16, FTW_PHYS | FTW_DEPTH | FTW_MOUNT);
}

void ThumbnailCache::prepare()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

QImage ThumbnailCache::decode(const QString& file, int edge, QSize* original)
{
    QImageReader reader(file);
    reader.setAutoTransform(true);
    if (original)
        *original = reader.size();
    if (reader.format() == "jpeg") {
        const QImage preview = exifPreview(file, edge, original);
        if (!preview.isNull())
            return preview;
    }
    QFile raw(file);
    if (!raw.open(QIODevice::ReadOnly))
        return QImage();
    return decodeScaled(reader, raw, edge);
}

QImage ThumbnailCache::thumbnailFor(const QString& file, bool* fromCache) const
{
    if (fromCache)
        *fromCache = false;
    const QString absolute = QFileInfo(file).absoluteFilePath();
    const FileStamp stamp = stampOf(absolute);
    if (!stamp.ok)
        return QImage();
    const QByteArray uri = fileUri(absolute);
    const QString name = md5Name(uri);
    const QString target = directory() + '/' + name;
    const QImage cached = cachedFor(target, uri, stamp, edge());
    if (!cached.isNull()) {
        if (fromCache)
            *fromCache = true;
        return cached;
    }
    const QString failed = failDirectory() + '/' + name;
    if (!cachedFor(failed, uri, stamp, edge()).isNull()) {
        if (fromCache)
            *fromCache = true;
        return QImage();
    }
    QSize original;
    const QImage image = decode(absolute, edge(), &original);
    if (image.isNull()) {
        QImage marker(1, 1, QImage::Format_ARGB32);
        marker.fill(Qt::transparent);
        store(failed, marker, uri, stamp, QSize());
        return QImage();
    }
    store(target, image, uri, stamp, original);
    return image;
}
