// How lumora-export drives one tab: its own flags, turned into the tab's
// settings through the plug-in's automation seam, and what it prints.
#pragma once

#include "platform/DestinationSettings.h"

#include <QString>
#include <QStringList>
#include <memory>

class ExportAutomation;
class QCommandLineParser;

class ExportDriver {
public:
    virtual ~ExportDriver() = default;
    virtual void addOptions(QCommandLineParser&) {}
    // Sets the tab's settings from the flags; false with *error on a usage
    // error.
    virtual bool apply(ExportAutomation& automation, const QCommandLineParser& parser, QString* error);
    // A descriptor that becomes readable when a signal asks the program to
    // end: a driver waiting for input (a password) gives up then.
    void setInterruptFd(int fd) { interruptFd_ = fd; }

    // The driver for a kind of settings (a destination's blank settings in
    // the destination list); a plain one for tabs without any.
    static std::unique_ptr<ExportDriver> forSettings(const DestinationSettings& kind);
    // The driver for a --tab name: null for a name the list does not hold.
    static std::unique_ptr<ExportDriver> forTab(const QString& tab);
    // Every tab's flags: those that several kinds of settings read, once
    // (a parser refuses a second declaration), then each kind's own.
    static void addEveryTabsOptions(QCommandLineParser& parser);

protected:
    // A whole number as a flag gives it, or false with *error.
    static bool number(const QCommandLineParser& parser, const char* flag, int low, int high, int* value,
                       QString* error);
    // --size, --quality, --strip-location and --strip-personal over the
    // options the tab holds: false with *error for a value that is no number.
    static bool photoOptions(const QCommandLineParser& parser, PhotoCopyOptions* options, QString* error);
    // The password from --password-file, --password or $LUMORA_PASSWORD
    // (then removed from the environment, so no child inherits it): false
    // with *error; *given false when none of them is there.
    bool password(const QCommandLineParser& parser, QString* password, bool* given, QString* error) const;

    int interruptFd_ = -1;
};

std::unique_ptr<ExportDriver> makeFtpExportDriver();
std::unique_ptr<ExportDriver> makeFacebookExportDriver();
std::unique_ptr<ExportDriver> makeWebDavExportDriver();
