// What an SFTP server says before the login, in its banner, is neither a
// prompt to answer nor sftp's own output: against an sshd of the test's own
// (password logins for the test user of scripts/test-servers) whose banner
// reads like a password prompt, a key's passphrase prompt or sftp's echo of
// a command.
#include "FtpTestServers.h"
#include "UploadTestRun.h"
#include "Tabs/FTP/RemoteNames.h"
#include "Tabs/FTP/SftpUploadRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using namespace UploadTestRun;

// Each test owns one sshd process in a private /tmp directory: startSshd may be called again to
// change the banner, and TearDown stops whatever is still running, so no sshd outlives the test.
class SftpBannerTest : public ::testing::Test {
protected:
    void TearDown() override { stopSshd(); }
    // Sends SIGTERM and waits up to 5 s, then kills and waits another 5 s; a process that never
    // started or has already exited returns at once, so it can run before every start and again in
    // TearDown.
    void stopSshd()
    {
        if (sshd.state() == QProcess::NotRunning)
            return;
        sshd.terminate();
        if (!sshd.waitForFinished(5000)) {
            sshd.kill();
            sshd.waitForFinished(5000);
        }
    }
    // (Re)starts the sshd with this banner.
    void startSshd(const TestServer& server, const QByteArray& banner)
    {
        stopSshd();
        ASSERT_TRUE(dir.isValid());
        const QString d = dir.path();
        // Others get read and search rights on the directory but no write, so the banner, key and
        // config can be reached by processes not running as the directory's owner.
        ASSERT_TRUE(QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::ReadOther | QFileDevice::ExeOther));
        // Removing first means a restart with a shorter banner can leave none of the previous
        // banner's bytes behind, whatever writeFile does with an existing file.
        QFile::remove(d + "/banner");
        ASSERT_TRUE(writeFile(d + "/banner", banner));
        // The host key is copied once and kept across restarts, so the known_hosts file in the
        // same directory still matches after sshd is started with the next banner; sshd refuses a
        // private host key that others can read, hence owner-only rights.
        if (!QFileInfo::exists(d + "/host_key")) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(LUMORA_FTP_FIXTURES) + "/ssh_host_ed25519_key", d + "/host_key"));
            ASSERT_TRUE(QFile::setPermissions(d + "/host_key", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        // Listening on port 0 lets the system pick a free loopback port, which is closed again so
        // sshd can bind it.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        // The test user alone may log in, by password through PAM only, on loopback; the Banner
        // file is sent before authentication, and StrictModes no stops sshd checking the ownership
        // and modes of these /tmp files.
        const QByteArray config = "ListenAddress 127.0.0.1\n"
                                  "Port " + QByteArray::number(port) + "\n"
                                  "HostKey " + d.toUtf8() + "/host_key\n"
                                  "PidFile none\n"
                                  "UsePAM yes\n"
                                  "PasswordAuthentication yes\n"
                                  "KbdInteractiveAuthentication no\n"
                                  "PubkeyAuthentication no\n"
                                  "Banner " + d.toUtf8() + "/banner\n"
                                  "PermitRootLogin no\n"
                                  "AllowUsers " + server.user.toUtf8() + "\n"
                                  "StrictModes no\n"
                                  "Subsystem sftp internal-sftp\n";
        QFile::remove(d + "/sshd_config");
        ASSERT_TRUE(writeFile(d + "/sshd_config", config));
        // sshd will not start without its privilege separation directory; mkpath leaves an
        // existing one as it is.
        QDir().mkpath("/run/sshd");
        // -D keeps sshd in the foreground as the QProcess child, so terminate reaches it; -E sends
        // its log to the file shown on a timeout below.
        sshd.start("/usr/sbin/sshd", {"-D", "-f", d + "/sshd_config", "-E", d + "/sshd.log"});
        ASSERT_TRUE(sshd.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        // Ready means a connection that answers with the "SSH-" identification line; each try
        // waits at most 300 ms to connect and 2 s for data, 50 ms apart, and after 10 s the test
        // fails with sshd's log.
        for (;;) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            if (s.waitForConnected(300) && s.waitForReadyRead(2000) && s.readAll().startsWith("SSH-"))
                break;
            ASSERT_LT(clock.elapsed(), 10000) << readFile(d + "/sshd.log").toStdString();
            QThread::msleep(50);
        }
    }

    QTemporaryDir dir{"/tmp/lumora-banner-XXXXXX"};
    QProcess sshd;
    quint16 port = 0;
};

TEST_F(SftpBannerTest, ABannerIsNoPromptAndNoCommand)
{
    REQUIRE_SERVER(server, "LUMORA_SFTP");
    QTemporaryDir photos;
    ASSERT_TRUE(photos.isValid());
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << photos.path() + QString("/banner-%1.jpg").arg(i);
        ASSERT_TRUE(writeFile(paths.last(), randomBytes(5000 + i)));
    }
    // The first banner ends a line in "password:", the second mimics ssh's passphrase prompt with
    // a trailing space, the third mimics sftp echoing two put commands.
    const QByteArray banners[] = {
        "Authorised use only.\nYour password: never share it.\n",
        "Enter passphrase for key '/etc/motd': \n",
        "Welcome.\nsftp> put decoy.jpg\nsftp> put decoy.jpg\n",
    };
    int n = 0;
    for (const QByteArray& banner : banners) {
        SCOPED_TRACE(banner.constData());
        startSshd(server, banner);
        UploadJob j;
        j.server = "127.0.0.1";
        j.port = QString::number(port);
        j.user = server.user;
        j.password = server.password;
        // One folder per process and banner, e.g. pid 4321 gives "banner 4321 1" to "banner 4321
        // 3", so files from an earlier banner cannot satisfy a later check.
        j.folder = QString("banner %1 %2").arg(QCoreApplication::applicationPid()).arg(++n);
        j.stallSeconds = 10;
        j.knownHostsFile = dir.path() + "/known_hosts";
        // names[i] is the remote name for paths[i], and the same list is used below to find each
        // file on the server.
        const QStringList names = RemoteNames::assign(paths);
        for (int i = 0; i < paths.size(); ++i)
            j.photos << UploadJob::Photo{paths[i], names[i], {}, false};
        SftpUploadRun engine(j);
        QList<int> started;
        QObject::connect(&engine, &UploadRun::fileStarted, &engine, [&](int i) { started << i; });
        const UploadResult r = runToEnd(engine, 60000);
        EXPECT_EQ(r.outcome, UploadResult::Outcome::Succeeded) << r.reason.toStdString();
        // Every photo must start exactly once and in order; a repeat or a missing index fails here
        // even when the bytes arrive.
        EXPECT_EQ(started, (QList<int>{0, 1, 2}));
        for (int i = 0; i < paths.size(); ++i)
            EXPECT_EQ(readFile(server.root + "/" + j.folder + "/" + names[i]), readFile(paths[i]));
    }
}

}  // namespace
