// bench_photo_copies SIZE QUALITY OUTDIR FILE...: makes each file's copy
// through the pipeline, in order, as an export takes them; the copies stay
// in OUTDIR for the benchmark to check. Exit status 1 if any failed.
#include "platform/PhotoCopyPipeline.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: bench_photo_copies SIZE QUALITY OUTDIR FILE...\n");
        return 2;
    }
    PhotoCopyOptions options;
    options.longEdge = args[1].toInt();
    options.quality = args[2].toInt();
    const QString out = args[3];
    QList<PhotoCopyPipeline::Item> items;
    for (const QString& file : args.mid(4)) {
        PhotoCopyPipeline::Item item;
        item.path = file;
        item.options = options;
        items << item;
    }
    PhotoCopyPipeline pipeline(items, out);
    pipeline.start();
    int failed = 0;
    for (int i = 0; i < items.size(); ++i) {
        QString error;
        const QString made = pipeline.take(i, &error);
        if (made.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(items[i].path), qPrintable(error));
            ++failed;
            continue;
        }
        // Kept under a name of its own; the pipeline's is then gone.
        QFile::rename(made, out + QString("/kept-%1.jpg").arg(i));
        pipeline.release(i);
    }
    return failed ? 1 : 0;
}
