// SFTP against an sshd of the test's own (password logins for the test user
// of scripts/test-servers): a banner that reads like a password prompt, a
// key's passphrase prompt or sftp's echo of a command is neither answered
// nor taken for sftp's output; a file service that stops answering while
// ssh itself still answers ends the run within the limit.
#include "FtpTestServers.h"
#include "SshdTestPeer.h"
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
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using namespace UploadTestRun;

qint64 parentOf(qint64 pid)
{
    const QByteArray stat = readFile(QString("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    const QList<QByteArray> f = close < 0 ? QList<QByteArray>() : stat.mid(close + 2).split(' ');
    return f.size() > 1 ? f[1].toLongLong() : 0;
}

class SftpPeerTest : public ::testing::Test {
protected:
    // (Re)starts the sshd with this banner and file service.
    void startSshd(const TestServer& server, const QByteArray& banner, const QByteArray& subsystem = "internal-sftp")
    {
        ASSERT_TRUE(dir.isValid());
        const QString d = dir.path();
        ASSERT_TRUE(QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::ReadOther | QFileDevice::ExeOther));
        QFile::remove(d + "/banner");
        ASSERT_TRUE(writeFile(d + "/banner", banner));
        sshd.start(d, server.user,
                   "PasswordAuthentication yes\n"
                   "PubkeyAuthentication no\n"
                   "Banner " + d.toUtf8() + "/banner\n"
                   "Subsystem sftp " + subsystem + "\n");
        port = sshd.port();
    }

    QTemporaryDir dir{"/tmp/lumora-banner-XXXXXX"};
    SshdTestPeer sshd;
    quint16 port = 0;
};

TEST_F(SftpPeerTest, ABannerIsNoPromptAndNoCommand)
{
    REQUIRE_SERVER(server, "LUMORA_SFTP");
    QTemporaryDir photos;
    ASSERT_TRUE(photos.isValid());
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << photos.path() + QString("/banner-%1.jpg").arg(i);
        ASSERT_TRUE(writeFile(paths.last(), randomBytes(5000 + i)));
    }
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
        j.folder = QString("banner %1 %2").arg(QCoreApplication::applicationPid()).arg(++n);
        j.stallSeconds = 10;
        j.knownHostsFile = dir.path() + "/known_hosts";
        const QStringList names = RemoteNames::assign(paths);
        for (int i = 0; i < paths.size(); ++i)
            j.photos << UploadJob::Photo{paths[i], names[i], {}, false};
        SftpUploadRun engine(j);
        QList<int> started;
        QObject::connect(&engine, &UploadRun::fileStarted, &engine, [&](int i) { started << i; });
        const UploadResult r = runToEnd(engine, 60000);
        EXPECT_EQ(r.outcome, UploadResult::Outcome::Succeeded) << r.reason.toStdString();
        EXPECT_EQ(started, (QList<int>{0, 1, 2}));
        for (int i = 0; i < paths.size(); ++i)
            EXPECT_EQ(readFile(server.root + "/" + j.folder + "/" + names[i]), readFile(paths[i]));
    }
}

// An SFTP server whose file service stops answering while ssh itself still
// answers keep-alives: the run ends within the limit all the same.
TEST_F(SftpPeerTest, AFileServiceThatStopsAnsweringEndsTheRun)
{
    REQUIRE_SERVER(server, "LUMORA_SFTP");
    QTemporaryDir photos;
    ASSERT_TRUE(photos.isValid());
    const QString big = photos.path() + "/big.jpg";
    ASSERT_TRUE(writeFile(big, randomBytes(200 * 1024 * 1024)));
    startSshd(server, "", "/usr/lib/openssh/sftp-server");
    UploadJob j;
    j.server = "127.0.0.1";
    j.port = QString::number(port);
    j.user = server.user;
    j.password = server.password;
    j.folder = QString("stalled %1").arg(QCoreApplication::applicationPid());
    j.stallSeconds = 3;
    j.knownHostsFile = dir.path() + "/known_hosts";
    j.photos << UploadJob::Photo{big, "big.jpg", {}, false};
    SftpUploadRun engine(j);
    const QString remote = server.root + "/" + j.folder + "/big.jpg";
    QList<qint64> frozen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        if (!frozen.isEmpty() || arrivingSize(remote) <= 0)
            return;
        // Only the file service of our sshd: its grandchild.
        QProcess pgrep;
        pgrep.start("/usr/bin/pgrep", {"-x", "sftp-server"});
        pgrep.waitForFinished(5000);
        for (const QByteArray& line : pgrep.readAllStandardOutput().split('\n')) {
            const qint64 pid = line.trimmed().toLongLong();
            for (qint64 up = pid; up > 1; up = parentOf(up)) {
                if (up == sshd.processId()) {
                    if (::kill(pid_t(pid), SIGSTOP) == 0)
                        frozen << pid;
                    break;
                }
            }
        }
    });
    QElapsedTimer clock;
    watch.start(20);

    clock.start();
    const UploadResult r = runToEnd(engine, 120000);
    const qint64 took = clock.elapsed();
    for (qint64 pid : frozen)
        ::kill(pid_t(pid), SIGCONT);
    ASSERT_FALSE(frozen.isEmpty());
    // sftp says "stalled" after five seconds without a byte; the run ends
    // twice the stall time after that. (Without the limit it ran for ever,
    // sftp redrawing its meter each second.)
    EXPECT_LT(took, 60000) << "still running";
    EXPECT_EQ(r.outcome, UploadResult::Outcome::Failed);
    EXPECT_TRUE(r.reason.contains("stopped answering")) << r.reason.toStdString();
    EXPECT_EQ(r.firstMissing, 0);
    ASSERT_EQ(r.photos.size(), 1);
    EXPECT_NE(r.photos[0].state, UploadResult::PhotoState::Sent);
}

}  // namespace
