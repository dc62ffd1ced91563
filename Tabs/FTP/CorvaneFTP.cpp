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

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFormLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <memory>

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
    parallelField->setRange(1, 4);
    parallelField->setValue(1);
    parallelField->setToolTip(tr("FTP: how many photos go up at once, each over a connection of its own"));

    useSFTP = new NSCButton(tr("Use SFTP"), this);
    useSFTP->setObjectName("useSFTP");
    useOriginal = new NSCButton(tr("Upload originals"), this);
    useOriginal->setObjectName("useOriginal");
    toIPTC = new NSCButton(tr("Write keywords into JPEG files (FTP)"), this);
    toIPTC->setObjectName("toIPTC");
    requireTLS = new NSCButton(tr("Require TLS (FTPS)"), this);
    requireTLS->setObjectName("requireTLS");
    requireTLS->setToolTip(tr("FTP: encrypt the login and every transfer, and never fall back to plain FTP"));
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
    layout->addWidget(useSFTP);
    layout->addWidget(useOriginal);
    layout->addWidget(toIPTC);
    layout->addWidget(requireTLS);
    layout->addStretch(1);
}

CorvaneFTP::~CorvaneFTP() = default;

void CorvaneFTP::awakeFromNib()
{
    updatePrefs();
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
    if (!pref.isNull())
        parallelField->setValue(std::clamp(pref.toInt(), 1, 4));
    pref = defaults.stringForKey("PIFTPRequireTLS");
    if (!pref.isNull())
        requireTLS->setChecked(pref != "0");  // a damaged value must not send the password in clear
    for (NSCButton* b : {useSFTP, useOriginal, toIPTC, requireTLS})
        b->setTextColor(Qt::white);
    if (corvanePanel())
        corvanePanel()->getMaxItems();
}

void CorvaneFTP::useSFTPAction(QObject* sender)
{
    Q_UNUSED(sender);
    toIPTC->setEnabled(!useSFTP->isChecked());
    requireTLS->setEnabled(!useSFTP->isChecked());
}

QStringList CorvaneFTP::settingNames() const
{
    return {"server", "folder", "user", "password", "port", "sftp", "original", "keywords", "parallel", "tls", "trust-fingerprint"};
}

bool CorvaneFTP::applySetting(const QString& name, const QString& value, QString* error)
{
    const QHash<QString, QLineEdit*> fields = {{"server", serverField},
                                              {"folder", folderField},
                                              {"user", usernameField},
                                              {"password", passwordField},
                                              {"port", portField}};
    if (name == "password") {
        if (const QString refusal = FtpPasswordRule::refusal(value); !refusal.isEmpty()) {
            *error = refusal;
            return false;
        }
    }
    if (QLineEdit* field = fields.value(name)) {
        // As typed: the whole text replaced, and the field reacts.
        field->selectAll();
        field->insert(value);
        return true;
    }
    const QHash<QString, NSCButton*> boxes = {{"sftp", useSFTP}, {"original", useOriginal}, {"keywords", toIPTC}, {"tls", requireTLS}};
    if (NSCButton* box = boxes.value(name)) {
        const bool on = value.isEmpty() || value == "1" || value.compare("true", Qt::CaseInsensitive) == 0 ||
                        value.compare("yes", Qt::CaseInsensitive) == 0;
        if (box->isChecked() != on)
            box->click();
        return true;
    }
    if (name == "trust-fingerprint") {
        trustFingerprint = FtpsCertificateProbe::normalizedFingerprint(value);
        if (trustFingerprint.isEmpty()) {
            *error = QString("'%1' is not a SHA-256 fingerprint (64 hex digits, colons optional)").arg(value);
            return false;
        }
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
    return CorvaneTab::applySetting(name, value, error);
}

QString CorvaneFTP::photoPath(int index)
{
    if (!_exportManager)
        return QString();
    return useOriginal->isChecked() ? _exportManager->sourcePathAtIndex(uint32_t(index))
                                    : _exportManager->imagePathAtIndex(uint32_t(index));
}

void CorvaneFTP::exportAction()
{
    CorvanePanel* panel = corvanePanel();
    if (!panel)
        return;
    abort = false;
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
    job.parallel = sftp ? 1 : parallelField->value();
    job.stallSeconds = UploadRun::defaultStallSeconds();
    job.requireTls = !sftp && requireTLS->isChecked();
    // Host keys accepted on first use, and the FTPS certificates the user
    // trusted, are kept beside our defaults: the user's own known_hosts is
    // never written.
    const QString configDir = QFileInfo(Defaults::filePath()).absolutePath();
    if (UserFolder::makePath(configDir)) {
        if (sftp) {
            job.knownHostsFile = configDir + "/known_hosts";
            // Made private here first: ssh would make it with the umask's mode.
            UserFolder::makePrivateFile(job.knownHostsFile);
        } else {
            job.pinsFile = configDir + "/ftps_certificates";
        }
    }
    QStringList paths;
    const int count = panel->getMaxItems();
    for (int i = 0; i < count; ++i)
        paths << photoPath(i);
    const QStringList names = RemoteNames::assign(paths);
    for (int i = 0; i < count; ++i) {
        UploadJob::Photo p;
        p.path = paths[i];
        p.remoteName = names[i];
        if (!sftp && toIPTC->isChecked() && QFileInfo(p.path).suffix().toUpper() == "JPG") {
            p.writeKeywords = true;
            p.keywords = _exportManager->imageKeywordsAtIndex(uint32_t(i));
        }
        job.photos << p;
    }
    if (count == 0) {
        UploadResult none;
        none.outcome = UploadResult::Outcome::Succeeded;
        report(none, {}, succeed(0, 0));
        return;
    }
    const int renamed = RemoteNames::renamedCount(paths, names);

    UploadResult result = upload(job, sftp, count);
    // Trusted now: one more try, with the certificate pinned.
    if (trustRefusedCertificate(job, result))
        result = upload(job, sftp, count);
    if (result.outcome == UploadResult::Outcome::Succeeded) {
        report(result, paths, succeed(result.sentCount(), renamed));
        return;
    }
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
    if (result.sentCount() > 0)
        reason += tr(" (%1 of %2 photos arrived)").arg(result.sentCount()).arg(count);
    exportStatus(reason);
    qWarning().noquote() << reason;
    fail(path);
    report(result, paths, reason);
}

UploadResult CorvaneFTP::upload(const UploadJob& job, bool sftp, int count)
{
    CorvanePanel* panel = corvanePanel();
    std::unique_ptr<UploadRun> run;
    if (sftp)
        run = std::make_unique<SftpUploadRun>(job);
    else
        run = std::make_unique<FtpUploadRun>(job);
    int done = 0;
    connect(run.get(), &UploadRun::fileStarted, this, [this, panel, count, &done, &run, &job](int, const QString& path) {
        abort = panel->setStatus(path, done, count);
        if (abort)
            run->stop();
        else if (job.parallel <= 1)
            panel->fileProgress()->setDoubleValue(0);  // each photo's bar starts over
    });
    connect(run.get(), &UploadRun::progress, panel, [panel](int, double percent) { panel->setFileProgress(percent); });
    connect(run.get(), &UploadRun::photoFinished, panel, [panel, count, &done](int, bool sent) {
        if (sent)
            panel->corvaneProgress()->setDoubleValue(double(++done) / count * 100.0);
    });
    connect(panel, &CorvanePanel::aborted, run.get(), &UploadRun::stop);

    // The export returns when the run has ended; the window keeps working.
    QEventLoop loop;
    connect(run.get(), &UploadRun::finished, &loop, &QEventLoop::quit);
    run->start();
    panel->setTask(run->child());
    if (run->isRunning())
        loop.exec();
    panel->setTask(nullptr);
    disconnect(panel, &CorvanePanel::aborted, run.get(), nullptr);
    return run->result();
}

bool CorvaneFTP::trustRefusedCertificate(const UploadJob& job, const UploadResult& result)
{
    const QString fingerprint = result.refusedCertificate;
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
    if (!FtpsPins(job.pinsFile).pin(FtpUploadRun::pinKey(job.server), fingerprint, &error)) {
        qWarning().noquote() << error;
        return false;
    }
    return true;
}

void CorvaneFTP::report(const UploadResult& result, const QStringList& paths, const QString& message)
{
    ExportOutcome outcome;
    outcome.result = result.outcome == UploadResult::Outcome::Succeeded ? ExportOutcome::Result::Succeeded
                     : result.outcome == UploadResult::Outcome::Stopped ? ExportOutcome::Result::Stopped
                                                                        : ExportOutcome::Result::Failed;
    outcome.message = message;
    for (int i = 0; i < paths.size(); ++i) {
        ExportOutcome::Photo p;
        p.path = paths[i];
        if (i < result.photos.size()) {
            p.sent = result.photos[i].state == UploadResult::PhotoState::Sent;
            p.message = result.photos[i].error;
        }
        outcome.photos << p;
    }
    exportEnded(outcome);
}

QString CorvaneFTP::succeed(int count, int renamed)
{
    CorvanePanel* panel = corvanePanel();
    panel->fileProgress()->setDoubleValue(100.0);
    panel->corvaneProgress()->setDoubleValue(100.0);
    panel->spinner()->stopAnimation();
    const QString text =
        renamed > 0 ? tr("%1 items uploaded; %2 with a name already in the selection went up as \"NAME (2).EXT\" and so on")
                          .arg(count)
                          .arg(renamed)
                    : tr("%1 items uploaded").arg(count);
    exportStatus(text);
    Presenter::current().runAlert("Corvane succeeded", QString("%1 items uploaded").arg(count), "Continue");
    return text;
}

void CorvaneFTP::fail(const QString& path)
{
    Presenter::current().runAlert("Corvane failed", "Check console log for details", "Continue");
    corvanePanel()->setStatus(path, 0, 0);
}
