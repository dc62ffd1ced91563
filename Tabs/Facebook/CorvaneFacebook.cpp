/*
 * The Facebook export tab. It builds the login row, page pop-up, album fields and photo options,
 * and updates them from the service's and page directory's signals. exportAction() reads the
 * selection and picks every photo, or for a retry only those the journal holds as failed in the
 * page's last album. It hands them to one FacebookExportRun at a time; a second export is refused
 * while run_ is set. The run's signals drive the panel bars and an ExportJournal, and
 * runFinished() and reportEnd() turn the counts in export_ into an ExportOutcome. For a host
 * without a window, prepareExport() logs in from the cached token, and waitForPage() runs an event
 * loop until the directory settles.
 */
#include "CorvaneFacebook.h"

#include "CorvFacebook.h"
#include "FacebookExportRun.h"
#include "GraphReply.h"
#include "VoFacebook.h"
#include "platform/BusyIndicator.h"
#include "platform/CurlEasy.h"
#include "platform/ExportImageProtocol.h"
#include "platform/ProgressIndicator.h"
#include "platform/Workspace.h"
#include "plugin/ClassRegistry.h"
#include "plugin/PhotoOptionsForm.h"
#include "platform/Defaults.h"
#include "progress/CorvanePanel.h"

#include <QComboBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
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
    // For example, a/x.jpg, b/x.jpg and c/y.jpg give "1/x.jpg", "2/x.jpg" and "y.jpg"; the number
    // is the 1-based place in the selection.
    for (int i = 0; i < names.size(); ++i)
        if (uses.value(names[i]) > 1)
            names[i] = QStringLiteral("%1/%2").arg(i + 1).arg(names[i]);
    return names;
}

}  // namespace

CorvaneFacebook::CorvaneFacebook(QWidget* parent) : CorvaneTab(parent)
{
    // A child of the tab, so it goes with it.
    service = new CorvFacebook(this);

    loginStatus_ = new QLabel(this);
    loginStatus_->setObjectName("fbloginStatus");
    auto* loginButton = new QPushButton(tr("Log in"), this);
    loginButton->setObjectName("loginButton");
    auto* logoutButton = new QPushButton(tr("Log out"), this);
    logoutButton->setObjectName("logoutButton");
    pageNames_ = new QComboBox(this);
    pageNames_->setObjectName("fbpageNames");
    pageNames_->setEnabled(false);
    pageStatus_ = new QLabel(this);
    pageStatus_->setObjectName("fbpageStatus");
    // Names come from Facebook: shown as sent, never taken for markup.
    for (QLabel* label : {loginStatus_, pageStatus_})
        label->setTextFormat(Qt::PlainText);
    pageLink_ = new QPushButton(this);
    pageLink_->setObjectName("fbpageLink");
    pageLink_->setFlat(true);
    pageLink_->setCursor(Qt::PointingHandCursor);
    albumName_ = new QLineEdit(this);
    albumName_->setObjectName("albumName");
    albumLink_ = new QLineEdit(this);
    albumLink_->setObjectName("fbAlbumLink");
    albumLink_->setReadOnly(true);
    auto* uploadButton = new QPushButton(tr("Upload"), this);
    uploadButton->setObjectName("uploadButton");
    // Return pressed in a field then clicks no button.
    for (QPushButton* b : {loginButton, logoutButton, pageLink_, uploadButton})
        b->setAutoDefault(false);

    auto* loginRow = new QHBoxLayout;
    loginRow->addWidget(loginStatus_, 1);
    loginRow->addWidget(loginButton);
    loginRow->addWidget(logoutButton);
    auto* form = new QFormLayout;
    form->addRow(tr("Page:"), pageNames_);
    form->addRow(QString(), pageStatus_);
    form->addRow(QString(), pageLink_);
    form->addRow(tr("Album name:"), albumName_);
    form->addRow(tr("Album link:"), albumLink_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(loginRow);
    layout->addLayout(form);
    photoOptions_ = new PhotoOptionsForm(this);
    layout->addWidget(photoOptions_);
    layout->addWidget(uploadButton, 0, Qt::AlignRight);
    layout->addStretch(1);

    connect(loginButton, &QPushButton::clicked, this, [this, loginButton] { loginAction(loginButton); });
    connect(logoutButton, &QPushButton::clicked, this, [this, logoutButton] { logout(logoutButton); });
    connect(pageNames_, &QComboBox::activated, this, [this] { fbpageSelect(pageNames_); });
    connect(pageLink_, &QPushButton::clicked, this, [this] { fbpageOpen(pageLink_); });
    connect(uploadButton, &QPushButton::clicked, this, [this, uploadButton] { uploadPhoto(uploadButton); });

    PageDirectory& directory = service->directory();
    connect(service, &CorvFacebook::status, this, &CorvaneFacebook::showStatus);
    connect(service, &CorvFacebook::failed, this, &CorvaneFacebook::failed);
    // checkLogin() runs on logout and again once the user is read, so the label can carry the
    // user's name.
    connect(service, &CorvFacebook::loggedOut, this, &CorvaneFacebook::checkLogin);
    connect(&directory, &PageDirectory::userRead, this, &CorvaneFacebook::checkLogin);
    connect(&directory, &PageDirectory::pagesListed, this, &CorvaneFacebook::showPages);
    connect(&directory, &PageDirectory::pageOpened, this, &CorvaneFacebook::showPage);
}

CorvaneFacebook::~CorvaneFacebook()
{
    // A run still going is a child: it cuts its transfer short and ends its
    // thread as it goes.
    delete run_;
}

void CorvaneFacebook::awakeFromNib()
{
    // Read under the same key that exportAction() stores the options under.
    photoOptions_->restore(QStringLiteral("PIFacebook"));
    answerRetryRequests();
    tabWillAppear();
}

void CorvaneFacebook::tabWillAppear()
{
    // Placeholder text, replaced once checkLogin() runs on the next turn of the event loop.
    loginStatus_->setText(QStringLiteral("tabWillAppear"));
    pageNames_->setEnabled(false);
    if (_exportManager)
        albumName_->setText(_exportManager->albumNameAtIndex(0));
    // Deferred, so the login state is read after the current call has returned.
    QTimer::singleShot(0, this, &CorvaneFacebook::checkLogin);
}

void CorvaneFacebook::showStatus(const QString& text)
{
    lastStatus_ = text;
    exportStatus(text);
}

void CorvaneFacebook::loginAction(QObject*)
{
    service->login();
}

void CorvaneFacebook::logout(QObject*)
{
    service->logout();
}

void CorvaneFacebook::checkLogin()
{
    if (service->loggedIn()) {
        loginStatus_->setText(QStringLiteral("Logged in as %1").arg(service->directory().userName()));
    } else {
        loginStatus_->setText(QStringLiteral("Not logged in"));
        // No page is open without a login: nothing shown may say otherwise.
        pageNames_->clear();
        pageNames_->setEnabled(false);
        pageStatus_->clear();
        pageLink_->setText(QString());
    }
    // Drawn now rather than on the next paint.
    loginStatus_->repaint();
}

void CorvaneFacebook::showPages()
{
    const PageDirectory& directory = service->directory();
    pageNames_->clear();
    for (const QVariant& page : directory.pages())
        pageNames_->addItem(PageDirectory::label(page.toMap()));
    // The pop-up is usable only with at least one page; with none, the status names that.
    pageNames_->setEnabled(!directory.pages().isEmpty());
    if (directory.pages().isEmpty())
        pageStatus_->setText(QString::fromLatin1(PageDirectory::kNoPages));
}

void CorvaneFacebook::showPage()
{
    const PageDirectory& directory = service->directory();
    pageLink_->setText(directory.pageLink());
    pageStatus_->setText(QStringLiteral("Page ID %1 selected").arg(directory.pageId()));
    // The link is drawn as a link: cyan and underlined over its whole length.
    QFont font = pageLink_->font();
    font.setUnderline(true);
    pageLink_->setFont(font);
    pageLink_->setStyleSheet(QStringLiteral("color: cyan;"));
}

void CorvaneFacebook::fbpageSelect(QComboBox* sender)
{
    // Without a sender the first page is chosen.
    service->directory().select(sender ? sender->currentIndex() : 0);
}

void CorvaneFacebook::fbpageOpen(QObject*)
{
    // The link is Graph's text: only a web page goes to the desktop, which
    // would run or open anything else (files, other schemes) as asked.
    const QString text = pageLink_->text();
    const QUrl link(text);
    const QString scheme = link.scheme().toLower();
    if (!link.isValid() || link.host().isEmpty() || (scheme != "https" && scheme != "http")) {
        if (!text.isEmpty())
            showStatus(QStringLiteral("The page's link is not a web address: %1").arg(text));
        return;
    }
    Workspace::openURL(link);
}

bool CorvaneFacebook::ready() const
{
    // Needs both a token and a directory that has opened a page.
    return service->loggedIn() && service->directory().state() == PageDirectory::State::Ready;
}

QString CorvaneFacebook::pageId() const
{
    return service->directory().pageId();
}

// With an empty albumID the place names the page itself, where the last album is kept; with an id
// it names that album, where photo outcomes are kept.
ExportJournal::Destination CorvaneFacebook::journalPlace(const QString& albumID) const
{
    ExportJournal::Destination place;
    place.protocol = QStringLiteral("facebook");
    place.host = export_.pageId;
    place.user = export_.userId;
    place.folder = albumID;
    return place;
}

void CorvaneFacebook::exportAction()
{
    // Taken whatever happens next, so that it never outlives this export.
    const bool fromPanel = corvanePanel() && corvanePanel()->takeRetryRequest();
    // std::exchange consumes the retry-failed setting, so it applies to this one export only.
    const bool retryOnly = std::exchange(settings_.retryFailed, false) || fromPanel;
    // Both retry requests are already used up here, so a refused export does not keep them for
    // later.
    if (run_) {
        exportStatus(QStringLiteral("An upload to Facebook is still running"));
        return;
    }
    // Per-export state starts empty; reportEnd() reads it even on the early returns below.
    export_ = Export();
    // Nothing selected: no album, no post.
    if (!_exportManager || _exportManager->imageCount() == 0) {
        // An empty selection counts as a success with nothing sent.
        reportEnd(ExportOutcome::Result::Succeeded, QString());
        return;
    }
    CorvanePanel* panel = corvanePanel();
    // With a panel, its item count bounds how many selected photos are read.
    const int selectedCount = panel ? panel->getMaxItems() : int(_exportManager->imageCount());
    QStringList selected, captions;
    for (int i = 0; i < selectedCount; ++i) {
        selected << _exportManager->sourcePathAtIndex(uint32_t(i));
        captions << _exportManager->imageCommentsAtIndex(uint32_t(i));
    }
    // Without a page, or logged out since it was chosen, nothing is sent.
    if (!ready()) {
        // Paths are kept so that reportEnd() lists every selected photo as not sent, with the
        // reason.
        export_.paths = selected;
        const QString why = service->loggedIn() ? QStringLiteral("No Facebook page is chosen") : QStringLiteral("Not logged in");
        reportEnd(ExportOutcome::Result::Failed, why);
        return;
    }
    // No retry is offered while this export runs.
    if (panel)
        panel->offerRetry(0);
    const PageDirectory& directory = service->directory();
    export_.pageId = directory.pageId();
    export_.userId = directory.userId();
    export_.retry = retryOnly;

    FacebookExportJob job;
    job.pageId = directory.pageId();
    job.pageToken = directory.pageToken();
    job.userToken = service->client()->accessToken();
    job.albumName = albumName_->text();
    job.copy = photoOptions_->options();
    photoOptions_->store(QStringLiteral("PIFacebook"));
    Defaults::standardUserDefaults().synchronize();
    QList<int> chosen;
    if (retryOnly) {
        // Only what failed last time, into the album it was meant for: a
        // new album would split the set in two.
        ExportJournal journal;
        // Only a plain id from the page's journal is used; anything else gives no failed list, and
        // the export then ends below as having nothing to retry.
        const QString album = journal.lastAlbum(journalPlace(QString()));
        const QStringList failedBefore =
            GraphReply::isPlainId(album) ? journal.failedInLastExport(journalPlace(album)) : QStringList();
        for (int i = 0; i < selected.size(); ++i)
            if (failedBefore.contains(selected[i]))
                chosen << i;
        if (const QString notice = journal.takeNotice(); !notice.isEmpty())
            showStatus(notice);
        if (chosen.isEmpty()) {
            const QString none = QStringLiteral("None of these photos failed in the last export to this page");
            showStatus(none);
            reportEnd(ExportOutcome::Result::Succeeded, none);
            return;
        }
        // With an album id, the run posts into that album instead of making a new one.
        job.albumId = album;
    } else {
        for (int i = 0; i < selected.size(); ++i)
            chosen << i;
    }
    // Named over the whole selection, so that a retry files each photo
    // under the name it had.
    const QStringList names = journalNames(selected);
    // These lists and the run's photos follow the order of chosen, so the run's index is a place
    // in chosen, not in the selection. For example, a retry of photos 2 and 5 makes run index 0
    // selection 2.
    for (int i : chosen) {
        export_.paths << selected[i];
        export_.names << names[i];
        export_.locals << ExportJournal::LocalPhoto::of(selected[i]);
        export_.results.append(ExportOutcome::Photo{selected[i], false, QString()});
        job.photos.append(FacebookExportJob::Photo{
            selected[i], captions[i].isNull() ? std::nullopt : std::optional<QString>(captions[i])});
    }

    // A child of the tab; it is deleted in runFinished() or, after a stop, by release().
    run_ = new FacebookExportRun(std::move(job), this);
    connect(run_, &FacebookExportRun::albumReady, this, &CorvaneFacebook::albumReady);
    connect(run_, &FacebookExportRun::preparing, this, [this](int, const QString& path) {
        showStatus(QStringLiteral("Preparing %1").arg(QFileInfo(path).fileName()));
    });
    connect(run_, &FacebookExportRun::photoStarted, this, &CorvaneFacebook::photoStarted);
    connect(run_, &FacebookExportRun::progress, this, &CorvaneFacebook::photoProgress);
    connect(run_, &FacebookExportRun::photoWaiting, this, [this](int index, int milliseconds, const QString& reason) {
        // Indexes outside the run's photos are ignored.
        if (index >= 0 && index < export_.paths.size())
            photoWaiting(QFileInfo(export_.paths.at(index)).fileName(), milliseconds, reason);
    });
    connect(run_, &FacebookExportRun::photoFinished, this, &CorvaneFacebook::photoFinished);
    connect(run_, &FacebookExportRun::finished, this, &CorvaneFacebook::runFinished);
    run_->start();
}

// Once the album exists, the run ends itself after the stop and the outcome comes through
// runFinished().
void CorvaneFacebook::stopExport()
{
    if (!run_)
        return;
    run_->stop();
    // While the album is made nothing has been sent: the export ends here,
    // and the album's reply is let go.
    if (run_->makingAlbum()) {
        // run_ is cleared here, so a new export may start while the old run winds down.
        release(std::exchange(run_, nullptr));
        reportEnd(ExportOutcome::Result::Stopped, QStringLiteral("Stopped"));
    }
}

void CorvaneFacebook::release(FacebookExportRun* run)
{
    // The tab hears nothing more from the run, which deletes itself once it has finished.
    disconnect(run, nullptr, this, nullptr);
    connect(run, &FacebookExportRun::finished, run, &QObject::deleteLater);
}

void CorvaneFacebook::albumReady(const QString& albumId, const QString& link, const QString& linkProblem)
{
    if (!linkProblem.isEmpty())
        showStatus(linkProblem);
    albumLink_->setText(link);
    showStatus(QStringLiteral("Initializing..."));
    // The page keeps its last album, so that a retry finds it; the album
    // keeps each photo's outcome, written as it ends.
    export_.place = journalPlace(albumId);
    journal_ = std::make_unique<ExportJournal>();
    // The page's place records this album as its last one, for a later retry; the album's place
    // will receive each photo's outcome.
    journal_->beginExport(journalPlace(QString()), albumId);
    journal_->beginExport(export_.place, albumId);
    if (const QString notice = journal_->takeNotice(); !notice.isEmpty())
        showStatus(notice);
    if (CorvanePanel* panel = corvanePanel()) {
        panel->fileProgress()->setDoubleValue(0);
        panel->corvaneProgress()->setMinValue(0);
        // The overall bar counts photos during the run; runFinished() scales it back to 0 to 100.
        panel->corvaneProgress()->setMaxValue(export_.paths.size());
        panel->corvaneProgress()->setDoubleValue(0);
        // An abort left from showing the pane must not count.
        panel->setAbortFlag(false);
    }
}

void CorvaneFacebook::photoStarted(int, const QString& path)
{
    showStatus(QStringLiteral("Sending %1").arg(QFileInfo(path).fileName()));
}

void CorvaneFacebook::photoProgress(int, double percent)
{
    if (CorvanePanel* panel = corvanePanel()) {
        panel->fileProgress()->setDoubleValue(percent);
        panel->fileProgress()->update();
    }
}

void CorvaneFacebook::photoWaiting(const QString& fileName, int milliseconds, const QString& reason)
{
    // One pass: a '%1' in the file name must not take the figure.
    const QString seconds = QString::number(milliseconds / 1000.0, 'g', 3);
    // An empty reason is Facebook's request to slow down.
    if (reason.isEmpty())
        showStatus(QStringLiteral("Facebook asks to slow down; sending %1 again in %2 s").arg(fileName, seconds));
    else
        showStatus(QStringLiteral("Sending %1 again in %2 s (%3)").arg(fileName, seconds, reason));
}

void CorvaneFacebook::photoFinished(int index, bool sent, const QString& error)
{
    if (index < 0 || index >= export_.results.size())
        return;
    ExportOutcome::Photo& photo = export_.results[index];
    photo.sent = sent;
    // A sent photo's message names the album; a failed one keeps the run's error.
    photo.message = sent ? QStringLiteral("in album %1").arg(export_.place.folder) : error;
    // The journal exists only once albumReady() has run.
    if (journal_)
        journal_->record(export_.place, export_.names.at(index), export_.locals.at(index),
                         sent ? ExportJournal::State::Sent : ExportJournal::State::Failed, sent ? QString() : error);
    if (sent) {
        ++export_.sent;
    } else {
        ++export_.failed;
        const QString text = QStringLiteral("%1: %2").arg(QFileInfo(export_.paths.at(index)).fileName(), error);
        // Only the first failure is kept, for the closing message.
        if (export_.firstFailure.isEmpty())
            export_.firstFailure = text;
        showStatus(text);
    }
    CorvanePanel* panel = corvanePanel();
    // A Stop since then has zeroed the bars; leave them so.
    if (!panel || panel->abortFlag())
        return;
    // The bar shows index + 1 photos done; the last photo fills the file bar and stops the
    // spinner, any other resets the file bar for the next.
    panel->corvaneProgress()->setDoubleValue(index + 1);
    if (index + 1 == export_.paths.size()) {
        panel->fileProgress()->setDoubleValue(100);
        panel->spinner()->stopAnimation();
    } else {
        panel->fileProgress()->setDoubleValue(0);
    }
}

void CorvaneFacebook::runFinished(const FacebookExportResult& result)
{
    // deleteLater(), because this is called from the run's own signal.
    if (FacebookExportRun* run = std::exchange(run_, nullptr))
        run->deleteLater();
    CorvanePanel* panel = corvanePanel();
    if (panel) {
        // The overall bar goes back to the range other exports expect,
        // keeping how far it got.
        ProgressIndicator* bar = panel->corvaneProgress();
        // For example, min 0, max 8 and value 6 give a fraction of 0.75, so the bar ends at 75 of
        // 100; an empty span gives 0.
        const double span = bar->maxValue() - bar->minValue();
        const double fraction = span > 0 ? (bar->doubleValue() - bar->minValue()) / span : 0;
        bar->setMinValue(0);
        bar->setMaxValue(100);
        bar->setDoubleValue(fraction * 100);
    }
    const bool stopped = result.outcome == FacebookExportResult::Outcome::Stopped;
    // The flag is reset, so the stop does not carry over into the next export.
    if (stopped && panel)
        panel->setAbortFlag(false);
    QString message;
    ExportOutcome::Result end = stopped ? ExportOutcome::Result::Stopped
                                : result.outcome == FacebookExportResult::Outcome::Succeeded
                                    ? ExportOutcome::Result::Succeeded
                                    : ExportOutcome::Result::Failed;
    // The message is chosen in this order: expired login, the run's reason, failed photos, stop, a
    // retry's success, and otherwise the last status shown.
    if (result.loginExpired) {
        // Every further request would be refused the same way.
        service->loginExpired();
        message = QString::fromLatin1(CorvFacebook::kLoginExpired);
    } else if (!result.reason.isEmpty()) {
        message = result.reason;
        showStatus(message);
        emit failed(message);
    } else if (export_.failed > 0) {
        message = QStringLiteral("%1 of %2 photos failed (%3)")
                      .arg(export_.failed)
                      .arg(export_.paths.size())
                      .arg(export_.firstFailure);
        showStatus(message);
        emit failed(message);
    } else if (stopped) {
        message = QStringLiteral("Stopped");
    } else if (end == ExportOutcome::Result::Succeeded && export_.retry) {
        message = QStringLiteral("%1 photos sent again into album %2").arg(export_.sent).arg(result.albumId);
        showStatus(message);
    } else {
        message = lastStatus_;
    }
    // Once the album exists, what failed can go into it again.
    if (end == ExportOutcome::Result::Failed && !result.albumId.isEmpty() && panel)
        panel->offerRetry(int(export_.paths.size()) - export_.sent);
    // Photos never tried are failed too, so that a retry sends them.
    for (int i = 0; journal_ && i < export_.results.size(); ++i) {
        // An unsent photo without a message never reached photoFinished(): the run did not try it.
        const ExportOutcome::Photo& photo = export_.results.at(i);
        if (!photo.sent && photo.message.isEmpty())
            journal_->record(export_.place, export_.names.at(i), export_.locals.at(i), ExportJournal::State::Failed,
                             stopped ? QStringLiteral("stopped") : message);
    }
    // Closed before the outcome is reported, so nothing more is written into it.
    journal_.reset();
    reportEnd(end, message);
}

void CorvaneFacebook::reportEnd(ExportOutcome::Result result, const QString& message)
{
    ExportOutcome outcome;
    outcome.result = result;
    outcome.message = message;
    outcome.photos = export_.results;
    // An export that ended before any run had no results yet; each of its paths is then listed as
    // not sent.
    if (outcome.photos.isEmpty())
        for (const QString& path : export_.paths)
            outcome.photos.append(ExportOutcome::Photo{path, false, QString()});
    // Photos never tried carry the reason the export ended.
    for (ExportOutcome::Photo& photo : outcome.photos)
        if (!photo.sent && photo.message.isEmpty())
            photo.message = result == ExportOutcome::Result::Stopped ? QStringLiteral("stopped") : message;
    // Counts are read before the results are cleared.
    const int sent = export_.sent, failedPosts = export_.failed;
    export_.results.clear();
    emit uploadEnded(sent, failedPosts);
    exportEnded(outcome);
}

DestinationSettings CorvaneFacebook::settings() const
{
    // The stored settings with the album name and photo options as the fields now show them.
    FacebookSettings shown = settings_;
    shown.album = albumName_->text();
    shown.photo = photoOptions_->options();
    return shown;
}

bool CorvaneFacebook::applySettings(const DestinationSettings& settings, QString* error)
{
    const auto* facebook = std::get_if<FacebookSettings>(&settings);
    if (!facebook)
        return CorvaneTab::applySettings(settings, error);
    // -1 is accepted; only lower values are refused.
    if (facebook->page < -1) {
        *error = QStringLiteral("the page is its place in the page list (0, 1, ...), not %1").arg(facebook->page);
        return false;
    }
    // Photo options are checked first, so a refusal leaves settings_ and the fields unchanged.
    if (!photoOptions_->setOptions(facebook->photo, error))
        return false;
    settings_ = *facebook;
    if (!facebook->album.isEmpty())
        albumName_->setText(facebook->album);
    // A page already listed is chosen at once, as in the pop-up; otherwise
    // getting ready chooses it once the list has come.
    PageDirectory& directory = service->directory();
    // A page not yet listed, or the one already open, is not selected now; prepareExport() chooses
    // it once the list has come.
    if (facebook->page >= 0 && facebook->page < directory.pages().size() && facebook->page != directory.pageIndex()) {
        pageNames_->setCurrentIndex(facebook->page);
        directory.select(facebook->page);
    }
    return true;
}

QStringList CorvaneFacebook::settingNames() const
{
    return {"page", "album", "retry-failed"};
}

bool CorvaneFacebook::applySetting(const QString& name, const QString& value, QString* error)
{
    // Starts from the current settings, fields included, and changes only the named one.
    FacebookSettings next = std::get<FacebookSettings>(settings());
    if (name == "album") {
        next.album = value;
        albumName_->setText(value);
    } else if (name == "retry-failed") {
        // An empty value counts as true, so the name alone turns retry on.
        next.retryFailed = value.isEmpty() || value == "1" || value.compare("true", Qt::CaseInsensitive) == 0 ||
                           value.compare("yes", Qt::CaseInsensitive) == 0;
    } else if (name == "page") {
        bool ok = false;
        const int index = value.toInt(&ok);
        // Negative values are refused here, although applySettings() accepts -1.
        if (!ok || index < 0) {
            *error = QStringLiteral("the page is its place in the page list (0, 1, ...), not '%1'").arg(value);
            return false;
        }
        next.page = index;
    } else {
        return CorvaneTab::applySetting(name, value, error);
    }
    return applySettings(next, error);
}

bool CorvaneFacebook::waitForPage(QString* why)
{
    const PageDirectory& directory = service->directory();
    // Listing and Opening are the only states still waiting for a reply.
    auto settled = [&directory] {
        const PageDirectory::State state = directory.state();
        return state != PageDirectory::State::Listing && state != PageDirectory::State::Opening;
    };
    if (settled())
        return true;
    QEventLoop loop;
    QString heard;
    // A failure from the login chain ends the wait and gives its text.
    connect(service, &CorvFacebook::failed, &loop, [&](const QString& text) {
        heard = text;
        loop.quit();
    });
    connect(&directory, &PageDirectory::stateChanged, &loop, [&] {
        if (settled())
            loop.quit();
    });
    // Stop (a signal to the command-line host) ends the wait at once.
    if (CorvanePanel* panel = corvanePanel())
        connect(panel, &CorvanePanel::aborted, &loop, [&] {
            heard = QStringLiteral("Stopped");
            loop.quit();
        });
    // The user, the pages and the page each wait at most the stall limit.
    QTimer::singleShot(int(3 * CurlEasy::stallSeconds() + 10) * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    *why = heard;
    // False when anything was heard, even if the directory has settled.
    return heard.isEmpty() && settled();
}

bool CorvaneFacebook::prepareExport(QString* error)
{
    // Without a window there is no login: only a token the cache holds for
    // today's permissions will do.
    if (!service->loggedIn() && !CorvFacebook::cachedLoginFits()) {
        *error = QStringLiteral("Not logged in");
        return false;
    }
    pageStatus_->clear();
    // login() clears the directory; the token result then starts it again, and waitForPage() waits
    // for that.
    service->login();
    QString why;
    const PageDirectory& directory = service->directory();
    if (!waitForPage(&why) || directory.state() != PageDirectory::State::Ready) {
        *error = !why.isEmpty()                                        ? why
                 : directory.state() == PageDirectory::State::NoPages ? QString::fromLatin1(PageDirectory::kNoPages)
                                                                       : QStringLiteral("The page list did not arrive");
        return false;
    }
    // Page 0 is not selected here: the directory keeps the page it opened itself.
    if (settings_.page > 0) {
        if (settings_.page >= directory.pages().size()) {
            *error = QStringLiteral("there is no page %1; the list has %2").arg(settings_.page).arg(directory.pages().size());
            return false;
        }
        // As a user's choice in the pop-up.
        pageNames_->setCurrentIndex(settings_.page);
        fbpageSelect(pageNames_);
        if (!waitForPage(&why) || directory.state() != PageDirectory::State::Ready) {
            *error = !why.isEmpty() ? why : QStringLiteral("The page could not be opened");
            return false;
        }
    }
    // The chosen page's name is reported to the host.
    exportStatus(QStringLiteral("Page: %1").arg(pageNames_->currentText()));
    return true;
}
