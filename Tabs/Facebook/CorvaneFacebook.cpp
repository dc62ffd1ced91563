#include "CorvaneFacebook.h"

#include "CorvFacebook.h"
#include "FacebookGlobals.h"
#include "VoFacebook.h"
#include "platform/BusyIndicator.h"
#include "platform/Defaults.h"
#include "platform/ExportImageProtocol.h"
#include "platform/MainThread.h"
#include "platform/ProgressIndicator.h"
#include "platform/SecretStore.h"
#include "platform/UrlLoader.h"
#include "platform/Workspace.h"
#include "plugin/ClassRegistry.h"
#include "plugin/PIExportController.h"
#include "plugin/PluginGlobals.h"

#include <QComboBox>
#include <QDateTime>
#include <QEventLoop>
#include <QTimer>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

LUMORA_REGISTER_CLASS(CorvaneFacebook)

CorvaneFacebook::CorvaneFacebook(QWidget* parent) : CorvaneTab(parent)
{
    fb = new CorvFacebook(this);
    connect(this, &CorvaneFacebook::failed, this, [this](const QString& why) { lastFailure_ = why; });
    connect(this, &CorvaneFacebook::uploadEnded, this, &CorvaneFacebook::reportEnd);

    fbloginStatus = new QLabel(this);
    fbloginStatus->setObjectName("fbloginStatus");
    auto* loginButton = new QPushButton(tr("Log in"), this);
    loginButton->setObjectName("loginButton");
    auto* logoutButton = new QPushButton(tr("Log out"), this);
    logoutButton->setObjectName("logoutButton");
    fbpageNames = new QComboBox(this);
    fbpageNames->setObjectName("fbpageNames");
    fbpageNames->setEnabled(false);
    fbpageStatus = new QLabel(this);
    fbpageStatus->setObjectName("fbpageStatus");
    fbpageLink = new QPushButton(this);
    fbpageLink->setObjectName("fbpageLink");
    fbpageLink->setFlat(true);
    fbpageLink->setCursor(Qt::PointingHandCursor);
    albumName = new QLineEdit(this);
    albumName->setObjectName("albumName");
    fbAlbumLink = new QLineEdit(this);
    fbAlbumLink->setObjectName("fbAlbumLink");
    fbAlbumLink->setReadOnly(true);
    auto* uploadButton = new QPushButton(tr("Upload"), this);
    uploadButton->setObjectName("uploadButton");
    for (QPushButton* b : {loginButton, logoutButton, fbpageLink, uploadButton})
        b->setAutoDefault(false);
    fb->fbAlbumLink = fbAlbumLink;

    auto* loginRow = new QHBoxLayout;
    loginRow->addWidget(fbloginStatus, 1);
    loginRow->addWidget(loginButton);
    loginRow->addWidget(logoutButton);
    auto* form = new QFormLayout;
    form->addRow(tr("Page:"), fbpageNames);
    form->addRow(QString(), fbpageStatus);
    form->addRow(QString(), fbpageLink);
    form->addRow(tr("Album name:"), albumName);
    form->addRow(tr("Album link:"), fbAlbumLink);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(loginRow);
    layout->addLayout(form);
    layout->addWidget(uploadButton, 0, Qt::AlignRight);
    layout->addStretch(1);

    connect(loginButton, &QPushButton::clicked, this, [this, loginButton] { loginAction(loginButton); });
    connect(logoutButton, &QPushButton::clicked, this, [this, logoutButton] { logout(logoutButton); });
    connect(fbpageNames, &QComboBox::activated, this, [this] { fbpageSelect(fbpageNames); });
    connect(fbpageLink, &QPushButton::clicked, this, [this] { fbpageOpen(fbpageLink); });
    connect(uploadButton, &QPushButton::clicked, this, [this, uploadButton] { uploadPhoto(uploadButton); });
}

CorvaneFacebook::~CorvaneFacebook()
{
    if (thread_) {
        // Going away mid-upload: end the post under way and wait for the
        // thread, which never waits on this (main) thread.
        fb->fb2->abortTransfers();
        if (corvanePanel())
            corvanePanel()->setAbortFlag(true);
        thread_->wait();
        delete thread_.data();
    }
    if (uf == this)
        uf = nullptr;
}

void CorvaneFacebook::awakeFromNib()
{
    fbpopUp = fbpageNames;
    fbstat = fbpageStatus;
    {
        QMutexLocker lock(&VoFacebook::tokenMutex());
        fbpageToken.clear();
    }
    fbpageID.clear();
    uf = this;
    tabWillAppear();
}

void CorvaneFacebook::tabWillAppear()
{
    fbloginStatus->setText(QStringLiteral("tabWillAppear"));
    fbpageNames->setEnabled(false);
    if (_exportManager)
        albumName->setText(_exportManager->albumNameAtIndex(0));
    QPointer<CorvaneFacebook> self(this);
    MainThread::perform([self] {
        if (self)
            self->checkLogin();
    }, false);
}

void CorvaneFacebook::loginAction(QObject*)
{
    fb->login();
}

void CorvaneFacebook::logout(QObject*)
{
    fb->logout();
    checkLogin();
}

void CorvaneFacebook::checkLogin()
{
    if (fb->loggedIn()) {
        fbloginStatus->setText(QStringLiteral("Logged in as %1").arg(fbuserInfo.value("username").toString()));
    } else {
        fbloginStatus->setText(QStringLiteral("Not logged in"));
        fbpageNames->clear();
        fbpageNames->setEnabled(false);
    }
    fbloginStatus->repaint();
}

void CorvaneFacebook::fbpageSelect(QComboBox* sender)
{
    fbpageID.clear();
    if (theApp)
        theApp->setFbThread(nullptr);
    if (facebookPages.isEmpty())
        return;
    const int index = sender ? sender->currentIndex() : 0;
    if (index < 0 || index >= facebookPages.size())
        return;
    fbpageInfo = facebookPages.at(index).toMap();
    {
        QMutexLocker lock(&VoFacebook::tokenMutex());
        fbpageToken = fbpageInfo.value("access_token").toString();
    }
    // Graph no longer answers for a page without a token, and sends its
    // link only when asked.
    UrlRequest request;
    request.url = (VoFacebook::graphBaseURL() + QString::fromUtf8(VoFacebook::formEncode(fbpageInfo.value("id").toString())) +
                   QStringLiteral("?access_token=%1&fields=id%2Clink")
                       .arg(QString::fromLatin1(VoFacebook::formEncode(fbpageToken))))
                      .toUtf8();
    const UrlResponse response = UrlLoader::sendSynchronousRequest(request);
    GraphReply::Node object;
    if (!response.ok)
        object.problem = GraphReply::Problem{std::nullopt, response.errorDescription};
    else
        object = GraphReply::readNode(response.data);
    // The page id goes into album paths later.
    if (!object.problem && !GraphReply::isPlainId(object.id))
        object.problem = GraphReply::Problem{std::nullopt, QStringLiteral("Facebook's reply held no usable id")};
    if (object.problem) {
        // The page keeps no id, so an export does nothing; say why.
        if (object.problem->graph && object.problem->graph->loginExpired()) {
            fb->loginExpired();
            return;
        }
        const QString text =
            QStringLiteral("Could not open the page \"%1\": %2").arg(fbpageInfo.value("name").toString(), object.problem->text);
        fb->setStatus(text);
        emit failed(text);
        return;
    }
    fbpageLink->setText(object.link);
    fbpageID = object.id;
    fbpageStatus->setText(QStringLiteral("Page ID %1 selected").arg(fbpageID));
    fb->setStatus(fbpageInfo.value("name").toString());
    // The link is drawn as a link: cyan and underlined over its whole length.
    QFont font = fbpageLink->font();
    font.setUnderline(true);
    fbpageLink->setFont(font);
    fbpageLink->setStyleSheet(QStringLiteral("color: cyan;"));
}

void CorvaneFacebook::fbpageOpen(QObject*)
{
    Workspace::openURL(QUrl(fbpageLink->text()));
}

void CorvaneFacebook::exportAction()
{
    if (thread_) {
        exportStatus(QStringLiteral("An upload to Facebook is still running"));
        return;
    }
    // Nothing selected: no album, no post.
    if (!_exportManager || _exportManager->imageCount() == 0) {
        emit uploadEnded(0, 0);
        return;
    }
    // Without a page, or logged out since it was chosen, the export does
    // nothing; a request without a token would never answer.
    if (fbpageID.isEmpty() || !fb->loggedIn()) {
        emit uploadEnded(0, 0);
        return;
    }
    fb->createAlbumID(albumName->text(), fbpageID);
}

void CorvaneFacebook::uploadPhotos()
{
    if (thread_)
        return;
    fb->setStatus(QStringLiteral("Initializing..."));
    CorvanePanel* panel = corvanePanel();
    // Everything the thread needs from widgets, the host and the shared
    // state is taken here, on the main thread.
    upload_ = Upload();
    upload_.page = fbpageInfo;
    {
        QMutexLocker lock(&VoFacebook::tokenMutex());
        upload_.pageToken = fbpageToken;
    }
    upload_.albumID = fbAlbumID;
    const int32_t count = panel ? panel->getMaxItems() : int32_t(_exportManager ? _exportManager->imageCount() : 0);
    for (int32_t i = 0; i < count && _exportManager; ++i) {
        upload_.paths << _exportManager->sourcePathAtIndex(uint32_t(i));
        upload_.captions << _exportManager->imageCommentsAtIndex(uint32_t(i));
    }
    failed_ = 0;
    sent_ = 0;
    loginExpired_ = false;
    firstFailure_.clear();
    if (panel) {
        panel->fileProgress()->setDoubleValue(0);
        panel->corvaneProgress()->setMinValue(0);
        panel->corvaneProgress()->setMaxValue(count);
        panel->corvaneProgress()->setDoubleValue(0);
        panel->setAbortFlag(false);
    }
    if (count == 0) {
        endUpload(0, 0);
        return;
    }
    QThread* thread = QThread::create([this] { doUpload(); });
    thread->setObjectName("fbUploadThread");
    thread_ = thread;
    connect(thread, &QThread::finished, this, [this, thread] { uploadThreadFinished(thread); });
    if (theApp)
        theApp->setFbThread(thread);
    thread->start();
}

void CorvaneFacebook::doUpload()
{
    vc = 0;
    // The loop, not nextPhoto, starts each photo, so the stack stays flat.
    do {
        nextDue_ = false;
        doAphoto();
    } while (nextDue_);
}

void CorvaneFacebook::doAphoto()
{
    const int i = int(vc);
    if (i >= upload_.paths.size())
        return;
    QPointer<CorvaneFacebook> self(this);
    MainThread::perform([self] {
        if (self && self->corvanePanel())
            self->corvanePanel()->fileProgress()->setDoubleValue(0);
    }, false);
    fb->sendPhoto(upload_.captions.at(i), upload_.paths.at(i));
}

void CorvaneFacebook::nextPhoto()
{
    vc = vc + 1;
    const double done = vc;
    const int n = int(upload_.paths.size());
    QPointer<CorvaneFacebook> self(this);
    MainThread::perform([self, done] {
        // An abort pressed since then has zeroed the bars; leave them so.
        if (!self || !self->corvanePanel() || self->corvanePanel()->abortFlag())
            return;
        self->corvanePanel()->fileProgress()->setDoubleValue(0);
        self->corvanePanel()->corvaneProgress()->setDoubleValue(done);
        self->corvanePanel()->corvaneProgress()->update();
    }, false);
    if (n > vc) {
        nextDue_ = true;
        return;
    }
    MainThread::perform([self] {
        if (!self || !self->corvanePanel())
            return;
        CorvanePanel* panel = self->corvanePanel();
        panel->fileProgress()->setDoubleValue(100);
        panel->corvaneProgress()->setDoubleValue(panel->corvaneProgress()->maxValue());
        panel->spinner()->stopAnimation();
        self->allPhotosUploaded();
    }, false);
}

void CorvaneFacebook::photoPosted(const QString& fileName, const GraphReply::PhotoPost& outcome)
{
    if (outcome.posted()) {
        ++sent_;
        return;
    }
    ++failed_;
    if (outcome.problem->graph && outcome.problem->graph->loginExpired()) {
        loginExpired_ = true;
        return;
    }
    const QString text = QStringLiteral("%1: %2").arg(fileName, outcome.problem->text);
    if (firstFailure_.isEmpty())
        firstFailure_ = text;
    fb->setStatus(text);
}

void CorvaneFacebook::photoWaiting(const QString& fileName, int milliseconds)
{
    fb->setStatus(QStringLiteral("Facebook asks to slow down; sending %1 again in %2 s")
                      .arg(fileName)
                      .arg(milliseconds / 1000.0, 0, 'g', 3));
}

void CorvaneFacebook::uploadThreadFinished(QThread* thread)
{
    if (theApp && theApp->fbThread() == thread)
        theApp->setFbThread(nullptr);
    thread_ = nullptr;
    thread->deleteLater();
    endUpload(sent_, failed_);
}

void CorvaneFacebook::endUpload(int sent, int failed)
{
    if (CorvanePanel* panel = corvanePanel()) {
        ProgressIndicator* bar = panel->corvaneProgress();
        const double span = bar->maxValue() - bar->minValue();
        const double fraction = span > 0 ? (bar->doubleValue() - bar->minValue()) / span : 0;
        bar->setMinValue(0);
        bar->setMaxValue(100);
        bar->setDoubleValue(fraction * 100);
    }
    // Queued after the thread's last updates, so these messages stay.
    if (loginExpired_) {
        loginExpired_ = false;
        fb->loginExpired();
    } else if (failed > 0) {
        const QString text = QStringLiteral("%1 of %2 photos failed (%3)")
                                 .arg(failed)
                                 .arg(upload_.paths.size())
                                 .arg(firstFailure_);
        fb->setStatus(text);
        emit this->failed(text);
    }
    emit uploadEnded(sent, failed);
}

bool CorvaneFacebook::hasUsableCachedToken()
{
    Defaults& d = Defaults::standardUserDefaults();
    const QString token = SecretStore::standardStore().secretForKey("FBAStoreccessToken");
    const QString perms = d.stringForKey("FBStoreAccessPermissions");
    if (token.isEmpty() || perms.compare(CorvFacebook::permissions().join(','), Qt::CaseInsensitive) != 0)
        return false;
    const auto expiry = d.dateForKey("FBStoreTokenExpiry");
    return !expiry || *expiry >= QDateTime::currentDateTimeUtc();
}

bool CorvaneFacebook::applySetting(const QString& name, const QString& value, QString* error)
{
    if (name != "page")
        return CorvaneTab::applySetting(name, value, error);
    bool ok = false;
    requestedPage_ = value.toInt(&ok);
    if (!ok || requestedPage_ < 0) {
        *error = "the page is given by its place in the page list (0, 1, ...)";
        return false;
    }
    return true;
}

bool CorvaneFacebook::prepareExport(QString* error)
{
    lastFailure_.clear();
    if (!hasUsableCachedToken()) {
        *error = "Not logged in";
        return false;
    }
    // The login chain ends with a page chosen, no page to manage, or a
    // failure it names; each request in it has its own stall limit.
    fbpageStatus->clear();
    QEventLoop loop;
    auto settled = [this] {
        return !fbpageID.isEmpty() || !lastFailure_.isEmpty() ||
               fbpageStatus->text() == "You don't manage any Facebook pages";
    };
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (settled())
            loop.quit();
    });
    poll.start(50);
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    loginAction(nullptr);
    if (!settled())
        loop.exec();
    if (!lastFailure_.isEmpty() || fbpageID.isEmpty()) {
        *error = !lastFailure_.isEmpty() ? lastFailure_
                 : fbpageStatus->text().isEmpty() ? QString("The page list did not arrive")
                                                  : fbpageStatus->text();
        return false;
    }
    if (requestedPage_ >= fbpageNames->count()) {
        *error = QString("there is no page %1; the list has %2").arg(requestedPage_).arg(fbpageNames->count());
        return false;
    }
    if (requestedPage_ != 0) {
        fbpageNames->setCurrentIndex(requestedPage_);
        fbpageSelect(fbpageNames);
        if (fbpageID.isEmpty()) {
            *error = lastFailure_.isEmpty() ? QString("The page could not be opened") : lastFailure_;
            return false;
        }
    }
    exportStatus(QString("Page: %1").arg(fbpageNames->currentText()));
    return true;
}

void CorvaneFacebook::reportEnd(int sent, int failedCount)
{
    ExportOutcome outcome;
    const int total = _exportManager ? int(_exportManager->imageCount()) : 0;
    outcome.result = failedCount == 0 && sent >= total ? ExportOutcome::Result::Succeeded : ExportOutcome::Result::Failed;
    if (outcome.result == ExportOutcome::Result::Failed) {
        outcome.message = !lastFailure_.isEmpty() ? lastFailure_
                                                  : QString("%1 of %2 photos posted").arg(sent).arg(total);
    }
    for (int i = 0; i < total; ++i)
        outcome.photos << ExportOutcome::Photo{_exportManager->sourcePathAtIndex(uint32_t(i)), false, QString()};
    exportEnded(outcome);
}
