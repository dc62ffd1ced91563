// lumora-export --tab ftp: flags of the FTP tab, and where the password
// comes from.
#include "ExportDriver.h"
#include "PasswordFile.h"

#include "platform/ExportAutomation.h"

#include <QCommandLineParser>

namespace {

struct Flag {
    const char* flag;
    const char* setting;
    const char* valueName;  // null: a switch
    const char* help;
};
constexpr Flag kFlags[] = {
    {"server", "server", "HOST[:PORT]", "FTP or SFTP server (for FTP a port goes here)."},
    {"folder", "folder", "DIR", "Remote folder (default: the album name)."},
    {"user", "user", "NAME", "User name."},
    {"port", "port", "N", "SFTP port."},
    {"parallel", "parallel", "N", "FTP: upload N photos at once, each over a connection of its own (1 to 4; default 1)."},
    {"sftp", "sftp", nullptr, "Upload by SFTP instead of FTP."},
    {"original", "original", nullptr, "Upload the original files."},
    {"keywords", "keywords", nullptr, "FTP: write each photo's keywords into its JPEG copy."},
    {"tls", "tls", nullptr, "FTP: require TLS (FTPS) for the login and every transfer; never fall back to plain FTP."},
    {"trust-fingerprint", "trust-fingerprint", "SHA256",
     "FTP with --tls: trust the server's certificate if its SHA-256 fingerprint is this one, and remember it."},
    {"in-place", "in-place", nullptr,
     "Send each photo straight under its own name, not under a temporary name renamed once it is whole "
     "(for servers that forbid renaming). For this run only."},
    {"resend", "resend", nullptr,
     "Send again photos that an earlier export already sent and the server still holds. For this run only."},
    // Shared with every tab that sends photos: declared here once.
    {"size", "size", "N",
     "Send a copy made to a long edge of N pixels (never enlarged) instead of the file; 'original' for the file's own size."},
    {"quality", "quality", "Q", "JPEG quality of the copies sent, 50 to 100 (default 90)."},
    {"strip-location", "strip-location", nullptr,
     "Send copies without the GPS position and the city, sub-location, state and country fields."},
    {"strip-personal", "strip-personal", nullptr,
     "Send copies without camera and lens serial numbers, the owner's name, maker notes and face names."},
    {"retry-failed", "retry-failed", nullptr,
     "Send only those of the FILES that did not arrive in the last export to this server and folder "
     "(Facebook: to this page, into the album of that export)."},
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
        parser.addOption({"password-file",
                          "Read the password from the first line of FILE, a plain file ('-': standard input). Without "
                          "--password-file or --password, $LUMORA_PASSWORD is used when set.",
                          "FILE"});
        parser.addOption({"password",
                          "The password on the command line, where every local user can read it (ps, /proc); "
                          "prefer --password-file or $LUMORA_PASSWORD.",
                          "PW"});
    }

    bool apply(ExportAutomation& automation, const QCommandLineParser& parser, QString* error) override
    {
        for (const Flag& f : kFlags) {
            if (!parser.isSet(f.flag))
                continue;
            if (!automation.setSetting(f.setting, f.valueName ? parser.value(f.flag) : QString("1"), error))
                return false;
        }
        // These two hold for the run that names them: without them a run
        // sends under temporary names and skips what arrived, whatever the
        // window last stored (there is no flag to turn them off).
        for (const char* oneRun : {"in-place", "resend"})
            if (!parser.isSet(oneRun) && !automation.setSetting(oneRun, "0", error))
                return false;
        if (parser.isSet("password-file") && parser.isSet("password")) {
            *error = "give the password once: --password-file or --password";
            return false;
        }
        QString password;
        bool given = true;
        if (parser.isSet("password-file")) {
            if (!PasswordFile::read(parser.value("password-file"), interruptFd_, &password, error))
                return false;
        } else if (parser.isSet("password")) {
            password = parser.value("password");
        } else if (qEnvironmentVariableIsSet("LUMORA_PASSWORD")) {
            password = qEnvironmentVariable("LUMORA_PASSWORD");
        } else {
            given = false;  // the stored password, as the tab restored it
        }
        // Read once; the children to come (curl, expect, ssh) have no need of it.
        qunsetenv("LUMORA_PASSWORD");
        // The tab refuses a password that FTP cannot send, before any
        // connection and before storing it.
        return !given || automation.setSetting("password", password, error);
    }
};

}  // namespace

std::unique_ptr<ExportDriver> makeFtpExportDriver()
{
    return std::make_unique<FtpExportDriver>();
}
