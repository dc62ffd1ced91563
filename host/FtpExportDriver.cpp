// lumora-export --tab ftp: flags of the FTP tab.
#include "ExportDriver.h"

#include <QAbstractButton>
#include <QCommandLineParser>
#include <QLineEdit>
#include <QWidget>

namespace {

struct TextFlag {
    const char* flag;
    const char* field;
    const char* valueName;
    const char* help;
};
constexpr TextFlag kTextFlags[] = {
    {"server", "serverField", "HOST[:PORT]", "FTP or SFTP server (for FTP a port goes here)."},
    {"folder", "folderField", "DIR", "Remote folder (default: the album name)."},
    {"user", "usernameField", "NAME", "User name."},
    {"password", "passwordField", "PW", "Password."},
    {"port", "portField", "N", "SFTP port."},
};

struct CheckFlag {
    const char* flag;
    const char* button;
    const char* help;
};
constexpr CheckFlag kCheckFlags[] = {
    {"sftp", "useSFTP", "Upload by SFTP instead of FTP."},
    {"original", "useOriginal", "Upload the original files."},
    {"keywords", "toIPTC", "FTP: write each photo's keywords into its JPEG copy."},
};

class FtpExportDriver : public ExportDriver {
public:
    void addOptions(QCommandLineParser& parser) override
    {
        for (const TextFlag& f : kTextFlags)
            parser.addOption({f.flag, f.help, f.valueName});
        for (const CheckFlag& f : kCheckFlags)
            parser.addOption({f.flag, f.help});
    }

    bool prepare(QWidget* settingsView, const QCommandLineParser& parser, QString* error) override
    {
        // The tab is found by name only: the module has its own copies of
        // the plug-in's classes.
        QWidget* tab = settingsView->findChild<QWidget*>("CorvaneFTP");
        if (!tab) {
            *error = "the FTP tab is missing";
            return false;
        }
        for (const TextFlag& f : kTextFlags) {
            if (!parser.isSet(f.flag))
                continue;
            auto* field = tab->findChild<QLineEdit*>(f.field);
            if (!field) {
                *error = QString("the FTP tab has no %1").arg(f.field);
                return false;
            }
            // As typed: replace the whole text, and let the field react.
            field->selectAll();
            field->insert(parser.value(f.flag));
        }
        for (const CheckFlag& f : kCheckFlags) {
            if (!parser.isSet(f.flag))
                continue;
            auto* button = tab->findChild<QAbstractButton*>(f.button);
            if (!button) {
                *error = QString("the FTP tab has no %1").arg(f.button);
                return false;
            }
            if (!button->isChecked())
                button->click();
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<ExportDriver> makeFtpExportDriver()
{
    return std::make_unique<FtpExportDriver>();
}
