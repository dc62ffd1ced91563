// lumora-export --tab sharepoint: the WebDAV folder's address, how to log
// in, and the flags it shares with the FTP tab (--user, --folder,
// --parallel, the password's sources, --trust-fingerprint, --resend,
// --retry-failed).
#include "ExportDriver.h"

#include "platform/ExportAutomation.h"
#include "platform/WebDavSettings.h"

#include <QCommandLineParser>

#include <variant>

namespace {

// Fills the sharepoint tab's WebDAV settings from the command line. Most options change a setting
// only when they are set, but resend and retryFailed are set or cleared on every run.
class WebDavExportDriver : public ExportDriver {
public:
    // Adds only url and auth to the parser; apply also reads user, folder, parallel,
    // trust-fingerprint, resend and retry-failed, which this method does not add.
    void addOptions(QCommandLineParser& parser) override
    {
        parser.addOption({"url",
                          "SharePoint: the WebDAV folder's address, https:// or http:// (a Nextcloud's "
                          "https://HOST/remote.php/dav/files/USER/Photos, say).",
                          "URL"});
        parser.addOption({"auth", "SharePoint: how to log in: automatic (default), basic, digest or ntlm.", "KIND"});
    }

    // Works on a copy of the current settings and hands it to applySettings only at the end. Any
    // option that fails returns false with *error set, and nothing has been applied by then.
    bool apply(ExportAutomation& automation, const QCommandLineParser& parser, QString* error) override
    {
        DestinationSettings current = automation.settings();
        // get_if yields null when the chosen tab's settings hold another alternative of the
        // variant.
        WebDavSettings* settings = std::get_if<WebDavSettings>(&current);
        if (!settings) {
            *error = "the chosen tab has no WebDAV settings";
            return false;
        }
        WebDavSettings& s = *settings;
        if (parser.isSet("url"))
            s.address = parser.value("url");
        if (parser.isSet("user"))
            s.user = parser.value("user");
        if (parser.isSet("folder"))
            s.folder = parser.value("folder");
        // Parallel goes through number with the bounds 1 and 4, and number writes s.parallel. A
        // false return from number ends apply.
        if (parser.isSet("parallel") && !number(parser, "parallel", 1, 4, &s.parallel, error))
            return false;
        if (parser.isSet("auth")) {
            // Lowercased, so "NTLM" or "Basic" are accepted; the error message quotes the value as
            // it was typed.
            const QString kind = parser.value("auth").toLower();
            if (kind == "automatic")
                s.auth = WebDavSettings::Auth::Automatic;
            else if (kind == "basic")
                s.auth = WebDavSettings::Auth::Basic;
            else if (kind == "digest")
                s.auth = WebDavSettings::Auth::Digest;
            else if (kind == "ntlm")
                s.auth = WebDavSettings::Auth::Ntlm;
            else {
                *error = QString("--auth must be automatic, basic, digest or ntlm, not '%1'").arg(parser.value("auth"));
                return false;
            }
        }
        if (parser.isSet("trust-fingerprint")) {
            s.trustFingerprint = parser.value("trust-fingerprint");
            // An explicitly empty value is refused rather than read as no fingerprint. A non-empty
            // value is stored here without being checked.
            if (s.trustFingerprint.isEmpty()) {
                *error = "'' is not a SHA-256 fingerprint (64 hex digits, colons optional)";
                return false;
            }
        }
        // For the run that names them, as for FTP.
        s.resend = parser.isSet("resend");
        s.retryFailed = parser.isSet("retry-failed");
        if (!photoOptions(parser, &s.photo, error))
            return false;
        QString secret;
        // When no password source supplied one, given stays false and the stored password is kept.
        bool given = false;
        if (!password(parser, &secret, &given, error))
            return false;
        if (given)
            s.password = secret;
        // Nothing has been saved before this call; its result and its error become apply's.
        return automation.applySettings(current, error);
    }
};

}  // namespace

// Each call returns a new driver that the caller owns.
std::unique_ptr<ExportDriver> makeWebDavExportDriver()
{
    return std::make_unique<WebDavExportDriver>();
}
