// lumora-export: the headless host. It plays the photo application on the
// command line: the files given are the selection, the plug-in is loaded
// from its bundle, and the export is driven through the plug-in's
// automation seam: choose the tab, set its settings, export, wait.
#include "ConsolePresenter.h"
#include "ExportDriver.h"
#include "PhotoExportManager.h"
#include "PluginHost.h"
#include "TerminalText.h"
#include "platform/DestinationList.h"
#include "platform/ExportAutomation.h"
#include "platform/ExportPluginProtocol.h"
#include "platform/PrivateFolder.h"
#include "platform/UniqueFd.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Qt's complaints about running without a screen are expected here.
QtMessageHandler defaultMessages = nullptr;

void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set") ||
        message.startsWith("This plugin does not support"))
        return;
    // Warnings carry names and servers' words: no terminal controls.
    defaultMessages(type, context, QString::fromUtf8(TerminalText::lines(message)));
}

int usageError(const QString& message)
{
    std::fprintf(stderr, "lumora-export: %s\nTry 'lumora-export --help'.\n", TerminalText::lines(message).constData());
    return 2;
}

// SIGINT, SIGTERM and SIGHUP reach the event loop through a pipe: the
// export is stopped there, its child ends and its temporary files go. The
// pipe is main()'s; the handler only sees its write end's number.
volatile sig_atomic_t signalWriteFd = -1;
volatile sig_atomic_t caughtSignal = 0;

void onSignal(int sig)
{
    if (!caughtSignal)
        caughtSignal = sig;
    const char byte = char(sig);
    if (signalWriteFd >= 0) {
        const ssize_t ignored = ::write(signalWriteFd, &byte, 1);
        (void)ignored;
    }
}

void catchSignals(UniqueFd* readEnd, UniqueFd* writeEnd)
{
    if (!UniqueFd::makePipe(readEnd, writeEnd, O_CLOEXEC | O_NONBLOCK))
        return;
    signalWriteFd = writeEnd->get();
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

// Before the pipe closes: a late signal must not write into a number that
// may by then name another file.
void releaseSignals()
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
    signalWriteFd = -1;
}

class Observer : public ExportObserver {
public:
    void exportStatusChanged(const QString& text) override
    {
        clearProgress();
        std::fprintf(stdout, "Status: %s\n", TerminalText::line(text).constData());
        std::fflush(stdout);
    }
    void exportProgressChanged(double overall, double file) override
    {
        // A one-line bar, on a terminal only.
        if (!tty_)
            return;
        const int filled = int(overall * 30);
        std::fprintf(stderr, "\r[%s%s] %3d%%  file %3d%% ", QByteArray(filled, '#').constData(),
                     QByteArray(30 - filled, ' ').constData(), int(overall * 100), int(file * 100));
        std::fflush(stderr);
        drawn_ = true;
    }
    void exportFinished(const ExportOutcome& outcome) override
    {
        clearProgress();
        outcome_ = outcome;
        ended_ = true;
        if (loop_)
            loop_->quit();
    }
    void clearProgress()
    {
        if (drawn_)
            std::fprintf(stderr, "\n");
        drawn_ = false;
    }
    // Runs the event loop until the export has ended.
    void waitForEnd()
    {
        if (ended_)
            return;
        QEventLoop loop;
        loop_ = &loop;
        loop.exec();
        loop_ = nullptr;
    }
    bool ended() const { return ended_; }
    const ExportOutcome& outcome() const { return outcome_; }

private:
    bool tty_ = ::isatty(STDERR_FILENO);
    bool drawn_ = false;
    bool ended_ = false;
    ExportOutcome outcome_;
    QEventLoop* loop_ = nullptr;
};

// A file name that is not valid UTF-8 cannot pass through Qt's strings.
// Such a photo is reached through a link in a private folder whose name
// reads the bytes as Latin-1, which is also the name it gets on the server.
QString reachable(const QByteArray& raw, PrivateFolder** links, std::unique_ptr<PrivateFolder>* holder)
{
    const QString decoded = QFile::decodeName(raw);
    if (QFile::encodeName(decoded) == raw)
        return decoded;
    if (!*holder)
        *holder = std::make_unique<PrivateFolder>("lumora-names-");
    *links = holder->get();
    if (!(*links)->isValid())
        return QString();
    QByteArray absolute = raw;
    if (!absolute.startsWith('/'))
        absolute = QFile::encodeName(QDir::currentPath()) + "/" + raw;
    // Only a file gets a link: a folder's name ("x/", "x/..") has no last
    // part to name one by.
    struct stat st;
    if (::stat(absolute.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QString();
    const QString name = QString::fromLatin1(absolute.mid(absolute.lastIndexOf('/') + 1));
    // Each link gets a folder of its own, so files of the same name never meet.
    QString folder;
    for (int n = 1;; ++n) {
        folder = (*links)->path() + QString("/%1").arg(n);
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0)
            break;
        if (errno != EEXIST)
            return QString();
    }
    const QString link = folder + "/" + name;
    if (::symlink(absolute.constData(), QFile::encodeName(link).constData()) != 0)
        return QString();
    return link;
}

// The files exactly as given. Qt's copies of arguments that are not UTF-8
// are not the names on disk, and options may come between the files, so
// the arguments are parsed again with each such one replaced by a token no
// readable argument can hold (a lone surrogate), which leads back to its
// bytes. The token keeps a leading '-', so both parses see the same options.
template <typename Describe>
bool givenFiles(const Describe& describe, int argc, char** argv, QList<QByteArray>* files)
{
    QStringList args;
    QHash<QString, QByteArray> unreadable;
    for (int i = 0; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        const QString decoded = QFile::decodeName(raw);
        if (QFile::encodeName(decoded) == raw) {
            args << decoded;
            continue;
        }
        const QString token = (raw.startsWith('-') ? QStringLiteral("-") : QString()) + QChar(0xD800) +
                              QString::number(i);
        unreadable.insert(token, raw);
        args << token;
    }
    QCommandLineParser parser;
    describe(parser);
    if (!parser.parse(args))
        return false;
    for (const QString& given : parser.positionalArguments())
        *files << unreadable.value(given, QFile::encodeName(given));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The web engine's sandbox refuses to run as root.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    defaultMessages = qInstallMessageHandler(quietMessages);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName("lumora-export");
    UniqueFd signalRead, signalWrite;
    catchSignals(&signalRead, &signalWrite);
    const struct SignalRelease {
        ~SignalRelease() { releaseSignals(); }
    } signalRelease;

    const QStringList tabNames = DestinationList::commandNames();
    auto describe = [&tabNames](QCommandLineParser& parser) {
        parser.setApplicationDescription(
            "Exports photos with the Lumora plug-in, without a window.\n"
            "Exit status: 0 when the export succeeded, 1 when it failed, 2 on a usage error, "
            "130 when interrupted (SIGINT), 143 when terminated (SIGTERM), 129 on SIGHUP.");
        parser.addHelpOption();
        parser.addPositionalArgument("FILES", "The photos to export, in this order.", "FILES...");
        parser.addOption({"tab", "The tab to export with: " + tabNames.join(", ") + ".", "NAME"});
        parser.addOption(
            {"album", "The album name the host reports (default: the first file's folder name).", "NAME"});
        parser.addOption(
            {"bundle", "The Lumora.plugin folder to load (default: the one installed beside this program).", "DIR"});
        parser.addOption({"forget",
                          "Export nothing: forget what the export journal knows of the destination that the other "
                          "flags name, so that the next export sends every photo again."});
        ExportDriver::addEveryTabsOptions(parser);
    };
    QCommandLineParser parser;
    describe(parser);
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet("help")) {
        std::fprintf(stdout, "%s", parser.helpText().toUtf8().constData());
        return 0;
    }
    if (!parser.isSet("tab"))
        return usageError("--tab is required");
    const QString tab = parser.value("tab");
    if (!tabNames.contains(tab))
        return usageError(QString("unknown tab '%1' (choose one of %2)").arg(tab, tabNames.join(", ")));
    std::unique_ptr<ExportDriver> driver = ExportDriver::forTab(tab);

    QList<QByteArray> rawFiles;
    if (!givenFiles(describe, argc, argv, &rawFiles))
        return usageError("the files given cannot be told apart from the options");
    std::unique_ptr<PrivateFolder> linkHolder;
    PrivateFolder* links = nullptr;
    QList<PhotoRecord> photos;
    QString album = parser.isSet("album") ? parser.value("album") : QString();
    for (const QByteArray& raw : rawFiles) {
        const QString f = reachable(raw, &links, &linkHolder);
        if (album.isNull())
            album = QFileInfo(QFile::decodeName(raw)).absoluteDir().dirName();
        if (f.isEmpty() || !QFileInfo(f).isFile() || !QFileInfo(f).isReadable())
            return usageError(QString("cannot read '%1'").arg(QFile::decodeName(raw)));
        photos << PhotoExportManager::recordForFile(f, album);
    }
    PhotoExportManager manager;
    manager.setPhotos(photos);

    const QString bundle = parser.isSet("bundle") ? parser.value("bundle") : PluginHost::defaultBundlePath();
    PluginHost host;
    QString error;
    ConsolePresenter presenter;
    // Our presenter goes in before the plug-in wakes up.
    PluginHost::installPresenter(bundle, &presenter);
    std::unique_ptr<ExportPluginProtocol> plugin = host.load(bundle, &manager, &error);
    if (!plugin)
        return usageError(error);
    ExportAutomation* automation = host.automation(plugin.get());
    if (!automation)
        return usageError(QString("the plug-in in %1 cannot be driven without a window").arg(bundle));
    manager.setExportHandler([automation] { automation->startExport(); });

    // The pane is handed over and activated as a host does, but not drawn:
    // nobody sees it here, and painting it cost more CPU than a transfer.
    plugin->settingsView();
    plugin->firstView();
    plugin->viewWillBeActivated();

    Observer observer;
    automation->setObserver(&observer);
    QSocketNotifier signalNotifier(signalRead.get(), QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [automation, fd = signalRead.get()] {
        char drained[16];
        while (::read(fd, drained, sizeof drained) > 0) {
        }
        automation->stopExport();
    });

    int status = 0;
    driver->setInterruptFd(signalRead.get());
    if (!automation->chooseTab(tab, &error) || !driver->apply(*automation, parser, &error)) {
        status = caughtSignal ? 0 : usageError(error);
    } else if (parser.isSet("forget")) {
        const int forgotten = automation->forgetDestination(&error);
        if (forgotten < 0) {
            std::fprintf(stderr, "lumora-export: %s\n", TerminalText::lines(error).constData());
            status = 1;
        } else {
            std::fprintf(stdout, "Forgot %d photos sent to this destination\n", forgotten);
        }
    } else if (!automation->prepareExport(&error)) {
        std::fprintf(stderr, "%s\n", TerminalText::lines(error).constData());
        status = 1;
    } else if (!caughtSignal) {
        manager.clickExport();
        observer.waitForEnd();
        status = observer.outcome().result == ExportOutcome::Result::Succeeded ? 0 : 1;
        if (status != 0 && !observer.outcome().message.isEmpty())
            std::fprintf(stderr, "%s\n", TerminalText::lines(observer.outcome().message).constData());
    }
    observer.clearProgress();
    automation->setObserver(nullptr);
    plugin.reset();
    linkHolder.reset();
    if (caughtSignal) {
        std::fprintf(stderr, "lumora-export: export interrupted\n");
        return 128 + caughtSignal;
    }
    return status;
}
