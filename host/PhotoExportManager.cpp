#include "PhotoExportManager.h"

#include "platform/ImageMetadata.h"

#include <QDir>
#include <QFileInfo>

QString PhotoExportManager::originalFor(const QString& path)
{
    const QFileInfo info(path);
    const QFileInfo folder(info.absoluteDir().filePath("Originals"));
    const QFileInfo original(folder.filePath() + '/' + info.fileName());
    // Only a file of the folder's own: a link in a folder from elsewhere may
    // lead to any file of the user's, which would go up unseen in place of
    // the photo shown.
    if (folder.isSymLink() || !folder.isDir() || original.isSymLink() || !original.isFile())
        return QString();
    return original.filePath();
}

PhotoRecord PhotoExportManager::recordForFile(const QString& path, const QString& album)
{
    PhotoRecord r;
    r.imagePath = r.sourcePath = QFileInfo(path).absoluteFilePath();
    const QString original = originalFor(r.imagePath);
    if (!original.isNull())
        r.sourcePath = QFileInfo(original).absoluteFilePath();
    const ImageMetadata::Description shown = ImageMetadata::read(r.imagePath);
    r.keywords = shown.keywords;
    r.comments = shown.caption;
    // An editor may drop metadata on save; the original still has it.
    if ((r.keywords.isEmpty() || r.comments.isEmpty()) && r.sourcePath != r.imagePath) {
        const ImageMetadata::Description original = ImageMetadata::read(r.sourcePath);
        if (r.keywords.isEmpty())
            r.keywords = original.keywords;
        if (r.comments.isEmpty())
            r.comments = original.caption;
    }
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
