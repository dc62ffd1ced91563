// lumora-export --tab facebook [--page INDEX] [--retry-failed]: the page to
// post to. The tab logs in with the cached token only (a headless run
// cannot show the login window) when the export is prepared.
#include "ExportDriver.h"

#include "platform/ExportAutomation.h"

#include <QCommandLineParser>

#include <variant>

namespace {

class FacebookExportDriver : public ExportDriver {
public:
    void addOptions(QCommandLineParser& parser) override
    {
        parser.addOption({"page", "Facebook: the page to post to, by its place in the page list (from 0).", "INDEX"});
    }

    bool apply(ExportAutomation& automation, const QCommandLineParser& parser, QString* error) override
    {
        DestinationSettings current = automation.settings();
        FacebookSettings* settings = std::get_if<FacebookSettings>(&current);
        if (!settings) {
            *error = "the chosen tab has no Facebook settings";
            return false;
        }
        if (parser.isSet("page")) {
            bool ok = false;
            settings->page = parser.value("page").toInt(&ok);
            if (!ok || settings->page < 0) {
                *error = QString("the page is its place in the page list (0, 1, ...), not '%1'").arg(parser.value("page"));
                return false;
            }
        }
        // --retry-failed is one flag for every tab (the FTP driver declares
        // it; a second declaration would be refused): here it sends the
        // FILES that failed in the last export to the page, into its album.
        settings->retryFailed = parser.isSet("retry-failed");
        if (!photoOptions(parser, &settings->photo, error))
            return false;
        return automation.applySettings(current, error);
    }
};

}  // namespace

std::unique_ptr<ExportDriver> makeFacebookExportDriver()
{
    return std::make_unique<FacebookExportDriver>();
}
