// An export manager with a given number of photos and nothing else to say,
// for tests that only need the count or the host's Export button.
#pragma once

#include "platform/ExportImageProtocol.h"

#include <functional>

class StubExportManager : public ExportImageProtocol {
public:
    explicit StubExportManager(uint32_t count = 0) : count(count) {}

    uint32_t imageCount() override { return count; }
    QString imagePathAtIndex(uint32_t) override { return {}; }
    QString sourcePathAtIndex(uint32_t) override { return {}; }
    QStringList imageKeywordsAtIndex(uint32_t) override { return {}; }
    QString imageCommentsAtIndex(uint32_t) override { return {}; }
    QString albumNameAtIndex(uint32_t) override { return {}; }
    void clickExport() override
    {
        ++clicks;
        if (onExport)
            onExport();
    }

    uint32_t count;
    int clicks = 0;
    std::function<void()> onExport;  // what the host's Export button does
};
