// lumora-export --tab facebook: flags of the Facebook tab.
#include "ExportDriver.h"

std::unique_ptr<ExportDriver> makeFacebookExportDriver()
{
    return std::make_unique<ExportDriver>();
}
