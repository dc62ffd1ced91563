/*
 * Builds the progress panel and keeps its bars, spinner, path label and retry button in step with
 * an export. startExport resets the panel and setTask names the transfer program. setStatus and
 * setFileProgress move the bars, and the return value of setStatus tells the calling loop about an
 * abort. corvaneAbort is reached through the notification registered in awakeFromNib; it raises
 * that flag and ends the program.
 */
#include "CorvanePanel.h"

#include "ProgressGlobals.h"
#include "platform/BusyIndicator.h"
#include "platform/ChildProcess.h"
#include "platform/ExportImageProtocol.h"
#include "platform/NotificationCenter.h"
#include "platform/ProgressIndicator.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>


CorvanePanel::CorvanePanel(QWidget* parent) : QWidget(parent)
{
    setObjectName("corvanePanel");
    itemsText_ = new QLabel(this);
    itemsText_->setObjectName("itemsText");
    spinner_ = new BusyIndicator(this);
    spinner_->setObjectName("spinner");
    corvaneProgress_ = new ProgressIndicator(this);
    corvaneProgress_->setObjectName("corvaneProgress");
    fileProgress_ = new ProgressIndicator(this);
    fileProgress_->setObjectName("fileProgress");
    corvanePath_ = new QLabel(this);
    corvanePath_->setObjectName("corvanePath");
    // A photo's path is shown as written: '<img src=...>' in a name must not
    // have the label load what it names.
    corvanePath_->setTextFormat(Qt::PlainText);
    corvanePath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    corvanePath_->setMinimumWidth(100);
    corvanePath_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    retryButton_ = new QPushButton(this);
    retryButton_->setObjectName("retryFailed");
    retryButton_->hide();
    // retryPending_ is true only while retryRequested is emitted, so a listener must call
    // takeRetryRequest during that emission; afterwards it is false whether or not anyone took it.
    connect(retryButton_, &QPushButton::clicked, this, [this] {
        retryButton_->hide();
        retryPending_ = true;
        emit retryRequested();
        retryPending_ = false;
    });

    // Some styles (Fusion) keep animating a bar sixty times a second even
    // after it has stopped being busy, which costs more CPU than the whole
    // transfer's bookkeeping; a plain style animates only while busy.
    if (QStyle* plain = QStyleFactory::create("Windows")) {
        // QWidget::setStyle does not take ownership, so parenting the style to the panel deletes
        // it with the panel.
        plain->setParent(this);
        spinner_->setStyle(plain);
    }

    auto* top = new QHBoxLayout;
    top->addWidget(itemsText_, 1);
    top->addWidget(spinner_);
    auto* bars = new QFormLayout;
    bars->addRow(tr("Overall"), corvaneProgress_);
    bars->addRow(tr("File"), fileProgress_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addLayout(bars);
    layout->addWidget(corvanePath_);
    layout->addWidget(retryButton_, 0, Qt::AlignLeft);
}

void CorvanePanel::offerRetry(int failed)
{
    retryButton_->setText(tr("Retry failed (%1)").arg(failed));
    // The text is set even for 0, when the button stays hidden.
    retryButton_->setVisible(failed > 0);
}

CorvanePanel::~CorvanePanel()
{
    // Removes the observer whose callback captures this, so a later abort notification cannot
    // reach a destroyed panel.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void CorvanePanel::awakeFromNib()
{
    abortFlag_.store(false);
    abortTask_ = nullptr;
    NotificationCenter::defaultCenter().addObserver(
        this, "CorvaneAbortNotification", [this](const Notification& n) { corvaneAbort(n.sender); });
}

int32_t CorvanePanel::getMaxItems()
{
    // Also written to the global count; zero when no export manager is connected.
    totalItems = _exportManager ? int32_t(_exportManager->imageCount()) : 0;
    itemsText_->setText(QString("%1 items will be exported").arg(totalItems));
    itemsText_->update();
    return totalItems;
}

bool CorvanePanel::setStatus(const QString& path, int32_t index, int32_t total)
{
    corvanePath_->setText(path);
    corvanePath_->setToolTip(path.isEmpty() ? QString() : Qt::convertFromPlainText(path));
    // Example: index 3 of 12 sets 25; a total of 0 sets 0 instead of dividing by zero.
    corvaneProgress_->setDoubleValue(total == 0 ? 0.0 : double(index) / double(total) * 100.0);
    return abortFlag_.load();
}

void CorvanePanel::startExport()
{
    abortFlag_.store(false);
    abortTask_ = nullptr;
    // The Facebook upload counts photos on the overall bar; others use percent.
    corvaneProgress_->setMinValue(0);
    corvaneProgress_->setMaxValue(100);
    corvaneProgress_->setDoubleValue(0);
    fileProgress_->setDoubleValue(0);
    corvanePath_->setText(QString());
    corvanePath_->setToolTip(QString());
    retryButton_->hide();
    spinner_->stopAnimation();
}

void CorvanePanel::setTask(ChildProcess* task)
{
    abortTask_ = task;
    // Also the global the controller ends; with null the spinner stays stopped.
    theTask = task;
    spinner_->stopAnimation();
    if (task) {
        spinner_->startAnimation();
        fileProgress_->setDoubleValue(0);
    }
}

void CorvanePanel::setFileProgress(double percent)
{
    spinner_->stopAnimation();
    // Example: with the bar at 40, a reading of 35 is dropped; the spinner stops at the first
    // reading either way.
    if (percent > fileProgress_->doubleValue())
        fileProgress_->setDoubleValue(percent);
}

void CorvanePanel::corvaneAbort(QObject* sender)
{
    Q_UNUSED(sender);
    abortFlag_.store(true);
    if (abortTask_) {
        abortTask_->terminate();
        // Cleared so a second abort does not terminate the same program again.
        abortTask_ = nullptr;
    }
    spinner_->stopAnimation();
    emit aborted();
    fileProgress_->setDoubleValue(0);
    corvaneProgress_->setDoubleValue(0);
    corvanePath_->setText(QString(""));
}

void CorvanePanel::tbdidSendBodyData(const Notification& notification)
{
    spinner_->stopAnimation();
    if (notification.userInfo.isEmpty())
        return;
    const double written = notification.userInfo.value("bytesWritten").toDouble();
    const double total = notification.userInfo.value("totalBytesWritten").toDouble();
    const double expected = notification.userInfo.value("totalBytesExpectedToWrite").toDouble();
    // Example: 500000 of 1000000 bytes sets 50; without an expected size the bar goes to 0.
    const double value = expected > 0 ? total / expected * 100.0 : 0.0;
    corvaneProgress_->setDoubleValue(value);
    // Once the whole body is written and the last chunk was larger than 10 bytes, the status line
    // shows a waiting message and the spinner restarts.
    if (value >= 100 && written > 10) {
        if (statusLine_) {
            statusLine_->setText("Waiting for response from Tumblr");
            statusLine_->repaint();
        }
        spinner_->startAnimation();
    }
}
