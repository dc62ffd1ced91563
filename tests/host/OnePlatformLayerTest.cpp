// The host and the plug-in module it loads share one platform layer: what
// one side puts into the defaults, the notification centre, the presenter
// or the export manager global, the other side sees, with no bridge between.
#include "HostTestSupport.h"
#include "RecordingPresenter.h"
#include "StubExportManager.h"
#include "host/PluginHost.h"
#include "platform/Defaults.h"
#include "platform/ExportImageProtocol.h"
#include "platform/ExportPluginProtocol.h"
#include "platform/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

bool showsText(QWidget* view, const QString& text)
{
    for (const QLineEdit* line : view->findChildren<QLineEdit*>())
        if (line->text() == text)
            return true;
    return false;
}

TEST(OnePlatformLayer, HostAndModuleSeeTheSameDefaultsNotificationsPresenterAndManager)
{
    // Set on the host's side only: no installPresenter, no synchronize().
    RecordingPresenter presenter;
    StubExportManager manager{2};
    PluginHost host;
    QString error;
    std::unique_ptr<ExportPluginProtocol> plugin = host.load(PluginHost::defaultBundlePath(), &manager, &error);
    ASSERT_TRUE(plugin) << error.toStdString();
    QWidget* view = plugin->settingsView();
    ASSERT_TRUE(view);

    // The module stored the manager in the process-wide global the host reads.
    EXPECT_EQ(_exportManager, &manager);

    // What the module posts, the host's observer hears.
    QObject observer;
    QStringList heard;
    for (const char* name : {"CorvaneAbortNotification", "UpdatePrefsNotification"})
        NotificationCenter::defaultCenter().addObserver(&observer, name,
                                                        [&](const Notification& n) { heard << n.name; });
    plugin->viewWillBeActivated();
    EXPECT_EQ(heard, (QStringList{"CorvaneAbortNotification", "UpdatePrefsNotification"}));

    // What the host posts, the module's FTP tab hears, and it reads the value
    // the host has just put into the defaults, not yet written to disk.
    const QString server = "ftp.one-layer.example";
    Defaults::standardUserDefaults().setString("PIFTPServer", server);
    EXPECT_FALSE(showsText(view, server));
    NotificationCenter::defaultCenter().postNotificationName("UpdatePrefsNotification", &observer);
    EXPECT_TRUE(showsText(view, server)) << "the module read the host's defaults";

    // The module's dialogs go to the host's presenter: saving the picture
    // frame asks it for a place (and the recorded answer is "cancel").
    auto* save = view->findChild<QPushButton*>("copyZipFile");
    ASSERT_TRUE(save);
    save->click();
    EXPECT_EQ(presenter.savePanels, 1);

    NotificationCenter::defaultCenter().removeObserver(&observer);
    Defaults::standardUserDefaults().removeObjectForKey("PIFTPServer");
    // The controller deletes its settings view with itself.
    plugin.reset();
    _exportManager = nullptr;  // the manager lives on this test's stack
}

// Copies a folder with all it holds.
bool copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = to + "/" + entry.fileName();
        if (entry.isDir() ? !copyTree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

TEST(OnePlatformLayer, AModuleLoadedFromAnotherBundleUsesThatBundlesInfoAndResources)
{
    // The same module in a bundle elsewhere, with an Info.ini and a frame
    // archive of its own: what it shows and saves comes from there.
    QTemporaryDir dir;
    const QString moved = dir.filePath("Elsewhere/Lumora.plugin");
    ASSERT_TRUE(copyTree(PluginHost::defaultBundlePath(), moved));
    {
        QSettings info(moved + "/Info.ini", QSettings::IniFormat);
        info.setValue("CFBundleVersion", "7.7.7-moved");
    }
    const QString archive = moved + "/Resources/LumoraPictureFrame.zip";
    ASSERT_TRUE(QFile::exists(archive));
    {
        QFile f(archive);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("the moved bundle's archive");
    }
    RecordingPresenter presenter;
    StubExportManager manager{1};
    PluginHost host;
    QString error;
    std::unique_ptr<ExportPluginProtocol> plugin = host.load(moved, &manager, &error);
    ASSERT_TRUE(plugin) << error.toStdString();
    QWidget* view = plugin->settingsView();
    ASSERT_TRUE(view);
    plugin->viewWillBeActivated();
    EXPECT_TRUE(waitFor([&] { return showsText(view, "Lumora Version 7.7.7-moved"); }));

    const QString saved = dir.filePath("frame.zip");
    presenter.saveAnswers.push_back(saved);
    auto* save = view->findChild<QPushButton*>("copyZipFile");
    ASSERT_TRUE(save);
    save->click();
    QFile copy(saved);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << presenter.errors.join(" | ").toStdString();
    EXPECT_EQ(copy.readAll(), "the moved bundle's archive");

    plugin.reset();
    _exportManager = nullptr;
}

}  // namespace
