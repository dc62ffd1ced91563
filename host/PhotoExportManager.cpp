#include "PhotoExportManager.h"

#include "platform/ImageMetadata.h"

#include <QDir>
#include <QFileInfo>

PhotoRecord PhotoExportManager::recordForFile(const QString& path, const QString& album)
{
    PhotoRecord r;
    r.imagePath = r.sourcePath = QFileInfo(path).absoluteFilePath();
    r.keywords = ImageMetadata::readKeywords(path);
    r.comments = ImageMetadata::readCaption(path);
    r.album = album.isNull() ? QFileInfo(r.imagePath).absoluteDir().dirName() : album;
    return r;
}

const PhotoRecord* PhotoExportManager::at(uint32_t index) const
{
    return index < uint32_t(photos_.size()) ? &photos_[int(index)] : nullptr;
}

QString PhotoExportManager::imagePathAtIndex(uint32_t index)
{
    return at(index) ? at(index)->imagePath : QString();
}

QString PhotoExportManager::sourcePathAtIndex(uint32_t index)
{
    return at(index) ? at(index)->sourcePath : QString();
}

QStringList PhotoExportManager::imageKeywordsAtIndex(uint32_t index)
{
    return at(index) ? at(index)->keywords : QStringList();
}

QString PhotoExportManager::imageCommentsAtIndex(uint32_t index)
{
    return at(index) ? at(index)->comments : QString();
}

QString PhotoExportManager::albumNameAtIndex(uint32_t index)
{
    return at(index) ? at(index)->album : QString();
}

void PhotoExportManager::clickExport()
{
    if (exportHandler_)
        exportHandler_();
}
