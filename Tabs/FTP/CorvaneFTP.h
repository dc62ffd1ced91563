// The FTP destination tab: the connection settings of the user's own
// server, and the upload of the selected photos to it by FTP (one curl run
// per photo) or by SFTP (one expect script driving sftp for all photos).
#pragma once

#include "plugin/CorvaneTab.h"

#include <QString>
#include <functional>

class ChildProcess;
class NSCButton;
class QLineEdit;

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

private:
    void ftpRun(const QString& user, const QString& password, const QString& server,
                const QString& folder);
    void sftpRun(const QString& server, const QString& folder, const QString& user,
                 const QString& password, const QString& port);
    // Starts the child with its output into a new pipe, hands it to the panel
    // and waits without blocking the window; false when it could not start.
    bool runTransfer(ChildProcess& child, bool bothOutputs, const std::function<void()>& beforeLaunch);
    void succeed(int count);
    void fail(const QString& path);
    QString photoPath(int index);

    NSCButton* useSFTP;
    NSCButton* useOriginal;
    NSCButton* toIPTC;
    QLineEdit* serverField;
    QLineEdit* folderField;
    QLineEdit* usernameField;
    QLineEdit* passwordField;
    QLineEdit* portField;
    QString pref;
};
