// How lumora-export drives one tab: its own flags, turned into the tab's
// settings through the plug-in's automation seam, and what it prints.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class ConsolePresenter;
class ExportAutomation;
class QCommandLineParser;
class QWidget;

class ExportDriver {
public:
    virtual ~ExportDriver() = default;
    virtual void addOptions(QCommandLineParser&) {}
    // Sets the tab's settings from the flags; false with *error on a usage
    // error.
    virtual bool apply(ExportAutomation& automation, const QCommandLineParser& parser, QString* error);

    // A driver that still reads the pane itself; it waits for the end and
    // gives the exit status. Goes once every tab speaks through the seam.
    virtual bool drivesPane() const { return false; }
    virtual bool prepare(QWidget*, const QCommandLineParser&, QString*) { return true; }
    virtual int finish(QWidget*, const ConsolePresenter&) { return 0; }

    // The driver for a --tab name; a plain one for tabs without flags.
    static std::unique_ptr<ExportDriver> forTab(const QString& tab);
};

std::unique_ptr<ExportDriver> makeFtpExportDriver();
std::unique_ptr<ExportDriver> makeFacebookExportDriver();
