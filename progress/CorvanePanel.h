// The upload progress panel: how many items, a spinner, the overall and the
// per-file bars and the current path. Upload engines move the bars through
// the tabs; the panel carries the user's abort to the running transfer.
#pragma once

#include "platform/InterfaceObject.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>
#include <atomic>
#include <utility>

class BusyIndicator;
class ChildProcess;
class ProgressIndicator;
class QLabel;
class QPushButton;
#include <QLineEdit>
struct Notification;

class CorvanePanel : public QWidget, public InterfaceObject {
    Q_OBJECT
public:
    explicit CorvanePanel(QWidget* parent = nullptr);
    ~CorvanePanel() override;

    void awakeFromNib() override;

    int32_t getMaxItems();
    bool setStatus(const QString& path, int32_t index, int32_t total);
    // Every export starts from here: bars at 0 on a 0-100 range, no path,
    // no abort pending.
    void startExport();
    // The transfer program that an abort ends, or none; with one the
    // spinner turns until the first progress arrives.
    void setTask(ChildProcess* task);
    // A file's progress, 0 to 100. A reading below the bar's value is
    // ignored: the bar never moves backwards (parallel transfers report a
    // share of the transfers started so far). Each photo's bar starts over
    // from fileProgress()->setDoubleValue(0).
    void setFileProgress(double percent);
    void corvaneAbort(QObject* sender);
    // After an export with failures: a button that sends those again.
    // 0 hides it.
    void offerRetry(int failed);
    QPushButton* retryButton() const { return retryButton_; }
    // While retryRequested() is delivered: every tab hears it, but only the
    // export it starts (the selected tab's) may take it, and only once.
    bool retryPending() const { return retryPending_; }
    bool takeRetryRequest() { return std::exchange(retryPending_, false); }
    void tbdidSendBodyData(const Notification& notification);
    void setOutput(const QString&) {}

    bool abortFlag() const { return abortFlag_.load(); }
    void setAbortFlag(bool on) { abortFlag_.store(on); }
    ProgressIndicator* corvaneProgress() const { return corvaneProgress_; }
    ProgressIndicator* fileProgress() const { return fileProgress_; }
    QLabel* corvanePath() const { return corvanePath_; }
    QLabel* itemsText() const { return itemsText_; }
    BusyIndicator* spinner() const { return spinner_; }

    // The settings view's status line, connected by the interface loader.
    void setStatusLine(QLineEdit* line) { statusLine_ = line; }

signals:
    // The user asked to stop: the running upload ends.
    void aborted();
    // The user asked to send again the photos that failed.
    void retryRequested();

private:
    QLabel* itemsText_;
    BusyIndicator* spinner_;
    ProgressIndicator* corvaneProgress_;
    ProgressIndicator* fileProgress_;
    QLabel* corvanePath_;
    QPushButton* retryButton_;
    std::atomic<bool> abortFlag_{false};
    bool retryPending_ = false;
    ChildProcess* abortTask_ = nullptr;
    QPointer<QLineEdit> statusLine_;
};
