// Reads what sftp prints while it works through our batch of commands: it
// echoes each command after "sftp> " at the start of a line, and with the
// progress meter on redraws one line per file after carriage returns.
// File names appear in that output; none can start a line (control
// characters never reach sftp) nor end a meter refresh, so neither can be
// faked by a name.
#pragma once

#include <QByteArray>
#include <QList>

class SftpTranscript {
public:
    struct Event {
        enum Kind { PutStarted, Percent } kind;
        int value;  // PutStarted: the put's position, from 0; Percent: 0 to 100
    };

    QList<Event> feed(const QByteArray& bytes);

    int putsStarted() const { return puts_; }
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
    int puts_ = 0;
    bool loggedIn_ = false;
    bool stalled_ = false;
};
