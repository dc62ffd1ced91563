// The SharePoint tab: uploads to a SharePoint document library or any
// WebDAV server (Nextcloud, ownCloud, a NAS). The widgets show and forward
// the settings; WebDavUploadRun does the work, and the panel shows it.
#pragma once

#include "WebDavJob.h"
#include "WebDavResult.h"
#include "platform/ExportJournal.h"
#include "platform/WebDavSettings.h"
#include "plugin/CorvaneTab.h"

#include <QString>

class NSCButton;
class QComboBox;
class QLineEdit;
class QSpinBox;

class PhotoOptionsForm;
class CorvaneSharePoint : public CorvaneTab {
    Q_OBJECT
public:
    explicit CorvaneSharePoint(QWidget* parent = nullptr);
    ~CorvaneSharePoint() override;

    void awakeFromNib() override;
    void exportAction() override;
    // Restores the fields from the defaults and the album of the first photo.
    void updatePrefs();

    QStringList settingNames() const override;
    bool applySetting(const QString& name, const QString& value, QString* error) override;
    DestinationSettings settings() const override;
    bool applySettings(const DestinationSettings& settings, QString* error) override;
    int forgetExported(QString* error) override;

    // One name per path: the file's own, or "NAME (2).EXT" and so on for a
    // later photo whose name is taken.
    static QStringList remoteNames(const QStringList& paths);
    // "automatic", "basic", "digest", "ntlm"; false for anything else.
    static bool parseAuth(const QString& text, WebDavSettings::Auth* auth);

private:
    WebDavResult upload(const WebDavJob& job, const std::function<void(int, const WebDavResult::Photo&)>& ended);
    ExportJournal::Destination destination() const;
    // A certificate refused as untrusted: pinned when the user trusts it
    // (the fingerprint given beforehand, or a yes to the question).
    bool trustRefusedCertificate(const WebDavJob& job, const WebDavResult& result);
    void report(const WebDavResult& result, const QStringList& paths, const QString& message);
    QString pinnedFingerprint(const QString& address) const;

    QLineEdit* addressField;
    QLineEdit* usernameField;
    QLineEdit* passwordField;
    QComboBox* authField;
    QLineEdit* folderField;
    QSpinBox* parallelField;
    NSCButton* resendSent;
    QString trustFingerprint;      // set by a host before the export
    bool retryFailedOnly = false;  // the next export sends only what failed last time
    bool resendOnce = false;
    PhotoOptionsForm* photoOptions = nullptr;  // the settings' photo options
};
