// Opens Tumblr's authorisation panel as the application's modal window and
// closes it again.
#pragma once

#include "platform/InterfaceObject.h"
#include "plugin/AuthorizationLauncher.h"

#include <QObject>
#include <QPointer>

class CorvaneOAuthPanel;
class QEventLoop;

class CorvaneOAuthController : public QObject, public InterfaceObject, public AuthorizationLauncher {
    Q_OBJECT
public:
    explicit CorvaneOAuthController(QObject* parent = nullptr);
    ~CorvaneOAuthController() override;

    void awakeFromNib() override {}  // the panel is made on first use instead
    // Loads the authorisation page and returns when the modal run ends.
    Q_INVOKABLE void oauthLaunch() override;
    Q_INVOKABLE void oauthClose(QObject* sender);

    // Made on first use: a web engine costs memory and start-up time.
    CorvaneOAuthPanel* oauthPanel() const;
    bool isRunningModal() const { return modalLoop_ != nullptr; }

private:
    mutable CorvaneOAuthPanel* oauthPanel_ = nullptr;
    QEventLoop* modalLoop_ = nullptr;
};
