#include "CorvaneOAuthController.h"

#include "CorvaneOAuthPanel.h"
#include "plugin/ClassRegistry.h"

#include <QEventLoop>

LUMORA_REGISTER_CLASS(CorvaneOAuthController)

CorvaneOAuthController::CorvaneOAuthController(QObject* parent) : QObject(parent) {}

CorvaneOAuthPanel* CorvaneOAuthController::oauthPanel() const
{
    if (!oauthPanel_) {
        // The panel is a window of its own, so it has no widget parent; it
        // is woken here as the interface would wake it.
        oauthPanel_ = new CorvaneOAuthPanel;
        oauthPanel_->awakeFromNib();
        connect(oauthPanel_, &CorvaneOAuthPanel::closeRequested, this, &CorvaneOAuthController::oauthClose);
    }
    return oauthPanel_;
}

CorvaneOAuthController::~CorvaneOAuthController()
{
    if (modalLoop_)
        modalLoop_->exit();
    delete oauthPanel_;
}

void CorvaneOAuthController::oauthLaunch()
{
    oauthPanel();
    if (modalLoop_) {  // already open: just show the page anew
        oauthPanel_->authorize();
        oauthPanel_->raise();
        return;
    }
    oauthPanel_->authorize();
    oauthPanel_->setWindowModality(Qt::ApplicationModal);
    oauthPanel_->show();
    oauthPanel_->raise();
    oauthPanel_->activateWindow();
    QEventLoop loop;
    modalLoop_ = &loop;
    QPointer<CorvaneOAuthController> self(this);
    loop.exec(QEventLoop::DialogExec);
    if (self)  // the run may end because this controller went away
        modalLoop_ = nullptr;
}

void CorvaneOAuthController::oauthClose(QObject*)
{
    if (modalLoop_)
        modalLoop_->exit();
    if (oauthPanel_)
        oauthPanel_->hide();
}
