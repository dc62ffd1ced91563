// The expect script that drives one sftp session for a whole upload: it
// logs in, makes and enters the folder, puts every file, says "bye" and
// exits with a status that tells whether everything arrived.
#pragma once

#include <QString>
#include <QStringList>

class SftpScript {
public:
    struct Settings {
        QString server, user, password, folder, port;
        // Where sftp records host keys it accepts on first use; empty: the
        // user's own known_hosts.
        QString knownHostsFile;
    };

    // Exit statuses of the script besides sftp's own.
    enum Status { PutFailed = 2, LoginRefused = 3, HostKeyRejected = 4, TimedOut = 5, ConnectionLost = 6 };

    static QString text(const Settings& settings, const QStringList& paths);

    // Text for inside an sftp single-quoted argument.
    static QString sftpQuoted(const QString& text);
    // Text for inside a Tcl double-quoted string.
    static QString tclQuoted(const QString& text);
    // Text as one Tcl word of a command line.
    static QString tclWord(const QString& text);
};
