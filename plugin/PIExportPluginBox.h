// The settings view the host shows in its export dialog: a titled box with
// the destination tabs, the progress panel, the status line, a stop button
// and a workflow chooser.
#pragma once

#include "platform/ExportPluginBoxProtocol.h"
#include "platform/InterfaceObject.h"

#include <QGroupBox>
#include <QPointer>

class ExportPluginProtocol;
#include <QLineEdit>
#include <QPushButton>
class TabView;

class PIExportPluginBox : public QGroupBox, public ExportPluginBoxProtocol, public InterfaceObject {
    Q_OBJECT
public:
    explicit PIExportPluginBox(QWidget* parent = nullptr);

    void awakeFromNib() override;
    void doExportAction();
    bool performKeyEquivalent(QKeyEvent* event) override;

    bool tabViewShouldSelectTabViewItem(int) { return true; }
    void tabViewWillSelectTabViewItem(int index);
    // The tab view's delegate calls; nothing to do after a change.
    void tabViewDidSelectTabViewItem(int) {}
    void tabViewDidChangeNumberOfTabViewItems() {}

    void doHelp(QObject* sender);
    void appstore(QObject* sender);
    void automatorSelect(QObject* sender);

    QPushButton* stopButton() const { return stopButton_; }
    void setStopButton(QPushButton* b) { stopButton_ = b; }
    QLineEdit* statusText() const { return statusText_; }
    void setStatusText(QLineEdit* t) { statusText_ = t; }
    // True while a tab's export action runs (an FTP upload, say).
    bool isExporting() const { return exporting_; }
    QString amWorkflowURL() const { return amWorkflowURL_; }
    void setAmWorkflowURL(const QString& url) { amWorkflowURL_ = url; }

    // Connected by the interface loader.
    ExportPluginProtocol* mPlugin = nullptr;
    TabView* corvaneTabView = nullptr;
    QObject* workflowController = nullptr;  // connected, unused: automatorSelect runs the file

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void watchKeys(QObject* object);

    QPointer<QPushButton> stopButton_;
    QPointer<QLineEdit> statusText_;
    QString amWorkflowURL_;
    bool exporting_ = false;
};
