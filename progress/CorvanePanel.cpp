#include "CorvanePanel.h"

#include "ProgressGlobals.h"
#include "platform/BusyIndicator.h"
#include "platform/ChildProcess.h"
#include "platform/ExportImageProtocol.h"
#include "platform/NotificationCenter.h"
#include "platform/Pipe.h"
#include "platform/ProgressIndicator.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The integer at the start of the text, after leading blanks; 0 when none.
int leadingInt(const QString& text)
{
    int i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v < 1000000000)
        v = v * 10 + (text[i++].unicode() - '0');
    return int(negative ? -v : v);
}

}  // namespace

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
    corvanePath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    corvanePath_->setMinimumWidth(100);
    corvanePath_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // Some styles (Fusion) keep animating a bar sixty times a second even
    // after it has stopped being busy, which costs more CPU than the whole
    // transfer's bookkeeping; a plain style animates only while busy.
    if (QStyle* plain = QStyleFactory::create("Windows")) {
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
}

CorvanePanel::~CorvanePanel()
{
    stopTimer();
    NotificationCenter::defaultCenter().removeObserver(this);
}

void CorvanePanel::awakeFromNib()
{
    abortFlag_.store(false);
    withSFTP_ = false;
    abortTask_ = nullptr;
    stopTimer();
    pathList.clear();
    pathEnum = -1;
    pct_ = last_pct_ = 0;
    si_ = 0;
    NotificationCenter::defaultCenter().addObserver(
        this, "CorvaneAbortNotification", [this](const Notification& n) { corvaneAbort(n.sender); });
}

int32_t CorvanePanel::getMaxItems()
{
    totalItems = _exportManager ? int32_t(_exportManager->imageCount()) : 0;
    itemsText_->setText(QString("%1 items will be exported").arg(totalItems));
    itemsText_->update();
    return totalItems;
}

bool CorvanePanel::setStatus(const QString& path, int32_t index, int32_t total)
{
    corvanePath_->setText(path);
    corvanePath_->setToolTip(path);
    corvaneProgress_->setDoubleValue(total == 0 ? 0.0 : double(index) / double(total) * 100.0);
    return abortFlag_.load();
}

void CorvanePanel::stopTimer()
{
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
        timer_ = nullptr;
    }
}

void CorvanePanel::setTask(ChildProcess* task)
{
    last_pct_ = pct_ = 0;
    abortTask_ = task;
    theTask = task;
    stopTimer();
    spinner_->stopAnimation();
    if (task) {
        spinner_->startAnimation();
        timer_ = new QTimer(this);
        timer_->setInterval(100);
        QTimer* t = timer_;
        connect(t, &QTimer::timeout, this, [this, t] { handleTimer(t); });
        timer_->start();
        fileProgress_->setDoubleValue(0);
    }
}

void CorvanePanel::setSFTP()
{
    withSFTP_ = true;
}

void CorvanePanel::handleTimer(QTimer* timer)
{
    Q_UNUSED(timer);
    // One byte per character keeps the fixed column offsets right even when
    // a file name in the output is not ASCII.
    const QString text = thePipe ? QString::fromLatin1(thePipe->readAvailableData()) : QString();
    if (pct_ >= 100) {
        stopTimer();
        return;
    }
    if (text.isEmpty())
        return;
    if (!withSFTP_) {
        if (text[0] != QChar(0x0d) || text.size() < 6)
            return;
        pct_ = leadingInt(text.mid(1, 4));
        if (pct_ > last_pct_) {
            spinner_->stopAnimation();
            fileProgress_->setDoubleValue(pct_);
            last_pct_ = pct_;
        }
        return;
    }
    const QString field = text.size() >= 51 ? text.mid(47, 3) : QString("0");
    last_pct_ = pct_;
    pct_ = leadingInt(field);
    fileProgress_->setDoubleValue(pct_);
    if (pct_ == 0 && last_pct_ == 0) {
        QString path;
        if (pathEnum >= 0 && pathEnum < pathList.size())
            path = pathList.at(pathEnum++);
        setStatus(path, si_, totalItems);
        ++si_;
        pct_ = last_pct_ = 1;
    }
}

void CorvanePanel::corvaneAbort(QObject* sender)
{
    Q_UNUSED(sender);
    abortFlag_.store(true);
    if (abortTask_) {
        abortTask_->terminate();
        abortTask_ = nullptr;
    }
    stopTimer();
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
    const double value = expected > 0 ? total / expected * 100.0 : 0.0;
    corvaneProgress_->setDoubleValue(value);
    if (value >= 100 && written > 10) {
        if (statusLine_) {
            statusLine_->setText("Waiting for response from Tumblr");
            statusLine_->repaint();
        }
        spinner_->startAnimation();
    }
}
