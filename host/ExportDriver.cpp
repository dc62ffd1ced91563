/*
 * Turns lumora-export flags into a tab's settings. forSettings picks a driver by which alternative
 * a destination's blank settings hold. addEveryTabsOptions declares the shared flags once, then
 * each settings kind's own. A subclass's apply reads the parsed flags through the number,
 * photoOptions and password helpers. The base apply changes nothing and succeeds, so a tab without
 * settings still runs.
 */
#include "ExportDriver.h"
#include "PasswordFile.h"

#include "platform/DestinationList.h"

#include <QCommandLineParser>

#include <type_traits>

bool ExportDriver::apply(ExportAutomation&, const QCommandLineParser&, QString*)
{
    return true;
}

std::unique_ptr<ExportDriver> ExportDriver::forSettings(const DestinationSettings& kind)
{
    return std::visit(
        [](const auto& settings) -> std::unique_ptr<ExportDriver> {
            using Kind = std::decay_t<decltype(settings)>;
            // The branch is chosen at compile time from the settings' type; any other alternative
            // must be std::monostate, or the static_assert stops the build.
            if constexpr (std::is_same_v<Kind, FtpSettings>)
                return makeFtpExportDriver();
            else if constexpr (std::is_same_v<Kind, FacebookSettings>)
                return makeFacebookExportDriver();
            else if constexpr (std::is_same_v<Kind, WebDavSettings>)
                return makeWebDavExportDriver();
            else
                // A new kind of settings must say here which driver sets it.
                static_assert(std::is_same_v<Kind, std::monostate>, "no driver for this kind of settings");
            // Reached only for std::monostate, since every other branch has returned: such tabs
            // get the plain driver.
            return std::make_unique<ExportDriver>();
        },
        kind);
}

std::unique_ptr<ExportDriver> ExportDriver::forTab(const QString& tab)
{
    const DestinationList::Destination* destination = DestinationList::byCommandName(tab);
    // An unknown tab name gives null, which callers must check before adding options or applying.
    return destination ? forSettings(destination->blank) : nullptr;
}

void ExportDriver::addEveryTabsOptions(QCommandLineParser& parser)
{
    parser.addOption({"folder", "FTP, SFTP, SharePoint: the remote folder (default: the album name).", "DIR"});
    parser.addOption({"user", "FTP, SFTP, SharePoint: the user name.", "NAME"});
    parser.addOption({"parallel",
                      "Upload N photos at once (1 to 4; default 1): over FTP and WebDAV each over a connection of "
                      "its own, over SFTP each in a session of its own over one login.",
                      "N"});
    parser.addOption({"trust-fingerprint",
                      "FTP with --tls, SharePoint over https: trust the server's certificate if its SHA-256 "
                      "fingerprint is this one, and remember it.",
                      "SHA256"});
    parser.addOption({"resend",
                      "Send again photos that an earlier export already sent and the server still holds. For this "
                      "run only."});
    parser.addOption({"retry-failed",
                      "Send only those of the FILES that did not arrive in the last export to this server and "
                      "folder (Facebook: to this page, into the album of that export)."});
    parser.addOption({"size",
                      "Send a copy made to a long edge of N pixels (never enlarged) instead of the file; 'original' "
                      "for the file's own size.",
                      "N"});
    parser.addOption({"quality", "JPEG quality of the copies sent, 50 to 100 (default 90).", "Q"});
    parser.addOption({"strip-location",
                      "Send copies without the GPS position and the city, sub-location, state and country fields."});
    parser.addOption({"strip-personal",
                      "Send copies without camera and lens serial numbers, the owner's name, maker notes and face "
                      "names."});
    parser.addOption({"password-file",
                      "Read the password from the first line of FILE, a plain file ('-': standard input). Without "
                      "--password-file or --password, $LUMORA_PASSWORD is used when set.",
                      "FILE"});
    parser.addOption({"password",
                      "The password on the command line, where every local user can read it (ps, /proc); "
                      "prefer --password-file or $LUMORA_PASSWORD.",
                      "PW"});
    // Variant indices already handled: two destinations holding the same alternative would
    // otherwise declare that kind's flags twice, which the parser refuses.
    QList<size_t> kinds;
    for (const DestinationList::Destination& d : DestinationList::all()) {
        if (kinds.contains(d.blank.index()))
            continue;
        kinds << d.blank.index();
        forSettings(d.blank)->addOptions(parser);
    }
}

bool ExportDriver::number(const QCommandLineParser& parser, const char* flag, int low, int high, int* value,
                          QString* error)
{
    const QString text = parser.value(flag);
    bool ok = false;
    // Spaces around the value are dropped before parsing, but the error quotes it as given: with
    // low 1 and high 4, ' 3 ' gives 3, while '5' or 'two' fails.
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < low || n > high) {
        *error = QString("--%1 must be %2 to %3, not '%4'").arg(flag).arg(low).arg(high).arg(text);
        return false;
    }
    *value = n;
    return true;
}

bool ExportDriver::photoOptions(const QCommandLineParser& parser, PhotoCopyOptions* options, QString* error)
{
    // Ranges are the tab's to judge: it refuses them before anything changes.
    if (parser.isSet("size")) {
        // 'original' in any case sets longEdge 0, the file's own size; '1600' sets 1600; '0',
        // negative numbers and other text fail.
        const QString text = parser.value("size").trimmed();
        bool ok = false;
        const int edge = text.toInt(&ok);
        if (text.compare("original", Qt::CaseInsensitive) == 0) {
            options->longEdge = 0;
        } else if (ok && edge > 0) {
            options->longEdge = edge;
        } else {
            *error = QString("--size must be 'original' or a number of pixels, not '%1'").arg(parser.value("size"));
            return false;
        }
    }
    if (parser.isSet("quality")) {
        bool ok = false;
        // Only that it is a number is checked; 30 or 200 pass here for the tab to refuse.
        options->quality = parser.value("quality").trimmed().toInt(&ok);
        if (!ok) {
            *error = QString("--quality must be a number, 50 to 100, not '%1'").arg(parser.value("quality"));
            return false;
        }
    }
    // A switch turns its option on; leaving it out keeps what is stored.
    options->stripLocation = options->stripLocation || parser.isSet("strip-location");
    options->stripPersonal = options->stripPersonal || parser.isSet("strip-personal");
    return true;
}

bool ExportDriver::password(const QCommandLineParser& parser, QString* password, bool* given, QString* error) const
{
    // Both sources together are a usage error, even when they carry the same text.
    if (parser.isSet("password-file") && parser.isSet("password")) {
        *error = "give the password once: --password-file or --password";
        return false;
    }
    *given = true;
    if (parser.isSet("password-file")) {
        // The read also watches interruptFd_, -1 unless setInterruptFd was called, so a signal
        // ends a wait on standard input with an error.
        if (!PasswordFile::read(parser.value("password-file"), interruptFd_, password, error))
            return false;
    } else if (parser.isSet("password")) {
        *password = parser.value("password");
    } else if (qEnvironmentVariableIsSet("LUMORA_PASSWORD")) {
        *password = qEnvironmentVariable("LUMORA_PASSWORD");
    } else {
        *given = false;  // the stored password, as the tab restored it
    }
    // Read once; the children to come (expect, ssh) have no need of it.
    qunsetenv("LUMORA_PASSWORD");
    return true;
}
