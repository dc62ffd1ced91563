// How lumora-export drives one tab: its own flags, filling the tab's fields
// from them as a user would type, and judging how the export ended.
#pragma once

#include <QString>
#include <memory>

class ConsolePresenter;
class QCommandLineParser;
class QWidget;

class ExportDriver {
public:
    virtual ~ExportDriver() = default;
    virtual void addOptions(QCommandLineParser&) {}
    // Runs after the pane was shown (fields restored); false with *error on a
    // usage error.
    virtual bool prepare(QWidget* settingsView, const QCommandLineParser& parser, QString* error);
    // Runs after the host's Export returned; gives the exit status.
    virtual int finish(QWidget* settingsView, const ConsolePresenter& presenter);

    // The driver for a --tab name; null for an unknown name.
    static std::unique_ptr<ExportDriver> forTab(const QString& tab);
    static QStringList tabNames();
    static QString tabClassName(const QString& tab);
};

std::unique_ptr<ExportDriver> makeFtpExportDriver();
std::unique_ptr<ExportDriver> makeFacebookExportDriver();
