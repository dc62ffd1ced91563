// The desktop presenter: Qt message boxes and file dialogs, application-modal.
#pragma once

#include "Presenter.h"

// Implements the Presenter interface with Qt dialogs run by exec(), so each call returns only
// after the user has answered or closed the dialog.
class WidgetPresenter : public Presenter {
public:
    void runAlert(const QString& title, const QString& message, const QString& button) override;
    std::optional<QStringList> runOpenPanel(const OpenPanelOptions& options) override;
    std::optional<QString> runSavePanel(const SavePanelOptions& options) override;
    void presentError(const QString& description) override;
    bool runQuestion(const QString& title, const QString& message, const QString& yesButton) override;
};
