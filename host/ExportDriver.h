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

protected:
    int interruptFd_ = -1;
};

std::unique_ptr<ExportDriver> makeFtpExportDriver();
std::unique_ptr<ExportDriver> makeFacebookExportDriver();
