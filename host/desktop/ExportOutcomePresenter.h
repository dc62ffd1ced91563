// The presenter the desktop host puts into the plug-in: it hands every alert
// on (to message boxes, or to whatever a test records with) and tells the
// window how the export ended, so that the window's status line always shows
// the last export's outcome.
#pragma once

#include "platform/Presenter.h"

#include <functional>

class ExportOutcomePresenter : public Presenter {
public:
    using OutcomeHandler = std::function<void(const QString& title, const QString& message)>;

    explicit ExportOutcomePresenter(OutcomeHandler onOutcome) : onOutcome_(std::move(onOutcome)) {}

    // Where alerts and panels go; nullptr shows nothing and answers panels
    // as cancelled (for pictures and tests, where nobody can answer).
    void setTarget(Presenter* target) { target_ = target; }
    Presenter* target() const { return target_; }

    void runAlert(const QString& title, const QString& message, const QString& button) override;
    std::optional<QStringList> runOpenPanel(const OpenPanelOptions& options) override;
    std::optional<QString> runSavePanel(const SavePanelOptions& options) override;
    void presentError(const QString& description) override;

private:
    OutcomeHandler onOutcome_;
    Presenter* target_ = nullptr;
};
