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

#include <QLineEdit>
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
    ExportPluginProtocol* plugin = host.load(PluginHost::defaultBundlePath(), &manager, &error);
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
    delete dynamic_cast<QObject*>(plugin);
    _exportManager = nullptr;  // the manager lives on this test's stack
}

}  // namespace
