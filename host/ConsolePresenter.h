// Alerts and panels for a host without a screen: alerts are printed, panels
// answer as if cancelled, and the last alert is remembered for the exit code.
#pragma once

#include "platform/Presenter.h"

class ConsolePresenter : public Presenter {
public:
    void runAlert(const QString& title, const QString& message, const QString& button) override;
    std::optional<QStringList> runOpenPanel(const OpenPanelOptions& options) override;
    std::optional<QString> runSavePanel(const SavePanelOptions& options) override;
    void presentError(const QString& description) override;

    QString lastAlertTitle() const { return lastAlertTitle_; }
    int alertCount() const { return alertCount_; }
    int errorCount() const { return errorCount_; }

private:
    QString lastAlertTitle_;
    int alertCount_ = 0;
    int errorCount_ = 0;
};
