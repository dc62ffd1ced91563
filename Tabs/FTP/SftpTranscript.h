// Reads what sftp prints while it works through our commands: it echoes
// each command after "sftp> " at the start of a line, and with the progress
// meter on redraws one line per file after carriage returns. Names of ours
// never hold a control character, but names that a listing shows may hold
// line breaks: an echo is only to be believed when it carries what nobody
// else knows (the run's own marks), which is for the reader to check.
#pragma once

#include <QByteArray>
#include <QList>

class SftpTranscript {
public:
    struct Event {
        enum Kind { Echo, Line, Percent } kind;
        int value = 0;    // Percent: 0 to 100
        QByteArray text;  // Echo: what follows "sftp> "; Line: the line, without its end
    };

    QList<Event> feed(const QByteArray& bytes);

    // True once sftp echoed its first command: the login is behind it.
    bool loggedIn() const { return loggedIn_; }
    // What ssh and sftp said before the first command (ends with the reason
    // a login failed); at most a few kilobytes.
    const QByteArray& beforeLogin() const { return beforeLogin_; }

    // True while the meter's last refresh says "- stalled -": sftp has sent
    // nothing for seconds, though it keeps redrawing the meter.
    bool stalled() const { return stalled_; }

    // The percentage of one meter refresh, or -1.
    static int meterPercent(const QByteArray& refresh);
    static bool isStalledRefresh(const QByteArray& refresh);

private:
    void line(const QByteArray& text, bool complete, QList<Event>* events);

    QByteArray pending_;
    QByteArray beforeLogin_;
    bool loggedIn_ = false;
    bool stalled_ = false;
};
