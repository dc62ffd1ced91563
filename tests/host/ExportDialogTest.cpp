// File → Export…: the real plug-in bundle loaded from the build tree, its
// settings view in the host's dialog, and exports started by the Export
// button and by Return, reaching the FTP tab's upload to a loopback server.
#include "ExportDialog.h"
#include "FakeFacebook.h"
#include "HostTestSupport.h"
#include "MainWindow.h"
#include "PhotoGridModel.h"
#include "RecordingPresenter.h"
#include "TestPhotos.h"
#include "host/PluginHost.h"
#include "platform/Defaults.h"

#include <QElapsedTimer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace {

class ExportDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.path() + "/Harbour";
        ASSERT_TRUE(QDir().mkpath(folder + "/Originals"));
        for (int i = 1; i <= 4; ++i)
            ASSERT_TRUE(TestPhotos::writeJpegWithMetadata(folder + QString("/boat-%1.jpg").arg(i), {"boat"},
                                                          QString("Boat %1").arg(i)));
    }
    void selectRows(MainWindow& w, const QList<int>& rows)
    {
        w.gridView()->clearSelection();
        for (int r : rows)
            w.gridView()->selectionModel()->select(w.model()->index(r), QItemSelectionModel::Select);
    }
    // The window as its user has it: shown, with these photos of a folder selected.
    void showWithSelection(MainWindow& w, const QString& photos, const QList<int>& rows)
    {
        w.setQuiet(true);
        w.setAlertPresenter(&presenter);
        w.show();
        ASSERT_TRUE(openFolderAndWait(w, photos));
        selectRows(w, rows);
    }
    template <typename T>
    T* find(QWidget* root, const char* name)
    {
        return root ? root->findChild<T*>(name) : nullptr;
    }

    // The FTP tab restores these when its view is shown, as scripts/run presets them.
    static void presetFtp(const QString& server, const QString& user, const QString& password)
    {
        Defaults& defaults = Defaults::standardUserDefaults();
        defaults.setString("PIFTPServer", server);
        defaults.setString("PIFTPUsername", user);
        defaults.setString("PIFTPPassword", password);
        ASSERT_TRUE(defaults.synchronize());
    }

    QTemporaryDir dir;
    QString folder;
    // The window hands the plug-in's alerts on to it.
    RecordingPresenter presenter;
};

TEST_F(ExportDialogTest, SelectedPhotosGoThroughTheDialogToTheFtpTabsExport)
{
    LoopbackFtpServer server;
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    presetFtp(server.address(), server.user(), server.password());

    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(showWithSelection(w, folder, {3, 1}));
    QSignalSpy requested(&w, &MainWindow::exportRequested);
    ASSERT_TRUE(w.openExportDialog()) << w.pluginError().toStdString();
    ExportDialog* dialog = w.exportDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    QWidget* view = dialog->settingsView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(dialog->isAncestorOf(view));

    // Shown and activated after the selection was handed over: the fields
    // were restored and the folder follows the album.
    auto* tabs = find<QTabWidget>(view, "corvaneTabView");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->count(), 5);
    QWidget* ftp = find<QWidget>(view, "CorvaneFTP");
    ASSERT_NE(ftp, nullptr);
    tabs->setCurrentWidget(ftp);
    auto* serverField = find<QLineEdit>(ftp, "serverField");
    ASSERT_NE(serverField, nullptr) << "the FTP tab is not in the bundle";
    EXPECT_EQ(serverField->text(), server.address());
    EXPECT_EQ(find<QLineEdit>(ftp, "folderField")->text(), "Harbour");
    EXPECT_EQ(w.exportManager().imageCount(), 2u);

    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
    EXPECT_EQ(requested.count(), 1);
    ASSERT_TRUE(waitFor([&] { return !presenter.alerts.isEmpty(); }, 60000));
    EXPECT_EQ(presenter.alerts.last().title, "Corvane succeeded") << presenter.alerts.last().message.toStdString();
    const qint64 size2 = QFileInfo(folder + "/boat-2.jpg").size();
    const qint64 size4 = QFileInfo(folder + "/boat-4.jpg").size();
    EXPECT_EQ(server.arrivals(), QStringList({QString("Harbour/boat-2.jpg %1").arg(size2),
                                              QString("Harbour/boat-4.jpg %1").arg(size4)}));

    // Return in the view asks the host to export, through the same path.
    QDir(server.root() + "/Harbour").removeRecursively();
    serverField->setFocus();
    QTest::keyClick(serverField, Qt::Key_Return);
    EXPECT_EQ(requested.count(), 2);
    ASSERT_TRUE(waitFor([&] { return presenter.alerts.size() == 2; }, 60000));
    EXPECT_EQ(presenter.alerts.last().title, "Corvane succeeded");
    EXPECT_EQ(server.arrivals().size(), 2);

    // Close, select again and reopen: the same view, now for the new selection.
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    selectRows(w, {0});
    ASSERT_TRUE(w.openExportDialog());
    EXPECT_EQ(w.exportDialog(), dialog);
    EXPECT_EQ(dialog->settingsView(), view);
    EXPECT_EQ(w.exportManager().imageCount(), 1u);
    dialog->close();
}

TEST_F(ExportDialogTest, TheStatusLineShowsTheLastExportsOutcome)
{
    LoopbackFtpServer server;
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    quint16 closedPort;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(showWithSelection(w, folder, {0}));
    // Nobody listens there: the export fails, and the status line says so.
    presetFtp(QString("127.0.0.1:%1").arg(closedPort), server.user(), server.password());
    ASSERT_TRUE(w.openExportDialog()) << w.pluginError().toStdString();
    QTest::mouseClick(w.exportDialog()->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return presenter.alerts.size() == 1; }, 60000));
    EXPECT_EQ(presenter.alerts.last().title, "Corvane failed");
    EXPECT_TRUE(waitFor([&] { return w.exportStatus().startsWith("Export failed"); })) << w.exportStatus().toStdString();
    // The next export succeeds: its outcome replaces the failure.
    w.exportDialog()->close();
    presetFtp(server.address(), server.user(), server.password());
    ASSERT_TRUE(w.openExportDialog());
    QTest::mouseClick(w.exportDialog()->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return presenter.alerts.size() == 2; }, 60000));
    EXPECT_EQ(presenter.alerts.last().title, "Corvane succeeded");
    EXPECT_TRUE(waitFor([&] { return w.exportStatus().startsWith("Export succeeded"); }))
        << w.exportStatus().toStdString();
    EXPECT_FALSE(w.exportStatus().contains("fail")) << w.exportStatus().toStdString();
    w.exportDialog()->close();
}

TEST_F(ExportDialogTest, TheStatusLineShowsAFileNameThatLooksLikeMarkupAsWritten)
{
    // A label taking the name for markup would load the image it names.
    const QString red = dir.path() + "/red.png";
    {
        QImage image(400, 400, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(red));
    }
    const QString name = QString("<img src=%1>.jpg").arg(QString(red).replace('/', "&#47;"));
    const QString hostile = dir.path() + "/Hostile";
    ASSERT_TRUE(QDir().mkpath(hostile));
    ASSERT_TRUE(TestPhotos::writeJpegWithMetadata(hostile + '/' + name, {"k"}, "c"));
    quint16 closedPort;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    presetFtp(QString("127.0.0.1:%1").arg(closedPort), "user", "password");
    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(showWithSelection(w, hostile, {0}));
    ASSERT_TRUE(w.openExportDialog()) << w.pluginError().toStdString();
    QTest::mouseClick(w.exportDialog()->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return w.exportStatus().startsWith("Export failed"); }, 60000))
        << w.exportStatus().toStdString();
    auto* status = w.findChild<QLabel*>("exportStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().contains(name)) << status->text().toStdString();
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    EXPECT_LT(status->sizeHint().height(), 300) << "the status line loaded the image";
    w.exportDialog()->close();
}

TEST_F(ExportDialogTest, ClosingTheWindowOrTheDialogStopsTheExport)
{
    // A server that takes the connection and never greets: the upload waits.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    presetFtp(QString("127.0.0.1:%1").arg(silent.serverPort()), "user", "password");
    for (const bool closeWindow : {false, true}) {
        SCOPED_TRACE(closeWindow ? "closing the window" : "closing the dialog");
        MainWindow w;
        ASSERT_NO_FATAL_FAILURE(showWithSelection(w, folder, {0, 1}));
        ASSERT_TRUE(w.openExportDialog()) << w.pluginError().toStdString();
        ExportDialog* dialog = w.exportDialog();
        QTcpSocket* connection = nullptr;
        QTimer watch;
        watch.setInterval(20);
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (connection == nullptr && silent.hasPendingConnections()) {
                connection = silent.nextPendingConnection();
                if (closeWindow)
                    w.close();
                else
                    dialog->close();
            }
        });
        watch.start();
        dialog->exportButton()->click();  // returns when the export has ended
        watch.stop();
        ASSERT_NE(connection, nullptr) << "the upload never connected";
        EXPECT_LT(clock.elapsed(), 15000);
        EXPECT_FALSE(w.isExporting());
        EXPECT_TRUE(w.exportStatus().startsWith("Export stopped")) << w.exportStatus().toStdString();
        // The connection is closed, not left waiting on the server.
        EXPECT_TRUE(waitFor([&] { return connection->state() == QAbstractSocket::UnconnectedState ||
                                         connection->waitForDisconnected(50); }, 10000));
        EXPECT_TRUE(waitFor([&] { return w.isVisible() != closeWindow; }, 5000));
        delete connection;
    }
}

TEST_F(ExportDialogTest, AnExportStillGoingOnUploadsThePhotosItWasStartedWith)
{
    // A Facebook export reads its photos once the album exists, after the
    // Export click has returned; the window lets the user choose others meanwhile.
    FakeFacebook facebook;
    struct Env {
        const char* name;
        QByteArray saved;
    };
    std::vector<Env> env;
    auto set = [&](const char* name, const std::string& value) {
        env.push_back({name, qgetenv(name)});
        qputenv(name, QByteArray::fromStdString(value));
    };
    set("LUMORA_GRAPH_URL", facebook.graphBase());
    set("LUMORA_FACEBOOK_URL", facebook.base());
    set("LUMORA_SHORTENER_URL", facebook.base());
    set("LUMORA_FACEBOOK_APP_ID", "104857360421");
    const auto restore = qScopeGuard([&] {
        for (const Env& e : env)
            e.saved.isNull() ? qunsetenv(e.name) : qputenv(e.name, e.saved);
    });
    Defaults& defaults = Defaults::standardUserDefaults();
    defaults.setString("FBAStoreccessToken", FakeFacebook::kUserToken);
    defaults.setString("FBStoreAccessPermissions", "pages_show_list,pages_read_engagement,pages_manage_posts");
    ASSERT_TRUE(defaults.synchronize());
    const auto forget = qScopeGuard([&] {
        for (const char* key : {"FBAStoreccessToken", "FBStoreAccessPermissions"})
            defaults.removeObjectForKey(key);
        defaults.synchronize();
    });

    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(showWithSelection(w, folder, {0, 1}));
    ASSERT_TRUE(w.openExportDialog()) << w.pluginError().toStdString();
    QWidget* view = w.exportDialog()->settingsView();
    auto* tabs = find<QTabWidget>(view, "corvaneTabView");
    QWidget* tab = find<QWidget>(view, "CorvaneFacebook");
    ASSERT_NE(tabs, nullptr);
    ASSERT_NE(tab, nullptr) << "the Facebook tab is not in the bundle";
    tabs->setCurrentWidget(tab);
    find<QPushButton>(tab, "loginButton")->click();  // the cached login
    ASSERT_TRUE(waitFor([&] { return find<QLabel>(tab, "fbpageStatus")->text().startsWith("Page ID"); }))
        << find<QLabel>(tab, "fbpageStatus")->text().toStdString();

    // Facebook takes its time to make the album.
    FakeFacebook::Reply slowAlbum;
    slowAlbum.body = R"({"id":"777555"})";
    slowAlbum.never = true;
    facebook.setReply(FakeFacebook::Route::Albums, slowAlbum);
    QTest::mouseClick(w.exportDialog()->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return facebook.albums().size() == 1; }));
    w.exportDialog()->close();
    selectRows(w, {2, 3});
    ASSERT_TRUE(w.openExportDialog());
    // Export again meanwhile: it would send what the running export holds.
    QTest::mouseClick(w.exportDialog()->exportButton(), Qt::LeftButton);
    QTest::qWait(200);
    EXPECT_EQ(facebook.albums().size(), 1u);
    EXPECT_TRUE(w.statusBar()->currentMessage().contains("still going on"))
        << w.statusBar()->currentMessage().toStdString();
    facebook.setReply(FakeFacebook::Route::Albums, std::nullopt);
    facebook.release();

    ASSERT_TRUE(waitFor([&] { return w.exportStatus().startsWith("Export "); }, 60000))
        << w.exportStatus().toStdString();
    QStringList posted;
    for (const FakeFacebook::Photo& p : facebook.photos())
        if (const FakeFacebook::Part* source = p.part("source"))
            posted << QString::fromStdString(source->filename);
    EXPECT_EQ(posted, QStringList({"boat-1.jpg", "boat-2.jpg"}));
    EXPECT_TRUE(w.exportStatus().startsWith("Export succeeded")) << w.exportStatus().toStdString();
    // The export over, the dialog's Export sends what it was opened for.
    EXPECT_EQ(w.exportManager().paths(), QStringList({folder + "/boat-3.jpg", folder + "/boat-4.jpg"}));
    w.exportDialog()->close();
}

TEST_F(ExportDialogTest, ExportShortcutOpensTheDialog)
{
    MainWindow w;
    w.setQuiet(true);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_TRUE(openFolderAndWait(w, folder));
    selectRows(w, {0, 1, 2, 3});
    QTest::keyClick(&w, Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return w.exportDialog() && w.exportDialog()->isVisible(); }));
    EXPECT_EQ(w.exportManager().imageCount(), 4u);
    w.exportDialog()->close();
}

TEST_F(ExportDialogTest, AMissingBundleIsReportedNotFatal)
{
    const QByteArray saved = qgetenv("LUMORA_PLUGIN");
    qputenv("LUMORA_PLUGIN", (dir.path() + "/nowhere/Lumora.plugin").toUtf8());
    MainWindow w;
    w.setQuiet(true);
    ASSERT_TRUE(openFolderAndWait(w, folder));
    selectRows(w, {0});
    EXPECT_FALSE(w.openExportDialog());
    EXPECT_TRUE(w.pluginError().contains("No Lumora plug-in bundle")) << w.pluginError().toStdString();
    EXPECT_EQ(w.exportDialog(), nullptr);
    if (saved.isEmpty())
        qunsetenv("LUMORA_PLUGIN");
    else
        qputenv("LUMORA_PLUGIN", saved);
}

}  // namespace
