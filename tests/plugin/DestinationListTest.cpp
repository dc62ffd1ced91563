// The one list of destinations, as each of its readers sees it: the class
// registry, the interface the loader builds, the automation seam and
// lumora-export's drivers.
#include "StubExportManager.h"
#include "host/ExportDriver.h"
#include "platform/DestinationList.h"
#include "platform/ExportImageProtocol.h"
#include "plugin/ClassRegistry.h"
#include "plugin/CorvaneTab.h"
#include "plugin/PIExportController.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>

TEST(DestinationListTest, EveryEntryNamesARegisteredTabOfItsKindOfSettings)
{
    const QList<DestinationList::Destination>& all = DestinationList::all();
    ASSERT_FALSE(all.isEmpty());
    QStringList names;
    for (const DestinationList::Destination& d : all) {
        SCOPED_TRACE(d.className.toStdString());
        EXPECT_FALSE(d.title.isEmpty());
        EXPECT_TRUE(QRegularExpression("^[a-z][a-z0-9-]*$").match(d.commandName).hasMatch()) << d.commandName.toStdString();
        EXPECT_FALSE(names.contains(d.commandName)) << "a command-line name used twice";
        names << d.commandName;
        EXPECT_EQ(DestinationList::byCommandName(d.commandName), &d);
        EXPECT_EQ(DestinationList::byClassName(d.className), &d);
        ASSERT_TRUE(ClassRegistry::shared().contains(d.className)) << "no class registered under this name";
        std::unique_ptr<QObject> made(ClassRegistry::shared().create(d.className));
        auto* tab = qobject_cast<CorvaneTab*>(made.get());
        ASSERT_NE(tab, nullptr) << "not a tab";
        // What the list promises the hosts is what the tab carries.
        EXPECT_EQ(tab->settings().index(), d.blank.index());
        EXPECT_NE(ExportDriver::forTab(d.commandName), nullptr);
    }
    EXPECT_EQ(DestinationList::commandNames(), names);
    EXPECT_EQ(DestinationList::byCommandName("corvaneftp"), nullptr);
    EXPECT_EQ(ExportDriver::forTab("FTP"), nullptr) << "names are matched exactly";
}

// The names hosts use are the list's, not derived from class names, and
// each kind of settings brings its flags to lumora-export once.
TEST(DestinationListTest, TheSeamAndTheCommandLineUseTheListsNames)
{
    StubExportManager manager{1};
    auto controller = std::make_unique<PIExportController>();
    ASSERT_EQ(controller->initWithExportImageObj(&manager), controller.get());
    ExportAutomation* seam = controller->automation();
    ASSERT_NE(seam, nullptr);
    EXPECT_EQ(seam->tabNames(), DestinationList::commandNames());
    for (const DestinationList::Destination& d : DestinationList::all()) {
        SCOPED_TRACE(d.commandName.toStdString());
        QString error;
        ASSERT_TRUE(seam->chooseTab(d.commandName, &error)) << error.toStdString();
        EXPECT_EQ(seam->settings().index(), d.blank.index());
    }
    QString error;
    EXPECT_FALSE(seam->chooseTab("corvaneftp", &error));
    EXPECT_TRUE(error.contains(DestinationList::commandNames().join(", "))) << error.toStdString();
    controller.reset();
    _exportManager = nullptr;

    QCommandLineParser parser;
    ExportDriver::addEveryTabsOptions(parser);
    for (const char* flag : {"server", "password-file", "page", "url", "user"})
        EXPECT_TRUE(parser.parse({"lumora-export", QString("--%1=x").arg(flag)})) << flag << parser.errorText().toStdString();
}
