// The upload progress panel: how many items, a spinner, the overall and the
// per-file bars and the current path. Upload engines move the bars through
// the tabs; the panel carries the user's abort to the running transfer.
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

private:
    QLabel* itemsText_;
    BusyIndicator* spinner_;
    ProgressIndicator* corvaneProgress_;
    ProgressIndicator* fileProgress_;
    QLabel* corvanePath_;
    std::atomic<bool> abortFlag_{false};
    ChildProcess* abortTask_ = nullptr;
    QPointer<QLineEdit> statusLine_;
};
