// bench_host [COUNT]: opens a folder of COUNT (default 2000) generated photos
// in the lumora window under the offscreen platform and prints:
//   - the time from creating the window to the grid laid out on screen;
//   - the longest gap between two turns of the main event loop while the
//     thumbnails arrive, and how long they take in all;
// first with an empty thumbnail cache, then with a warm one.
#include "MainWindow.h"
#include "PhotoGridModel.h"
#include "ThumbnailLoader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

bool makePhotos(const QString& folder, int count)
{
    QImage image(800, 533, QImage::Format_RGB32);
    for (int i = 0; i < count; ++i) {
        QLinearGradient g(0, 0, 800, 533);
        g.setColorAt(0, QColor::fromHsv((i * 37) % 360, 160, 220));
        g.setColorAt(1, QColor::fromHsv((i * 53 + 120) % 360, 200, 90));
        QPainter p(&image);
        p.fillRect(image.rect(), g);
        p.setPen(QPen(Qt::white, 3));
        p.drawEllipse(QPoint(100 + (i * 7) % 600, 100 + (i * 13) % 330), 60, 60);
        p.end();
        if (!image.save(folder + QString("/IMG_%1.jpg").arg(i + 1, 4, 10, QChar('0')), "JPG", 85))
            return false;
    }
    return true;
}

struct Figures {
    double windowMs = 0;
    double thumbnailsMs = 0;
    double longestGapMs = 0;
};

Figures openOnce(const QString& folder, int count)
{
    Figures f;
    QElapsedTimer clock;
    clock.start();
    MainWindow window;
    window.resize(1280, 800);
    window.openFolder(folder);
    window.show();
    QListView* grid = window.gridView();
    // Laid out: the view knows where the first and the last photo go.
    while (!(window.isVisible() && grid->model()->rowCount() == count &&
             grid->visualRect(grid->model()->index(count - 1, 0)).isValid() &&
             grid->indexAt(grid->visualRect(grid->model()->index(0, 0)).center()).row() == 0))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();  // the first paint
    f.windowMs = clock.nsecsElapsed() / 1e6;

    // A 1 ms timer: the time between its turns is how long the loop was busy.
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        f.longestGapMs = std::max(f.longestGapMs, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    tick.start();
    QEventLoop loop;
    QObject::connect(window.thumbnailLoader(), &ThumbnailLoader::finished, &loop, &QEventLoop::quit);
    if (window.model()->thumbnailCount() < count)
        loop.exec();
    f.thumbnailsMs = clock.nsecsElapsed() / 1e6 - f.windowMs;
    tick.stop();
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    const QString folder = home.path() + "/Photos";
    QDir().mkpath(folder);
    std::printf("generating %d photos of 800x533...\n", count);
    std::fflush(stdout);
    if (!makePhotos(folder, count)) {
        std::fprintf(stderr, "bench_host: cannot write the photos\n");
        return 1;
    }
    for (const char* pass : {"cold cache", "warm cache"}) {
        const Figures f = openOnce(folder, count);
        std::printf("%s: window with grid laid out %.1f ms (goal < 1000); all %d thumbnails in %.0f ms; "
                    "longest main-thread gap %.1f ms (goal <= 50)\n",
                    pass, f.windowMs, count, f.thumbnailsMs, f.longestGapMs);
    }
    return 0;
}
