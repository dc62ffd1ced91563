/*
 * Test helpers around the upload engine: random byte buffers, whole-file reads and writes, the
 * size of a file still arriving under its own or its temporary name, and a blocking run that spins
 * a local event loop until the engine reports finished or the time limit passes.
 */
#include "UploadTestRun.h"

#include <QFileInfo>

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>

namespace UploadTestRun {

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

qint64 arrivingSize(const QString& path)
{
    const QFileInfo named(path);
    const QFileInfo temporary(named.path() + "/" + UploadJob::temporaryName(named.fileName()));
    // The larger of the two counts, so whichever name does not exist yet, and so has size 0, never
    // hides the other.
    return std::max(named.size(), temporary.size());
}

UploadResult runToEnd(UploadRun& engine, int limitMs)
{
    UploadResult result;
    QEventLoop loop;
    QObject::connect(&engine, &UploadRun::finished, &loop, [&](const UploadResult& r) {
        result = r;
        loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    engine.start();
    // If start already finished the run, quit came before exec, so entering the loop would wait
    // the whole limit.
    if (engine.isRunning())
        loop.exec();
    return result;
}

}  // namespace UploadTestRun
