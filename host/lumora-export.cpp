// lumora-export: the headless host. It plays the photo application on the
// command line: the files given are the selection, the plug-in is loaded
// from its bundle, the chosen tab is selected and Export is clicked.
#include "ConsolePresenter.h"
#include "ExportDriver.h"
#include "PhotoExportManager.h"
#include "PluginHost.h"
#include "platform/ExportPluginProtocol.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {

// Qt's complaints about running without a screen are expected here.
QtMessageHandler defaultMessages = nullptr;

void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set") ||
        message.startsWith("This plugin does not support"))
        return;
    defaultMessages(type, context, message);
}

int usageError(const QString& message)
{
    std::fprintf(stderr, "lumora-export: %s\nTry 'lumora-export --help'.\n", message.toUtf8().constData());
    return 2;
}

// A one-line progress bar on a terminal, redrawn from the panel's bars.
void startTerminalProgress(QWidget* view, QObject* owner)
{
    if (!::isatty(STDERR_FILENO))
        return;
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [view] {
        // Qt's own class: the module's widget classes are not ours to cast to.
        auto* overall = view->findChild<QProgressBar*>("corvaneProgress");
        auto* file = view->findChild<QProgressBar*>("fileProgress");
        if (!overall || !file)
            return;
        auto fraction = [](QProgressBar* bar) {
            const double span = bar->maximum() - bar->minimum();
            return span > 0 ? double(bar->value() - bar->minimum()) / span : 0.0;
        };
        const double f = fraction(overall);
        const int filled = int(std::clamp(f, 0.0, 1.0) * 30);
        std::fprintf(stderr, "\r[%s%s] %3d%%  file %3d%% ", QByteArray(filled, '#').constData(),
                     QByteArray(30 - filled, ' ').constData(), int(f * 100), int(fraction(file) * 100));
        std::fflush(stderr);
    });
    timer->start(200);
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

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Exports photos with the Lumora plug-in, without a window.\n"
        "Exit status: 0 when the export succeeded, 1 when it failed, 2 on a usage error.");
    parser.addHelpOption();
    parser.addPositionalArgument("FILES", "The photos to export, in this order.", "FILES...");
    parser.addOption({"tab", "The tab to export with: " + ExportDriver::tabNames().join(", ") + ".", "NAME"});
    parser.addOption({"album", "The album name the host reports (default: the first file's folder name).", "NAME"});
    parser.addOption({"bundle", "The Lumora.plugin folder to load (default: the one installed beside this program).", "DIR"});
    std::vector<std::unique_ptr<ExportDriver>> drivers;
    for (const QString& name : ExportDriver::tabNames()) {
        drivers.push_back(ExportDriver::forTab(name));
        drivers.back()->addOptions(parser);
    }
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet("help")) {
        std::fprintf(stdout, "%s", parser.helpText().toUtf8().constData());
        return 0;
    }
    if (!parser.isSet("tab"))
        return usageError("--tab is required");
    const QString tab = parser.value("tab");
    std::unique_ptr<ExportDriver> driver = ExportDriver::forTab(tab);
    if (!driver)
        return usageError(QString("unknown tab '%1' (choose one of %2)").arg(tab, ExportDriver::tabNames().join(", ")));

    QList<PhotoRecord> photos;
    const QStringList files = parser.positionalArguments();
    QString album = parser.isSet("album") ? parser.value("album") : QString();
    if (album.isNull() && !files.isEmpty())
        album = QFileInfo(files.first()).absoluteDir().dirName();
    for (const QString& f : files) {
        if (!QFileInfo(f).isFile() || !QFileInfo(f).isReadable())
            return usageError(QString("cannot read '%1'").arg(f));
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
    ExportPluginProtocol* plugin = host.load(bundle, &manager, &error);
    if (!plugin)
        return usageError(error);
    manager.setExportHandler([plugin] { plugin->startExport(QString()); });

    // The pane is handed over and activated as a host does, but not drawn:
    // nobody sees it here, and painting it cost more CPU than a transfer.
    QWidget* view = plugin->settingsView();
    plugin->firstView();
    plugin->viewWillBeActivated();

    if (auto* tabs = view->findChild<QTabWidget*>("corvaneTabView")) {
        const QString className = ExportDriver::tabClassName(tab);
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->widget(i)->objectName() == className)
                tabs->setCurrentIndex(i);
    }
    if (auto* status = view->findChild<QLineEdit*>("statusText"))
        QObject::connect(status, &QLineEdit::textChanged, status, [](const QString& text) {
            if (!text.isEmpty()) {
                std::fprintf(stdout, "Status: %s\n", text.toUtf8().constData());
                std::fflush(stdout);
            }
        });
    if (!driver->prepare(view, parser, &error))
        return usageError(error);

    startTerminalProgress(view, &app);
    manager.clickExport();
    const int status = driver->finish(view, presenter);
    if (::isatty(STDERR_FILENO))
        std::fprintf(stderr, "\n");
    delete dynamic_cast<QObject*>(plugin);
    return status;
}
