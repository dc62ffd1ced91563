#include "PhotoCopyMaker.h"

#include "ImageMetadata.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <mutex>
#include <utility>
#include <unistd.h>
#include <vips/vips.h>

namespace {

struct ObjectUnref {
    void operator()(gpointer p) const
    {
        if (p)
            g_object_unref(p);
    }
};
template <class T>
using VipsRef = std::unique_ptr<T, ObjectUnref>;

struct AreaUnref {
    void operator()(void* area) const
    {
        if (area)
            vips_area_unref(VIPS_AREA(area));
    }
};
struct GFree {
    void operator()(void* p) const { g_free(p); }
};

// A descriptor closed with its holder.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path) : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// libvips starts once per process, whichever thread asks first. Only the
// loaders for photo formats may run: a file that claims to be anything
// else (SVG, PDF, a matrix of text) is refused rather than interpreted.
bool vipsReady()
{
    static const bool ready = [] {
        if (VIPS_INIT("lumora") != 0)
            return false;
        // A file changed on disk must never come back from a cache.
        vips_cache_set_max(0);
        vips_block_untrusted_set(TRUE);
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const char* allowed :
             {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadTiff", "VipsForeignLoadHeif", "VipsForeignLoadWebp"})
            vips_operation_block_set(allowed, FALSE);
        return true;
    }();
    return ready;
}

// What libvips said, its first line, for the reason a photo failed. The
// buffer is shared by all threads: another photo's words may come along.
QString vipsReason()
{
    std::unique_ptr<char, GFree> text(vips_error_buffer_copy());
    QString said = text ? QString::fromUtf8(text.get()).trimmed() : QString();
    said = said.section('\n', 0, 0).trimmed();
    return said.left(300);
}

void onEval(VipsImage* image, VipsProgress*, void* cancel)
{
    if (static_cast<const std::atomic<bool>*>(cancel)->load())
        vips_image_set_kill(image, TRUE);
}

bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

// Tags that describe the source file's layout (a TIFF's strips, its own
// profile and packets) or its old size and turn: the copy has its own.
bool isLayoutTag(const std::string& key)
{
    static const char* const keys[] = {
        "Exif.Image.ImageWidth",         "Exif.Image.ImageLength",          "Exif.Image.BitsPerSample",
        "Exif.Image.Compression",        "Exif.Image.PhotometricInterpretation", "Exif.Image.StripOffsets",
        "Exif.Image.SamplesPerPixel",    "Exif.Image.RowsPerStrip",         "Exif.Image.StripByteCounts",
        "Exif.Image.PlanarConfiguration", "Exif.Image.TileWidth",           "Exif.Image.TileLength",
        "Exif.Image.TileOffsets",        "Exif.Image.TileByteCounts",       "Exif.Image.SubIFDs",
        "Exif.Image.JPEGInterchangeFormat", "Exif.Image.JPEGInterchangeFormatLength", "Exif.Image.InterColorProfile",
        "Exif.Image.XMLPacket",          "Exif.Image.IPTCNAA",              "Exif.Image.ImageResources",
        "Exif.Image.ExtraSamples",       "Exif.Image.SampleFormat",         "Exif.Image.Predictor",
        "Exif.Image.NewSubfileType",     "Exif.Image.SubfileType",          "Exif.Image.FillOrder",
        "Exif.Photo.PixelXDimension",    "Exif.Photo.PixelYDimension",      "Exif.Photo.ColorSpace",
        "Exif.Iop.InteroperabilityIndex", "Exif.Iop.RelatedImageWidth",     "Exif.Iop.RelatedImageLength",
    };
    for (const char* k : keys)
        if (key == k)
            return true;
    return key.rfind("Exif.Thumbnail.", 0) == 0 || key.rfind("Exif.SubImage", 0) == 0;
}

bool isExifLocation(const Exiv2::Exifdatum& d) { return d.groupName() == "GPSInfo" || d.key() == "Exif.Image.GPSTag"; }

bool isExifPersonal(const Exiv2::Exifdatum& d)
{
    static const char* const keys[] = {
        "Exif.Photo.BodySerialNumber", "Exif.Photo.LensSerialNumber", "Exif.Photo.CameraOwnerName",
        "Exif.Image.CameraSerialNumber", "Exif.Photo.MakerNote",      "Exif.MakerNote.Offset",
        "Exif.MakerNote.ByteOrder",
    };
    for (const char* k : keys)
        if (d.key() == k)
            return true;
    return Exiv2::ExifTags::isMakerGroup(d.groupName());
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

bool isXmpLocation(const std::string& key)
{
    for (const char* k : {"Xmp.photoshop.City", "Xmp.photoshop.State", "Xmp.photoshop.Country", "Xmp.iptc.Location",
                          "Xmp.iptc.CountryCode"})
        if (key == k)
            return true;
    return startsWith(key, "Xmp.exif.GPS") || startsWith(key, "Xmp.iptcExt.LocationCreated") ||
           startsWith(key, "Xmp.iptcExt.LocationShown");
}

bool isXmpPersonal(const std::string& key)
{
    for (const char* k : {"Xmp.aux.SerialNumber", "Xmp.aux.LensSerialNumber", "Xmp.aux.OwnerName",
                          "Xmp.exifEX.BodySerialNumber", "Xmp.exifEX.LensSerialNumber", "Xmp.exifEX.CameraOwnerName"})
        if (key == k)
            return true;
    // The names of the people in face regions (the region shapes stay).
    return (startsWith(key, "Xmp.mwg-rs.Regions") && (contains(key, "/mwg-rs:Name") || contains(key, "/mwg-rs:Description"))) ||
           (startsWith(key, "Xmp.MP.RegionInfo") && contains(key, "PersonDisplayName"));
}

bool isIptcLocation(const std::string& key)
{
    for (const char* k : {"Iptc.Application2.City", "Iptc.Application2.SubLocation", "Iptc.Application2.ProvinceState",
                          "Iptc.Application2.CountryName", "Iptc.Application2.CountryCode",
                          "Iptc.Application2.LocationCode", "Iptc.Application2.LocationName"})
        if (key == k)
            return true;
    return false;
}

template <class Data, class Pred>
void eraseIf(Data& data, Pred pred)
{
    for (auto it = data.begin(); it != data.end();)
        it = pred(*it) ? data.erase(it) : std::next(it);
}

// The source's metadata as exiv2 reads it; where exiv2 cannot open the
// format (HEIF), what libvips found in it.
void readSourceMetadata(const QString& source, VipsImage* decoded, Exiv2::ExifData* exif, Exiv2::IptcData* iptc,
                        Exiv2::XmpData* xmp)
{
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(source).toStdString());
        if (image.get() && image->good()) {
            image->readMetadata();
            *exif = image->exifData();
            *iptc = image->iptcData();
            *xmp = image->xmpData();
            return;
        }
    } catch (const std::exception&) {
    }
    const void* data = nullptr;
    size_t length = 0;
    if (vips_image_get_typeof(decoded, VIPS_META_EXIF_NAME) &&
        vips_image_get_blob(decoded, VIPS_META_EXIF_NAME, &data, &length) == 0 && length > 6) {
        const auto* bytes = static_cast<const Exiv2::byte*>(data);
        // libvips keeps the "Exif\0\0" header of the APP1 segment.
        const bool header = std::memcmp(bytes, "Exif\0\0", 6) == 0;
        try {
            Exiv2::ExifParser::decode(*exif, bytes + (header ? 6 : 0), uint32_t(length - (header ? 6 : 0)));
        } catch (const std::exception&) {
            exif->clear();
        }
    }
    if (vips_image_get_typeof(decoded, VIPS_META_XMP_NAME) &&
        vips_image_get_blob(decoded, VIPS_META_XMP_NAME, &data, &length) == 0 && length > 0) {
        if (Exiv2::XmpParser::decode(*xmp, std::string(static_cast<const char*>(data), length)) != 0)
            xmp->clear();
    }
}

}  // namespace

QString PhotoCopyMaker::copyName(const QString& name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == "jpg" || suffix == "jpeg")
        return name;
    const qsizetype dot = name.lastIndexOf('.');
    return (dot > 0 ? name.left(dot) : name) + ".jpg";
}

bool PhotoCopyMaker::make(const QString& source, const QString& destination, const PhotoCopyOptions& options,
                          const QStringList& keywords, QString* error, const std::atomic<bool>* cancel)
{
    if (!vipsReady())
        return fail(error, QObject::tr("the image library could not start"));
    // Read through a descriptor: libvips would take options from a name
    // with brackets in it.
    ReadOnlyFile file(source);
    struct stat original {};
    if (file.fd() < 0 || ::fstat(file.fd(), &original) != 0)
        return fail(error, QObject::tr("the photo could not be read (%1)").arg(QString::fromLocal8Bit(strerror(errno))));
    VipsRef<VipsSource> input(vips_source_new_from_descriptor(file.fd()));
    if (!input)
        return fail(error, QObject::tr("the photo could not be read (%1)").arg(vipsReason()));

    // Shrunk while it loads, to fit the long edge and never enlarged;
    // turned upright by its orientation.
    const int edge = options.longEdge > 0 ? options.longEdge : VIPS_MAX_COORD;
    VipsImage* out = nullptr;
    // A damaged photo fails rather than going up with a grey part: the
    // loader is told so in its option string (the thumbnail's own fail_on
    // does not reach a loader that reads from a descriptor).
    if (vips_thumbnail_source(input.get(), &out, edge, "height", edge, "size", VIPS_SIZE_DOWN, "option_string",
                              "fail_on=error", nullptr) != 0)
        return fail(error, QObject::tr("it could not be read as a photo (%1)").arg(vipsReason()));
    VipsRef<VipsImage> image(out);
    // Each step replaces the image; every one can fail.
    // (next by reference: read once the operation has set it.)
    auto step = [&image](int status, VipsImage*& next) {
        if (status != 0)
            return false;
        image.reset(std::exchange(next, nullptr));
        return true;
    };
    VipsImage* next = nullptr;
    // Its own profile says what its numbers mean; without one they are
    // taken as sRGB already (converting them "from sRGB" would shift them).
    if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) &&
        !step(vips_icc_transform(image.get(), &next, "srgb", "embedded", TRUE, "intent", VIPS_INTENT_RELATIVE, nullptr),
              next))
        return fail(error, QObject::tr("its colour profile could not be applied (%1)").arg(vipsReason()));
    if ((vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB ||
         vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) &&
        !step(vips_colourspace(image.get(), &next, VIPS_INTERPRETATION_sRGB, nullptr), next))
        return fail(error, QObject::tr("it could not be converted to sRGB (%1)").arg(vipsReason()));
    if (vips_image_hasalpha(image.get())) {
        // Transparent parts show white, as on a page.
        std::unique_ptr<VipsArrayDouble, AreaUnref> white(vips_array_double_newv(1, 255.0));
        if (!step(vips_flatten(image.get(), &next, "background", white.get(), nullptr), next))
            return fail(error, QObject::tr("it could not be flattened (%1)").arg(vipsReason()));
    }
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR &&
        !step(vips_cast(image.get(), &next, VIPS_FORMAT_UCHAR, nullptr), next))
        return fail(error, QObject::tr("it could not be converted (%1)").arg(vipsReason()));
    const int width = vips_image_get_width(image.get());
    const int height = vips_image_get_height(image.get());

    // libvips asks this while it computes: Stop ends the work part-way.
    if (cancel) {
        vips_image_set_progress(image.get(), TRUE);
        g_signal_connect(image.get(), "eval", G_CALLBACK(onEval), const_cast<std::atomic<bool>*>(cancel));
    }
    // Every encoder choice spelled out: the same photo gives the same bytes.
    void* encoded = nullptr;
    size_t encodedLength = 0;
    if (vips_jpegsave_buffer(image.get(), &encoded, &encodedLength, "Q", std::clamp(options.quality, 1, 100), "strip",
                             TRUE, "optimize_coding", TRUE, "interlace", FALSE, "subsample_mode",
                             VIPS_FOREIGN_SUBSAMPLE_AUTO, nullptr) != 0) {
        if (cancel && cancel->load())
            return fail(error, QObject::tr("stopped"));
        return fail(error, QObject::tr("it could not be made (%1)").arg(vipsReason()));
    }
    std::unique_ptr<void, GFree> jpeg(encoded);
    VipsBlob* profileBlob = nullptr;
    if (vips_profile_load("srgb", &profileBlob, nullptr) != 0)
        return fail(error, QObject::tr("the sRGB profile is missing (%1)").arg(vipsReason()));
    std::unique_ptr<VipsBlob, AreaUnref> profile(profileBlob);
    size_t profileLength = 0;
    const void* profileData = vips_blob_get(profile.get(), &profileLength);

    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    QByteArray bytes;
    try {
        // exiv2's XMP toolkit is not safe on several threads at once.
        static std::mutex exiv2;
        std::lock_guard lock(exiv2);
        readSourceMetadata(source, image.get(), &exif, &iptc, &xmp);
        eraseIf(exif, [&](const Exiv2::Exifdatum& d) {
            return isLayoutTag(d.key()) || (options.stripLocation && isExifLocation(d)) ||
                   (options.stripPersonal && isExifPersonal(d));
        });
        // Upright pixels now, in sRGB, at their new size.
        exif["Exif.Image.Orientation"] = uint16_t(1);
        if (!exif.empty()) {
            exif["Exif.Photo.ColorSpace"] = uint16_t(1);
            exif["Exif.Photo.PixelXDimension"] = uint32_t(width);
            exif["Exif.Photo.PixelYDimension"] = uint32_t(height);
        }
        eraseIf(iptc, [&](const Exiv2::Iptcdatum& d) { return options.stripLocation && isIptcLocation(d.key()); });
        eraseIf(xmp, [&](const Exiv2::Xmpdatum& d) {
            const std::string key = d.key();
            return key == "Xmp.tiff.ImageWidth" || key == "Xmp.tiff.ImageLength" || key == "Xmp.exif.PixelXDimension" ||
                   key == "Xmp.exif.PixelYDimension" || key == "Xmp.exif.ColorSpace" || key == "Xmp.photoshop.ICCProfile" ||
                   key == "Xmp.photoshop.ColorMode" || (options.stripLocation && isXmpLocation(key)) ||
                   (options.stripPersonal && isXmpPersonal(key));
        });
        if (xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != xmp.end())
            xmp["Xmp.tiff.Orientation"] = "1";
        ImageMetadata::addIptcKeywords(iptc, keywords);

        Exiv2::Image::AutoPtr copy =
            Exiv2::ImageFactory::open(static_cast<const Exiv2::byte*>(jpeg.get()), long(encodedLength));
        if (!copy.get() || !copy->good())
            return fail(error, QObject::tr("its copy could not be given its metadata"));
        copy->setExifData(exif);
        copy->setIptcData(iptc);
        copy->setXmpData(xmp);
        Exiv2::DataBuf icc(static_cast<const Exiv2::byte*>(profileData), long(profileLength));
        copy->setIccProfile(icc, false);
        copy->writeMetadata();
        Exiv2::BasicIo& io = copy->io();
        if (io.open() != 0)
            return fail(error, QObject::tr("its copy could not be given its metadata"));
        const long size = long(io.size());
        bytes.resize(size);
        io.seek(0, Exiv2::BasicIo::beg);
        const long got = size > 0 ? io.read(reinterpret_cast<Exiv2::byte*>(bytes.data()), size) : 0;
        io.close();
        if (got != size || size == 0)
            return fail(error, QObject::tr("its copy could not be given its metadata"));
    } catch (const std::exception& e) {
        return fail(error, QObject::tr("its metadata could not be written (%1)").arg(QString::fromUtf8(e.what()).left(300)));
    }
    // Whole or not at all: a copy cut short never goes up.
    QSaveFile dest(destination);
    if (!dest.open(QIODevice::WriteOnly) || dest.write(bytes) != bytes.size() || !dest.commit())
        return fail(error, QObject::tr("its copy could not be written (%1)").arg(dest.errorString()));
    // The copy carries the photo's time, which SFTP's "put -p" passes on.
    // Without it the copy is still whole: the server shows the time it came.
    const struct timespec times[2] = {original.st_atim, original.st_mtim};
    if (::utimensat(AT_FDCWD, QFile::encodeName(destination).constData(), times, 0) != 0)
        qWarning("a copy keeps the time it was made: %s", strerror(errno));
    return true;
}
