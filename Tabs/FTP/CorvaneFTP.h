// The FTP destination tab: the connection settings of the user's own
// server. Its export hands the selection to an upload engine (FTP or SFTP)
// and shows the engine's progress in the panel.
#pragma once

#include "UploadJob.h"
#include "UploadResult.h"
#include "platform/PhotoCopyOptions.h"
#include "platform/ExportJournal.h"
#include "plugin/CorvaneTab.h"

#include <functional>

#include <QString>

class NSCButton;
class QComboBox;
class QLineEdit;
class QSpinBox;

class PhotoOptionsForm;
class CorvaneFTP : public CorvaneTab {
    Q_OBJECT
public:
    explicit CorvaneFTP(QWidget* parent = nullptr);
    ~CorvaneFTP() override;

    void awakeFromNib() override;
    void exportAction() override;

    // Restores the fields from the defaults and the album of the first photo.
    void updatePrefs();
    // The keyword option applies to FTP only.
    void useSFTPAction(QObject* sender);

    // What the fields and boxes show, and showing new settings: refused
    // whole, with nothing changed, when a value cannot be used.
    DestinationSettings settings() const override;
    bool applySettings(const DestinationSettings& settings, QString* error) override;
    int forgetExported(QString* error) override;


private:
    // Shows the success; the status line's text.
    QString succeed(int count, int already, int renamed);
    void report(const UploadResult& result, const QStringList& paths, const QString& message);
    void fail(const QString& path);
    QString photoPath(int index);
    // done: photos of the export that arrived before this run.
    UploadResult upload(const UploadJob& job, bool sftp, int count, const std::function<void(int)>& begun,
                        const std::function<void(int, const UploadResult::Photo&)>& ended, int done = 0);
    // An sftp session ended for a reason that another one may not meet.
    static bool mayTryAgain(const UploadResult& result);
    // Waits before the next try, saying why; false when Stop came meanwhile.
    bool waitToTryAgain(int ms, const QString& reason);
    // Where the fields send photos, as the export journal files it.
    ExportJournal::Destination destination() const;
    // How a photo's copy is made, for the journal: "" for the file itself.
    static QString copyOptions(const UploadJob::Photo& photo);
    // A certificate refused as untrusted: pinned when the user trusts it
    // (the fingerprint given beforehand, or a yes to the question).
    bool trustRefusedCertificate(const UploadJob& job, const UploadResult& result);

    NSCButton* useSFTP;
    NSCButton* useOriginal;
    NSCButton* toIPTC;
    NSCButton* requireTLS;
    NSCButton* viaTemporaryName;
    NSCButton* resendSent;
    QLineEdit* serverField;
    QLineEdit* folderField;
    QLineEdit* usernameField;
    QLineEdit* passwordField;
    QLineEdit* portField;
    QSpinBox* parallelField;
    PhotoOptionsForm* photoOptions;  // size, quality, what metadata stays behind
    QString pref;
    QString trustFingerprint;  // lumora-export --trust-fingerprint
    bool retryFailedOnly = false;  // the next export sends only what failed last time
};
