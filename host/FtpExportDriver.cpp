// lumora-export --tab ftp: flags of the FTP tab, and where the password
// comes from.
#include "ExportDriver.h"

#include "platform/ExportAutomation.h"
#include "platform/FtpSettings.h"

#include <QCommandLineParser>

namespace {

struct Flag {
    const char* flag;
    const char* valueName;  // null: a switch
    const char* help;
};
constexpr Flag kFlags[] = {
    {"server", "HOST[:PORT]", "FTP or SFTP server (for FTP a port goes here)."},
    {"port", "N", "SFTP port."},
    {"sftp", nullptr, "Upload by SFTP instead of FTP."},
    {"original", nullptr, "Upload the original files."},
    {"keywords", nullptr, "FTP: write each photo's keywords into its JPEG copy."},
    {"tls", nullptr, "FTP: require TLS (FTPS) for the login and every transfer; never fall back to plain FTP."},
    {"in-place", nullptr,
     "Send each photo straight under its own name, not under a temporary name renamed once it is whole "
     "(for servers that forbid renaming). For this run only."},
};

class FtpExportDriver : public ExportDriver {
public:
    void addOptions(QCommandLineParser& parser) override
    {
        for (const Flag& f : kFlags) {
            if (f.valueName)
                parser.addOption({f.flag, f.help, f.valueName});
            else
                parser.addOption({f.flag, f.help});
        }
    }

    bool apply(ExportAutomation& automation, const QCommandLineParser& parser, QString* error) override
    {
        // What the tab holds now (stored settings, the album as folder),
        // with what the flags say over it.
        DestinationSettings current = automation.settings();
        FtpSettings* settings = std::get_if<FtpSettings>(&current);
        if (!settings) {
            *error = "the chosen tab has no FTP settings";
            return false;
        }
        FtpSettings& s = *settings;
        if (parser.isSet("server"))
            s.server = parser.value("server");
        if (parser.isSet("folder"))
            s.folder = parser.value("folder");
        if (parser.isSet("user"))
            s.user = parser.value("user");
        if (parser.isSet("port") && !number(parser, "port", 1, 65535, &s.port, error))
            return false;
        if (parser.isSet("parallel") && !number(parser, "parallel", 1, 4, &s.parallel, error))
            return false;
        // A switch turns its setting on; leaving it out keeps what is stored.
        s.sftp = s.sftp || parser.isSet("sftp");
        s.original = s.original || parser.isSet("original");
        s.keywords = s.keywords || parser.isSet("keywords");
        s.requireTls = s.requireTls || parser.isSet("tls");
        s.retryFailed = s.retryFailed || parser.isSet("retry-failed");
        if (!photoOptions(parser, &s.photo, error))
            return false;
        if (parser.isSet("trust-fingerprint")) {
            s.trustFingerprint = parser.value("trust-fingerprint");
            // Empty would mean "none" to the tab: here it is a fingerprint
            // that is not one.
            if (s.trustFingerprint.isEmpty()) {
                *error = "'' is not a SHA-256 fingerprint (64 hex digits, colons optional)";
                return false;
            }
        }
        // These two hold for the run that names them: without them a run
        // sends under temporary names and skips what arrived, whatever the
        // window last stored (there is no flag to turn them off).
        s.inPlace = parser.isSet("in-place");
        s.resend = parser.isSet("resend");
        QString secret;
        bool given = false;
        if (!password(parser, &secret, &given, error))
            return false;
        if (given)
            s.password = secret;  // else the stored one, as the tab restored it
        // The tab refuses a password that FTP cannot send, before any
        // connection and before storing it.
        return automation.applySettings(current, error);
    }
};

}  // namespace

std::unique_ptr<ExportDriver> makeFtpExportDriver()
{
    return std::make_unique<FtpExportDriver>();
}
