#include "ThumbnailLoader.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QStandardPaths>

ThumbnailLoader::ThumbnailLoader(QObject* parent) : QObject(parent)
{
    pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    // Decoding must not take the CPU from the user interface.
    pool_.setThreadPriority(QThread::LowPriority);
}

ThumbnailLoader::~ThumbnailLoader()
{
    cancel();
    pool_.waitForDone();
}

void ThumbnailLoader::cancel()
{
    ++generation_;
    pool_.clear();
    pending_ = 0;
}

void ThumbnailLoader::load(const QStringList& paths)
{
    cancel();
    const quint64 generation = generation_;
    pending_ = int(paths.size());
    if (paths.isEmpty()) {
        QMetaObject::invokeMethod(this, &ThumbnailLoader::finished, Qt::QueuedConnection);
        return;
    }
    for (int i = 0; i < paths.size(); ++i) {
        const QString path = paths[i];
        pool_.start([this, generation, i, path] {
            if (generation_ != generation)
                return;
            const QImage image = thumbnailForFile(path);
            // The loader waits for its pool when destroyed, so it is alive here;
            // a queued call to a deleted receiver is dropped by Qt.
            QMetaObject::invokeMethod(
                this,
                [this, generation, i, image] {
                    if (generation_ != generation)
                        return;
                    --pending_;
                    emit thumbnailReady(i, image);
                    if (pending_ == 0)
                        emit finished();
                },
                Qt::QueuedConnection);
        });
    }
}

QString ThumbnailLoader::cacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/lumora/thumbnails";
}

QString ThumbnailLoader::cachePathForFile(const QString& path, int edge)
{
    const QFileInfo info(path);
    // A changed file gets a new entry: its size or modification time differs.
    const QByteArray key = info.absoluteFilePath().toUtf8() + '\n' + QByteArray::number(info.size()) + '\n' +
                           QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + '\n' +
                           QByteArray::number(edge);
    return cacheDirectory() + '/' + QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex() + ".jpg";
}

QImage ThumbnailLoader::thumbnailForFile(const QString& path, int edge)
{
    const QString cached = cachePathForFile(path, edge);
    {
        QImageReader reader(cached);
        QImage image = reader.read();
        if (!image.isNull())
            return image;
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > edge || size.height() > edge))
        reader.setScaledSize(size.scaled(edge, edge, Qt::KeepAspectRatio));  // JPEG decodes at a fraction
    QImage image = reader.read();
    if (image.isNull())
        return QImage();
    if (image.width() > edge || image.height() > edge)
        image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_RGB32);

    // The cache holds views of private photos: keep the folder to the user.
    const QString dir = cacheDirectory();
    if (QDir().mkpath(dir)) {
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QSaveFile file(cached);
        if (file.open(QIODevice::WriteOnly)) {
            QImageWriter writer(&file, "jpg");
            writer.setQuality(85);
            if (writer.write(image))
                file.commit();
            else
                file.cancelWriting();
        }
    }
    return image;
}
