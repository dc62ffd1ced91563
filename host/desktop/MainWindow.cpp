#include "MainWindow.h"

#include "BrowserSettings.h"
#include "ExportDialog.h"
#include "ExportOutcomePresenter.h"
#include "FolderScanner.h"
#include "PhotoGridModel.h"
#include "PhotoInfoPanel.h"
#include "ThumbnailCache.h"
#include "ThumbnailDelegate.h"
#include "ThumbnailLoader.h"
#include "PluginLoader.h"
#include "platform/ExportPluginProtocol.h"
#include "platform/WidgetPresenter.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <climits>
#include <memory>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextDocument>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("mainWindow");
    setWindowTitle("Lumora");
    model_ = new PhotoGridModel(this);
    loader_ = new ThumbnailLoader(this);

    grid_ = new QListView;
    grid_->setObjectName("photoGrid");
    // A wrapping list rather than the free icon mode: with uniform cells it
    // places items by arithmetic, so 100,000 photos lay out at once.
    grid_->setViewMode(QListView::ListMode);
    grid_->setFlow(QListView::LeftToRight);
    grid_->setWrapping(true);
    grid_->setResizeMode(QListView::Adjust);
    grid_->setMovement(QListView::Static);
    grid_->setUniformItemSizes(true);
    grid_->setLayoutMode(QListView::SinglePass);
    const int edge = ThumbnailCache(ThumbnailCache::Size::Normal).edge();
    grid_->setIconSize(QSize(edge, edge));
    grid_->setGridSize(QSize(edge + 24, edge + 36));
    grid_->setWordWrap(false);
    grid_->setTextElideMode(Qt::ElideMiddle);
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid_->setSelectionRectVisible(true);
    grid_->setModel(model_);
    grid_->setItemDelegate(new ThumbnailDelegate(grid_));
    // On a high-density screen the large thumbnails keep the grid sharp.
    const qreal ratio = grid_->devicePixelRatioF();
    loader_->setThumbnailSize(ratio > 1 ? ThumbnailCache::Size::Large : ThumbnailCache::Size::Normal);
    model_->setThumbnailEdge(edge, ratio > 1 ? 2 : 1);
    connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainWindow::selectionChanged);
    connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this, &MainWindow::selectionChanged);
    connect(grid_, &QListView::activated, this, [this] { openExportDialog(); });

    // Scrolling, resizing and a new folder re-aim the thumbnail work, once per turn of the loop.
    aimTimer_ = new QTimer(this);
    aimTimer_->setSingleShot(true);
    aimTimer_->setInterval(0);
    connect(aimTimer_, &QTimer::timeout, this, &MainWindow::aimThumbnails);
    auto aim = [this] { aimTimer_->start(); };
    connect(grid_->verticalScrollBar(), &QScrollBar::valueChanged, this, aim);
    connect(grid_->verticalScrollBar(), &QScrollBar::rangeChanged, this, aim);
    connect(model_, &QAbstractItemModel::modelReset, this, aim);
    grid_->viewport()->installEventFilter(this);

    info_ = new PhotoInfoPanel;
    auto* splitter = new QSplitter;
    splitter->addWidget(grid_);
    splitter->addWidget(info_);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    setCentralWidget(splitter);

    connect(loader_, &ThumbnailLoader::thumbnailReady, model_, &PhotoGridModel::setThumbnail);
    connect(loader_, &ThumbnailLoader::finished, this, [this] {
        statusBar()->showMessage(photoCountMessage(model_->rowCount()));
    });

    // The plug-in's Return key and our Export button both end here.
    manager_.setExportHandler([this] { startExport(); });
    exportStatus_ = new QLabel;
    exportStatus_->setObjectName("exportStatus");
    // It shows file names and server replies, which may look like markup.
    exportStatus_->setTextFormat(Qt::PlainText);
    statusBar()->addPermanentWidget(exportStatus_);
    widgetPresenter_ = std::make_unique<WidgetPresenter>();
    outcome_ = std::make_unique<ExportOutcomePresenter>(
        [this](const QString& title, const QString& message) {
            // A module with automation tells the outcome itself.
            if (!automation_)
                showExportOutcome(title, message);
        });
    outcome_->setTarget(widgetPresenter_.get());

    scanner_ = new FolderScanner(this);
    connect(scanner_, &FolderScanner::scanned, this, [this](const QStringList& paths, int leftOut) {
        listingNote_ =
            leftOut == 0 ? QString() : tr("%n file(s) left out: the name is not UTF-8", nullptr, leftOut);
        showPaths(paths, listingTitle_);
    });

    // Earlier versions kept thumbnails of their own here; the shared cache
    // replaces them. Removed off the main thread (through QtConcurrent, whose
    // hand-off the thread-sanitizer run knows to be Qt's own).
    const QString cacheHome = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QFileInfo oldCache(cacheHome + "/lumora/thumbnails");
    if (oldCache.exists() || oldCache.isSymLink())
        (void)QtConcurrent::run([cacheHome] { ThumbnailCache::removeFolder(cacheHome, "lumora/thumbnails"); });

    buildMenus();
    resize(1100, 700);
    selectionChanged();
}

MainWindow::~MainWindow()
{
    loader_->cancel();
    if (dialog_) {
        dialog_->releaseView();
        delete dialog_.data();
    }
    if (automation_)
        automation_->setObserver(nullptr);
    automation_ = nullptr;
    plugin_ = nullptr;
    pluginLoader_.reset();
}

void MainWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* openFolder = file->addAction(tr("&Open Folder…"), this, &MainWindow::chooseFolder);
    openFolder->setShortcut(QKeySequence::Open);
    QAction* openFiles = file->addAction(tr("Open &Files…"), this, &MainWindow::chooseFiles);
    openFiles->setShortcut(QKeySequence("Ctrl+Shift+O"));
    file->addSeparator();
    exportAction_ = file->addAction(tr("&Export…"), this, [this] { openExportDialog(); });
    exportAction_->setObjectName("exportAction");
    exportAction_->setShortcut(QKeySequence("Ctrl+E"));
    file->addSeparator();
    QAction* quit = file->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    QAction* all = edit->addAction(tr("Select &All"), grid_, &QListView::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    QAction* none = edit->addAction(tr("Select &None"), grid_, &QListView::clearSelection);
    none->setShortcut(QKeySequence("Ctrl+Shift+A"));
}

QString MainWindow::samplesFolder()
{
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {dir + "/../share/lumora/samples", dir + "/../../share/lumora/samples"})
        if (QFileInfo(candidate).isDir())
            return QDir::cleanPath(candidate);
    return QString();
}

bool MainWindow::isListing() const
{
    return scanner_->isScanning();
}

bool MainWindow::openPaths(const QStringList& paths)
{
    if (paths.size() == 1 && QFileInfo(paths.first()).isDir())
        return openFolder(paths.first());
    return openFiles(paths);
}

bool MainWindow::openFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir()) {
        statusBar()->showMessage(tr("Cannot open %1: not a folder").arg(folder));
        return false;
    }
    // A folder deeper than a path can name (".", opened from within it)
    // has no full path to list its photos by, or to remember.
    const QString absolute = info.absoluteFilePath();
    if (!QDir::isAbsolutePath(absolute) || QFile::encodeName(absolute).size() >= PATH_MAX ||
        QDir::currentPath().isEmpty()) {
        statusBar()->showMessage(
            tr("Cannot open %1: its full path is longer than the %2 bytes the system can open").arg(folder).arg(PATH_MAX));
        return false;
    }
    folder_ = absolute;
    BrowserSettings::rememberFolder(folder_);
    // Reading and sorting 100,000 names takes a while; the window stays live.
    listingTitle_ = folder_;
    setWindowTitle(QString("%1 — Lumora").arg(folder_));
    statusBar()->showMessage(tr("Reading %1…").arg(folder_));
    scanner_->scan(folder_);
    return true;
}

bool MainWindow::openFiles(const QStringList& files)
{
    QStringList images;
    QStringList skipped;
    QSet<QString> seen;
    for (const QString& f : files) {
        const QFileInfo info(f);
        if (!FolderScanner::isImageFile(info) || !info.isReadable()) {
            skipped << f;
            continue;
        }
        // A file given twice is one photo: shown, and exported, once.
        const QString path = QDir::cleanPath(info.absoluteFilePath());
        if (!seen.contains(path)) {
            seen.insert(path);
            images << path;
        }
    }
    if (images.isEmpty()) {
        statusBar()->showMessage(files.isEmpty() ? tr("No files given")
                                                 : tr("Not an image: %1").arg(skipped.join(", ")));
        return false;
    }
    scanner_->drop();
    listingNote_.clear();
    folder_ = QFileInfo(images.first()).absolutePath();
    BrowserSettings::rememberFolder(folder_);
    showPaths(images, tr("%n file(s)", nullptr, int(images.size())));
    if (!skipped.isEmpty())
        statusBar()->showMessage(tr("Skipped, not an image: %1").arg(skipped.join(", ")));
    return true;
}

void MainWindow::showPaths(const QStringList& paths, const QString& title)
{
    setWindowTitle(QString("%1 — Lumora").arg(title));
    loader_->setPaths(paths);
    model_->setPaths(paths);
    const QString count = tr("%n photo(s), making thumbnails…", nullptr, int(paths.size()));
    statusBar()->showMessage(listingNote_.isEmpty() ? count : count + "; " + listingNote_);
    selectionChanged();
}

QString MainWindow::photoCountMessage(int count) const
{
    const QString photos = tr("%n photo(s)", nullptr, count);
    return listingNote_.isEmpty() ? photos : photos + "; " + listingNote_;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == grid_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        aimTimer_->start();
    return QMainWindow::eventFilter(watched, event);
}

namespace {
// Where the grid's rows fall on screen: the rows of the first visible
// line, how many rows a line holds and how many lines a screen shows.
struct GridSpan {
    int first = 0;
    int perLine = 1;
    int lines = 0;
};

GridSpan visibleSpan(const QListView* grid, int count)
{
    GridSpan span;
    const QAbstractItemModel* model = grid->model();
    if (count == 0 || !grid->isVisible())
        return span;
    const QRect r0 = grid->visualRect(model->index(0, 0));
    if (!r0.isValid())
        return span;
    while (span.perLine < count && grid->visualRect(model->index(span.perLine, 0)).top() == r0.top())
        ++span.perLine;
    const int lineHeight =
        span.perLine < count ? grid->visualRect(model->index(span.perLine, 0)).top() - r0.top() : r0.height();
    if (lineHeight <= 0)
        return span;
    const QRect viewport = grid->viewport()->rect();
    const int firstLine = std::max(0, (viewport.top() - r0.top()) / lineHeight);
    const int lastLine = std::max(firstLine, (viewport.bottom() - r0.top()) / lineHeight);
    span.first = std::min(count, firstLine * span.perLine);
    span.lines = lastLine - firstLine + 1;
    return span;
}
}  // namespace

QVector<int> MainWindow::visibleRows() const
{
    const int count = model_->rowCount();
    const GridSpan span = visibleSpan(grid_, count);
    QVector<int> rows;
    for (int r = span.first; r < std::min(count, span.first + span.lines * span.perLine); ++r)
        rows << r;
    return rows;
}

bool MainWindow::visibleThumbnailsShown() const
{
    if (isListing())
        return false;
    for (const int row : visibleRows())
        if (!model_->hasThumbnail(row))
            return false;
    return true;
}

void MainWindow::aimThumbnails()
{
    const int count = model_->rowCount();
    const GridSpan span = visibleSpan(grid_, count);
    QVector<int> wanted;
    auto want = [&](int from, int to) {
        for (int r = std::max(0, from); r < std::min(count, to); ++r)
            if (!model_->hasThumbnail(r))
                wanted << r;
    };
    const int screen = span.lines * span.perLine;
    want(span.first, span.first + screen);
    // Then the lines next to the screen, nearest first, a screen each way,
    // as far as memory holds them beside the screen's own.
    const qint64 perThumbnail = qint64(grid_->iconSize().width()) * grid_->iconSize().height() * 4 *
                                (grid_->devicePixelRatioF() > 1 ? 4 : 1);
    const qint64 room = model_->memoryLimit() / std::max<qint64>(1, perThumbnail) - screen;
    for (int line = 0; line < span.lines && (line + 1) * 2 * span.perLine <= room; ++line) {
        const int below = span.first + screen + line * span.perLine;
        const int above = span.first - (line + 1) * span.perLine;
        want(below, below + span.perLine);
        want(above, above + span.perLine);
    }
    loader_->request(wanted);
}

void MainWindow::chooseFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Open Folder"),
                                                             folder_.isEmpty() ? QDir::homePath() : folder_);
    if (!folder.isEmpty())
        openFolder(folder);
}

void MainWindow::chooseFiles()
{
    const QStringList files = QFileDialog::getOpenFileNames(
        this, tr("Open Photos"), folder_.isEmpty() ? QDir::homePath() : folder_,
        tr("Images (%1)").arg("*." + FolderScanner::imageSuffixes().join(" *.")));
    if (!files.isEmpty())
        openFiles(files);
}

QStringList MainWindow::selectedPaths() const
{
    QModelIndexList rows = grid_->selectionModel()->selectedIndexes();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList paths;
    paths.reserve(rows.size());
    for (const QModelIndex& i : rows)
        paths << model_->pathAt(i.row());
    return paths;
}

void MainWindow::selectionChanged()
{
    const QModelIndexList rows = grid_->selectionModel()->selectedIndexes();
    if (exportAction_)
        exportAction_->setEnabled(!rows.isEmpty());
    if (rows.isEmpty()) {
        info_->showNothing();
        return;
    }
    // The photo last clicked, if it is selected; else the first selected.
    QModelIndex shown = grid_->currentIndex();
    if (!shown.isValid() || !grid_->selectionModel()->isSelected(shown))
        shown = rows.first();
    info_->showPhoto(model_->pathAt(shown.row()), int(rows.size()));
}

bool MainWindow::chooseExportTab(const QString& name, QString* error)
{
    if (!automation_) {
        *error = tr("the plug-in offers no way to choose a tab");
        return false;
    }
    return automation_->chooseTab(name, error);
}

bool MainWindow::openExportDialog()
{
    if (!grid_->selectionModel()->hasSelection()) {
        statusBar()->showMessage(tr("Select the photos to export first"));
        return false;
    }
    if (!plugin_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QString error;
        if (!pluginLoader_)
            pluginLoader_ = std::make_unique<PluginLoader>();
        // Alerts pass through the window, which shows how each export ended.
        const bool loaded = pluginLoader_->load(&manager_, outcome_.get(), &error);
        QApplication::restoreOverrideCursor();
        if (!loaded) {
            pluginError_ = error;
            statusBar()->showMessage(tr("The Lumora plug-in could not be loaded: %1").arg(error));
            if (isVisible() && !quiet_)
                QMessageBox::critical(this, tr("Export"),
                                      tr("The Lumora plug-in could not be loaded.\n\n%1").arg(error));
            return false;
        }
        plugin_ = pluginLoader_->plugin();
        automation_ = pluginLoader_->automation();
        if (automation_)
            automation_->setObserver(this);
    }
    // Before the view is shown: the plug-in reads the album name then.
    chosenPaths_ = selectedPaths();
    if (!exportPending_)
        manager_.setPaths(chosenPaths_);
    else if (manager_.paths() != chosenPaths_)
        statusBar()->showMessage(tr("An export is still going on; these photos can be exported once it has ended"));
    if (!dialog_) {
        dialog_ = new ExportDialog(plugin_, &manager_, this);
        // Closing the dialog stops the transfer it started.
        connect(dialog_, &QDialog::finished, this, [this] {
            if (exporting_)
                stopExport();
        });
        dialog_->setWindowModality(Qt::ApplicationModal);
        dialog_->setWindowTitle(tr("Export with %1").arg(plugin_->name()));
    }
    dialog_->present();
    return true;
}

ExportDialog* MainWindow::exportDialog() const
{
    return dialog_;
}

void MainWindow::startExport()
{
    if (!plugin_ || exporting_)
        return;
    if (exportPending_) {
        // It would send the photos the running export holds, not those chosen now.
        statusBar()->showMessage(tr("An export is still going on; export again once it has ended"));
        return;
    }
    emit exportRequested();
    exportStatus_->setText(tr("Exporting %n photo(s)…", nullptr, int(manager_.imageCount())));
    // FTP and SFTP exports return when done (the tab waits in a loop of its
    // own); a Facebook upload goes on in the plug-in's thread.
    exporting_ = true;
    outcomeShown_ = false;
    if (automation_) {
        // The end may be told during this call, or later.
        exportPending_ = true;
        automation_->startExport();
    } else {
        plugin_->startExport(QString());
    }
    exporting_ = false;
    if (closeAfterExport_) {
        closeAfterExport_ = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void MainWindow::stopExport()
{
    if (!plugin_)
        return;
    if (automation_) {
        automation_->stopExport();
        return;
    }
    // Without automation: showing the pane ends a running transfer program
    // (settingsView) and posts the abort to the progress panel
    // (viewWillBeActivated).
    plugin_->settingsView();
    plugin_->viewWillBeActivated();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (exporting_) {
        // The export's loop runs below this call: stop it, and close once it returned.
        closeAfterExport_ = true;
        stopExport();
        event->ignore();
        return;
    }
    // A Facebook upload may still run in the plug-in's thread.
    if (plugin_)
        stopExport();
    QMainWindow::closeEvent(event);
}

void MainWindow::showExportOutcome(const QString& title, const QString& message)
{
    const QString text = title.isEmpty() ? message : message.isEmpty() ? title : title + ": " + message;
    exportStatus_->setText(text.simplified());
    exportStatus_->setToolTip(Qt::convertFromPlainText(text));
}

void MainWindow::exportStatusChanged(const QString& text)
{
    // The plug-in's status line tells an export's progress, and the end of
    // one that goes on in the background (Facebook); once an export told
    // its outcome, that stays until the next export.
    if (!outcomeShown_)
        exportStatus_->setText(text.simplified());
}

void MainWindow::exportFinished(const ExportOutcome& outcome)
{
    exportPending_ = false;
    if (manager_.paths() != chosenPaths_)
        manager_.setPaths(chosenPaths_);
    // A tab that lists no photos exported nothing itself, or goes on in the
    // background: its status line says the rest.
    if (outcome.result == ExportOutcome::Result::Succeeded && outcome.photos.isEmpty()) {
        if (!outcome.message.isEmpty())
            exportStatus_->setText(outcome.message.simplified());
        return;
    }
    outcomeShown_ = true;
    switch (outcome.result) {
    case ExportOutcome::Result::Succeeded:
        showExportOutcome(tr("Export succeeded"), outcome.message);
        break;
    case ExportOutcome::Result::Failed:
        showExportOutcome(tr("Export failed"), outcome.message);
        break;
    case ExportOutcome::Result::Stopped:
        showExportOutcome(tr("Export stopped"), outcome.message);
        break;
    }
}

QString MainWindow::exportStatus() const
{
    return exportStatus_->text();
}

void MainWindow::setQuiet(bool quiet)
{
    quiet_ = quiet;
    if (outcome_->target() == widgetPresenter_.get() || !outcome_->target())
        outcome_->setTarget(quiet ? nullptr : widgetPresenter_.get());
}

void MainWindow::setAlertPresenter(Presenter* presenter)
{
    outcome_->setTarget(presenter);
}
