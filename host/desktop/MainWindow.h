// The photo browser's window: a thumbnail grid of a folder's photos, a side
// panel with the selected photo's metadata, and File → Export… which shows
// the Lumora plug-in's settings view. The folder is read by a
// FolderScanner, the plug-in held by a PluginLoader, the last folder kept
// by BrowserSettings.
#pragma once

#include "SelectionExportManager.h"
#include "platform/ExportAutomation.h"

#include <QMainWindow>
#include <QPointer>
#include <memory>

class ExportDialog;
class ExportOutcomePresenter;
class FolderScanner;
class PhotoGridModel;
class PhotoInfoPanel;
class PluginLoader;
class Presenter;
class QAction;
class QLabel;
class QListView;
class QSettings;
class QTimer;
class ThumbnailLoader;

// Observes the plug-in's exports through its automation interface.
class MainWindow : public QMainWindow, private ExportObserver {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Opens a folder, or a list of image files; false when nothing could be
    // shown (the reason is in the status bar). A folder is read on a worker
    // thread: its photos appear once isListing() turns false.
    bool openPaths(const QStringList& paths);
    bool openFolder(const QString& folder);
    bool isListing() const;
    bool openFiles(const QStringList& files);

    // The selected photos' paths, in grid order, as the export manager lists them.
    QStringList selectedPaths() const;
    // Loads the plug-in on first use and shows the export dialog; false when
    // the plug-in could not be loaded or nothing is selected.
    bool openExportDialog();
    // Shows the export tab of this command-line name (ftp, sharepoint, ...)
    // through the plug-in's automation seam; false with *error.
    bool chooseExportTab(const QString& name, QString* error);

    QListView* gridView() const { return grid_; }
    PhotoGridModel* model() const { return model_; }
    ThumbnailLoader* thumbnailLoader() const { return loader_; }
    PhotoInfoPanel* infoPanel() const { return info_; }
    ExportDialog* exportDialog() const;
    SelectionExportManager& exportManager() { return manager_; }
    QString currentFolder() const { return folder_; }
    // Rows on screen now, in order, and whether all their thumbnails are in.
    QVector<int> visibleRows() const;
    bool visibleThumbnailsShown() const;
    // Why the plug-in could not be loaded, if it could not.
    QString pluginError() const { return pluginError_; }
    // No message boxes: for pictures and tests, where nobody can answer them.
    void setQuiet(bool quiet);
    // Where the plug-in's alerts and panels go (message boxes by default).
    void setAlertPresenter(Presenter* presenter);
    // The window's status line for exports: the last export's outcome.
    QString exportStatus() const;
    bool isExporting() const { return exporting_; }

    // The sample photos shipped beside the program (build tree or install).
    static QString samplesFolder();

signals:
    // The host was asked to export (Export button, or Return in the view).
    void exportRequested();

private:
    void buildMenus();
    void chooseFolder();
    void chooseFiles();
    void selectionChanged();
    void showPaths(const QStringList& paths, const QString& title);
    QString photoCountMessage(int count) const;
    void startExport();
    // Ends a running transfer the way the host stops one when it shows the
    // plug-in's pane again.
    void stopExport();
    void showExportOutcome(const QString& title, const QString& message);
    void exportStatusChanged(const QString& text) override;
    void exportFinished(const ExportOutcome& outcome) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Asks the loader for what is on screen, then what is near it.
    void aimThumbnails();

    PhotoGridModel* model_;
    QListView* grid_;
    PhotoInfoPanel* info_;
    ThumbnailLoader* loader_;
    QTimer* aimTimer_;
    FolderScanner* scanner_;
    // Said after the photo count: the files the listing left out.
    QString listingNote_;
    QString listingTitle_;
    QAction* exportAction_ = nullptr;
    QString folder_;
    QString pluginError_;
    bool quiet_ = false;
    bool exporting_ = false;
    // From Export until the plug-in tells the end: a Facebook export reads
    // its photos from the manager later, so their list must not change.
    bool exportPending_ = false;
    // The photos the export dialog was last opened for, handed to the
    // manager once no export is pending.
    QStringList chosenPaths_;
    bool closeAfterExport_ = false;
    bool outcomeShown_ = false;
    QLabel* exportStatus_;
    std::unique_ptr<Presenter> widgetPresenter_;
    std::unique_ptr<ExportOutcomePresenter> outcome_;
    // The plug-in's automation interface, when its module has one.
    ExportAutomation* automation_ = nullptr;
    ExportPluginProtocol* plugin_ = nullptr;  // held by pluginLoader_

    SelectionExportManager manager_;
    // After the manager and the presenters: the plug-in goes before them.
    std::unique_ptr<PluginLoader> pluginLoader_;
    QPointer<ExportDialog> dialog_;
};
