#include "ExportDriver.h"

#include "ConsolePresenter.h"

#include <QStringList>

namespace {
struct TabName {
    const char* name;
    const char* className;
};
constexpr TabName kTabs[] = {
    {"ftp", "CorvaneFTP"},         {"facebook", "CorvaneFacebook"}, {"picframe", "CorvanePicFrame"},
    {"about", "CorvaneAbout"},     {"sharepoint", "CorvaneSharePoint"},
};
}  // namespace

bool ExportDriver::prepare(QWidget*, const QCommandLineParser&, QString*)
{
    return true;
}

int ExportDriver::finish(QWidget*, const ConsolePresenter& presenter)
{
    return presenter.lastAlertTitle().contains("failed") || presenter.errorCount() > 0 ? 1 : 0;
}

QStringList ExportDriver::tabNames()
{
    QStringList names;
    for (const TabName& t : kTabs)
        names << t.name;
    return names;
}

QString ExportDriver::tabClassName(const QString& tab)
{
    for (const TabName& t : kTabs)
        if (tab == QLatin1String(t.name))
            return t.className;
    return QString();
}

std::unique_ptr<ExportDriver> ExportDriver::forTab(const QString& tab)
{
    if (tab == "ftp")
        return makeFtpExportDriver();
    if (tab == "facebook")
        return makeFacebookExportDriver();
    if (!tabClassName(tab).isNull())
        return std::make_unique<ExportDriver>();
    return nullptr;
}
