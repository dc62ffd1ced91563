/*
 * Prints alerts to standard output and errors to standard error, flushing each at once and
 * counting both, while open and save panels return nothing, as a cancel would.
 */
#include "ConsolePresenter.h"

#include "TerminalText.h"

#include <cstdio>

void ConsolePresenter::runAlert(const QString& title, const QString& message, const QString&)
{
    lastAlertTitle_ = title;
    ++alertCount_;
    // Only the message keeps line feeds; control characters in either part become replacement
    // characters.
    std::fprintf(stdout, "%s: %s\n", TerminalText::line(title).constData(), TerminalText::lines(message).constData());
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
    std::fprintf(stderr, "Error: %s\n", TerminalText::lines(description).constData());
    std::fflush(stderr);
}
