// Draws Lumora's sample photos: a few small landscapes with captions and
// keywords, one of them edited with its original kept in Originals/.
// Usage: lumora-make-samples FOLDER
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <exiv2/exiv2.hpp>

namespace {

// Selects which metadata block tag() writes: IPTC and XMP get caption and keywords, Exif only the
// caption.
enum class Tags { Iptc, Xmp, Exif };

// One sample photo: file name, caption and keywords for tagging, plus the colours and hill height
// that draw() paints with.
struct Sample {
    const char* name;
    const char* caption;
    QStringList keywords;
    Tags tags;
    QColor skyTop, skyBottom, sun, land;
    double hill;  // relative height of the hills
};

// Paints a sky gradient, a sun glow and three jagged ridges; the jitter comes only from the seed,
// so the same sample, size and seed always give the same pixels.
QImage draw(const Sample& s, int w, int h, unsigned seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, s.skyTop);
    sky.setColorAt(1, s.skyBottom);
    p.fillRect(image.rect(), sky);
    // At 960 by 640 the glow centres at (672, 224) with radius 192, holds the solid sun colour out
    // to 48 pixels, then fades to transparent.
    QRadialGradient glow(w * 0.7, h * 0.35, h * 0.3);
    glow.setColorAt(0, s.sun);
    glow.setColorAt(0.25, s.sun);
    glow.setColorAt(1, Qt::transparent);
    p.fillRect(image.rect(), glow);
    // Three ridges, each darker and nearer.
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath ridge;
        // With hill 0.35 and h 640 the ridge bases fall near y 438, 494 and 550 for layers 0 to 2,
        // so each later ridge sits lower and covers the foot of the one before.
        const double base = h * (1.0 - s.hill * (0.9 - layer * 0.25));
        ridge.moveTo(0, h);
        // At w 960 the step is 40, giving 25 points from x 0 to 960.
        for (int x = 0; x <= w; x += w / 24) {
            seed = seed * 1103515245u + 12345u;
            // The seed advances once per point; bits 16 and up, taken modulo 1000, give a jitter
            // between -0.5 and 0.499.
            const double jitter = double((seed >> 16) % 1000) / 1000.0 - 0.5;
            ridge.lineTo(x, base + jitter * h * 0.08 + std::sin(x * 0.01 + layer) * h * 0.04);
        }
        ridge.lineTo(w, h);
        ridge.closeSubpath();
        // Factors 100, 135 and 170: the first ridge keeps the land colour and each later one is
        // darker.
        p.fillPath(ridge, s.land.darker(100 + layer * 35));
    }
    return image;
}

// Writes the sample's caption and keywords into an already saved JPEG; any std::exception is
// printed to stderr with the path and yields false.
bool tag(const QString& path, const Sample& s)
{
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        switch (s.tags) {
        case Tags::Iptc: {
            Exiv2::IptcData& iptc = image->iptcData();
            iptc["Iptc.Envelope.CharacterSet"] = std::string("\x1b%G");
            iptc["Iptc.Application2.Caption"] = std::string(s.caption);
            // Keywords is a repeatable dataset, so each keyword is added as its own entry instead
            // of through the subscript operator.
            for (const QString& k : s.keywords) {
                Exiv2::StringValue v(k.toStdString());
                iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &v);
            }
            break;
        }
        case Tags::Xmp: {
            Exiv2::XmpData& xmp = image->xmpData();
            // The lang prefix makes Exiv2 read the text as a language alternative with a default
            // entry.
            xmp["Xmp.dc.description"] = std::string("lang=\"x-default\" ") + s.caption;
            Exiv2::XmpArrayValue bag(Exiv2::xmpBag);
            for (const QString& k : s.keywords)
                bag.read(k.toStdString());
            xmp.add(Exiv2::XmpKey("Xmp.dc.subject"), &bag);
            break;
        }
        case Tags::Exif:
            image->exifData()["Exif.Image.ImageDescription"] = std::string(s.caption);
            break;
        }
        image->writeMetadata();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumora-make-samples: %s: %s\n", QFile::encodeName(path).constData(), e.what());
        return false;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumora-make-samples FOLDER\n");
        return 2;
    }
    Exiv2::XmpParser::initialize();
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Creates the folder and Originals in one call; a folder that already exists counts as
    // success.
    if (!QDir().mkpath(folder + "/Originals")) {
        std::fprintf(stderr, "lumora-make-samples: cannot create %s\n", argv[1]);
        return 1;
    }
    const Sample samples[] = {
        {"lake-sunrise.jpg", "Sunrise over the lake, first light on the far shore", {"lake", "sunrise", "landscape"},
         Tags::Iptc, QColor(40, 60, 120), QColor(250, 170, 110), QColor(255, 230, 150), QColor(60, 90, 70), 0.35},
        {"alpine-meadow.jpg", "Alpine meadow below the pass", {"mountains", "meadow", "summer"}, Tags::Iptc,
         QColor(60, 120, 220), QColor(170, 215, 250), QColor(255, 255, 220), QColor(90, 150, 60), 0.55},
        {"autumn-forest.jpg", "Autumn colours in the beech forest", {"forest", "autumn", "Herbst"}, Tags::Xmp,
         QColor(120, 150, 190), QColor(230, 200, 160), QColor(255, 220, 160), QColor(190, 100, 40), 0.6},
        {"desert-dunes.jpg", "Dunes at dusk", {"desert", "dunes", "dusk"}, Tags::Iptc, QColor(70, 40, 110),
         QColor(240, 140, 90), QColor(255, 200, 120), QColor(210, 150, 80), 0.3},
        {"night-harbour.jpg", "The harbour at night", {}, Tags::Exif, QColor(10, 15, 40), QColor(40, 50, 90),
         QColor(230, 230, 255), QColor(20, 25, 35), 0.25},
        {"winter-ridge.jpg", "Snow on the ridge, café stop on the way down", {"winter", "snow", "café"},
         Tags::Iptc, QColor(120, 160, 210), QColor(225, 235, 245), QColor(255, 255, 255), QColor(235, 240, 250),
         0.5},
    };
    int failed = 0;
    unsigned seed = 7;
    for (const Sample& s : samples) {
        const QString path = folder + '/' + s.name;
        // Seeds 108, 209, 310 and so on give each sample its own ridges, and the same ones on
        // every run.
        QImage image = draw(s, 960, 640, seed += 101);
        if (QString(s.name) == "lake-sunrise.jpg") {
            // The original as shot, and a warmer, cropped edit in its place.
            const QString original = folder + "/Originals/" + s.name;
            // The original is saved and tagged before cropping, so Originals keeps the unedited
            // picture.
            if (!image.save(original, "JPG", 85) || !tag(original, s))
                ++failed;
            // The 800 by 560 crop is stretched back to 960 by 640 with aspect ignored, so the edit
            // has the original's size.
            QImage edit = image.copy(80, 40, 800, 560).scaled(960, 640, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            QPainter p(&edit);
            p.fillRect(edit.rect(), QColor(255, 140, 40, 40));
            p.end();
            image = edit;
        }
        // A file counts as failed if saving or tagging fails; the lake sample can count twice.
        if (!image.save(path, "JPG", 85) || !tag(path, s))
            ++failed;
    }
    return failed ? 1 : 0;
}
