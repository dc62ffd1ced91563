// The upload progress panel: how many items, a spinner, the overall and the
// per-file bars and the current path. It reads transfer programs' progress
// output ten times a second and carries the user's abort.
#pragma once

#include "platform/InterfaceObject.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>
#include <atomic>

class BusyIndicator;
class ChildProcess;
class ProgressIndicator;
class QLabel;
#include <QLineEdit>
class QTimer;
struct Notification;

class CorvanePanel : public QWidget, public InterfaceObject {
    Q_OBJECT
public:
    explicit CorvanePanel(QWidget* parent = nullptr);
    ~CorvanePanel() override;

    void awakeFromNib() override;

    int32_t getMaxItems();
    bool setStatus(const QString& path, int32_t index, int32_t total);
    void setTask(ChildProcess* task);
    void setSFTP();
    void handleTimer(QTimer* timer);
    void corvaneAbort(QObject* sender);
    void tbdidSendBodyData(const Notification& notification);
    void setOutput(const QString&) {}

    bool abortFlag() const { return abortFlag_.load(); }
    void setAbortFlag(bool on) { abortFlag_.store(on); }
    ProgressIndicator* corvaneProgress() const { return corvaneProgress_; }
    ProgressIndicator* fileProgress() const { return fileProgress_; }
    QLabel* corvanePath() const { return corvanePath_; }
    QLabel* itemsText() const { return itemsText_; }
    BusyIndicator* spinner() const { return spinner_; }
    QTimer* timer() const { return timer_; }

    // The settings view's status line, connected by the interface loader.
    void setStatusLine(QLineEdit* line) { statusLine_ = line; }

    double pct() const { return pct_; }

private:
    void stopTimer();

    QLabel* itemsText_;
    BusyIndicator* spinner_;
    ProgressIndicator* corvaneProgress_;
    ProgressIndicator* fileProgress_;
    QLabel* corvanePath_;
    QTimer* timer_ = nullptr;
    std::atomic<bool> abortFlag_{false};
    ChildProcess* abortTask_ = nullptr;
    bool withSFTP_ = false;
    double pct_ = 0;
    double last_pct_ = 0;
    int32_t si_ = 0;
    QPointer<QLineEdit> statusLine_;
};
