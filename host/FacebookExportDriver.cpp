// lumora-export --tab facebook [--page INDEX]: logs in with the cached token
// only (a headless run cannot show the login window), picks the page and
// waits in the event loop until the upload thread has ended.
#include "ExportDriver.h"

#include "platform/Defaults.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDateTime>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>

namespace {

// Listens for the tab's end-of-export signal by name: the module has its own
// copy of the tab class, so only the meta-object connects us to it.
class ExportEndRecorder : public QObject {
    Q_OBJECT
public:
    bool ended = false;
    int sent = 0, failed = 0;
    QString why;  // the tab's last word when something stopped short
signals:
    void done();
public slots:
    void stoppedShort(const QString& text) { why = text; }
    void uploadEnded(int sentCount, int failedCount)
    {
        ended = true;
        sent = sentCount;
        failed = failedCount;
        emit done();
    }
};

// Whether the cache holds a token the tab's login would take without a window.
bool hasValidCachedToken()
{
    Defaults& d = Defaults::standardUserDefaults();
    const QString token = d.stringForKey("FBAStoreccessToken");
    const QString perms = d.stringForKey("FBStoreAccessPermissions");
    if (token.isEmpty() || perms.isNull())
        return false;
    if (perms.compare("pages_show_list,pages_read_engagement,pages_manage_posts", Qt::CaseInsensitive) != 0)
        return false;
    const auto expiry = d.dateForKey("FBStoreTokenExpiry");
    return !expiry || *expiry >= QDateTime::currentDateTimeUtc();
}

// Runs the event loop until the condition holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(50);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

class FacebookExportDriver : public ExportDriver {
public:
    bool drivesPane() const override { return true; }
    void addOptions(QCommandLineParser& parser) override
    {
        parser.addOption({"page", "Facebook: the page to post to, by its place in the page list (from 0).", "INDEX"});
    }

    bool prepare(QWidget* view, const QCommandLineParser& parser, QString* error) override
    {
        photoCount_ = int(parser.positionalArguments().size());
        QWidget* tab = view->findChild<QWidget*>("CorvaneFacebook");
        if (!tab) {
            *error = "the plug-in has no Facebook tab";
            return false;
        }
        int page = 0;
        if (parser.isSet("page")) {
            bool ok = false;
            page = parser.value("page").toInt(&ok);
            if (!ok || page < 0) {
                *error = "--page needs a page index (0, 1, ...)";
                return false;
            }
        }
        recorder_ = new ExportEndRecorder;
        recorder_->setParent(view);
        QObject::connect(tab, SIGNAL(uploadEnded(int,int)), recorder_, SLOT(uploadEnded(int,int)));
        QObject::connect(tab, SIGNAL(failed(QString)), recorder_, SLOT(stoppedShort(QString)));
        if (!hasValidCachedToken()) {
            notLoggedIn_ = true;  // the export then finds no page and posts nothing
            return true;
        }

        auto* login = tab->findChild<QAbstractButton*>("loginButton");
        auto* pages = tab->findChild<QComboBox*>("fbpageNames");
        auto* pageStatus = tab->findChild<QLabel*>("fbpageStatus");
        auto* status = view->findChild<QLineEdit*>("statusText");
        if (!login || !pages || !pageStatus || !status) {
            *error = "the Facebook tab lacks its controls";
            return false;
        }
        pageStatus->clear();
        login->click();
        const bool settled = waitUntil([&] {
            return pageStatus->text().startsWith("Page ID") ||
                   pageStatus->text() == "You don't manage any Facebook pages" ||
                   status->text().startsWith("Error: {") || !recorder_->why.isEmpty();
        }, 120000);
        if (!recorder_->why.isEmpty()) {
            noPage_ = recorder_->why;
            return true;
        }
        if (!settled || !pageStatus->text().startsWith("Page ID")) {
            noPage_ = settled && pageStatus->text() == "You don't manage any Facebook pages"
                          ? pageStatus->text()
                          : QString("The page list did not arrive");
            return true;
        }
        if (page >= pages->count()) {
            *error = QString("there is no page %1; the list has %2").arg(page).arg(pages->count());
            return false;
        }
        if (page != 0) {
            pages->setCurrentIndex(page);
            // As a user's choice: the tab listens to activation.
            QMetaObject::invokeMethod(pages, "activated", Qt::DirectConnection, Q_ARG(int, page));
        }
        std::fprintf(stdout, "Page: %s\n", pages->currentText().toUtf8().constData());
        std::fflush(stdout);
        return true;
    }

    int finish(QWidget*, const ConsolePresenter&) override
    {
        if (notLoggedIn_) {
            std::fprintf(stderr, "Not logged in\n");
            return 1;
        }
        if (!noPage_.isEmpty()) {
            std::fprintf(stderr, "%s\n", noPage_.toUtf8().constData());
            return 1;
        }
        if (!recorder_->ended) {
            // Album creation and the upload thread report back through the
            // event loop; the thread's own time-outs bound the wait.
            QEventLoop loop;
            QObject::connect(recorder_, &ExportEndRecorder::done, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (recorder_->failed > 0 || recorder_->sent < photoCount_) {
            if (!recorder_->why.isEmpty())
                std::fprintf(stderr, "%s\n", recorder_->why.toUtf8().constData());
            std::fprintf(stderr, "%d of %d photos posted\n", recorder_->sent, photoCount_);
            return 1;
        }
        return 0;
    }

private:
    QPointer<ExportEndRecorder> recorder_;
    bool notLoggedIn_ = false;
    QString noPage_;
    int photoCount_ = 0;
};

}  // namespace

std::unique_ptr<ExportDriver> makeFacebookExportDriver()
{
    return std::make_unique<FacebookExportDriver>();
}

#include "FacebookExportDriver.moc"
