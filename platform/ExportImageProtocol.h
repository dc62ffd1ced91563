// What the host application offers an export plug-in: the photos the user
// selected, in the host's order, and its own Export button.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

class ExportImageProtocol {
public:
    virtual ~ExportImageProtocol() = default;

    virtual uint32_t imageCount() = 0;
    virtual QString imagePathAtIndex(uint32_t index) = 0;   // as shown, edits included
    virtual QString sourcePathAtIndex(uint32_t index) = 0;  // the unedited original
    virtual QStringList imageKeywordsAtIndex(uint32_t index) = 0;
    virtual QString imageCommentsAtIndex(uint32_t index) = 0;  // null: no comments
    virtual QString albumNameAtIndex(uint32_t index) = 0;      // null: no album
    // Acts as if the host's own Export button were clicked.
    virtual void clickExport() = 0;
};

// The export manager of the running host, shared by the whole plug-in. A
// process-wide global, as the plug-in's code has always reached it.
extern ExportImageProtocol* _exportManager;
