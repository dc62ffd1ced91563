/*
 * Sends the selected photos to the user's own server over FTP, FTPS or SFTP and keeps an export
 * journal per destination, so that later exports can skip photos already sent, resume cut-off
 * ones, or retry only the failed ones. The fields are restored from stored defaults and a secret
 * store, and are written back on each export. exportAction builds an UploadJob and runs it through
 * upload, which blocks in a local event loop while the panel stays live. It may then rerun the job
 * once after the user trusts a refused FTPS certificate, and again for each SFTP retry. The begun
 * and ended callbacks record each photo's state in the journal as it changes, and report passes
 * the final outcome to exportEnded.
 */
#include "CorvaneFTP.h"

#include "FtpPasswordRule.h"
#include "FtpUploadRun.h"
#include "FtpsCertificateProbe.h"
#include "FtpsPins.h"
#include "RemoteNames.h"
#include "SftpUploadRun.h"
#include "platform/BusyIndicator.h"
#include "platform/Defaults.h"
#include "platform/ExportImageProtocol.h"
#include "platform/NotificationCenter.h"
#include "platform/Presenter.h"
#include "platform/ProgressIndicator.h"
#include "platform/SecretStore.h"
#include "platform/UserFolder.h"
#include "plugin/ClassRegistry.h"
#include "plugin/NSCButton.h"
#include "plugin/PhotoOptionsForm.h"

#include "platform/PhotoCopyMaker.h"

#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <utility>

LUMORA_REGISTER_CLASS(CorvaneFTP)


CorvaneFTP::CorvaneFTP(QWidget* parent) : CorvaneTab(parent)
{
    // White check box titles need a dark page in any desktop theme.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x2b, 0x2d, 0x30));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);

    auto field = [this](const char* name) {
        auto* f = new QLineEdit(this);
        f->setObjectName(name);
        return f;
    };
    serverField = field("serverField");
    serverField->setPlaceholderText(tr("host or host:port"));
    folderField = field("folderField");
    usernameField = field("usernameField");
    passwordField = field("passwordField");
    passwordField->setEchoMode(QLineEdit::Password);
    portField = field("portField");
    portField->setPlaceholderText(tr("SFTP only"));

    parallelField = new QSpinBox(this);
    parallelField->setObjectName("parallelField");
    // The range 1 to 4 matches the clamp in updatePrefs and the check in applySettings, so no path
    // can set a value outside it.
    parallelField->setRange(1, 4);
    parallelField->setValue(1);
    parallelField->setToolTip(tr("How many photos go up at once: over FTP each over a connection of its own, over SFTP each in a session of its own over one login"));

    photoOptions = new PhotoOptionsForm(this);

    useSFTP = new NSCButton(tr("Use SFTP"), this);
    useSFTP->setObjectName("useSFTP");
    useOriginal = new NSCButton(tr("Upload originals"), this);
    useOriginal->setObjectName("useOriginal");
    toIPTC = new NSCButton(tr("Write keywords into JPEG files (FTP)"), this);
    toIPTC->setObjectName("toIPTC");
    requireTLS = new NSCButton(tr("Require TLS (FTPS)"), this);
    requireTLS->setObjectName("requireTLS");
    requireTLS->setToolTip(tr("FTP: encrypt the login and every transfer, and never fall back to plain FTP"));
    viaTemporaryName = new NSCButton(tr("Upload under a temporary name"), this);
    viaTemporaryName->setObjectName("viaTemporaryName");
    // Checked by default; updatePrefs turns it off only when the stored value is exactly "0".
    viaTemporaryName->setChecked(true);
    viaTemporaryName->setToolTip(tr("Each photo shows under its name only once the server holds all of it; "
                                    "turn off for servers that forbid renaming"));
    resendSent = new NSCButton(tr("Send again photos already sent"), this);
    resendSent->setObjectName("resendSent");
    resendSent->setToolTip(tr("Off: photos an earlier export sent, unchanged and still on the server, are skipped"));
    // toggled fires on setChecked as well as on clicks, but only when the state changes, so
    // applySettings and updatePrefs also keep the SFTP-dependent boxes in step.
    connect(useSFTP, &QAbstractButton::toggled, this, [this] { useSFTPAction(useSFTP); });

    auto* form = new QFormLayout;
    form->addRow(tr("Server"), serverField);
    form->addRow(tr("Folder"), folderField);
    form->addRow(tr("User name"), usernameField);
    form->addRow(tr("Password"), passwordField);
    form->addRow(tr("Port"), portField);
    form->addRow(tr("Parallel uploads"), parallelField);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(photoOptions);
    layout->addWidget(useSFTP);
    layout->addWidget(useOriginal);
    layout->addWidget(toIPTC);
    layout->addWidget(requireTLS);
    layout->addWidget(viaTemporaryName);
    layout->addWidget(resendSent);
    layout->addStretch(1);
}

CorvaneFTP::~CorvaneFTP() = default;

void CorvaneFTP::awakeFromNib()
{
    // Fields are filled before retry requests are answered and before the observer exists, so a
    // later preferences notification simply refills them.
    updatePrefs();
    answerRetryRequests();
    NotificationCenter::defaultCenter().addObserver(this, "UpdatePrefsNotification",
                                                    [this](const Notification&) { updatePrefs(); });
}

void CorvaneFTP::updatePrefs()
{
    Defaults& defaults = Defaults::standardUserDefaults();
    // Key names and the "pref" working field stay as stored settings and
    // earlier versions have them; the folder follows the album, not its key.
    pref = defaults.stringForKey("PIFTPServer");
    if (!pref.isNull())
        serverField->setText(pref);
    // The folder comes from the first photo's album, not from the stored "PIFTPFolder" written on
    // export; with no export manager it stays as it is.
    pref = _exportManager ? _exportManager->albumNameAtIndex(0) : QString();
    if (!pref.isNull())
        folderField->setText(pref);
    pref = defaults.stringForKey("PIFTPUsername");
    if (!pref.isNull())
        usernameField->setText(pref);
    pref = SecretStore::standardStore().secretForKey("PIFTPPassword");
    if (!pref.isNull())
        passwordField->setText(pref);
    pref = defaults.stringForKey("PIFTPParallel");
    // The stored text is clamped to the spin box's range: "9" gives 4, and "abc" reads as 0 and
    // gives 1.
    if (!pref.isNull())
        parallelField->setValue(std::clamp(pref.toInt(), 1, 4));
    pref = defaults.stringForKey("PIFTPRequireTLS");
    if (!pref.isNull())
        requireTLS->setChecked(pref != "0");  // a damaged value must not send the password in clear
    pref = defaults.stringForKey("PIFTPTemporaryName");
    if (!pref.isNull())
        viaTemporaryName->setChecked(pref != "0");  // only a clear "no" shows half photos under real names
    pref = defaults.stringForKey("PIFTPResend");
    // Unlike the two boxes above, only an exact "1" turns resending on, so any other stored value
    // leaves already-sent photos skipped.
    if (!pref.isNull())
        resendSent->setChecked(pref == "1");
    photoOptions->restore(QStringLiteral("PIFTP"));
    for (NSCButton* b : {useSFTP, useOriginal, toIPTC, requireTLS, viaTemporaryName, resendSent})
        b->setTextColor(Qt::white);
    for (NSCButton* b : photoOptions->buttons())
        b->setTextColor(Qt::white);
    if (corvanePanel())
        corvanePanel()->getMaxItems();
}

void CorvaneFTP::useSFTPAction(QObject* sender)
{
    Q_UNUSED(sender);
    // SFTP has no keyword writing or FTPS here, so both boxes are disabled while it is checked;
    // their checked state is kept and is ignored by exportAction.
    toIPTC->setEnabled(!useSFTP->isChecked());
    requireTLS->setEnabled(!useSFTP->isChecked());
}

DestinationSettings CorvaneFTP::settings() const
{
    FtpSettings s;
    s.server = serverField->text();
    s.folder = folderField->text();
    s.user = usernameField->text();
    s.password = passwordField->text();
    // A port the field cannot hold as a number reads as the protocol's own.
    s.port = portField->text().trimmed().toInt();
    s.sftp = useSFTP->isChecked();
    s.original = useOriginal->isChecked();
    s.keywords = toIPTC->isChecked();
    s.parallel = parallelField->value();
    s.requireTls = requireTLS->isChecked();
    // Only applySettings sets this; it holds the normalized form, or is empty.
    s.trustFingerprint = trustFingerprint;
    // The stored flag is the inverse of the box: inPlace is true when the temporary name is off.
    s.inPlace = !viaTemporaryName->isChecked();
    s.resend = resendSent->isChecked();
    s.retryFailed = retryFailedOnly;
    s.photo = photoOptions->options();
    return s;
}

bool CorvaneFTP::applySettings(const DestinationSettings& settings, QString* error)
{
    // Settings of another destination type are passed to the base class unchanged.
    const FtpSettings* s = std::get_if<FtpSettings>(&settings);
    if (!s)
        return CorvaneTab::applySettings(settings, error);
    // Everything is checked before anything changes: a refused value
    // leaves the tab as it was.
    if (const QString refusal = FtpPasswordRule::refusal(s->password); !refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    if (s->parallel < 1 || s->parallel > 4) {
        *error = QString("parallel uploads must be 1 to 4, not '%1'").arg(s->parallel);
        return false;
    }
    if (s->port < 0 || s->port > 65535) {
        *error = QString("a port is 1 to 65535, not '%1'").arg(s->port);
        return false;
    }
    if (const QString why = PhotoOptionsForm::refusal(s->photo); !why.isEmpty()) {
        *error = why;
        return false;
    }
    // An empty fingerprint normalizes to empty and is accepted as "none given"; only non-empty
    // text that fails to normalize is refused.
    const QString fingerprint = FtpsCertificateProbe::normalizedFingerprint(s->trustFingerprint);
    if (!s->trustFingerprint.isEmpty() && fingerprint.isEmpty()) {
        *error = QString("'%1' is not a SHA-256 fingerprint (64 hex digits, colons optional)").arg(s->trustFingerprint);
        return false;
    }
    serverField->setText(s->server);
    folderField->setText(s->folder);
    usernameField->setText(s->user);
    passwordField->setText(s->password);
    portField->setText(s->port > 0 ? QString::number(s->port) : QString());
    parallelField->setValue(s->parallel);
    // As a click would: the boxes that depend on SFTP follow.
    useSFTP->setChecked(s->sftp);
    useOriginal->setChecked(s->original);
    toIPTC->setChecked(s->keywords);
    requireTLS->setChecked(s->requireTls);
    viaTemporaryName->setChecked(!s->inPlace);
    resendSent->setChecked(s->resend);
    trustFingerprint = fingerprint;
    retryFailedOnly = s->retryFailed;
    photoOptions->setOptions(s->photo, nullptr);
    return true;
}

QString CorvaneFTP::photoPath(int index)
{
    if (!_exportManager)
        return QString();
    // Index i is the i-th selected photo: either its source file or the image the export manager
    // prepared for it.
    return useOriginal->isChecked() ? _exportManager->sourcePathAtIndex(uint32_t(index))
                                    : _exportManager->imagePathAtIndex(uint32_t(index));
}

void CorvaneFTP::exportAction()
{
    CorvanePanel* panel = corvanePanel();
    if (!panel)
        return;
    // Clears the stop flag left by a previous run; upload's fileStarted handler sets it again from
    // the panel.
    abort = false;
    // The single | makes takeRetryRequest run even when retryFailedOnly is already true, so a
    // pending retry request from the panel is always consumed.
    const bool retryOnly = std::exchange(retryFailedOnly, false) | panel->takeRetryRequest();
    panel->startExport();

    const QString server = serverField->text();
    const QString folder = folderField->text();
    const QString user = usernameField->text();
    const QString password = passwordField->text();
    const QString port = portField->text();
    // Refused before anything is stored or sent.
    if (const QString refusal = FtpPasswordRule::refusal(password); !refusal.isEmpty()) {
        const QString reason = tr("Upload failed: %1").arg(refusal);
        exportStatus(reason);
        fail(QString());
        report(UploadResult(), {}, reason);
        return;
    }
    Defaults& defaults = Defaults::standardUserDefaults();
    defaults.setString("PIFTPServer", server);
    defaults.setString("PIFTPFolder", folder);
    defaults.setString("PIFTPUsername", user);
    SecretStore::standardStore().setSecret("PIFTPPassword", password, tr("the password"));
    defaults.setString("PIFTPParallel", QString::number(parallelField->value()));
    defaults.setString("PIFTPRequireTLS", requireTLS->isChecked() ? "1" : "0");
    defaults.setString("PIFTPTemporaryName", viaTemporaryName->isChecked() ? "1" : "0");
    defaults.setString("PIFTPResend", resendSent->isChecked() ? "1" : "0");
    const PhotoCopyOptions photo = photoOptions->options();
    photoOptions->store(QStringLiteral("PIFTP"));
    defaults.synchronize();
    if (const QString notice = SecretStore::standardStore().takeNotice(); !notice.isEmpty())
        exportStatus(notice);

    const bool sftp = useSFTP->isChecked();
    UploadJob job;
    job.server = server;
    job.folder = folder;
    job.user = user;
    job.password = password;
    job.port = port;
    job.parallel = parallelField->value();
    job.stallSeconds = UploadRun::defaultStallSeconds();
    // TLS is required only for FTP; with SFTP the box's value is ignored even if it is checked.
    job.requireTls = !sftp && requireTLS->isChecked();
    job.viaTemporaryName = viaTemporaryName->isChecked();
    // Only a positive value overrides the job's retry delay; unset, zero or non-numeric values
    // leave the default.
    if (const int ms = qEnvironmentVariableIntValue("LUMORA_RETRY_DELAY_MS"); ms > 0)
        job.retryDelayMs = ms;  // tests
    // Host keys accepted on first use, and the FTPS certificates the user
    // trusted, are kept beside our defaults: the user's own known_hosts is
    // never written.
    const QString configDir = QFileInfo(Defaults::filePath()).absolutePath();
    // When the folder cannot be made, both files stay empty; trustRefusedCertificate then never
    // pins, because it needs pinsFile.
    if (UserFolder::makePath(configDir)) {
        if (sftp) {
            job.knownHostsFile = configDir + "/known_hosts";
            // Made private here first: ssh would make it with the umask's mode.
            UserFolder::makePrivateFile(job.knownHostsFile);
        } else {
            job.pinsFile = configDir + "/ftps_certificates";
        }
    }

    // What earlier exports to this place did: photos sent unchanged are
    // skipped while the server still holds them, one cut off continues.
    ExportJournal journal;
    const ExportJournal::Destination place = destination();
    QStringList selected;
    const int selectedCount = panel->getMaxItems();
    for (int i = 0; i < selectedCount; ++i)
        selected << photoPath(i);
    // Names are given over the whole selection, so that a retry gives each
    // photo the name it had.
    // A copy is a JPEG whatever the photo was: its name says so.
    QStringList named = selected;
    if (photo.applies())
        for (QString& path : named)
            path = PhotoCopyMaker::copyName(path);
    // Given one name per selected photo, two photos called a.jpg become a.jpg and "a (2).jpg".
    // Naming the full selection before the retry filter keeps each photo's name stable between
    // exports.
    const QStringList selectedNames = RemoteNames::assign(named);
    const QStringList failedBefore = retryOnly ? journal.failedInLastExport(place) : QStringList();
    QStringList paths;
    QList<ExportJournal::LocalPhoto> locals;
    for (int i = 0; i < selectedCount; ++i) {
        // In retry mode, only photos whose local path the journal lists as failed in the last
        // export to this place are kept.
        if (retryOnly && !failedBefore.contains(selected[i]))
            continue;
        UploadJob::Photo p;
        p.path = selected[i];
        p.remoteName = selectedNames[i];
        p.copy = photo;
        // Keywords are written only over FTP, and only into JPEGs: either a made copy, which is
        // always a JPEG, or a file whose suffix upper-cases to "JPG".
        if (!sftp && toIPTC->isChecked() && (photo.applies() || QFileInfo(p.path).suffix().toUpper() == "JPG")) {
            p.writeKeywords = true;
            // Uses i, the index in the whole selection, not the position in job.photos, which
            // differs when retry mode skips photos.
            p.keywords = _exportManager->imageKeywordsAtIndex(uint32_t(i));
        }
        const ExportJournal::LocalPhoto local = ExportJournal::LocalPhoto::of(p.path, copyOptions(p));
        ExportJournal::Entry entry;
        // With resending off, a photo the journal shows as sent unchanged gets the recorded byte
        // count (or, if none was kept, its local size), so the run can compare it with what the
        // server holds.
        if (!resendSent->isChecked() && journal.wasSent(place, p.remoteName, local) &&
            journal.find(place, p.remoteName, &entry))
            p.sentSize = entry.bytes >= 0 ? entry.bytes : local.size;
        // partialBytes returns a negative value when nothing usable is recorded; zero or more lets
        // the run continue a cut-off file.
        p.mayResume = journal.partialBytes(place, p.remoteName, local) >= 0;
        job.photos << p;
        paths << p.path;
        locals << local;
    }
    const int count = int(job.photos.size());
    if (const QString notice = journal.takeNotice(); !notice.isEmpty())
        exportStatus(notice);
    // SFTP logs in and makes the folder even for no photos.
    if (count == 0 && !sftp) {
        UploadResult none;
        none.outcome = UploadResult::Outcome::Succeeded;
        report(none, {}, succeed(0, 0, 0));
        return;
    }
    QStringList names;
    for (const UploadJob::Photo& p : job.photos)
        names << p.remoteName;
    QStringList ownNames = paths;
    if (photo.applies())
        for (QString& path : ownNames)
            path = PhotoCopyMaker::copyName(path);
    // Compares the names each photo would have on its own with the names assigned, counting how
    // many got a " (2)"-style suffix for the success message.
    const int renamed = RemoteNames::renamedCount(ownNames, names);

    journal.beginExport(place);
    // Each photo's outcome is kept as it ends: a crash loses at most the one
    // in flight.
    auto ended = [&](int index, const UploadResult::Photo& photo) {
        // Indices outside the job come from the retry mapping's -1 and are ignored.
        if (index < 0 || index >= count)
            return;
        const QString& name = job.photos[index].remoteName;
        if (photo.state == UploadResult::PhotoState::Sent)
            journal.record(place, name, locals[index], ExportJournal::State::Sent, QString(), photo.sentBytes);
        else if (photo.state == UploadResult::PhotoState::Failed && photo.partialBytes <= 0)
            journal.record(place, name, locals[index], ExportJournal::State::Failed, photo.error);
    };
    // A photo on its way is written as cut off until it ends: an exporter
    // killed meanwhile leaves its temporary file on the server to go on from.
    auto begun = [&](int index) {
        if (index >= 0 && index < count)
            journal.record(place, job.photos[index].remoteName, locals[index], ExportJournal::State::Partial,
                           tr("on its way when the export ended"), 0);
    };
    // The run's result photos line up with job.photos by index, which the loops below rely on.
    UploadResult result = upload(job, sftp, count, begun, ended);
    // Trusted now: one more try, with the certificate pinned.
    if (trustRefusedCertificate(job, result))
        result = upload(job, sftp, count, begun, ended);
    // sftp ends its session where the connection was lost: what did not
    // arrive goes again in a new one, on from what the server holds.
    for (int attempt = 0; sftp && attempt < job.retries && mayTryAgain(result); ++attempt) {
        // The delay doubles with each attempt: a delay of 500 ms gives waits of 500, 1000 and 2000
        // ms. A stop during the wait ends the retries.
        if (!waitToTryAgain(job.retryDelayMs << attempt, result.reason))
            break;
        UploadJob again = job;
        again.photos.clear();
        QList<int> from;
        int arrived = 0;
        // Only photos that neither arrived nor were already there go again, each marked resumable,
        // and from maps each new position back to the job's index.
        for (int i = 0; i < count; ++i) {
            if (UploadResult::arrived(result.photos[i].state)) {
                ++arrived;
                continue;
            }
            UploadJob::Photo p = job.photos[i];
            p.mayResume = true;
            again.photos << p;
            from << i;
        }
        // Passing arrived as done makes overall progress continue: with 10 photos and 6 arrived,
        // the bar restarts at 60%. from.value(j, -1) gives -1 for positions beyond from, which
        // begun and ended ignore.
        const UploadResult more = upload(
            again, sftp, count, [&](int j) { begun(from.value(j, -1)); },
            [&](int j, const UploadResult::Photo& photo) { ended(from.value(j, -1), photo); }, arrived);
        for (int j = 0; j < from.size() && j < more.photos.size(); ++j)
            result.photos[from[j]] = more.photos[j];
        result.outcome = more.outcome;
        result.reason = more.reason;
        result.passing = more.passing;
        // For example, if only job photos 2 and 5 were retried and the retry's first missing is 1,
        // the overall first missing becomes 5.
        result.firstMissing = more.firstMissing >= 0 && more.firstMissing < from.size() ? from[more.firstMissing] : -1;
    }
    // After the last try, each photo that did not arrive gets its final journal state: Partial
    // with its byte count if some of it reached the server, otherwise Failed with "stopped" or
    // "not sent".
    for (int i = 0; i < count && i < result.photos.size(); ++i) {
        const UploadResult::Photo& photo = result.photos[i];
        if (UploadResult::arrived(photo.state))
            continue;
        // Cut off part-way: a later export goes on from there.
        if (photo.partialBytes > 0)
            journal.record(place, job.photos[i].remoteName, locals[i], ExportJournal::State::Partial,
                           photo.error.isEmpty() ? tr("stopped") : photo.error, photo.partialBytes);
        else if (photo.state == UploadResult::PhotoState::NotSent)
            journal.record(place, job.photos[i].remoteName, locals[i], ExportJournal::State::Failed,
                           result.outcome == UploadResult::Outcome::Stopped ? tr("stopped") : tr("not sent"));
    }
    if (!result.warning.isEmpty())
        qWarning().noquote() << result.warning;
    // On success, a warning is added to the status line only when there is one; otherwise succeed
    // has already shown the text.
    if (result.outcome == UploadResult::Outcome::Succeeded) {
        QString text = succeed(result.sentCount(), result.alreadyThereCount(), renamed);
        if (!result.warning.isEmpty()) {
            text += "; " + result.warning;
            exportStatus(text);
        }
        report(result, paths, text);
        return;
    }
    // firstMissing indexes paths, which lines up with job.photos, so it names the file that
    // stopped the run; when it is out of range, the message has no file name.
    const int missing = result.firstMissing;
    const QString path = missing >= 0 && missing < paths.size() ? paths[missing] : QString();
    const QString name = QFileInfo(path).fileName();
    QString reason;
    if (result.outcome == UploadResult::Outcome::Stopped)
        reason = name.isEmpty() ? tr("Upload stopped") : tr("Upload stopped during %1").arg(name);
    else if (name.isEmpty())
        reason = tr("Upload failed: %1").arg(result.reason);
    else
        reason = tr("Upload of %1 failed: %2").arg(name, result.reason);
    // Photos already on the server count as arrived: 7 sent and 1 already there out of 10 gives "
    // (8 of 10 photos arrived)".
    const int arrived = result.sentCount() + result.alreadyThereCount();
    if (arrived > 0)
        reason += tr(" (%1 of %2 photos arrived)").arg(arrived).arg(count);
    int failed = 0;
    for (const UploadResult::Photo& p : result.photos)
        failed += p.state == UploadResult::PhotoState::Failed;
    // A single failed photo is already named in the reason, so the count is added only from two
    // upward.
    if (failed > 1)
        reason += tr("; %1 photos failed").arg(failed);
    exportStatus(reason);
    qWarning().noquote() << reason;
    fail(path);
    // A retry is offered only after a failure, not after the user stopped the export; it covers
    // the photos that did not arrive.
    if (result.outcome == UploadResult::Outcome::Failed)
        panel->offerRetry(count - arrived);
    report(result, paths, reason);
}

bool CorvaneFTP::mayTryAgain(const UploadResult& result)
{
    // A lost or silent connection, or a photo the server cut: not the
    // login, the folder or the photos themselves.
    return result.outcome == UploadResult::Outcome::Failed && result.passing;
}

bool CorvaneFTP::waitToTryAgain(int ms, const QString& reason)
{
    CorvanePanel* panel = corvanePanel();
    // The 'g' format with 3 digits shows 1500 ms as "1.5" and 12000 ms as "12".
    exportStatus(tr("Trying again in %1 s: %2").arg(ms / 1000.0, 0, 'g', 3).arg(reason));
    QEventLoop wait;
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    // Either the timer or the panel's aborted signal ends the wait, whichever comes first.
    const QMetaObject::Connection stop = connect(panel, &CorvanePanel::aborted, &wait, &QEventLoop::quit);
    // If Stop was pressed before the wait began, no loop runs and the method returns false at
    // once.
    if (!panel->abortFlag())
        wait.exec();
    disconnect(stop);
    return !panel->abortFlag();
}

UploadResult CorvaneFTP::upload(const UploadJob& job, bool sftp, int count, const std::function<void(int)>& begun,
                                const std::function<void(int, const UploadResult::Photo&)>& ended, int done)
{
    CorvanePanel* panel = corvanePanel();
    std::unique_ptr<UploadRun> run;
    if (sftp)
        run = std::make_unique<SftpUploadRun>(job);
    else
        run = std::make_unique<FtpUploadRun>(job);
    // The lambdas capture locals and parameters by reference. This holds because upload does not
    // return until loop.exec ends, and the run, with its connections, is destroyed on return.
    connect(run.get(), &UploadRun::fileStarted, this, [this, panel, count, &done, &run, &job, &begun](int index, const QString& path) {
        begun(index);
        // setStatus reports whether Stop was pressed; the run is then told to stop, and
        // exportAction sees the Stopped outcome.
        abort = panel->setStatus(path, done, count);
        if (abort)
            run->stop();
        else if (job.parallel <= 1)
            panel->fileProgress()->setDoubleValue(0);  // each photo's bar starts over
    });
    connect(run.get(), &UploadRun::preparing, this, [panel, count, &done](int, const QString& path) {
        panel->setStatus(tr("Preparing %1").arg(QFileInfo(path).fileName()), done, count);
    });
    connect(run.get(), &UploadRun::progress, panel, [panel](int, double percent) { panel->setFileProgress(percent); });
    connect(run.get(), &UploadRun::photoFinished, panel, [panel, count, &done, &run, &ended](int index, bool arrived) {
        // Only photos that arrived advance the overall bar: with 4 photos, the third arrival sets
        // it to 75%.
        if (arrived)
            panel->corvaneProgress()->setDoubleValue(double(++done) / count * 100.0);
        // The index is the run's own; during a retry, the ended callback given by exportAction
        // maps it back through from.
        if (index >= 0 && index < run->result().photos.size())
            ended(index, run->result().photos[index]);
    });
    connect(panel, &CorvanePanel::aborted, run.get(), &UploadRun::stop);

    // The export returns when the run has ended; the window keeps working.
    QEventLoop loop;
    connect(run.get(), &UploadRun::finished, &loop, &QEventLoop::quit);
    if (sftp)
        panel->setStatus("Pending", count, panel->getMaxItems());  // one script for all: nothing is under way yet
    run->start();
    panel->setTask(run->child());
    // A run that ended during start has already emitted finished, and a quit sent before exec does
    // not end a later exec, so the loop is entered only while the run is still going.
    if (run->isRunning())
        loop.exec();
    panel->setTask(nullptr);
    // The panel outlives the run, so the aborted connection is cut here, and a later Stop no
    // longer reaches it.
    disconnect(panel, &CorvanePanel::aborted, run.get(), nullptr);
    return run->result();
}

ExportJournal::Destination CorvaneFTP::destination() const
{
    ExportJournal::Destination d;
    const QString server = serverField->text().trimmed();
    if (useSFTP->isChecked()) {
        d.protocol = "sftp";
        d.host = server;
        // SFTP keeps the server text as the host and the port field as typed, so an empty field is
        // filed as port 0.
        d.port = portField->text().trimmed().toInt();
    } else {
        // Plain FTP or FTPS: the same server holds the same files.
        d.protocol = "ftp";
        QString host;
        // FTP and FTPS are filed under "ftp" with port 21 unless a valid server text gives its own
        // port, so "host" and "host:21" share one journal place.
        quint16 port = 21;
        if (FtpUploadRun::isValidServer(server))
            FtpUploadRun::splitServer(server, &host, &port);
        else
            host = server;
        d.host = host;
        d.port = port;
    }
    d.user = usernameField->text();
    d.folder = folderField->text();
    return d;
}

QString CorvaneFTP::copyOptions(const UploadJob::Photo& photo)
{
    // The keyword copy changes with the keywords it carries, a made copy
    // with every option; with none applying, the text is what it was
    // before the options came, so journals kept since still match.
    QString text = photo.writeKeywords ? "iptc-keywords:" + photo.keywords.join(QChar(0x1f)) : QString();
    if (photo.copy.applies())
        text += (text.isEmpty() ? "" : ";") + photo.copy.journalText();
    return text;
}

int CorvaneFTP::forgetExported(QString* error)
{
    ExportJournal journal;
    // The journal's own notice is preferred as the error; -1 tells the caller that nothing was
    // forgotten.
    if (!journal.isOpen()) {
        *error = journal.takeNotice();
        if (error->isEmpty())
            *error = tr("the export journal cannot be opened");
        return -1;
    }
    return journal.forget(destination());
}

bool CorvaneFTP::trustRefusedCertificate(const UploadJob& job, const UploadResult& result)
{
    const QString fingerprint = result.refusedCertificate;
    // Only a failed FTPS run that reported a refused certificate, and that has a pins file to
    // write, can lead to trust.
    if (!job.requireTls || fingerprint.isEmpty() || job.pinsFile.isEmpty() ||
        result.outcome != UploadResult::Outcome::Failed)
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
               "fingerprint is the one your provider gave you:\n\n%2")
                .arg(job.server, fingerprint),
            tr("Trust"));
    }
    if (!trusted)
        return false;
    QString error;
    // The pin is stored under the server's pin key. If it cannot be written, the run is not
    // repeated, and the refusal stands.
    if (!FtpsPins(job.pinsFile).pin(FtpUploadRun::pinKey(job.server), fingerprint, &error)) {
        qWarning().noquote() << error;
        return false;
    }
    return true;
}

void CorvaneFTP::report(const UploadResult& result, const QStringList& paths, const QString& message)
{
    ExportOutcome outcome;
    // Outcomes other than Succeeded and Stopped are all reported as Failed.
    outcome.result = result.outcome == UploadResult::Outcome::Succeeded ? ExportOutcome::Result::Succeeded
                     : result.outcome == UploadResult::Outcome::Stopped ? ExportOutcome::Result::Stopped
                                                                        : ExportOutcome::Result::Failed;
    outcome.message = message;
    for (int i = 0; i < paths.size(); ++i) {
        ExportOutcome::Photo p;
        p.path = paths[i];
        // Paths beyond the result's photos, as when a run ended before reporting them, stay unsent
        // with no message.
        if (i < result.photos.size()) {
            p.sent = UploadResult::arrived(result.photos[i].state);
            p.message = result.photos[i].state == UploadResult::PhotoState::AlreadyThere ? tr("already on the server")
                                                                                          : result.photos[i].error;
        }
        outcome.photos << p;
    }
    exportEnded(outcome);
}

QString CorvaneFTP::succeed(int count, int already, int renamed)
{
    CorvanePanel* panel = corvanePanel();
    panel->fileProgress()->setDoubleValue(100.0);
    panel->corvaneProgress()->setDoubleValue(100.0);
    panel->spinner()->stopAnimation();
    // The alert shows only this line; the status line also gets the note about renamed photos.
    const QString line = already > 0 ? QString("%1 items uploaded, %2 already on the server").arg(count).arg(already)
                                     : QString("%1 items uploaded").arg(count);
    const QString text =
        renamed > 0 ? tr("%1; %2 with a name already in the selection went up as \"NAME (2).EXT\" and so on")
                          .arg(line)
                          .arg(renamed)
                    : line;
    exportStatus(text);
    Presenter::current().runAlert("Corvane succeeded", line, "Continue");
    return text;
}

void CorvaneFTP::fail(const QString& path)
{
    // The alert points to the console, where exportAction logs the reason with qWarning; the
    // panel's status is reset to the failing file with zero counts.
    Presenter::current().runAlert("Corvane failed", "Check console log for details", "Continue");
    corvanePanel()->setStatus(path, 0, 0);
}
