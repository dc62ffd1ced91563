#include "ConsolePresenter.h"

#include <cstdio>

void ConsolePresenter::runAlert(const QString& title, const QString& message, const QString&)
{
    lastAlertTitle_ = title;
    ++alertCount_;
    std::fprintf(stdout, "%s: %s\n", title.toUtf8().constData(), message.toUtf8().constData());
    std::fflush(stdout);
}

std::optional<QStringList> ConsolePresenter::runOpenPanel(const OpenPanelOptions&)
{
    return std::nullopt;
}

std::optional<QString> ConsolePresenter::runSavePanel(const SavePanelOptions&)
{
    return std::nullopt;
}

void ConsolePresenter::presentError(const QString& description)
{
    ++errorCount_;
    std::fprintf(stderr, "Error: %s\n", description.toUtf8().constData());
    std::fflush(stderr);
}
