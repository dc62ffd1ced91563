// How a host drives the plug-in without its widgets: choose a tab, set that
// tab's settings, start the export, and observe its status, progress and
// end. The module exports an accessor for it beside its factory.
#pragma once

#include "platform/DestinationSettings.h"

#include <QList>
#include <QString>
#include <QStringList>

class ExportPluginProtocol;

struct ExportOutcome {
    enum class Result { Succeeded, Failed, Stopped };
    struct Photo {
        QString path;
        bool sent = false;
        QString message;  // why it did not arrive
    };
    Result result = Result::Failed;
    QString message;  // what the status line said last
    QList<Photo> photos;
};

class ExportObserver {
public:
    virtual ~ExportObserver() = default;
    virtual void exportStatusChanged(const QString& text) { (void)text; }
    // Both 0 to 1.
    virtual void exportProgressChanged(double overall, double file) { (void)overall, (void)file; }
    virtual void exportFinished(const ExportOutcome& outcome) { (void)outcome; }
};

class ExportAutomation {
public:
    virtual ~ExportAutomation() = default;
    // "ftp", "facebook", ...
    virtual QStringList tabNames() const = 0;
    virtual bool chooseTab(const QString& name, QString* error) = 0;
    // The chosen tab's settings, set as text as a user would type them.
    virtual QStringList settingNames() const = 0;
    virtual bool setSetting(const QString& name, const QString& value, QString* error) = 0;
    // The chosen tab's settings, typed (std::monostate for a tab without an
    // export), and replacing them: false with *error when the tab refuses.
    virtual DestinationSettings settings() const = 0;
    virtual bool applySettings(const DestinationSettings& settings, QString* error) = 0;
    // Gets the chosen tab ready without a window (a login from the cache,
    // a list to choose from); may run the event loop. False with *error.
    virtual bool prepareExport(QString* error) = 0;
    // The host's Export. The end arrives through the observer, during this
    // call or later in the event loop.
    virtual void startExport() = 0;
    // The stop button: the running transfer ends, temporary files go.
    virtual void stopExport() = 0;
    virtual void setObserver(ExportObserver* observer) = 0;
    // Forgets what the export journal knows of the chosen tab's destination
    // (as its settings now name it), so the next export sends everything:
    // the number of photos forgotten, or -1 with *error.
    virtual int forgetDestination(QString* error) = 0;
};

extern "C" {
typedef ExportAutomation* (*ExportAutomationAccessor)(ExportPluginProtocol* plugin);
}
#define LUMORA_AUTOMATION_SYMBOL "LumoraAutomation"
