/*
 * Forwards alerts, panels and errors to target_, and tells the outcome handler about alerts and
 * errors first. With no target, both panels return nullopt, as if cancelled.
 */
#include "ExportOutcomePresenter.h"

void ExportOutcomePresenter::runAlert(const QString& title, const QString& message, const QString& button)
{
    // Told before the alert is shown: a message box waits for its button.
    if (onOutcome_)
        onOutcome_(title, message);
    if (target_)
        target_->runAlert(title, message, button);
}

std::optional<QStringList> ExportOutcomePresenter::runOpenPanel(const OpenPanelOptions& options)
{
    return target_ ? target_->runOpenPanel(options) : std::nullopt;
}

std::optional<QString> ExportOutcomePresenter::runSavePanel(const SavePanelOptions& options)
{
    return target_ ? target_->runSavePanel(options) : std::nullopt;
}

void ExportOutcomePresenter::presentError(const QString& description)
{
    // An error has no title, so the handler receives an empty one.
    if (onOutcome_)
        onOutcome_(QString(), description);
    if (target_)
        target_->presentError(description);
}
