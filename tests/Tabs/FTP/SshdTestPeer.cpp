/*
 * Runs a private sshd for a test. start writes a host key and config into the given folder,
 * launches sshd in the foreground on a free loopback port, and waits for its SSH greeting. stop
 * ends it. start calls stop first, so a second call restarts sshd with new lines.
 */
#include "SshdTestPeer.h"

#include "UploadTestRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

void SshdTestPeer::start(const QString& folder, const QString& user, const QByteArray& lines)
{
    using UploadTestRun::readFile;
    using UploadTestRun::writeFile;
    stop();
    const QString hostKey = folder + "/host_key";
    if (!QFileInfo::exists(hostKey)) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(LUMORA_FTP_FIXTURES) + "/ssh_host_ed25519_key", hostKey));
        ASSERT_TRUE(QFile::setPermissions(hostKey, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    // The kernel picks a free port for a throwaway listener, which is closed before sshd binds
    // that port.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port_ = probe.serverPort();
    probe.close();
    const QByteArray config = "ListenAddress 127.0.0.1\n"
                              "Port " + QByteArray::number(port_) + "\n"
                              "HostKey " + hostKey.toUtf8() + "\n"
                              "PidFile none\n"
                              "UsePAM yes\n"
                              "KbdInteractiveAuthentication no\n"
                              "PermitRootLogin no\n"
                              "AllowUsers " + user.toUtf8() + "\n"
                              "StrictModes no\n" +
                              lines;
    QFile::remove(folder + "/sshd_config");
    ASSERT_TRUE(writeFile(folder + "/sshd_config", config));
    QDir().mkpath("/run/sshd");
    sshd_.start("/usr/sbin/sshd", {"-D", "-f", folder + "/sshd_config", "-E", folder + "/sshd.log"});
    ASSERT_TRUE(sshd_.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    // A connection alone is not enough. The loop waits for the "SSH-" version line, retrying every
    // 50 ms for up to 10 s, then fails with sshd's log.
    for (;;) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port_);
        if (s.waitForConnected(300) && s.waitForReadyRead(2000) && s.readAll().startsWith("SSH-"))
            break;
        ASSERT_LT(clock.elapsed(), 10000) << readFile(folder + "/sshd.log").toStdString();
        QThread::msleep(50);
    }
}

void SshdTestPeer::stop()
{
    if (sshd_.state() == QProcess::NotRunning)
        return;
    sshd_.terminate();
    // terminate sends SIGTERM; kill follows only if sshd has not exited within 5 s.
    if (!sshd_.waitForFinished(5000)) {
        sshd_.kill();
        sshd_.waitForFinished(5000);
    }
}
