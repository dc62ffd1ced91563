/*
 * Answers the plug-in's per-index questions from the list given to setPaths: paths, originals and
 * albums come from the file system, while keywords and caption come from one PhotoRecord read when
 * an index is first asked. setPaths drops that record so it never answers for an earlier list.
 */
#include "SelectionExportManager.h"

#include "host/PhotoExportManager.h"

#include <QDir>
#include <QFileInfo>

void SelectionExportManager::setPaths(const QStringList& paths)
{
    paths_ = paths;
    recordIndex_ = -1;
    record_ = PhotoRecord();
}

QString SelectionExportManager::imagePathAtIndex(uint32_t index)
{
    return index < uint32_t(paths_.size()) ? paths_[int(index)] : QString();
}

QString SelectionExportManager::sourcePathAtIndex(uint32_t index)
{
    if (index >= uint32_t(paths_.size()))
        return QString();
    const QString original = PhotoExportManager::originalFor(paths_[int(index)]);
    return original.isNull() ? paths_[int(index)] : QFileInfo(original).absoluteFilePath();
}

QStringList SelectionExportManager::imageKeywordsAtIndex(uint32_t index)
{
    const PhotoRecord* r = record(index);
    return r ? r->keywords : QStringList();
}

QString SelectionExportManager::imageCommentsAtIndex(uint32_t index)
{
    const PhotoRecord* r = record(index);
    return r ? r->comments : QString();
}

QString SelectionExportManager::albumNameAtIndex(uint32_t index)
{
    // The album is the name of the photo's folder: /photos/Trip/a.jpg gives Trip.
    return index < uint32_t(paths_.size()) ? QFileInfo(paths_[int(index)]).absoluteDir().dirName() : QString();
}

void SelectionExportManager::clickExport()
{
    if (exportHandler_)
        exportHandler_();
}

const PhotoRecord* SelectionExportManager::record(uint32_t index)
{
    if (index >= uint32_t(paths_.size()))
        return nullptr;
    // Only one record is kept, so asking for two indexes in turn rereads each time.
    if (recordIndex_ != int(index)) {
        record_ = PhotoExportManager::recordForFile(paths_[int(index)]);
        recordIndex_ = int(index);
    }
    return &record_;
}
