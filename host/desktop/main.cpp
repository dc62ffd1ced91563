// lumora: a photo browser that loads the Lumora export plug-in.
#include "ExportDialog.h"
#include "BrowserSettings.h"
#include "MainWindow.h"
#include "PhotoGridModel.h"
#include "ThumbnailLoader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QIcon>
#include <QFile>
#include <QListView>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <unistd.h>

namespace {

// Lets queued work (thumbnails, layout, painting) run until done or timed out.
template <typename Done>
bool processEventsUntil(Done done, int timeoutMs)
{
    // Pumps events in slices of at most 50 ms with a 5 ms pause, returning false once timeoutMs
    // passes first; with a predicate that is never true, as in screenshot(), it simply runs the
    // loop for timeoutMs.
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    // A last pass handles events posted by whatever made the condition true.
    QCoreApplication::processEvents();
    return true;
}

// Returns the exit status: 0 once the PNG is written, 1 when the dialog cannot open or the file
// cannot be written, 2 for a tab that cannot be chosen.
int screenshot(MainWindow& window, const QString& file, bool exportDialog, const QString& tab)
{
    window.setQuiet(true);
    window.resize(1100, 700);
    window.show();
    // The result is not checked: after a minute the picture is taken with whatever has been
    // listed.
    processEventsUntil([&] { return !window.isListing(); }, 60000);
    QListView* grid = window.gridView();
    PhotoGridModel* model = window.model();
    const int rows = model->rowCount();
    if (rows > 0) {
        // A selection as a user would make one: the first photos.
        grid->setCurrentIndex(model->index(0));
        // Rows 1 and 2 join row 0; with only two rows, just row 1 does.
        for (int r = 1; r < std::min(rows, 3); ++r)
            grid->selectionModel()->select(model->index(r), QItemSelectionModel::Select);
    }
    processEventsUntil([] { return false; }, 50);  // shown and laid out
    if (!processEventsUntil([&] { return window.visibleThumbnailsShown(); }, 60000))
        std::fprintf(stderr, "lumora: thumbnails still pending; taking the picture anyway\n");
    QWidget* target = &window;
    if (exportDialog) {
        if (!window.openExportDialog()) {
            std::fprintf(stderr, "lumora: the export dialog could not be opened: %s\n",
                         window.pluginError().toLocal8Bit().constData());
            return 1;
        }
        QString error;
        if (!tab.isEmpty() && !window.chooseExportTab(tab, &error)) {
            std::fprintf(stderr, "lumora: %s\n", error.toLocal8Bit().constData());
            return 2;
        }
        target = window.exportDialog();
        // The dialog is made at least 720 by 560 pixels, larger when its size hint asks for more.
        target->resize(target->sizeHint().expandedTo(QSize(720, 560)));
    }
    processEventsUntil([] { return false; }, 300);  // let layouts settle and paint
    if (!target->grab().save(file, "PNG")) {
        std::fprintf(stderr, "lumora: cannot write %s\n", file.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

// Qt's copies of arguments that are not UTF-8 hold U+FFFD, whose UTF-8
// bytes may name another file. Each such argument is parsed as a token no
// readable one can hold (a lone surrogate); the '-' stays, so that an
// option stays an option.
QStringList readableArguments(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        const QString decoded = QFile::decodeName(raw);
        // A non-UTF-8 argument at index 3 that starts with '-' becomes '-', U+D800 and '3'; the
        // index keeps two such tokens apart.
        if (QFile::encodeName(decoded) == raw)
            args << decoded;
        else
            args << (raw.startsWith('-') ? QStringLiteral("-") : QString()) + QChar(0xD800) + QString::number(i);
    }
    return args;
}

bool unreadable(const QString& arg)
{
    // Matches the tokens readableArguments puts in place of unreadable arguments, including option
    // values parsed from them.
    return arg.contains(QChar(0xD800));
}

// The local file a file:// URL names, or null when its bytes are not UTF-8.
QString localFileOf(const QString& url)
{
    const QUrl u(url);
    // The path is taken fully percent-encoded and decoded to bytes, then tested by the same round
    // trip as readableArguments; a null result, unlike an empty one, marks the name as left out.
    const QByteArray raw = QByteArray::fromPercentEncoding(u.path(QUrl::FullyEncoded).toLatin1());
    return QFile::encodeName(QFile::decodeName(raw)) == raw ? u.toLocalFile() : QString();
}

}  // namespace

int main(int argc, char** argv)
{
    // The web engine's sandbox refuses to run as root.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Set before the QApplication exists, as Qt requires for this attribute.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName("lumora");
    QApplication::setApplicationDisplayName("Lumora");
    QApplication::setDesktopFileName("lumora");
    QApplication::setWindowIcon(QIcon(":/lumora.svg"));

    QCommandLineParser parser;
    parser.setApplicationDescription("Lumora: browse photos and export them with the Lumora plug-in.");
    parser.addHelpOption();
    parser.addPositionalArgument("FOLDER|FILES", "A folder of photos, or photo files, to open.", "[FOLDER|FILES...]");
    parser.addOption({"screenshot", "Render the main window to a PNG file and exit.", "FILE"});
    parser.addOption({"export-dialog", "With --screenshot: render the export dialog instead."});
    parser.addOption({"export-tab", "With --export-dialog: the tab to show (ftp, facebook, sharepoint, ...).", "NAME"});
    // Parsed from the sanitised list rather than Qt's own copies; a parse error exits with status
    // 2.
    if (!parser.parse(readableArguments(argc, argv))) {
        std::fprintf(stderr, "lumora: %s\nTry 'lumora --help'.\n", parser.errorText().toLocal8Bit().constData());
        return 2;
    }
    if (parser.isSet("help")) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    // The value would be a token, not a name to write the picture to.
    if (parser.isSet("screenshot") && unreadable(parser.value("screenshot"))) {
        std::fprintf(stderr, "lumora: the --screenshot file name is not UTF-8\n");
        return 2;
    }

    MainWindow window;
    QStringList paths;
    int leftOut = 0;
    // File managers may hand over file:// URLs as well as paths.
    for (const QString& arg : parser.positionalArguments()) {
        const QString path = unreadable(arg) ? QString() : arg.startsWith("file://") ? localFileOf(arg) : arg;
        if (path.isNull())
            ++leftOut;
        else
            paths << path;
    }
    if (leftOut > 0)
        std::fprintf(stderr, "lumora: %d file(s) left out: the name is not UTF-8\n", leftOut);
    // When every argument was left out, a screenshot ends with status 1, and an interactive window
    // opens empty with the message instead of the last folder.
    if (leftOut > 0 && paths.isEmpty()) {
        if (parser.isSet("screenshot"))
            return 1;
        window.statusBar()->showMessage(QObject::tr("%n file(s) left out: the name is not UTF-8", nullptr, leftOut));
    } else if (paths.isEmpty()) {
        // Only when no folder or file was given: the last folder opened, else the samples folder,
        // if either is known.
        const QString last = BrowserSettings::lastFolder();
        const QString start = !last.isEmpty() ? last : MainWindow::samplesFolder();
        if (!start.isEmpty())
            paths << start;
    }
    // A failed open ends the run only in screenshot mode; otherwise the window still opens.
    if (!paths.isEmpty() && !window.openPaths(paths) && parser.isSet("screenshot")) {
        std::fprintf(stderr, "lumora: nothing to show in %s\n", paths.join(" ").toLocal8Bit().constData());
        return 1;
    }
    if (parser.isSet("screenshot"))
        return screenshot(window, parser.value("screenshot"), parser.isSet("export-dialog"), parser.value("export-tab"));
    // --export-dialog without --screenshot is refused with status 2, after the paths were opened
    // but before the window shows.
    if (!parser.isSet("screenshot") && parser.isSet("export-dialog")) {
        std::fprintf(stderr, "lumora: --export-dialog goes with --screenshot FILE\n");
        return 2;
    }
    window.show();
    return app.exec();
}
