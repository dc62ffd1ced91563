// Per-user defaults store: string and date values by key, kept in a
// human-readable INI file at $XDG_CONFIG_HOME/Lumora/Lumora.conf (mode 0600,
// because it may hold an FTP password and a Facebook token).
#pragma once

#include <QDateTime>
#include <QHash>
#include <QVariant>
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
    // Why the file is not used, when a link or something else than a plain
    // file stands at its path: values are then kept for this process only,
    // and nothing is read or written through it. Empty when the file is fine.
    QString damage();

private:
    Defaults() = default;
    // Reopens when XDG_CONFIG_HOME changed; null while the path is damaged.
    QSettings* settings();

    QMutex mutex_;
    QString openPath_;
    QString damage_;
    std::unique_ptr<QSettings> settings_;
    QHash<QString, QVariant> unsaved_;  // while damaged
};
