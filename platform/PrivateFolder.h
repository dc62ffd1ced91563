// A fresh folder under the temporary directory that only this user can
// enter, removed with everything in it when the holder goes.
#pragma once

#include <QByteArray>
#include <QString>

class PrivateFolder {
public:
    explicit PrivateFolder(const QString& prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool isValid() const { return !path_.isEmpty(); }
    QString path() const { return path_; }
    QString error() const { return error_; }

    // Writes a new file inside that nobody else can read: never follows a
    // link, never opens a file that is already there.
    bool writeFile(const QString& name, const QByteArray& bytes, QString* error) const;

private:
    QString path_;
    QString error_;
};
