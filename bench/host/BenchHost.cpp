// bench_host [COUNT...]: the lumora window at a photographer's library scale.
// For each COUNT (default 20000 and 100000) it fills a folder with hard links
// of a few generated 12-megapixel JPEGs, each with a 160x120 EXIF preview as
// cameras and phones store one, then opens it in a fresh process
// under the offscreen platform and prints:
//   - the time to the laid-out grid;
//   - the time until the first screen of thumbnails is in, with a cold
//     thumbnail cache and with a warm one;
//   - the time for the screen after a jump to the middle of the grid, and
//     after a fling of sixty page scrolls;
//   - peak resident memory, and the longest gap on the main thread.
// Beside them: one thumbnail taken from the EXIF preview, decoded at reduced
// size (a photo without a preview), and a full decode then scaled, the way a
// naive browser makes one.
#include "FolderScanner.h"
#include "MainWindow.h"
#include "PhotoGridModel.h"
#include "ThumbnailCache.h"
#include "ThumbnailLoader.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <exiv2/exiv2.hpp>
#include <functional>
#include <unistd.h>

namespace {

constexpr int kPhotos = 4;
constexpr QSize kPhotoSize(4000, 3000);

bool addExifPreview(const QString& photo, const QImage& preview)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!preview.save(&buffer, "JPG", 85))
        return false;
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(photo).toStdString());
        image->readMetadata();
        Exiv2::ExifThumb(image->exifData())
            .setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), long(jpeg.size()));
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool makePhotos(const QString& dir)
{
    QImage image(kPhotoSize, QImage::Format_RGB32);
    for (int i = 0; i < kPhotos; ++i) {
        QPainter p(&image);
        QLinearGradient g(0, 0, image.width(), image.height());
        g.setColorAt(0, QColor::fromHsv((i * 83) % 360, 160, 220));
        g.setColorAt(1, QColor::fromHsv((i * 83 + 150) % 360, 200, 80));
        p.fillRect(image.rect(), g);
        // Detail, so the JPEG is as large as a real photo's.
        for (int k = 0; k < 4000; ++k) {
            p.setPen(QPen(QColor::fromHsv((k * 7 + i * 40) % 360, 200, 255), 1 + k % 5));
            p.drawLine((k * 733) % image.width(), (k * 379) % image.height(), (k * 211) % image.width(),
                       (k * 919) % image.height());
        }
        p.end();
        const QString plain = dir + QString("/plain-%1.jpg").arg(i);
        const QString source = dir + QString("/source-%1.jpg").arg(i);
        if (!image.save(plain, "JPG", 90) || !QFile::copy(plain, source) ||
            !addExifPreview(source, image.scaled(160, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation)))
            return false;
    }
    return true;
}

bool makeFolder(const QString& sources, const QString& folder, int count)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        const QByteArray from = QFile::encodeName(sources + QString("/source-%1.jpg").arg(i % kPhotos));
        const QByteArray to = QFile::encodeName(folder + QString("/IMG_%1.jpg").arg(i + 1, 6, 10, QChar('0')));
        if (::link(from.constData(), to.constData()) != 0)
            return false;
    }
    return true;
}

long peakRssKb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Runs the event loop until the condition holds; false after 120 s.
bool runUntil(const std::function<bool()>& done)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.hasExpired(120000))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

double msSince(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e6;
}

bool laidOut(MainWindow& w, int count)
{
    QListView* grid = w.gridView();
    return w.isVisible() && grid->model()->rowCount() == count &&
           grid->visualRect(grid->model()->index(count - 1, 0)).isValid() &&
           grid->indexAt(grid->visualRect(grid->model()->index(0, 0)).center()).row() == 0;
}

double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A 1 ms timer: the time between its turns is how long the main loop was
// busy. Beside each gap, the main thread's own CPU time in it: the rest is
// time the thread waited for a core other processes held.
class GapMeter {
public:
    struct Gap {
        double wall = 0;
        double cpu = 0;
    };
    GapMeter()
    {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        since_.start();
        cpuAt_ = threadCpuMs();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    // The longest gap since the last call.
    Gap phase()
    {
        tick();
        const Gap g = longest_;
        longest_ = Gap();
        return g;
    }

private:
    void tick()
    {
        const Gap g{msSince(since_), threadCpuMs() - cpuAt_};
        if (g.wall > longest_.wall)
            longest_ = g;
        since_.restart();
        cpuAt_ = threadCpuMs();
    }
    QTimer timer_;
    QElapsedTimer since_;
    double cpuAt_ = 0;
    Gap longest_;
};

int measure(const QString& folder, int count)
{
    GapMeter gaps;
    {
        // The best of three: the figure of the code, not of the machine's other work.
        double best = 1e9;
        int listed = 0;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer listing;
            listing.start();
            listed = int(FolderScanner::imageFilesInFolder(folder).size());
            best = std::min(best, msSince(listing));
        }
        std::printf("  (folder read and sorted: %d photos in %.0f ms)\n", listed, best);
    }
    double gridMs = 0, coldMs = 0, coldAfterGridMs = 0, jumpMs = 0, flingMs = 0, warmMs = 0;
    GapMeter::Gap gapFirst, gapJump, gapFling, gapReopen;
    {
        // Counted from opening the folder; making the window is reported apart.
        QElapsedTimer made;
        made.start();
        MainWindow window;
        window.resize(1280, 800);
        const double windowMs = msSince(made);
        QElapsedTimer clock;
        clock.start();
        window.openFolder(folder);
        window.show();
        if (!runUntil([&] { return !window.isListing(); }))
            return 1;
        const double listedMs = msSince(clock);
        if (!runUntil([&] { return laidOut(window, count); }))
            return 1;
        QCoreApplication::processEvents();  // the first paint
        gridMs = msSince(clock);
        std::printf("  (window made in %.0f ms; from opening the folder: listed at %.0f ms, grid laid out and painted at %.0f ms)\n",
                    windowMs, listedMs, gridMs);
        gaps.start();
        QElapsedTimer afterGrid;
        afterGrid.start();
        if (!runUntil([&] { return window.visibleThumbnailsShown(); }))
            return 1;
        coldMs = msSince(clock);
        coldAfterGridMs = msSince(afterGrid);
        // Let the work near the first screen run, as it would while the user looks.
        runUntil([&] { return window.thumbnailLoader()->pendingCount() == 0; });
        gapFirst = gaps.phase();

        QListView* grid = window.gridView();
        QElapsedTimer jump;
        jump.start();
        grid->scrollTo(window.model()->index(count / 2, 0), QAbstractItemView::PositionAtTop);
        if (!runUntil([&] { return window.visibleThumbnailsShown(); }))
            return 1;
        jumpMs = msSince(jump);
        runUntil([&] { return window.thumbnailLoader()->pendingCount() == 0; });
        gapJump = gaps.phase();

        // A fling: sixty page scrolls at the pace of a screen refresh.
        QScrollBar* bar = grid->verticalScrollBar();
        for (int i = 0; i < 60; ++i) {
            bar->setValue(bar->value() + bar->pageStep());
            QElapsedTimer frame;
            frame.start();
            while (!frame.hasExpired(16))
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
        }
        QElapsedTimer fling;
        fling.start();
        if (!runUntil([&] { return window.visibleThumbnailsShown(); }))
            return 1;
        flingMs = msSince(fling);
        runUntil([&] { return window.thumbnailLoader()->pendingCount() == 0; });
        gapFling = gaps.phase();
        std::printf("  in memory: %.1f MB of thumbnails (limit %.0f MB)\n", window.model()->memoryUsed() / 1048576.0,
                    window.model()->memoryLimit() / 1048576.0);
    }
    {
        MainWindow window;
        window.resize(1280, 800);
        QElapsedTimer clock;
        clock.start();
        window.openFolder(folder);
        window.show();
        if (!runUntil([&] { return laidOut(window, count) && window.visibleThumbnailsShown(); }))
            return 1;
        warmMs = msSince(clock);
        gapReopen = gaps.phase();
        std::printf("  warm: %d from the cache, %d decoded\n", window.thumbnailLoader()->cacheHits(),
                    window.thumbnailLoader()->decodes());
    }
    gaps.stop();
    std::printf("  grid laid out                 %7.0f ms   (goal < 1000)\n", gridMs);
    std::printf("  first screen, cold cache      %7.0f ms   (goal < 500, from opening; %.0f ms after the grid)\n", coldMs,
                coldAfterGridMs);
    std::printf("  first screen, warm cache      %7.0f ms   (from opening)\n", warmMs);
    std::printf("  screen after a jump to middle %7.0f ms   (goal < 500)\n", jumpMs);
    std::printf("  screen after a 60-page fling  %7.0f ms\n", flingMs);
    std::printf("  peak resident memory          %7.0f MB   (goal <= 300 at 100,000)\n", peakRssKb() / 1024.0);
    GapMeter::Gap longest = gapFirst;
    for (const GapMeter::Gap& g : {gapJump, gapFling})
        if (g.wall > longest.wall)
            longest = g;
    std::printf("  longest main-thread gap       %7.1f ms   (goal <= 50; %.1f ms of it on the main thread's CPU)\n",
                longest.wall, longest.cpu);
    auto show = [](const GapMeter::Gap& g) { return QString("%1 ms (CPU %2)").arg(g.wall, 0, 'f', 1).arg(g.cpu, 0, 'f', 1); };
    std::printf("    first screen %s, jump %s, fling %s; a second window opening %s\n", qPrintable(show(gapFirst)),
                qPrintable(show(gapJump)), qPrintable(show(gapFling)), qPrintable(show(gapReopen)));
    std::fflush(stdout);
    return 0;
}

// Time per thumbnail of one photo: ours against a full decode then scaled.
void comparePeers(const QString& withPreview, const QString& plain)
{
    constexpr int rounds = 10;
    auto perThumbnail = [](const std::function<void()>& make) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < rounds; ++i)
            make();
        return msSince(t) / rounds;
    };
    const double preview = perThumbnail([&] { (void)ThumbnailCache::decode(withPreview, 128); });
    const double reduced = perThumbnail([&] { (void)ThumbnailCache::decode(plain, 128); });
    const double naive = perThumbnail(
        [&] { (void)QImage(plain).scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation); });
    // The whole of a cold thumbnail: looked up, made from the preview, written to the cache.
    QTemporaryDir cacheHome;
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
    int n = 0;
    const double stored = perThumbnail([&] {
        const QString link = cacheHome.path() + QString("/photo-%1.jpg").arg(n++);
        (void)::link(QFile::encodeName(withPreview).constData(), QFile::encodeName(link).constData());
        (void)ThumbnailCache().thumbnailFor(link);
    });
    qputenv("XDG_CACHE_HOME", savedCache);
    std::printf("one 128 px thumbnail of a %dx%d JPEG (%.1f MB): EXIF preview %.1f ms, decoded at reduced size "
                "%.1f ms, full decode then scaled %.1f ms; from the preview and written to the cache %.1f ms\n",
                kPhotoSize.width(), kPhotoSize.height(), QFileInfo(plain).size() / 1048576.0, preview, reduced,
                naive, stored);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && QByteArray(argv[1]) == "--measure") {
        QApplication app(argc, argv);
        return measure(QString::fromLocal8Bit(argv[2]), atoi(argv[3]));
    }

    QApplication app(argc, argv);
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts << std::max(1, atoi(argv[i]));
    if (counts.isEmpty())
        counts = {20000, 100000};
    QTemporaryDir work;
    const QString sources = work.path() + "/sources";
    QDir().mkpath(sources);
    std::printf("generating %d photos of %dx%d...\n", kPhotos, kPhotoSize.width(), kPhotoSize.height());
    std::fflush(stdout);
    if (!makePhotos(sources)) {
        std::fprintf(stderr, "bench_host: cannot write the photos\n");
        return 1;
    }
    comparePeers(sources + "/source-0.jpg", sources + "/plain-0.jpg");
    for (const int count : counts) {
        const QString folder = work.path() + QString("/Photos-%1").arg(count);
        if (!makeFolder(sources, folder, count)) {
            std::fprintf(stderr, "bench_host: cannot fill %s\n", qPrintable(folder));
            return 1;
        }
        // Each size in a process of its own, with its own empty thumbnail
        // cache, so that its peak memory is its own.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CACHE_HOME", work.path() + QString("/cache-%1").arg(count));
        env.insert("XDG_CONFIG_HOME", work.path() + "/config");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        std::printf("%d photos, 1280x800 window:\n", count);
        std::fflush(stdout);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--measure", folder, QString::number(count)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "bench_host: the measurement of %d photos failed\n", count);
            return 1;
        }
        QDir(folder).removeRecursively();
    }
    return 0;
}
