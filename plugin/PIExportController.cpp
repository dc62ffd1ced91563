/*
 * Implements the host's export plug-in interface for the plug-in's one controller, published
 * through the global theApp. initWithExportImageObj stores the host's export manager and loads the
 * interface, which sets the box, status line, first view and pop-ups back on this object. Export
 * requests go to the settings box's doExportAction, and the automation object is created lazily on
 * first request.
 */
#include "PIExportController.h"

#include "InterfaceLoader.h"
#include "PIExportPluginBox.h"
#include "PluginGlobals.h"
#include "platform/ChildProcess.h"
#include "platform/NotificationCenter.h"
#include "progress/ProgressGlobals.h"

#include <QCheckBox>
#include <QComboBox>

// Set while the interface loads, so tabs reach the controller as they wake.
PIExportController* theApp = nullptr;

PIExportController::PIExportController() = default;

PIExportController::~PIExportController()
{
    // Cleared only if it still points here, so a newer controller stays published.
    if (theApp == this)
        theApp = nullptr;
    // The box has no parent here, so the controller deletes it; the guarded pointer is null if it
    // is already gone.
    delete mSettingsBox_.data();
}

ExportPluginProtocol* PIExportController::initWithExportImageObj(ExportImageProtocol* exportManager)
{
    mExportMgr = exportManager;
    _exportManager = exportManager;
    mProgress.message = nullptr;
    // Tabs reach the controller while their interface wakes up.
    theApp = this;
    // A failed load returns null to the host.
    if (!InterfaceLoader::loadInterface("Lumora", this))
        return nullptr;
    theApp = this;
    theTask = nullptr;
    return this;
}

PIExportAutomation* PIExportController::automation()
{
    if (!automation_)
        automation_ = std::make_unique<PIExportAutomation>(this);
    return automation_.get();
}

void PIExportController::awakeFromNib()
{
    auto selectTag = [](QComboBox* popUp, int tag) {
        if (!popUp)
            return;
        const int i = popUp->findData(tag);
        if (i >= 0)
            popUp->setCurrentIndex(i);
    };
    // Tag 2 is the third title: "Large" for size, "High" for quality.
    selectTag(mSizePopUp, 2);
    selectTag(mQualityPopUp, 2);
    if (mMetadataButton)
        mMetadataButton->setChecked(false);
}

QWidget* PIExportController::settingsView()
{
    // Asking for the view stops any task still running and asks the thread to stop before dropping
    // both references.
    if (theTask) {
        theTask->terminate();
        theTask = nullptr;
    }
    if (fbThread_) {
        fbThread_->requestInterruption();
        fbThread_ = nullptr;
    }
    return mSettingsBox_;
}

QWidget* PIExportController::firstView()
{
    return mFirstView;
}

void PIExportController::viewWillBeActivated()
{
    NotificationCenter::defaultCenter().postNotificationName("CorvaneAbortNotification", this);
    NotificationCenter::defaultCenter().postNotificationName("UpdatePrefsNotification", this);
}

QString PIExportController::requiredFileType()
{
    // More than one image means no fixed type (an empty string); otherwise "jpg".
    return mExportMgr && mExportMgr->imageCount() > 1 ? QString("") : QStringLiteral("jpg");
}

QString PIExportController::defaultFileName()
{
    return mExportMgr && mExportMgr->imageCount() > 1 ? QString("") : QStringLiteral("sfe-0");
}

void PIExportController::clickExport()
{
    if (mExportMgr)
        mExportMgr->clickExport();
}

void PIExportController::startExport(const QString&)
{
    if (mSettingsBox_)
        mSettingsBox_->doExportAction();
}
