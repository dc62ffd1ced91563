// A presenter for tests: records alerts and errors, and answers panels with
// the paths queued in advance (none queued: the user cancels).
#pragma once

#include "platform/Presenter.h"

#include <QList>
#include <QStringList>
#include <deque>

// Constructing one makes it the current presenter through Presenter::setCurrent. Destroying it
// sets the current presenter to null, even if another presenter was set in between.
class RecordingPresenter : public Presenter {
public:
    struct Alert {
        QString title, message, button;
    };
    RecordingPresenter() { Presenter::setCurrent(this); }
    ~RecordingPresenter() override { Presenter::setCurrent(nullptr); }

    void runAlert(const QString& title, const QString& message, const QString& button) override
    {
        alerts.append({title, message, button});
    }
    std::optional<QStringList> runOpenPanel(const OpenPanelOptions& options) override
    {
        // The options and the count are recorded before an answer is chosen, so lastOpen and
        // openPanels cover every panel shown, cancelled ones included.
        lastOpen = options;
        ++openPanels;
        // Queued answers are used first in, first out, one per panel shown. An empty queue gives
        // nullopt, which stands for the user cancelling.
        if (openAnswers.empty())
            return std::nullopt;
        QStringList a = openAnswers.front();
        openAnswers.pop_front();
        return a;
    }
    std::optional<QString> runSavePanel(const SavePanelOptions& options) override
    {
        lastSave = options;
        ++savePanels;
        if (saveAnswers.empty())
            return std::nullopt;
        QString a = saveAnswers.front();
        saveAnswers.pop_front();
        return a;
    }
    void presentError(const QString& description) override { errors << description; }

    QList<Alert> alerts;
    QStringList errors;
    // Queue answers before the code under test shows its panels. Each entry answers exactly one
    // open panel.
    std::deque<QStringList> openAnswers;
    std::deque<QString> saveAnswers;
    OpenPanelOptions lastOpen;
    SavePanelOptions lastSave;
    int openPanels = 0;
    int savePanels = 0;
};
