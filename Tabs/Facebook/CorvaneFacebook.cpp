#include "CorvaneFacebook.h"

#include "CorvFacebook.h"
#include "FacebookGlobals.h"
#include "VoFacebook.h"
#include "platform/BusyIndicator.h"
#include "platform/CurlEasy.h"
#include "platform/ExportImageProtocol.h"
#include "platform/MainThread.h"
#include "platform/ProgressIndicator.h"
#include "platform/UrlLoader.h"
#include "platform/Workspace.h"
#include "plugin/ClassRegistry.h"
#include "plugin/PIExportController.h"
#include "plugin/PluginGlobals.h"
#include "plugin/TabView.h"
#include "progress/CorvanePanel.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHash>
#include <QEventLoop>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

LUMORA_REGISTER_CLASS(CorvaneFacebook)

namespace {

// The journal's name for each photo: its file name, or, where two share
// one, its place in the selection before it ('/' is in no file name).
QStringList journalNames(const QStringList& paths)
{
    QHash<QString, int> uses;
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    for (const QString& name : names)
        ++uses[name];
    for (int i = 0; i < names.size(); ++i)
        if (uses.value(names[i]) > 1)
            names[i] = QStringLiteral("%1/%2").arg(i + 1).arg(names[i]);
    return names;
}

}  // namespace

CorvaneFacebook::CorvaneFacebook(QWidget* parent) : CorvaneTab(parent)
{
    fb = new CorvFacebook(this);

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
    // Names come from Facebook: shown as sent, never taken for markup.
    for (QLabel* label : {fbloginStatus, fbpageStatus})
        label->setTextFormat(Qt::PlainText);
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
    answerRetryRequests();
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
        // A request sent without a token is never answered.
        albumRequested_ = false;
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
    // This waits on the main thread: a reply that trickles or never ends
    // must not hold it, nor fill memory.
    request.maxReplyBytes = VoFacebook::kMaxGraphReply;
    request.totalTimeoutSeconds = CurlEasy::stallSeconds();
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
    // The link is Graph's text: only a web page goes to the desktop, which
    // would run or open anything else (files, other schemes) as asked.
    const QUrl link(fbpageLink->text());
    const QString scheme = link.scheme().toLower();
    if (!link.isValid() || link.host().isEmpty() || (scheme != "https" && scheme != "http")) {
        if (!fbpageLink->text().isEmpty())
            fb->setStatus(QStringLiteral("The page's link is not a web address: %1").arg(fbpageLink->text()));
        return;
    }
    Workspace::openURL(link);
}

void CorvaneFacebook::exportAction()
{
    // Taken whatever happens next, so that it never outlives this export.
    const bool fromPanel = corvanePanel() && corvanePanel()->takeRetryRequest();
    const bool retryOnly = std::exchange(retryFailedOnly_, false) || fromPanel;
    // Until the album's reply has come no thread runs yet; a second album
    // made meanwhile would stay empty on the page.
    if (thread_ || albumRequested_) {
        exportStatus(QStringLiteral("An upload to Facebook is still running"));
        return;
    }
    // Nothing selected: no album, no post.
    if (!_exportManager || _exportManager->imageCount() == 0) {
        reportEnd(0, 0, ExportOutcome::Result::Succeeded, QString());
        return;
    }
    // Without a page, or logged out since it was chosen, the export does
    // nothing; a request without a token would never answer.
    if (fbpageID.isEmpty() || !fb->loggedIn()) {
        const QString why = fb->loggedIn() ? QStringLiteral("No Facebook page is chosen") : QStringLiteral("Not logged in");
        reportEnd(0, 0, ExportOutcome::Result::Failed, why);
        return;
    }
    if (CorvanePanel* panel = corvanePanel())
        panel->offerRetry(0);
    retrying_ = retryOnly;
    retryIndices_.clear();
    if (retryOnly) {
        // Only what failed last time, into the album it was meant for: a
        // new album would split the set in two.
        ExportJournal journal;
        const QString album = journal.lastAlbum(journalPlace(QString()));
        const QStringList failedBefore =
            GraphReply::isPlainId(album) ? journal.failedInLastExport(journalPlace(album)) : QStringList();
        const QStringList selected = exportPaths();
        for (int i = 0; i < selected.size(); ++i)
            if (failedBefore.contains(selected[i]))
                retryIndices_ << i;
        if (const QString notice = journal.takeNotice(); !notice.isEmpty())
            fb->setStatus(notice);
        if (retryIndices_.isEmpty()) {
            const QString none = QStringLiteral("None of these photos failed in the last export to this page");
            fb->setStatus(none);
            reportEnd(0, 0, ExportOutcome::Result::Succeeded, none);
            return;
        }
        albumRequested_ = true;
        albumStopped_ = false;
        fb->reopenAlbum(album);
        return;
    }
    albumRequested_ = true;
    albumStopped_ = false;
    fb->createAlbumID(albumName->text(), fbpageID);
}

void CorvaneFacebook::stopExport()
{
    // The panel's abort is cleared when the upload starts (an abort left
    // from showing the pane must not count), so a Stop (the host's or the
    // Stop button) while the album is being made ends the export here; the
    // album's reply is then let go.
    if (!albumRequested_)
        return;
    albumRequested_ = false;
    albumStopped_ = true;
    reportEnd(0, 0, ExportOutcome::Result::Stopped, QStringLiteral("Stopped"));
}

void CorvaneFacebook::uploadPhotos()
{
    if (thread_)
        return;
    if (std::exchange(albumStopped_, false))
        return;
    albumRequested_ = false;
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
    upload_.retry = std::exchange(retrying_, false);
    const int32_t selectedCount =
        panel ? panel->getMaxItems() : int32_t(_exportManager ? _exportManager->imageCount() : 0);
    QStringList selected, captions;
    for (int32_t i = 0; i < selectedCount && _exportManager; ++i) {
        selected << _exportManager->sourcePathAtIndex(uint32_t(i));
        captions << _exportManager->imageCommentsAtIndex(uint32_t(i));
    }
    // Named over the whole selection, so that a retry files each photo
    // under the name it had.
    const QStringList names = journalNames(selected);
    for (int i = 0; i < selected.size(); ++i) {
        if (upload_.retry && !retryIndices_.contains(i))
            continue;
        upload_.paths << selected[i];
        upload_.captions << captions[i];
        upload_.names << names[i];
        upload_.locals << ExportJournal::LocalPhoto::of(selected[i]);
        upload_.results.append(ExportOutcome::Photo{selected[i], false, QString()});
    }
    retryIndices_.clear();
    const int32_t count = int32_t(upload_.paths.size());
    // The page keeps its last album, so that a retry finds it; the album
    // keeps each photo's outcome, written as it ends.
    upload_.place = journalPlace(upload_.albumID);
    journal_ = std::make_unique<ExportJournal>();
    journal_->beginExport(journalPlace(QString()), upload_.albumID);
    journal_->beginExport(upload_.place, upload_.albumID);
    if (const QString notice = journal_->takeNotice(); !notice.isEmpty())
        fb->setStatus(notice);
    failed_ = 0;
    sent_ = 0;
    loginExpired_ = false;
    stopped_ = false;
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
    const int i = int(vc);
    if (i < upload_.results.size()) {
        upload_.results[i].sent = outcome.posted();
        upload_.results[i].message = outcome.posted() ? QStringLiteral("in album %1").arg(upload_.albumID)
                                                      : outcome.problem->text;
        keep(i, outcome.posted() ? ExportJournal::State::Sent : ExportJournal::State::Failed,
             outcome.posted() ? QString() : outcome.problem->text);
    }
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

void CorvaneFacebook::photoWaiting(const QString& fileName, int milliseconds, const QString& reason)
{
    // One pass: a '%1' in the file name must not take the figure.
    const QString seconds = QString::number(milliseconds / 1000.0, 'g', 3);
    if (reason.isEmpty())
        fb->setStatus(QStringLiteral("Facebook asks to slow down; sending %1 again in %2 s").arg(fileName, seconds));
    else
        fb->setStatus(QStringLiteral("Sending %1 again in %2 s (%3)").arg(fileName, seconds, reason));
}

void CorvaneFacebook::keep(int index, ExportJournal::State state, const QString& reason)
{
    if (index < 0 || index >= upload_.names.size())
        return;
    // The journal belongs to the main thread; the upload thread ends only
    // after this is queued, so it is written before the export's end.
    QPointer<CorvaneFacebook> self(this);
    MainThread::perform([self, place = upload_.place, name = upload_.names.at(index),
                         local = upload_.locals.at(index), state, reason] {
        if (self && self->journal_)
            self->journal_->record(place, name, local, state, reason);
    }, false);
}

ExportJournal::Destination CorvaneFacebook::journalPlace(const QString& albumID) const
{
    ExportJournal::Destination place;
    place.protocol = QStringLiteral("facebook");
    place.host = fbpageID;
    place.user = fbuserInfo.value("id").toString();
    place.folder = albumID;
    return place;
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
    QString message;
    if (loginExpired_) {
        loginExpired_ = false;
        fb->loginExpired();
        message = QString::fromLatin1(CorvFacebook::kLoginExpired);
    } else if (failed > 0) {
        message = QStringLiteral("%1 of %2 photos failed (%3)").arg(failed).arg(upload_.paths.size()).arg(firstFailure_);
        fb->setStatus(message);
        emit this->failed(message);
    } else if (theApp && theApp->mSettingsBox()) {
        message = theApp->mSettingsBox()->statusText()->text();
    }
    const ExportOutcome::Result result = stopped_ ? ExportOutcome::Result::Stopped
                                         : failed > 0 || sent < upload_.paths.size() ? ExportOutcome::Result::Failed
                                                                                     : ExportOutcome::Result::Succeeded;
    // Photos never tried are failed too, so that a retry sends them.
    for (int i = 0; journal_ && i < upload_.results.size(); ++i) {
        const ExportOutcome::Photo& photo = upload_.results.at(i);
        if (!photo.sent && photo.message.isEmpty())
            journal_->record(upload_.place, upload_.names.at(i), upload_.locals.at(i), ExportJournal::State::Failed,
                             stopped_ ? QStringLiteral("stopped") : message);
    }
    journal_.reset();
    if (result == ExportOutcome::Result::Succeeded && upload_.retry) {
        message = QStringLiteral("%1 photos sent again into album %2").arg(sent).arg(upload_.albumID);
        fb->setStatus(message);
    }
    if (result == ExportOutcome::Result::Failed)
        if (CorvanePanel* panel = corvanePanel())
            panel->offerRetry(int(upload_.paths.size()) - sent);
    reportEnd(sent, failed, result, message);
}

void CorvaneFacebook::exportStoppedShort(const QString& why)
{
    if (std::exchange(albumStopped_, false))
        return;  // it ended at Stop
    albumRequested_ = false;
    reportEnd(0, 0, ExportOutcome::Result::Failed, why);
}

QStringList CorvaneFacebook::exportPaths() const
{
    QStringList paths;
    for (uint32_t i = 0; _exportManager && i < _exportManager->imageCount(); ++i)
        paths << _exportManager->sourcePathAtIndex(i);
    return paths;
}

void CorvaneFacebook::reportEnd(int sent, int failed, ExportOutcome::Result result, const QString& message)
{
    ExportOutcome outcome;
    outcome.result = result;
    outcome.message = message;
    if (upload_.results.isEmpty() && result == ExportOutcome::Result::Succeeded) {
        // Nothing was to be sent.
    } else if (!upload_.results.isEmpty()) {
        outcome.photos = upload_.results;
        // Photos never tried carry the reason the export ended.
        for (ExportOutcome::Photo& photo : outcome.photos)
            if (!photo.sent && photo.message.isEmpty())
                photo.message = result == ExportOutcome::Result::Stopped ? QStringLiteral("stopped") : message;
    } else {
        for (const QString& path : exportPaths())
            outcome.photos.append(ExportOutcome::Photo{path, false, message});
    }
    upload_.results.clear();
    emit uploadEnded(sent, failed);
    exportEnded(outcome);
}

QStringList CorvaneFacebook::settingNames() const
{
    return {"page", "album", "retry-failed"};
}

bool CorvaneFacebook::applySetting(const QString& name, const QString& value, QString* error)
{
    if (name == "album") {
        albumName->setText(value);
        return true;
    }
    if (name == "retry-failed") {
        retryFailedOnly_ = value.isEmpty() || value == "1" || value.compare("true", Qt::CaseInsensitive) == 0 ||
                           value.compare("yes", Qt::CaseInsensitive) == 0;
        return true;
    }
    if (name == "page") {
        bool ok = false;
        const int index = value.toInt(&ok);
        if (!ok || index < 0) {
            *error = QStringLiteral("the page is its place in the page list (0, 1, ...), not '%1'").arg(value);
            return false;
        }
        pageIndex_ = index;
        return true;
    }
    return CorvaneTab::applySetting(name, value, error);
}

bool CorvaneFacebook::prepareExport(QString* error)
{
    // Without a window there is no login: only a token the cache holds for
    // today's permissions will do.
    const auto cached = VoFacebook::cachedToken();
    if (!fb->loggedIn() && !(cached && VoFacebook::tokenFits(*cached, CorvFacebook::permissions().join(',')))) {
        *error = QStringLiteral("Not logged in");
        return false;
    }
    const QString noPages = QStringLiteral("You don't manage any Facebook pages");
    QString why;
    QEventLoop loop;
    const QMetaObject::Connection heard = connect(this, &CorvaneFacebook::failed, &loop, [&](const QString& text) {
        why = text;
        loop.quit();
    });
    // Stop (a signal to the command-line host) ends the wait at once.
    if (CorvanePanel* panel = corvanePanel())
        connect(panel, &CorvanePanel::aborted, &loop, [&] {
            why = QStringLiteral("Stopped");
            loop.quit();
        });
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!fbpageID.isEmpty() || fbpageStatus->text() == noPages)
            loop.quit();
    });
    // /me, /me/accounts and the page each wait at most the stall limit.
    QTimer::singleShot(int(3 * CurlEasy::stallSeconds() + 10) * 1000, &loop, &QEventLoop::quit);
    fbpageID.clear();
    fbpageStatus->clear();
    poll.start(20);
    fb->login();
    if (fbpageID.isEmpty() && why.isEmpty() && fbpageStatus->text() != noPages)
        loop.exec();
    if (!why.isEmpty() || fbpageID.isEmpty()) {
        disconnect(heard);
        *error = !why.isEmpty() ? why : fbpageStatus->text() == noPages ? noPages
                                                                        : QStringLiteral("The page list did not arrive");
        return false;
    }
    if (pageIndex_ > 0) {
        if (pageIndex_ >= fbpageNames->count()) {
            disconnect(heard);
            *error = QStringLiteral("there is no page %1; the list has %2").arg(pageIndex_).arg(fbpageNames->count());
            return false;
        }
        // As a user's choice in the pop-up.
        fbpageNames->setCurrentIndex(pageIndex_);
        fbpageSelect(fbpageNames);
    }
    disconnect(heard);
    if (fbpageID.isEmpty()) {
        *error = !why.isEmpty() ? why : QStringLiteral("The page could not be opened");
        return false;
    }
    exportStatus(QStringLiteral("Page: %1").arg(fbpageNames->currentText()));
    return true;
}
