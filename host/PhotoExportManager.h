// A host's export manager over a fixed list of photos, in selection order.
#pragma once

#include "PhotoRecord.h"
#include "platform/ExportImageProtocol.h"

#include <QList>
#include <functional>

class PhotoExportManager : public ExportImageProtocol {
public:
    void setPhotos(const QList<PhotoRecord>& photos) { photos_ = photos; }
    const QList<PhotoRecord>& photos() const { return photos_; }
    // What the host's Export button does (normally the controller's startExport).
    void setExportHandler(std::function<void()> handler) { exportHandler_ = std::move(handler); }

    // Reads keywords, caption and album of a file as a host would. An edited
    // photo "name.jpg" with "Originals/name.jpg" beside it has that original
    // as its source.
    static PhotoRecord recordForFile(const QString& path, const QString& album = QString());
    // The original kept beside an edited photo, or null. Neither the
    // Originals folder nor the file in it may be a symbolic link.
    static QString originalFor(const QString& path);

    uint32_t imageCount() override { return uint32_t(photos_.size()); }
    QString imagePathAtIndex(uint32_t index) override;
    QString sourcePathAtIndex(uint32_t index) override;
    QStringList imageKeywordsAtIndex(uint32_t index) override;
    QString imageCommentsAtIndex(uint32_t index) override;
    QString albumNameAtIndex(uint32_t index) override;
    void clickExport() override;

private:
    const PhotoRecord* at(uint32_t index) const;
    QList<PhotoRecord> photos_;
    std::function<void()> exportHandler_;
};
