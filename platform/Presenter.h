// Modal alerts, open and save panels, and error presentation. The desktop
// shows real dialogs; the headless host prints; tests record. Whoever runs
// the plug-in installs the presenter it wants.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct OpenPanelOptions {
    QString directory;
    QStringList allowedFileTypes;  // extensions without the dot; empty: any
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
};

struct SavePanelOptions {
    QString title;
    QString directory;
    QString nameFieldValue;
    QStringList allowedFileTypes;
    bool allowsOtherFileTypes = true;
    bool extensionHidden = false;
};

class Presenter {
public:
    virtual ~Presenter() = default;

    virtual void runAlert(const QString& title, const QString& message, const QString& button) = 0;
    // The chosen paths, or nothing when the user cancelled.
    virtual std::optional<QStringList> runOpenPanel(const OpenPanelOptions& options) = 0;
    virtual std::optional<QString> runSavePanel(const SavePanelOptions& options) = 0;
    virtual void presentError(const QString& description) = 0;
    // A yes/no question; true for yes. A presenter that cannot ask (no
    // screen, no one to answer) says no.
    virtual bool runQuestion(const QString& title, const QString& message, const QString& yesButton)
    {
        (void)title;
        (void)message;
        (void)yesButton;
        return false;
    }

    static Presenter& current();
    // Not owned; pass nullptr to return to the widget presenter.
    static void setCurrent(Presenter* presenter);
};

// The module's entry point for a host's presenter. Hosts and module share
// this layer now, so Presenter::setCurrent() does the same; the entry point
// stays for hosts that still look it up.
extern "C" {
typedef void (*PresenterInstaller)(Presenter* presenter);
}
#define LUMORA_INSTALL_PRESENTER_SYMBOL "LumoraInstallPresenter"
