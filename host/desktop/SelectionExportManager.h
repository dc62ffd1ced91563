// The desktop host's export manager: the photos selected in the grid, in
// grid order. Paths, originals and albums come from the file names; keywords
// and caption are read from a photo's metadata only when the plug-in asks
// for them, so that opening the export dialog on 100,000 selected photos
// reads none.
#pragma once

#include "host/PhotoRecord.h"
#include "platform/ExportImageProtocol.h"

#include <QStringList>
#include <functional>

class SelectionExportManager : public ExportImageProtocol {
public:
    // Absolute paths, in the order to export.
    void setPaths(const QStringList& paths);
    const QStringList& paths() const { return paths_; }
    // What the host's Export button does (normally the controller's startExport).
    void setExportHandler(std::function<void()> handler) { exportHandler_ = std::move(handler); }

    uint32_t imageCount() override { return uint32_t(paths_.size()); }
    QString imagePathAtIndex(uint32_t index) override;
    QString sourcePathAtIndex(uint32_t index) override;
    QStringList imageKeywordsAtIndex(uint32_t index) override;
    QString imageCommentsAtIndex(uint32_t index) override;
    QString albumNameAtIndex(uint32_t index) override;
    void clickExport() override;

private:
    // The photo's record, read on first use; the plug-in asks for keywords
    // and caption of one photo after the other, so the last one is kept.
    const PhotoRecord* record(uint32_t index);

    QStringList paths_;
    int recordIndex_ = -1;
    PhotoRecord record_;
    std::function<void()> exportHandler_;
};
