// The FTPS certificates the user chose to trust, one line each:
// "host:port FINGERPRINT" (SHA-256, "AB:CD:..."). Kept private (0600) in
// Lumora's configuration folder, beside the SFTP known_hosts.
#pragma once

#include <QString>

class FtpsPins {
public:
    explicit FtpsPins(QString path) : path_(std::move(path)) {}

    // The pinned fingerprint for "host:port", or empty.
    QString fingerprintFor(const QString& hostPort) const;
    // Pins (or replaces) the fingerprint for "host:port".
    bool pin(const QString& hostPort, const QString& fingerprint, QString* error) const;

    const QString& path() const { return path_; }

private:
    QString path_;
};
