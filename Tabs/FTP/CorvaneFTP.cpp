#include "CorvaneFTP.h"

#include "SftpScript.h"
#include "platform/BusyIndicator.h"
#include "platform/ChildProcess.h"
#include "platform/Defaults.h"
#include "platform/EventLoop.h"
#include "platform/ExportImageProtocol.h"
#include "platform/NotificationCenter.h"
#include "platform/Pipe.h"
#include "platform/Presenter.h"
#include "platform/ProgressIndicator.h"
#include "platform/UrlEscaping.h"
#include "plugin/ClassRegistry.h"
#include "plugin/NSCButton.h"
#include "progress/ProgressGlobals.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

LUMORA_REGISTER_CLASS(CorvaneFTP)

namespace {

const char* const kCurl = "/usr/bin/curl";
const char* const kExpect = "/usr/bin/expect";

// The pipe of the running transfer; the previous one is dropped when the
// next transfer starts.
std::unique_ptr<Pipe> currentPipe;

// A folder only this user can enter, removed with everything in it when the
// run ends however it ends.
class PrivateFolder {
public:
    explicit PrivateFolder(const char* prefix)
    {
        QByteArray templ = QFile::encodeName(QDir::tempPath() + "/" + prefix + "XXXXXX");
        if (::mkdtemp(templ.data()))
            path_ = QFile::decodeName(templ);
        else
            error_ = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~PrivateFolder()
    {
        if (!path_.isEmpty())
            QDir(path_).removeRecursively();
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool isValid() const { return !path_.isEmpty(); }
    QString path() const { return path_; }
    QString error() const { return error_; }

private:
    QString path_;
    QString error_;
};

// Writes a new file that nobody else can read; never follows a link and
// never opens a file that is already there.
bool writePrivateFile(const QString& path, const QByteArray& bytes, QString* error)
{
    int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0700);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::fchmod(fd, 0700);
    qsizetype done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return false;
        }
        done += n;
    }
    if (::close(fd) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(QFile::encodeName(path).constData());
        return false;
    }
    return true;
}

QString sftpFailureReason(int status)
{
    switch (status) {
    case SftpScript::PutFailed: return QObject::tr("sftp could not upload every photo");
    case SftpScript::LoginRefused: return QObject::tr("the server refused the user name or password");
    case SftpScript::HostKeyRejected: return QObject::tr("the server's host key was not accepted");
    case SftpScript::TimedOut: return QObject::tr("the server stopped answering");
    case SftpScript::ConnectionLost: return QObject::tr("the connection to the server was lost");
    default: return QObject::tr("sftp ended with status %1").arg(status);
    }
}

}  // namespace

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

    useSFTP = new NSCButton(tr("Use SFTP"), this);
    useSFTP->setObjectName("useSFTP");
    useOriginal = new NSCButton(tr("Upload originals"), this);
    useOriginal->setObjectName("useOriginal");
    toIPTC = new NSCButton(tr("Write keywords into JPEG files (FTP)"), this);
    toIPTC->setObjectName("toIPTC");
    connect(useSFTP, &QAbstractButton::toggled, this, [this] { useSFTPAction(useSFTP); });

    auto* form = new QFormLayout;
    form->addRow(tr("Server"), serverField);
    form->addRow(tr("Folder"), folderField);
    form->addRow(tr("User name"), usernameField);
    form->addRow(tr("Password"), passwordField);
    form->addRow(tr("Port"), portField);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(useSFTP);
    layout->addWidget(useOriginal);
    layout->addWidget(toIPTC);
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
    pref = defaults.stringForKey("PIFTPServer");
    if (!pref.isNull())
        serverField->setText(pref);
    pref = _exportManager ? _exportManager->albumNameAtIndex(0) : QString();
    if (!pref.isNull())
        folderField->setText(pref);
    pref = defaults.stringForKey("PIFTPUsername");
    if (!pref.isNull())
        usernameField->setText(pref);
    pref = defaults.stringForKey("PIFTPPassword");
    if (!pref.isNull())
        passwordField->setText(pref);
    for (NSCButton* b : {useSFTP, useOriginal, toIPTC})
        b->setTextColor(Qt::white);
    if (corvanePanel())
        corvanePanel()->getMaxItems();
}

void CorvaneFTP::useSFTPAction(QObject* sender)
{
    Q_UNUSED(sender);
    toIPTC->setEnabled(!useSFTP->isChecked());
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
    panel->setAbortFlag(false);

    const QString server = serverField->text();
    const QString folder = folderField->text();
    const QString user = usernameField->text();
    const QString password = passwordField->text();
    const QString port = portField->text();
    Defaults& defaults = Defaults::standardUserDefaults();
    defaults.setString("PIFTPServer", server);
    defaults.setString("PIFTPFolder", folder);
    defaults.setString("PIFTPUsername", user);
    defaults.setString("PIFTPPassword", password);
    defaults.synchronize();

    if (useSFTP->isChecked())
        sftpRun(server, folder, user, password, port);
    else
        ftpRun(UrlEscaping::escapeComponent(user), UrlEscaping::escapeComponent(password), server, folder);
}

bool CorvaneFTP::runTransfer(ChildProcess& child, bool bothOutputs,
                             const std::function<void()>& beforeLaunch)
{
    CorvanePanel* panel = corvanePanel();
    auto pipe = std::make_unique<Pipe>();
    child.setStandardError(pipe.get());
    if (bothOutputs)
        child.setStandardOutput(pipe.get());
    thePipe = pipe.get();
    currentPipe = std::move(pipe);
    beforeLaunch();
    QString error;
    if (!child.launch(&error)) {
        panel->setTask(nullptr);
        exportStatus(error);
        qWarning().noquote() << error;
        return false;
    }
    // Once the panel stops reading (its file bar reached 100), keep the pipe
    // drained so a long transfer never blocks on a full pipe.
    QTimer drain;
    drain.setInterval(1000);
    connect(&drain, &QTimer::timeout, this, [panel] {
        if (!panel->timer() && thePipe)
            thePipe->readAvailableData();
    });
    drain.start();
    EventLoop::waitForChild(child);
    panel->setTask(nullptr);
    return true;
}

void CorvaneFTP::ftpRun(const QString& user, const QString& password, const QString& server,
                        const QString& folder)
{
    CorvanePanel* panel = corvanePanel();
    std::unique_ptr<PrivateFolder> copies;

    int i = 0;
    for (; i < panel->getMaxItems(); ++i) {
        const QString path = photoPath(i);
        abort = panel->setStatus(path, i, panel->getMaxItems());
        if (abort) {
            fail(path);
            return;
        }

        QString uploadPath = path;
        QString copyPath;
        if (toIPTC->isChecked() && QFileInfo(path).suffix().toUpper() == "JPG") {
            if (!copies)
                copies = std::make_unique<PrivateFolder>("lumora-keywords-");
            if (copies->isValid()) {
                // The copy keeps the photo's name: curl names the remote file after it.
                const QString candidate = copies->path() + "/" + QFileInfo(path).fileName();
                if (setIPTCKeywords(path, candidate, _exportManager->imageKeywordsAtIndex(uint32_t(i))))
                    uploadPath = copyPath = candidate;
            }
        }

        // Joined, not filled in with QString::arg: escaped text such as "%2C"
        // would be taken for a placeholder.
        QString url = "ftp://" + user + ":" + password + "@" + server + "/";
        if (!folder.isEmpty())
            url += UrlEscaping::escapeComponent(folder) + "/";

        ChildProcess curl;
        curl.setLaunchPath(kCurl);
        curl.setArguments({"--ftp-create-dirs", "-T", uploadPath, url});
        const bool started = runTransfer(curl, false, [&] { panel->setTask(&curl); });
        const int status = started ? curl.terminationStatus() : -1;
        if (!copyPath.isEmpty())
            QFile::remove(copyPath);
        if (status != 0) {
            if (started) {
                const QString reason = curl.terminatedBySignal()
                                           ? tr("Upload of %1 stopped").arg(QFileInfo(uploadPath).fileName())
                                           : tr("Upload of %1 failed: curl exit status %2")
                                                 .arg(QFileInfo(uploadPath).fileName())
                                                 .arg(status);
                exportStatus(reason);
                qWarning().noquote() << reason;
            }
            fail(uploadPath);
            return;
        }
    }
    succeed(i);
}

void CorvaneFTP::sftpRun(const QString& server, const QString& folder, const QString& user,
                         const QString& password, const QString& port)
{
    CorvanePanel* panel = corvanePanel();
    pathList.clear();
    for (int i = 0; i < panel->getMaxItems(); ++i)
        pathList << photoPath(i);
    const int queued = int(pathList.size());

    SftpScript::Settings settings{server, user, password, folder, port, QString()};
    // Host keys accepted on first use are kept beside our defaults, so the
    // user's own known_hosts is left as it is; a key that changes later fails.
    const QString configDir = QFileInfo(Defaults::filePath()).absolutePath();
    if (QDir().mkpath(configDir) && !configDir.contains(QRegularExpression("\\s")))
        settings.knownHostsFile = configDir + "/known_hosts";
    const QByteArray script = SftpScript::text(settings, pathList).toUtf8();

    // The script holds the password: a fresh private folder per run, so a
    // planted or stale script is never the one started.
    PrivateFolder folderForScript("lumora-sftp-");
    const QString scriptPath = folderForScript.path() + "/temp_sftp";
    QString error = folderForScript.error();
    if (!folderForScript.isValid() || !writePrivateFile(scriptPath, script, &error)) {
        const QString reason = tr("Could not write the upload script: %1").arg(error);
        exportStatus(reason);
        qWarning().noquote() << reason;
        fail(QString());
        return;
    }

    pathEnum = 0;
    ChildProcess expect;
    expect.setLaunchPath(kExpect);
    expect.setArguments({"-f", scriptPath});
    // No terminal: sftp then draws its progress line 80 columns wide, which
    // is what the panel reads. UTF-8 keeps non-ASCII paths intact.
    expect.setDetachedFromTerminal(true);
    expect.setEnvironmentOverrides({"LC_ALL=C.UTF-8"});
    const bool started = runTransfer(expect, true, [&] {
        panel->setSFTP();
        panel->setTask(&expect);
        panel->setStatus("Pending", queued, panel->getMaxItems());
    });
    const bool aborted = panel->abortFlag();
    const int status = started ? expect.terminationStatus() : -1;
    QFile::remove(scriptPath);

    if (!started || aborted || status != 0) {
        QString reason;
        if (aborted)
            reason = tr("Upload stopped");
        else if (started)
            reason = tr("Upload failed: %1").arg(sftpFailureReason(status));
        if (!reason.isEmpty()) {
            exportStatus(reason);
            qWarning().noquote() << reason;
        }
        const int shown = pathEnum - 1;
        fail(shown >= 0 && shown < pathList.size() ? pathList.at(shown) : QString());
        return;
    }
    succeed(queued);
}

void CorvaneFTP::succeed(int count)
{
    CorvanePanel* panel = corvanePanel();
    panel->fileProgress()->setDoubleValue(100.0);
    panel->corvaneProgress()->setDoubleValue(100.0);
    panel->spinner()->stopAnimation();
    Presenter::current().runAlert("Corvane succeeded", QString("%1 items uploaded").arg(count), "Continue");
}

void CorvaneFTP::fail(const QString& path)
{
    Presenter::current().runAlert("Corvane failed", "Check console log for details", "Continue");
    corvanePanel()->setStatus(path, 0, 0);
}
