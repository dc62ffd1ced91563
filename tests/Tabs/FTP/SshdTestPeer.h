// An sshd of a test's own on 127.0.0.1 for the test user of
// scripts/test-servers; its host key, config and log live in the test's
// folder, so a test can choose how logins work and what the server says.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

class SshdTestPeer {
public:
    SshdTestPeer() = default;
    SshdTestPeer(const SshdTestPeer&) = delete;
    SshdTestPeer& operator=(const SshdTestPeer&) = delete;
    ~SshdTestPeer() { stop(); }

    // (Re)starts sshd for this user with these config lines on top of the
    // common ones (how logins work, a banner, the file service), and waits
    // for its greeting. Reports a test failure when it does not come.
    void start(const QString& folder, const QString& user, const QByteArray& lines);
    void stop();
    quint16 port() const { return port_; }
    qint64 processId() const { return sshd_.processId(); }

private:
    QProcess sshd_;
    quint16 port_ = 0;
};
