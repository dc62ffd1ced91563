// The plug-in's side of the host automation seam: it reaches the tabs
// through CorvaneTab's operations and watches the status line and the
// progress panel, never the other way round.
#pragma once

#include "platform/ExportAutomation.h"

#include <QObject>
#include <QPointer>

class CorvaneTab;
class PIExportController;

class PIExportAutomation : public QObject, public ExportAutomation {
    Q_OBJECT
public:
    explicit PIExportAutomation(PIExportController* controller);

    QStringList tabNames() const override;
    bool chooseTab(const QString& name, QString* error) override;
    QStringList settingNames() const override;
    bool setSetting(const QString& name, const QString& value, QString* error) override;
    DestinationSettings settings() const override;
    bool applySettings(const DestinationSettings& settings, QString* error) override;
    bool prepareExport(QString* error) override;
    void startExport() override;
    void stopExport() override;
    int forgetDestination(QString* error) override;
    void setObserver(ExportObserver* observer) override;

    // Tabs report here when their export has ended.
    void exportEnded(const ExportOutcome& outcome);

private:
    QList<CorvaneTab*> tabs() const;
    CorvaneTab* currentTab() const;
    void watch();
    void reportProgress();

    PIExportController* controller_;
    ExportObserver* observer_ = nullptr;
    bool watching_ = false;
    bool ended_ = false;
};
