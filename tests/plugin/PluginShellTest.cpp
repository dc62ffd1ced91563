// The plug-in shell with its real widgets: the controller as a host drives
// it, the settings view, keys, tabs, notifications, workflows, shortening.
#include "StubExportManager.h"
#include "LoopbackServer.h"
#include "RecordingPresenter.h"
#include "ShortenedUrl.h"
#include "TestPhotos.h"
#include "plugin/ClassRegistry.h"
#include "plugin/CorvaneTab.h"
#include "plugin/PIExportAutomation.h"
#include "plugin/PIExportController.h"
#include "plugin/PIExportPluginBox.h"
#include "plugin/PluginGlobals.h"
#include "plugin/TabView.h"
#include "platform/ChildProcess.h"
#include "platform/NotificationCenter.h"
#include "progress/ProgressGlobals.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Stands in the SharePoint tab's place, registered under its class name
// for the test, so the shell's calls are counted without a server.
class SpyTab : public CorvaneTab {
public:
    // Counts each export the shell hands to this tab, then runs the hook if one is set. The hook
    // runs while the export is still under way, so a test can act in the middle of one.
    void exportAction() override
    {
        ++exports;
        if (duringExport)
            duringExport();
    }
    // Empty by default. A test sets it to send a key press or start a nested export from inside
    // exportAction.
    std::function<void()> duringExport;
    // Records whether the tab was already visible when told it will appear. The default of true
    // means a call that never happens reads as visible.
    void tabWillAppear() override
    {
        ++appearances;
        visibleWhenAnnounced = isVisible();
    }
    int exports = 0;
    int appearances = 0;
    bool visibleWhenAnnounced = true;
};

// Each test gets a fresh controller over a stub manager with one photo. Its settings view is
// shown, and the spy tab is built in place of the SharePoint tab.
class PluginShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registration must come before the controller is built, because the controller creates
        // its tabs then. The factory keeps the tab it builds in spy.
        ClassRegistry::shared().registerClass("CorvaneSharePoint", [this] {
            spy = new SpyTab;
            return spy;
        });
        controller = new PIExportController;
        // Initialisation must return the controller itself.
        ASSERT_EQ(controller->initWithExportImageObj(&manager), controller);
        // The stub manager's export leads back into startExport. A key routed through the host's
        // clickExport therefore reaches the selected tab, just as a host's Export would.
        manager.onExport = [this] { controller->startExport(QString()); };
        view = controller->settingsView();
        view->show();
        box = controller->mSettingsBox();
        tabs = box->findChild<TabView*>("corvaneTabView");
        // A fatal failure here in SetUp skips the test body.
        ASSERT_TRUE(tabs);
        ASSERT_TRUE(spy);
    }
    void TearDown() override
    {
        delete controller;
        // Puts a plain CorvaneTab factory back under the name. Later tests in the process then do
        // not build a SpyTab whose lambda points at a destroyed fixture.
        ClassRegistry::shared().registerClass("CorvaneSharePoint", [] { return new CorvaneTab; });
    }
    void selectSpy() { tabs->setCurrentWidget(spy); }

    RecordingPresenter presenter;
    // The manager reports one selected photo.
    StubExportManager manager{1};
    PIExportController* controller = nullptr;
    QWidget* view = nullptr;
    PIExportPluginBox* box = nullptr;
    TabView* tabs = nullptr;
    SpyTab* spy = nullptr;
};

TEST_F(PluginShellTest, StartUpConnectsTheSettingsViewAndItsGlobals)
{
    // theApp, _exportManager and theTask are process-wide globals. Start-up must set the first two
    // and leave no task.
    EXPECT_EQ(theApp, controller);
    EXPECT_EQ(_exportManager, &manager);
    EXPECT_EQ(theTask, nullptr);
    EXPECT_EQ(box->title(), QString::fromUtf8("Lumora®"));
    // Five tabs, and the loop below requires each one to be a CorvaneTab that reaches the progress
    // panel.
    EXPECT_EQ(tabs->count(), 5);
    EXPECT_EQ(controller->firstView(), tabs);
    EXPECT_EQ(controller->name(), QString::fromUtf8("Lumora®"));
    for (int i = 0; i < tabs->count(); ++i) {
        auto* tab = qobject_cast<CorvaneTab*>(tabs->widget(i));
        ASSERT_TRUE(tab) << i;
        EXPECT_TRUE(tab->corvanePanel()) << "every tab reaches the progress panel";
    }
    // The size and quality pop-ups start on the entry whose data is 2, and metadata starts off.
    EXPECT_EQ(controller->mSizePopUp->currentData().toInt(), 2);
    EXPECT_EQ(controller->mQualityPopUp->currentData().toInt(), 2);
    EXPECT_FALSE(controller->mMetadataButton->isChecked());
}

TEST_F(PluginShellTest, ExportKeysReachTheSelectedTabThroughTheHost)
{
    selectSpy();
    QLineEdit* field = box->statusText();
    // Each row gives a key code, modifiers, text and whether the key must export. Rows with key
    // code 0 must export by their text alone.
    struct Key {
        int key;
        Qt::KeyboardModifiers mods;
        const char* text;
        bool exports;
    } keys[] = {
        {Qt::Key_Return, Qt::NoModifier, "\r", true},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", true},
        {0, Qt::NoModifier, "\n", true},
        {0, Qt::NoModifier, "\f", true},
        {Qt::Key_A, Qt::NoModifier, "a", false},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", false},
        {Qt::Key_C, Qt::ControlModifier, "\x03", false},  // Ctrl+C is not Enter
        {Qt::Key_Space, Qt::NoModifier, " ", false},
    };
    // The same keys go to the box and to its status field, so a text field with focus must not
    // keep Enter from exporting.
    for (QWidget* target : {static_cast<QWidget*>(box), static_cast<QWidget*>(field)}) {
        for (const Key& k : keys) {
            const int before = spy->exports;
            const int clicksBefore = manager.clicks;
            QKeyEvent press(QEvent::KeyPress, k.key, k.mods, QString::fromLatin1(k.text));
            QCoreApplication::sendEvent(target, &press);
            // An exporting key must cause exactly one tab export and one host click. A key handled
            // twice would show as 2.
            EXPECT_EQ(spy->exports - before, k.exports ? 1 : 0) << "key " << k.key << " text " << int(k.text[0]);
            EXPECT_EQ(manager.clicks - clicksBefore, k.exports ? 1 : 0) << "through the host's clickExport";
        }
    }
}

TEST_F(PluginShellTest, ExportPressedDuringAnExportStartsNoSecondOne)
{
    selectSpy();
    // Sends Return in the middle of the first export. The count must still be 1 afterwards, so a
    // press during an export starts nothing.
    spy->duringExport = [this] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QCoreApplication::sendEvent(box, &press);
    };
    controller->startExport(QString());
    EXPECT_EQ(spy->exports, 1);
    spy->duringExport = nullptr;
    controller->startExport(QString());
    EXPECT_EQ(spy->exports, 2) << "the guard is released afterwards";
}

TEST_F(PluginShellTest, AnExportAskedForDuringAnExportReportsNoEndOfItsOwn)
{
    // Records the result of every finished export the automation reports.
    struct Ends : ExportObserver {
        void exportFinished(const ExportOutcome& outcome) override { results << outcome.result; }
        QList<ExportOutcome::Result> results;
    } ends;
    PIExportAutomation* automation = controller->automation();
    automation->setObserver(&ends);
    selectSpy();
    int endsDuringExport = -1;
    spy->duringExport = [&] {
        // A host's Export while this one still runs below it.
        automation->startExport();
        // Read right after the nested request returns, while the outer export is still running. A
        // nested request that reported its own end would make this 1.
        endsDuringExport = int(ends.results.size());
    };
    automation->startExport();
    EXPECT_EQ(spy->exports, 1);
    EXPECT_EQ(endsDuringExport, 0) << "an end was reported while the export still ran";
    EXPECT_EQ(ends.results.size(), 1) << "the export that ran reports its end once";
    // Detaches the observer before ends goes out of scope.
    automation->setObserver(nullptr);
}

TEST_F(PluginShellTest, ExportOnATabWithoutItsOwnExportDoesNothing)
{
    tabs->setCurrentIndex(tabs->count() - 2);  // About, or a bare tab
    controller->startExport(QString());
    // The spy must get no export, and no alert may be shown.
    EXPECT_EQ(spy->exports, 0);
    EXPECT_TRUE(presenter.alerts.isEmpty());
}

TEST_F(PluginShellTest, SelectingATabAnnouncesItBeforeItIsShown)
{
    // Selects index 0 first so that selecting the spy is a real change of tab, then resets the
    // count so only that change is counted.
    tabs->setCurrentIndex(0);
    spy->appearances = 0;
    selectSpy();
    EXPECT_EQ(spy->appearances, 1);
    // The spy must still be hidden when told it will appear, and visible afterwards.
    EXPECT_FALSE(spy->visibleWhenAnnounced);
    EXPECT_TRUE(spy->isVisible());
}

TEST_F(PluginShellTest, ActivationPostsAbortBeforeUpdatePrefs)
{
    QObject listener;
    QStringList heard;
    // Both names append to one list, so the list's order is the order in which they were posted.
    for (const char* name : {"CorvaneAbortNotification", "UpdatePrefsNotification"})
        NotificationCenter::defaultCenter().addObserver(&listener, name, [&](const Notification& n) {
            // Each notification must name the controller as its sender.
            EXPECT_EQ(n.sender, controller);
            heard << n.name;
        });
    controller->viewWillBeActivated();
    EXPECT_EQ(heard, (QStringList{"CorvaneAbortNotification", "UpdatePrefsNotification"}));
}

TEST_F(PluginShellTest, SettingsViewTerminatesARunningTransfer)
{
    ChildProcess child;
    child.setLaunchPath("/bin/sleep");
    child.setArguments({"30"});
    ASSERT_TRUE(child.launch());
    // A sleeping process stands in the global as a running transfer. Asking for the settings view
    // must end it by a signal and clear the global.
    theTask = &child;
    EXPECT_EQ(controller->settingsView(), view);
    EXPECT_EQ(theTask, nullptr);
    child.waitUntilExit();
    EXPECT_TRUE(child.terminatedBySignal());
    EXPECT_EQ(controller->settingsView(), view) << "a second call finds nothing to stop";
}

TEST_F(PluginShellTest, FileTypeAndDefaultNameFollowTheSelectionSize)
{
    const struct {
        uint32_t count;
        const char* type;
        const char* name;
    } cases[] = {{0, "jpg", "sfe-0"}, {1, "jpg", "sfe-0"}, {2, "", ""}, {40, "", ""}};
    for (const auto& c : cases) {
        manager.count = c.count;
        EXPECT_EQ(controller->requiredFileType(), c.type) << c.count;
        EXPECT_EQ(controller->defaultFileName(), c.name) << c.count;
    }
    EXPECT_EQ(controller->defaultDirectory(), "~/Pictures/");
    EXPECT_FALSE(controller->wantsDestinationPrompt());
    EXPECT_FALSE(controller->validateUserCreatedPath("/tmp/x"));
}

TEST_F(PluginShellTest, ChosenWorkflowRunsAndCancelRunsTheEarlierOne)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath("runs");
    const QString workflow = dir.filePath("note.workflow");
    QFile f(workflow);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script appends one line per run to the marker file, so runs() counts lines. A marker
    // that does not exist yet counts as 0.
    f.write(QString("#!/bin/sh\necho run >> '%1'\n").arg(marker).toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto runs = [&] {
        QFile m(marker);
        return m.open(QIODevice::ReadOnly) ? m.readAll().count('\n') : 0;
    };

    box->automatorSelect(nullptr);  // cancelled before any choice
    EXPECT_EQ(runs(), 0);
    // The presenter answers the next open panel with this path.
    presenter.openAnswers.push_back({workflow});
    box->automatorSelect(nullptr);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(box->statusText()->text(), workflow);
    // The open panel must allow only workflow files, one at a time, and no folders.
    EXPECT_EQ(presenter.lastOpen.allowedFileTypes, QStringList{"workflow"});
    EXPECT_FALSE(presenter.lastOpen.allowsMultipleSelection);
    EXPECT_FALSE(presenter.lastOpen.canChooseDirectories);
    box->automatorSelect(nullptr);  // cancelled: the earlier choice runs again
    EXPECT_EQ(runs(), 2);
}

TEST_F(PluginShellTest, ShorteningEscapesTheWholeURLAsOneValue)
{
    httplib::Server server;
    std::string received, target;
    int requests = 0;
    // Answers every request with the same short URL and records the request target.
    server.Get("/zariduzir.ode", [&](const httplib::Request& req, httplib::Response& res) {
        ++requests;
        target = req.target;
        // Read the raw query ourselves: it must hold exactly one parameter.
        const std::string query = target.substr(target.find('?') + 1);
        // received is set only when the query is exactly one longurl parameter. substr(8) drops
        // the eight characters of "longurl=".
        if (query.rfind("longurl=", 0) == 0 && query.find('&') == std::string::npos)
            received = QUrl::fromPercentEncoding(QByteArray::fromStdString(query.substr(8))).toStdString();
        res.set_content("https://lum.ra/x1", "text/plain");
    });
    LoopbackServer loop(server);
    // Points the shortener at the loopback server. The variable is removed at the end, so later
    // tests do not inherit it.
    qputenv("LUMORA_SHORTENER_URL", loop.base());

    // An empty URL must give "Error" and send no request.
    EXPECT_EQ(shortenedBy(*spy, QString()).shortURL, "Error");
    EXPECT_EQ(requests, 0) << "no URL, no request";

    const QString longURL = "https://example.org/album?id=7&view=grid#top";
    EXPECT_EQ(shortenedBy(*spy, longURL).shortURL, "https://lum.ra/x1");
    EXPECT_EQ(received, longURL.toStdString());
    // The ?, =, & and # of the long URL must arrive percent-encoded, so they can neither split the
    // query nor start a fragment.
    EXPECT_NE(target.find("%3Fid%3D7%26view%3Dgrid%23top"), std::string::npos) << target;

    // Nothing is expected to answer on loopback port 9. The failure must give a null short URL and
    // leave a message in the status line.
    qputenv("LUMORA_SHORTENER_URL", "http://127.0.0.1:9");
    EXPECT_TRUE(shortenedBy(*spy, longURL).shortURL.isNull());
    EXPECT_FALSE(box->statusText()->text().isEmpty()) << "the failure is in the status line";
    qunsetenv("LUMORA_SHORTENER_URL");
}

TEST_F(PluginShellTest, ExportStatusAndKeywordCopiesThroughTheTab)
{
    // Text given to exportStatus must appear in the box's status line.
    spy->exportStatus("Sending beach.jpg");
    EXPECT_EQ(box->statusText()->text(), "Sending beach.jpg");

    QTemporaryDir dir;
    ASSERT_TRUE(TestPhotos::writeJpeg(dir.filePath("a.jpg")));
    // Copying keywords must succeed from an existing JPEG and fail when the source file does not
    // exist.
    EXPECT_TRUE(spy->setIPTCKeywords(dir.filePath("a.jpg"), dir.filePath("b.jpg"), {"sea"}));
    EXPECT_FALSE(spy->setIPTCKeywords(dir.filePath("none.jpg"), dir.filePath("c.jpg"), {"sea"}));
}

}  // namespace
