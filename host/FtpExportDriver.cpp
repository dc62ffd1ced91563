// lumora-export --tab ftp: flags of the FTP tab.
#include "ExportDriver.h"

std::unique_ptr<ExportDriver> makeFtpExportDriver()
{
    return std::make_unique<ExportDriver>();
}
