// lumora-export --tab facebook [--page INDEX] [--retry-failed]: the page to
// post to. The tab logs in with the cached token only (a headless run
// cannot show the login window) when the export is prepared.
#include "ExportDriver.h"

#include "platform/ExportAutomation.h"

#include <QCommandLineParser>

namespace {

class FacebookExportDriver : public ExportDriver {
public:
    void addOptions(QCommandLineParser& parser) override
    {
        parser.addOption({"page", "Facebook: the page to post to, by its place in the page list (from 0).", "INDEX"});
    }

    bool apply(ExportAutomation& automation, const QCommandLineParser& parser, QString* error) override
    {
        if (parser.isSet("page") && !automation.setSetting("page", parser.value("page"), error))
            return false;
        // --retry-failed is one flag for every tab (the FTP driver declares
        // it; a second declaration would be refused): here it sends the
        // FILES that failed in the last export to the page, into its album.
        return !parser.isSet("retry-failed") || automation.setSetting("retry-failed", "1", error);
    }
};

}  // namespace

std::unique_ptr<ExportDriver> makeFacebookExportDriver()
{
    return std::make_unique<FacebookExportDriver>();
}
