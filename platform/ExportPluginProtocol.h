// What a host application asks of an export plug-in's principal object.
#pragma once

#include "ExportImageProtocol.h"

#include <QString>
#include <cstdint>

class QWidget;

// The progress record a host may read; its layout is the host's.
struct ExportProgress {
    uint64_t currentItem = 0;
    uint64_t totalItems = 0;
    QString* message = nullptr;
    bool indeterminateProgress = false;
    bool shouldCancel = false;
    bool shouldStop = false;
};

class ExportPluginProtocol {
public:
    virtual ~ExportPluginProtocol() = default;

    virtual ExportPluginProtocol* initWithExportImageObj(ExportImageProtocol* exportManager) = 0;
    virtual QWidget* settingsView() = 0;
    virtual QWidget* firstView() = 0;
    virtual void viewWillBeActivated() = 0;
    virtual void viewWillBeDeactivated() = 0;
    virtual QString requiredFileType() = 0;
    virtual bool wantsDestinationPrompt() = 0;
    virtual QString getDestinationPath() = 0;
    virtual QString defaultFileName() = 0;
    virtual QString defaultDirectory() = 0;
    virtual bool treatSingleSelectionDifferently() = 0;
    virtual bool handlesMovieFiles() = 0;
    virtual bool validateUserCreatedPath(const QString& path) = 0;
    virtual void clickExport() = 0;
    virtual void startExport(const QString& path) = 0;
    virtual void performExport(const QString& path) = 0;
    virtual ExportProgress* progress() = 0;
    virtual void lockProgress() = 0;
    virtual void unlockProgress() = 0;
    virtual void cancelExport() = 0;
    virtual QString name() = 0;
};

// The entry point that a plug-in module exports under this name. The host
// calls it with its export manager, then initWithExportImageObj().
extern "C" {
typedef ExportPluginProtocol* (*ExportPluginFactory)(ExportImageProtocol* exportManager);
}
#define LUMORA_PLUGIN_FACTORY_SYMBOL "LumoraCreateExportPlugin"
