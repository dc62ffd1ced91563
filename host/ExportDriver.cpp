#include "ExportDriver.h"

bool ExportDriver::apply(ExportAutomation&, const QCommandLineParser&, QString*)
{
    return true;
}

std::unique_ptr<ExportDriver> ExportDriver::forTab(const QString& tab)
{
    if (tab == "ftp")
        return makeFtpExportDriver();
    if (tab == "facebook")
        return makeFacebookExportDriver();
    return std::make_unique<ExportDriver>();
}
