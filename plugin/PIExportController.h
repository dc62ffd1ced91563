// The plug-in's principal object, driven by the host through its export
// plug-in interface. It loads the interface, answers the host and turns the
// host's Export into the selected tab's export.
#pragma once

#include "platform/ExportPluginProtocol.h"
#include "platform/InterfaceObject.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>

#include "PIExportPluginBox.h"
#include "PIExportAutomation.h"
#include <memory>
class QCheckBox;
class QComboBox;
#include <QLineEdit>
class QWidget;

class PIExportController : public QObject, public ExportPluginProtocol, public InterfaceObject {
    Q_OBJECT
public:
    PIExportController();
    ~PIExportController() override;

    ExportPluginProtocol* initWithExportImageObj(ExportImageProtocol* exportManager) override;
    QWidget* settingsView() override;
    QWidget* firstView() override;
    void viewWillBeActivated() override;
    // Empty, and the rest of these answers fixed: the host interface asks,
    // and the plug-in has nothing to say (the upload runs from startExport).
    void viewWillBeDeactivated() override {}
    QString requiredFileType() override;
    bool wantsDestinationPrompt() override { return false; }
    QString getDestinationPath() override { return QString(""); }
    QString defaultFileName() override;
    QString defaultDirectory() override { return QStringLiteral("~/Pictures/"); }
    bool treatSingleSelectionDifferently() override { return true; }
    bool handlesMovieFiles() override { return true; }
    bool validateUserCreatedPath(const QString&) override { return false; }
    void clickExport() override;
    void startExport(const QString& path) override;
    void performExport(const QString&) override {}
    // The progress record and its lock exist for the host; the plug-in never
    // writes the record.
    ExportProgress* progress() override { return &mProgress; }
    void lockProgress() override { mProgressLock.lock(); }
    void unlockProgress() override { mProgressLock.unlock(); }
    void cancelExport() override { mCancelExport = true; }
    QString name() override { return QString::fromUtf8("Lumora®"); }

    void awakeFromNib() override;
    void checkUpdates(QObject*) {}  // an action the interface names; does nothing

    // Held for the interface to bind to; the uploads send the host's files as they are.
    QString exportDir() const { return mExportDir; }
    void setExportDir(const QString& dir) { mExportDir = dir; }
    int32_t size() const { return mSize; }
    void setSize(int32_t v) { mSize = v; }
    int32_t quality() const { return mQuality; }
    void setQuality(int32_t v) { mQuality = v; }
    int32_t metadata() const { return mMetadata; }
    void setMetadata(int32_t v) { mMetadata = v; }

    QLineEdit* statusText() const { return statusText_; }
    void setStatusText(QLineEdit* t) { statusText_ = t; }
    PIExportPluginBox* mSettingsBox() const { return mSettingsBox_; }
    void setMSettingsBox(PIExportPluginBox* box) { mSettingsBox_ = box; }
    PIExportAutomation* automation();
    QThread* fbThread() const { return fbThread_; }
    void setFbThread(QThread* thread) { fbThread_ = thread; }

    // Controls connected by the interface loader.
    QWidget* mFirstView = nullptr;
    QComboBox* mSizePopUp = nullptr;
    QComboBox* mQualityPopUp = nullptr;
    QCheckBox* mMetadataButton = nullptr;

private:
    ExportImageProtocol* mExportMgr = nullptr;
    QPointer<PIExportPluginBox> mSettingsBox_;
    QPointer<QLineEdit> statusText_;
    QString mExportDir;
    int32_t mSize = 0;
    int32_t mQuality = 0;
    int32_t mMetadata = 0;
    ExportProgress mProgress;
    QMutex mProgressLock;
    bool mCancelExport = false;  // the host's cancel, recorded, read by nothing: Stop aborts
    QPointer<QThread> fbThread_;
    std::unique_ptr<PIExportAutomation> automation_;
};
