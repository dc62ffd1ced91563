/*
 * Implements the WebDAV upload tab: a form for address, credentials, authentication, folder and
 * parallel count, plus photo-copy options and a resend switch. Values come from stored defaults
 * and the secret store in updatePrefs, from named settings in applySetting, or from a whole
 * settings value in applySettings. exportAction stores them back, builds a WebDavJob and checks
 * the export journal for photos already sent. It then runs upload, which waits in a nested event
 * loop while WebDavUploadRun reports progress to the panel. A refused server certificate may be
 * trusted, pinned in the defaults, and the upload run once more; the outcome goes to the journal,
 * the panel and report.
 */
#include "CorvaneSharePoint.h"

#include "WebDavUploadRun.h"
#include "platform/BusyIndicator.h"
#include "platform/CurlEasy.h"
#include "platform/Defaults.h"
#include "platform/ExportImageProtocol.h"
#include "platform/NotificationCenter.h"
#include "platform/Presenter.h"
#include "platform/ProgressIndicator.h"
#include "platform/SecretStore.h"
#include "platform/PhotoCopyMaker.h"
#include "plugin/ClassRegistry.h"
#include "plugin/NSCButton.h"
#include "plugin/PhotoOptionsForm.h"

#include <QComboBox>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

LUMORA_REGISTER_CLASS(CorvaneSharePoint)

namespace {

// Order matters: index i is both WebDavSettings::Auth(i) and the combo item at i. parseAuth and
// exportAction translate through this table, so "ntlm" is 3 everywhere.
const char* const kAuthNames[] = {"automatic", "basic", "digest", "ntlm"};

}  // namespace

CorvaneSharePoint::CorvaneSharePoint(QWidget* parent) : CorvaneTab(parent)
{
    auto* note = new QLabel(tr("Upload to a SharePoint document library or any WebDAV server: Nextcloud, ownCloud, a NAS."), this);
    note->setObjectName("purposeLine");
    note->setWordWrap(true);

    auto field = [this](const char* name) {
        auto* f = new QLineEdit(this);
        f->setObjectName(name);
        return f;
    };
    addressField = field("addressField");
    addressField->setPlaceholderText(tr("https://cloud.example.org/remote.php/dav/files/USER/Photos"));
    usernameField = field("usernameField");
    passwordField = field("passwordField");
    passwordField->setEchoMode(QLineEdit::Password);
    passwordField->setPlaceholderText(tr("password or app password"));
    folderField = field("folderField");
    folderField->setToolTip(tr("Made below the address, level by level, if it is not there"));
    authField = new QComboBox(this);
    authField->setObjectName("authField");
    authField->addItems({tr("Automatic"), tr("Basic"), tr("Digest"), tr("NTLM")});
    authField->setToolTip(tr("NTLM is what SharePoint servers ask for; Automatic takes what the server offers"));
    parallelField = new QSpinBox(this);
    parallelField->setObjectName("parallelField");
    // 1 to 4 matches the range that applySetting, applySettings and updatePrefs enforce.
    parallelField->setRange(1, 4);
    parallelField->setToolTip(tr("How many photos go up at once, each over a connection of its own"));
    resendSent = new NSCButton(tr("Send again photos already sent"), this);
    resendSent->setObjectName("resendSent");
    resendSent->setToolTip(tr("Off: photos an earlier export sent, unchanged and still on the server, are skipped"));

    auto* form = new QFormLayout;
    form->addRow(tr("Address"), addressField);
    form->addRow(tr("User name"), usernameField);
    form->addRow(tr("Password"), passwordField);
    form->addRow(tr("Authentication"), authField);
    form->addRow(tr("Folder"), folderField);
    form->addRow(tr("Parallel uploads"), parallelField);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addLayout(form);
    photoOptions = new PhotoOptionsForm(this);
    layout->addWidget(photoOptions);
    layout->addWidget(resendSent);
    layout->addStretch(1);
}

CorvaneSharePoint::~CorvaneSharePoint() = default;

void CorvaneSharePoint::awakeFromNib()
{
    // The fields are filled before the observer is added, and filled again on each
    // UpdatePrefsNotification.
    updatePrefs();
    answerRetryRequests();
    NotificationCenter::defaultCenter().addObserver(this, "UpdatePrefsNotification",
                                                    [this](const Notification&) { updatePrefs(); });
}

// Only keys that hold a value replace a field; a missing key leaves whatever the field shows. A
// stored parallel count outside 1 to 4 is clamped, so "9" becomes 4.
void CorvaneSharePoint::updatePrefs()
{
    Defaults& defaults = Defaults::standardUserDefaults();
    if (const QString v = defaults.stringForKey("PISharePointAddress"); !v.isNull())
        addressField->setText(v);
    if (const QString v = defaults.stringForKey("PISharePointUsername"); !v.isNull())
        usernameField->setText(v);
    if (const QString v = SecretStore::standardStore().secretForKey("PISharePointPassword"); !v.isNull())
        passwordField->setText(v);
    WebDavSettings::Auth auth;
    if (parseAuth(defaults.stringForKey("PISharePointAuth"), &auth))
        authField->setCurrentIndex(int(auth));
    if (const QString v = defaults.stringForKey("PISharePointParallel"); !v.isNull())
        parallelField->setValue(std::clamp(v.toInt(), 1, 4));
    if (const QString v = defaults.stringForKey("PISharePointResend"); !v.isNull())
        resendSent->setChecked(v == "1");
    photoOptions->restore(QStringLiteral("PISharePoint"));
    // The folder follows the album.
    const QString album = _exportManager ? _exportManager->albumNameAtIndex(0) : QString();
    if (!album.isNull())
        folderField->setText(album);
    if (corvanePanel())
        corvanePanel()->getMaxItems();
}

bool CorvaneSharePoint::parseAuth(const QString& text, WebDavSettings::Auth* auth)
{
    // The match ignores case, so "NTLM" and "ntlm" both give 3. Anything else, the empty string
    // included, returns false and leaves *auth untouched.
    for (int i = 0; i < 4; ++i) {
        if (text.compare(QLatin1String(kAuthNames[i]), Qt::CaseInsensitive) == 0) {
            *auth = WebDavSettings::Auth(i);
            return true;
        }
    }
    return false;
}

// Gives each path a remote file name that no other path in the list uses. The first holder of a
// name keeps it; later duplicates get " (n)" before the suffix, skipping any n that another path
// already has as its own name. Example: a/IMG.jpg, b/IMG.jpg and c/IMG (2).jpg give IMG.jpg, IMG
// (3).jpg and IMG (2).jpg, since 2 belongs to the third photo.
QStringList CorvaneSharePoint::remoteNames(const QStringList& paths)
{
    QSet<QString> own;
    for (const QString& p : paths)
        own.insert(QFileInfo(p).fileName());
    QSet<QString> taken;
    QStringList names;
    for (const QString& p : paths) {
        const QFileInfo info(p);
        QString name = info.fileName();
        if (taken.contains(name)) {
            // With no suffix the counter goes at the end, so "scan" becomes "scan (2)".
            const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
            const QString base = info.suffix().isEmpty() ? name : name.left(name.size() - suffix.size());
            // Never a name another selected photo carries as its own.
            for (int n = 2; taken.contains(name) || own.contains(name); ++n)
                name = QString("%1 (%2)%3").arg(base).arg(n).arg(suffix);
        }
        taken.insert(name);
        names << name;
    }
    return names;
}

QStringList CorvaneSharePoint::settingNames() const
{
    return {"url", "user", "password", "auth", "folder", "parallel", "trust-fingerprint", "resend", "retry-failed"};
}

// Applies one name=value setting. Line-edit settings replace the field's whole text through
// selectAll and insert. A flag counts as on for an empty value, "1", or "true" or "yes" in any
// case; so a bare "resend" switches it on and "no" switches it off. Unknown names go to
// CorvaneTab::applySetting.
bool CorvaneSharePoint::applySetting(const QString& name, const QString& value, QString* error)
{
    const QHash<QString, QLineEdit*> fields = {
        {"url", addressField}, {"user", usernameField}, {"password", passwordField}, {"folder", folderField}};
    if (QLineEdit* field = fields.value(name)) {
        field->selectAll();
        field->insert(value);
        return true;
    }
    const bool on = value.isEmpty() || value == "1" || value.compare("true", Qt::CaseInsensitive) == 0 ||
                    value.compare("yes", Qt::CaseInsensitive) == 0;
    if (name == "auth") {
        WebDavSettings::Auth auth;
        if (!parseAuth(value, &auth)) {
            *error = QString("authentication must be automatic, basic, digest or ntlm, not '%1'").arg(value);
            return false;
        }
        authField->setCurrentIndex(int(auth));
        return true;
    }
    if (name == "parallel") {
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < 1 || n > 4) {
            *error = QString("parallel uploads must be 1 to 4, not '%1'").arg(value);
            return false;
        }
        parallelField->setValue(n);
        return true;
    }
    if (name == "trust-fingerprint") {
        // The normalized form is kept; an empty result means the value was refused.
        trustFingerprint = WebDavConnection::normalizedFingerprint(value);
        if (trustFingerprint.isEmpty()) {
            *error = QString("'%1' is not a SHA-256 fingerprint (64 hex digits, colons optional)").arg(value);
            return false;
        }
        return true;
    }
    if (name == "resend") {
        // resend and retry-failed are one-shot: exportAction reads and clears them on the next
        // export.
        resendOnce = on;
        return true;
    }
    if (name == "retry-failed") {
        retryFailedOnly = on;
        return true;
    }
    return CorvaneTab::applySetting(name, value, error);
}

DestinationSettings CorvaneSharePoint::settings() const
{
    WebDavSettings s;
    s.address = addressField->text();
    s.user = usernameField->text();
    s.password = passwordField->text();
    // currentIndex is -1 when no item is chosen; clamping turns that into Automatic.
    s.auth = WebDavSettings::Auth(std::clamp(authField->currentIndex(), 0, 3));
    s.folder = folderField->text();
    s.parallel = parallelField->value();
    s.trustFingerprint = trustFingerprint;
    s.resend = resendOnce || resendSent->isChecked();
    s.retryFailed = retryFailedOnly;
    s.photo = photoOptions->options();
    return s;
}

bool CorvaneSharePoint::applySettings(const DestinationSettings& settings, QString* error)
{
    // All checks come first, and the fields are written only after every check passes, so a
    // refused settings value leaves the form as it was. A value of another destination type is
    // left to CorvaneTab.
    const auto* s = std::get_if<WebDavSettings>(&settings);
    if (!s)
        return CorvaneTab::applySettings(settings, error);
    if (s->parallel < 1 || s->parallel > 4) {
        *error = QString("parallel uploads must be 1 to 4, not '%1'").arg(s->parallel);
        return false;
    }
    if (const QString why = PhotoOptionsForm::refusal(s->photo); !why.isEmpty()) {
        *error = why;
        return false;
    }
    QString fingerprint;
    // An empty fingerprint is allowed and clears any fingerprint given before.
    if (!s->trustFingerprint.isEmpty()) {
        fingerprint = WebDavConnection::normalizedFingerprint(s->trustFingerprint);
        if (fingerprint.isEmpty()) {
            *error = QString("'%1' is not a SHA-256 fingerprint (64 hex digits, colons optional)").arg(s->trustFingerprint);
            return false;
        }
    }
    addressField->setText(s->address);
    usernameField->setText(s->user);
    passwordField->setText(s->password);
    authField->setCurrentIndex(int(s->auth));
    folderField->setText(s->folder);
    parallelField->setValue(s->parallel);
    trustFingerprint = fingerprint;
    resendOnce = s->resend;
    retryFailedOnly = s->retryFailed;
    photoOptions->setOptions(s->photo, nullptr);
    return true;
}

// Identifies the upload target for the export journal. It takes the scheme plus the lower-cased
// host, and the port, which defaults to 443 for https and 80 otherwise. It also takes the user,
// and the address path joined to the folder. An https address with no port and a path of /dav,
// with folder Trip, gives port 443 and folder /dav/Trip.
ExportJournal::Destination CorvaneSharePoint::destination() const
{
    ExportJournal::Destination d;
    d.protocol = "webdav";
    const QUrl url(addressField->text().trimmed());
    d.host = url.scheme() + "://" + url.host().toLower();
    d.port = url.port(url.scheme() == "https" ? 443 : 80);
    d.user = usernameField->text();
    d.folder = url.path() + "/" + folderField->text();
    return d;
}

// The defaults hold one pin: an origin, a space, then the fingerprint. The part before the last
// space must equal the origin that splitAddress derives from this address, or no pin applies. An
// address that cannot be split, or an empty pin, also gives an empty result.
QString CorvaneSharePoint::pinnedFingerprint(const QString& address) const
{
    // "ORIGIN FINGERPRINT": the one certificate the user trusted, for one server.
    const QString pin = Defaults::standardUserDefaults().stringForKey("PISharePointTrustedCertificate");
    QByteArray origin, path;
    QString error;
    if (!WebDavUploadRun::splitAddress(address, &origin, &path, &error))
        return QString();
    const qsizetype blank = pin.lastIndexOf(' ');
    return blank > 0 && pin.left(blank) == QString::fromLatin1(origin) ? pin.mid(blank + 1) : QString();
}

// Runs one export in this order: take the one-shot flags and start the panel's export. Then store
// the form, with the password going to the secret store, and build the job. Then check each photo
// against the journal, upload, and finally record and report the outcome.
void CorvaneSharePoint::exportAction()
{
    CorvanePanel* panel = corvanePanel();
    if (!panel)
        return;
    abort = false;
    // Bitwise | evaluates both sides, so takeRetryRequest is called even when retryFailedOnly was
    // already set. std::exchange clears each one-shot flag for the next export.
    const bool retryOnly = std::exchange(retryFailedOnly, false) | panel->takeRetryRequest();
    const bool resend = std::exchange(resendOnce, false) || resendSent->isChecked();
    panel->startExport();

    Defaults& defaults = Defaults::standardUserDefaults();
    defaults.setString("PISharePointAddress", addressField->text());
    defaults.setString("PISharePointUsername", usernameField->text());
    defaults.setString("PISharePointAuth", QLatin1String(kAuthNames[std::clamp(authField->currentIndex(), 0, 3)]));
    defaults.setString("PISharePointParallel", QString::number(parallelField->value()));
    defaults.setString("PISharePointResend", resendSent->isChecked() ? "1" : "0");
    photoOptions->store(QStringLiteral("PISharePoint"));
    SecretStore::standardStore().setSecret("PISharePointPassword", passwordField->text(), tr("the password"));
    defaults.synchronize();
    if (const QString notice = SecretStore::standardStore().takeNotice(); !notice.isEmpty())
        exportStatus(notice);

    WebDavJob job;
    job.address = addressField->text().trimmed();
    job.folder = folderField->text();
    job.user = usernameField->text();
    job.password = passwordField->text();
    job.auth = WebDavSettings::Auth(std::clamp(authField->currentIndex(), 0, 3));
    job.parallel = parallelField->value();
    job.copy = photoOptions->options();
    // The stall limit comes from the shared curl setting. The retry delay changes only when the
    // variable holds a positive number.
    job.stallSeconds = int(CurlEasy::stallSeconds());
    job.pinnedFingerprint = pinnedFingerprint(job.address);
    job.caFile = qEnvironmentVariable("LUMORA_WEBDAV_CA_FILE");  // tests: a private CA in place of the system's
    if (const int ms = qEnvironmentVariableIntValue("LUMORA_RETRY_DELAY_MS"); ms > 0)
        job.retryDelayMs = ms;

    // What earlier exports to this place did: photos sent unchanged are
    // skipped while the server still holds them.
    ExportJournal journal;
    const ExportJournal::Destination place = destination();
    QStringList selected;
    // selected has one entry per item the panel counts; without an export manager each entry is an
    // empty path.
    const int selectedCount = panel->getMaxItems();
    for (int i = 0; i < selectedCount; ++i)
        selected << (_exportManager ? _exportManager->imagePathAtIndex(uint32_t(i)) : QString());
    // A copy is a JPEG whatever the photo was: its name says so.
    QStringList named = selected;
    if (job.copy.applies())
        for (QString& path : named)
            path = PhotoCopyMaker::copyName(path);
    // Names are made over the whole selection, before the retry filter, so a retry gives each
    // photo the remote name it had in the full export.
    const QStringList names = remoteNames(named);
    const QStringList failedBefore = retryOnly ? journal.failedInLastExport(place) : QStringList();
    QStringList paths;
    QList<ExportJournal::LocalPhoto> locals;
    for (int i = 0; i < selectedCount; ++i) {
        // In retry mode, only photos the journal lists as failed in the last export to this place
        // go into the job. From here on, job.photos, paths and locals share the same indices.
        if (retryOnly && !failedBefore.contains(selected[i]))
            continue;
        WebDavJob::Photo p;
        p.path = selected[i];
        p.remoteName = names[i];
        const ExportJournal::LocalPhoto local = ExportJournal::LocalPhoto::of(p.path, job.copy.journalText());
        ExportJournal::Entry entry;
        // A photo gets sentSize only when wasSent accepts it unchanged and its entry is found. A
        // negative stored byte count falls back to the local file's size.
        if (!resend && journal.wasSent(place, p.remoteName, local) && journal.find(place, p.remoteName, &entry))
            p.sentSize = entry.bytes >= 0 ? entry.bytes : local.size;
        job.photos << p;
        paths << p.path;
        locals << local;
    }
    if (const QString notice = journal.takeNotice(); !notice.isEmpty())
        exportStatus(notice);
    const int count = int(job.photos.size());
    journal.beginExport(place);
    // Called as each photo finishes, in both upload runs, so the journal records sends and
    // failures as they happen. An index outside the job is ignored, and other states are not
    // recorded here.
    auto ended = [&](int index, const WebDavResult::Photo& photo) {
        if (index < 0 || index >= count)
            return;
        if (photo.state == WebDavResult::PhotoState::Sent)
            journal.record(place, job.photos[index].remoteName, locals[index], ExportJournal::State::Sent, QString(),
                           photo.sentBytes);
        else if (photo.state == WebDavResult::PhotoState::Failed)
            journal.record(place, job.photos[index].remoteName, locals[index], ExportJournal::State::Failed, photo.error);
    };
    WebDavResult result = upload(job, ended);
    // There is at most one second run, and only once a given fingerprint or the user trusts the
    // certificate the first run refused; that certificate is now pinned for the job.
    if (trustRefusedCertificate(job, result)) {
        job.pinnedFingerprint = result.refusedCertificate;
        result = upload(job, ended);
    }
    // Photos the run never reached are recorded as failed too: "stopped" after a stop, "not sent"
    // otherwise.
    for (int i = 0; i < count && i < result.photos.size(); ++i)
        if (result.photos[i].state == WebDavResult::PhotoState::NotSent)
            journal.record(place, job.photos[i].remoteName, locals[i], ExportJournal::State::Failed,
                           result.outcome == WebDavResult::Outcome::Stopped ? tr("stopped") : tr("not sent"));

    if (result.outcome == WebDavResult::Outcome::Succeeded) {
        const int sent = result.count(WebDavResult::PhotoState::Sent);
        const int already = result.count(WebDavResult::PhotoState::AlreadyThere);
        const QString line = already > 0 ? QString("%1 items uploaded, %2 already on the server").arg(sent).arg(already)
                                         : QString("%1 items uploaded").arg(sent);
        panel->fileProgress()->setDoubleValue(100.0);
        panel->corvaneProgress()->setDoubleValue(100.0);
        panel->spinner()->stopAnimation();
        exportStatus(line);
        Presenter::current().runAlert("Corvane succeeded", line, "Continue");
        report(result, paths, line);
        return;
    }
    // firstMissing indexes the job's photos, so it maps through paths, not selected. An index out
    // of range gives no name, and the message then names no photo.
    const int missing = result.firstMissing;
    const QString path = missing >= 0 && missing < paths.size() ? paths[missing] : QString();
    const QString name = QFileInfo(path).fileName();
    QString reason;
    if (result.outcome == WebDavResult::Outcome::Stopped)
        reason = name.isEmpty() ? tr("Upload stopped") : tr("Upload stopped during %1").arg(name);
    else if (name.isEmpty())
        reason = tr("Upload failed: %1").arg(result.reason);
    else
        reason = tr("Upload of %1 failed: %2").arg(name, result.reason);
    // Photos already on the server count as arrived. Example: 10 photos, with 6 sent and 1 already
    // there, give "(7 of 10 photos arrived)". On a failure rather than a stop, they also give a
    // retry offer for 3.
    const int arrived = result.count(WebDavResult::PhotoState::Sent) + result.count(WebDavResult::PhotoState::AlreadyThere);
    if (arrived > 0)
        reason += tr(" (%1 of %2 photos arrived)").arg(arrived).arg(count);
    exportStatus(reason);
    qWarning().noquote() << reason;
    Presenter::current().runAlert("Corvane failed", "Check console log for details", "Continue");
    panel->setStatus(path, 0, 0);
    if (result.outcome == WebDavResult::Outcome::Failed)
        panel->offerRetry(count - arrived);
    report(result, paths, reason);
}

// Runs one WebDavUploadRun to its end and returns its result. done is shared by reference among
// the handlers; it counts arrived photos and drives the overall bar, so the third of four gives
// 75. max(1, count) avoids a division by zero.
WebDavResult CorvaneSharePoint::upload(const WebDavJob& job,
                                       const std::function<void(int, const WebDavResult::Photo&)>& ended)
{
    CorvanePanel* panel = corvanePanel();
    const int count = int(job.photos.size());
    int done = 0;
    WebDavUploadRun run(job);
    connect(&run, &WebDavUploadRun::preparing, this, [panel, count, &done](int, const QString& path) {
        panel->setStatus(tr("Preparing %1").arg(QFileInfo(path).fileName()), done, count);
    });
    connect(&run, &WebDavUploadRun::fileStarted, this, [this, panel, count, &done, &run, &job](int, const QString& path) {
        // setStatus's answer becomes abort, and a true answer stops the run. With one upload at a
        // time the file bar restarts for each photo. With several at once they share the bar, so
        // the reset at each start is skipped.
        abort = panel->setStatus(path, done, count);
        if (abort)
            run.stop();
        else if (job.parallel <= 1)
            panel->fileProgress()->setDoubleValue(0);  // each photo's bar starts over
    });
    connect(&run, &WebDavUploadRun::progress, panel, [panel](int, double percent) { panel->setFileProgress(percent); });
    connect(&run, &WebDavUploadRun::photoFinished, panel, [panel, count, &done, &run, &ended](int index, bool arrived) {
        if (arrived)
            panel->corvaneProgress()->setDoubleValue(double(++done) / std::max(1, count) * 100.0);
        if (index >= 0 && index < run.result().photos.size())
            ended(index, run.result().photos[index]);
    });
    // An abort from the panel stops the run. This connection is removed again before run, a local,
    // goes away.
    connect(panel, &CorvanePanel::aborted, &run, &WebDavUploadRun::stop);
    // The export returns when the run has ended; the window keeps working.
    QEventLoop loop;
    bool over = false;
    connect(&run, &WebDavUploadRun::finished, &loop, [&] {
        over = true;
        loop.quit();
    });
    run.start();
    // over covers a run that finishes during start(). Calling quit on a loop that is not yet
    // running would be lost, and exec would then wait with nothing to end it.
    if (!over)
        loop.exec();
    disconnect(panel, &CorvanePanel::aborted, &run, nullptr);
    return run.result();
}

// Decides whether a certificate the run refused may be trusted, and if so stores it as the single
// pin. Only a failed run that names a refused certificate qualifies. A fingerprint given through
// the settings must equal it, whether or not the certificate changed. Otherwise the user is asked,
// but only when the certificate is not a change from one pinned before.
bool CorvaneSharePoint::trustRefusedCertificate(const WebDavJob& job, const WebDavResult& result)
{
    const QString fingerprint = result.refusedCertificate;
    if (fingerprint.isEmpty() || result.outcome != WebDavResult::Outcome::Failed)
        return false;
    bool trusted = false;
    if (!trustFingerprint.isEmpty()) {
        // Given beforehand, for this very certificate: a changed one too.
        trusted = trustFingerprint == fingerprint;
    } else if (!result.certificateChanged) {
        // A changed certificate is never offered: that is what pinning guards against.
        trusted = Presenter::current().runQuestion(
            tr("Trust this server's certificate?"),
            tr("Nothing this system trusts vouches for the certificate of %1. Trust it only if its SHA-256 "
               "fingerprint is the one the server's owner gave you:\n\n%2")
                .arg(job.address, fingerprint),
            tr("Trust"));
    }
    if (!trusted)
        return false;
    QByteArray origin, path;
    QString error;
    if (!WebDavUploadRun::splitAddress(job.address, &origin, &path, &error))
        return false;
    Defaults& defaults = Defaults::standardUserDefaults();
    // This replaces any earlier pin, whatever server it was for.
    defaults.setString("PISharePointTrustedCertificate", QString::fromLatin1(origin) + " " + fingerprint);
    defaults.synchronize();
    return true;
}

// Maps the run's outcome onto the tab's outcome and adds one entry per path. A photo already on
// the server gets "already on the server" as its message; the others carry the run's error text.
void CorvaneSharePoint::report(const WebDavResult& result, const QStringList& paths, const QString& message)
{
    ExportOutcome outcome;
    outcome.result = result.outcome == WebDavResult::Outcome::Succeeded ? ExportOutcome::Result::Succeeded
                     : result.outcome == WebDavResult::Outcome::Stopped ? ExportOutcome::Result::Stopped
                                                                        : ExportOutcome::Result::Failed;
    outcome.message = message;
    for (int i = 0; i < paths.size(); ++i) {
        ExportOutcome::Photo p;
        p.path = paths[i];
        if (i < result.photos.size()) {
            p.sent = WebDavResult::arrived(result.photos[i].state);
            p.message = result.photos[i].state == WebDavResult::PhotoState::AlreadyThere ? tr("already on the server")
                                                                                          : result.photos[i].error;
        }
        outcome.photos << p;
    }
    exportEnded(outcome);
}

// Returns -1 with an error when the journal cannot be opened, using the journal's own notice if it
// has one. Otherwise it returns what the journal's forget gives for this tab's current
// destination.
int CorvaneSharePoint::forgetExported(QString* error)
{
    ExportJournal journal;
    if (!journal.isOpen()) {
        *error = journal.takeNotice();
        if (error->isEmpty())
            *error = tr("the export journal cannot be opened");
        return -1;
    }
    return journal.forget(destination());
}
