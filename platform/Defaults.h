// Per-user defaults store: string and date values by key, kept in a
// human-readable INI file at $XDG_CONFIG_HOME/Lumora/Lumora.conf (mode 0600,
// because it may hold an FTP password and a Facebook token).
#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <memory>
#include <optional>

class QSettings;

class Defaults {
public:
    static Defaults& standardUserDefaults();

    QString stringForKey(const QString& key);  // null when absent
    std::optional<QDateTime> dateForKey(const QString& key);
    void setString(const QString& key, const QString& value);
    void setDate(const QString& key, const QDateTime& value);
    void removeObjectForKey(const QString& key);
    // Writes pending changes to disk now; false when the file cannot be written.
    bool synchronize();

    static QString filePath();

private:
    Defaults() = default;
    QSettings& settings();  // reopens when XDG_CONFIG_HOME changed

    QMutex mutex_;
    QString openPath_;
    std::unique_ptr<QSettings> settings_;
};
