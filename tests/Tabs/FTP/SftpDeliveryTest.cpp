// SFTP delivery against the loopback sshd of scripts/test-servers: a photo
// takes its name only whole and checked; what the server holds already is
// not sent again; a cut transfer goes on from its temporary file; a folder
// in the way fails only its photo.
#include "FtpTestServers.h"
#include "PeerRequirement.h"
#include "SshdTestPeer.h"
#include "UploadTestRun.h"
#include "Tabs/FTP/SftpUploadRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace UploadTestRun;
using State = UploadResult::PhotoState;

class SftpDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(photos.isValid() && tmp.isValid()); }

    QString photo(const QString& name, qsizetype size)
    {
        const QString path = photos.path() + "/" + name;
        EXPECT_TRUE(writeFile(path, randomBytes(size)));
        return path;
    }
    UploadJob job(const TestServer& s, const QStringList& paths)
    {
        UploadJob j;
        j.server = s.host;
        j.port = s.port;
        j.user = s.user;
        j.password = s.password;
        j.folder = QString("delivery %1").arg(QRandomGenerator::global()->generate(), 0, 16);
        j.stallSeconds = 30;
        j.knownHostsFile = tmp.path() + "/known_hosts";
        for (const QString& p : paths)
            j.photos << UploadJob::Photo{p, QFileInfo(p).fileName(), {}, false};
        return j;
    }
    // Something the test puts on the server, owned by the server's user.
    static void own(const TestServer& s, const QString& path)
    {
        const passwd* pw = ::getpwnam(s.user.toUtf8().constData());
        ASSERT_NE(pw, nullptr);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid), 0);
    }
    // Logins that sshd took for this user so far.
    static int logins(const TestServer& s)
    {
        const QByteArray log = readFile(qEnvironmentVariable("LUMORA_SFTP_LOG"));
        return int(log.count("Accepted password for " + s.user.toUtf8() + " "));
    }
    // Processes whose command line holds this text.
    static QStringList processesWith(const QByteArray& text)
    {
        QStringList found;
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            QFile f("/proc/" + pid + "/cmdline");
            if (pid.toInt() > 0 && f.open(QIODevice::ReadOnly)) {
                const QByteArray line = f.readAll();
                if (line.contains(text))
                    found << pid + " " + QString::fromUtf8(QByteArray(line).replace('\0', ' ')).left(80);
            }
        }
        return found;
    }
    static QString hiddenLeft(const QString& folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(".lumora-part").join(" | ");
    }

    QTemporaryDir photos;
    QTemporaryDir tmp{"/tmp/lumora-delivery-XXXXXX"};
};

// sftp used to put the photo inside a folder of its name and call it sent.
TEST_F(SftpDeliveryTest, AFolderNamedLikeAPhotoFailsOnlyThatPhoto)
{
    REQUIRE_SERVER(server, "LUMORA_SFTP");
    const QStringList paths = {photo("a.jpg", 3000), photo("b.jpg", 4000), photo("c.jpg", 5000)};
    for (const bool viaTemporaryName : {true, false}) {
        SCOPED_TRACE(viaTemporaryName ? "via a temporary name" : "in place");
        UploadJob j = job(server, paths);
        j.viaTemporaryName = viaTemporaryName;
        const QString remote = server.root + "/" + j.folder;
        ASSERT_TRUE(QDir().mkpath(remote + "/b.jpg"));
        own(server, remote);
        own(server, remote + "/b.jpg");
        SftpUploadRun engine(j);
        const UploadResult r = runToEnd(engine);
        EXPECT_EQ(r.outcome, UploadResult::Outcome::Failed);
        EXPECT_EQ(r.firstMissing, 1);
        ASSERT_EQ(r.photos.size(), 3);
        EXPECT_EQ(r.photos[1].state, State::Failed);
        EXPECT_TRUE(r.photos[1].error.contains("in the way")) << r.photos[1].error.toStdString();
        EXPECT_TRUE(r.reason.contains("in the way")) << r.reason.toStdString();
        for (int i : {0, 2}) {
            EXPECT_EQ(r.photos[i].state, State::Sent);
            EXPECT_EQ(readFile(remote + "/" + QFileInfo(paths[i]).fileName()), readFile(paths[i]));
        }
        EXPECT_TRUE(QDir(remote + "/b.jpg").isEmpty()) << "nothing went into the folder";
        EXPECT_EQ(hiddenLeft(remote), "");
    }
}

// A second run of the same photos sends nothing that is still there with
// its size; a photo deleted or changed on the server goes again.
TEST_F(SftpDeliveryTest, WhatTheServerHoldsIsNotSentAgain)
{
    REQUIRE_SERVER(server, "LUMORA_SFTP");
    const QStringList paths = {photo("kept.jpg", 3000), photo("deleted.jpg", 4000), photo("changed.jpg", 5000),
                               photo("new.jpg", 6000)};
    UploadJob j = job(server, paths.mid(0, 3));
    const QString remote = server.root + "/" + j.folder;
    {
        SftpUploadRun first(j);
        ASSERT_EQ(runToEnd(first).outcome, UploadResult::Outcome::Succeeded);
    }
    struct stat kept = {};
    ASSERT_EQ(::stat(QFile::encodeName(remote + "/kept.jpg").constData(), &kept), 0);
    ASSERT_TRUE(QFile::remove(remote + "/deleted.jpg"));
    ASSERT_TRUE(writeFile(remote + "/changed.jpg.tmp", "cut"));
    ASSERT_TRUE(QFile::remove(remote + "/changed.jpg") && QFile::rename(remote + "/changed.jpg.tmp", remote + "/changed.jpg"));
    own(server, remote + "/changed.jpg");

    j = job(server, paths);
    j.folder = QFileInfo(remote).fileName();
    for (int i = 0; i < 3; ++i)
        j.photos[i].sentSize = QFileInfo(paths[i]).size();
    SftpUploadRun second(j);
    QList<int> started;
    QObject::connect(&second, &UploadRun::fileStarted, &second, [&](int i) { started << i; });
    const UploadResult r = runToEnd(second);
    EXPECT_EQ(r.outcome, UploadResult::Outcome::Succeeded) << r.reason.toStdString();
    ASSERT_EQ(r.photos.size(), 4);
    EXPECT_EQ(r.photos[0].state, State::AlreadyThere);
    EXPECT_EQ(r.photos[1].state, State::Sent);
    EXPECT_EQ(r.photos[2].state, State::Sent);
    EXPECT_EQ(r.photos[3].state, State::Sent);
    EXPECT_EQ(started, (QList<int>{1, 2, 3}));
    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(remote + "/kept.jpg").constData(), &after), 0);
    EXPECT_EQ(after.st_ino, kept.st_ino) << "not replaced";
    EXPECT_EQ(after.st_ctim.tv_nsec, kept.st_ctim.tv_nsec) << "not touched";
    for (const QString& p : paths)
        EXPECT_EQ(readFile(remote + "/" + QFileInfo(p).fileName()), readFile(p));
    EXPECT_EQ(hiddenLeft(remote), "");
}

// A temporary file that an earlier run left is continued when the photo's
// bytes are the same each time (the bytes already there are kept, which
// the marked first byte shows), and replaced otherwise.
TEST_F(SftpDeliveryTest, ATemporaryFileLeftBehindIsContinued)
{
    REQUIRE_SERVER(server, "LUMORA_SFTP");
    const QString path = photo("resumed.jpg", 3 * 1024 * 1024 + 7);
    const QByteArray bytes = readFile(path);
    QByteArray half = bytes.left(bytes.size() / 2);
    half[0] = char(~half[0]);
    struct Row {
        const char* what;
        bool mayResume;
        QByteArray expected;
    };
    const Row rows[] = {
        {"may resume", true, half + bytes.mid(half.size())},
        {"may not resume", false, bytes},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        UploadJob j = job(server, {path});
        j.photos[0].mayResume = row.mayResume;
        const QString remote = server.root + "/" + j.folder;
        ASSERT_TRUE(QDir().mkpath(remote));
        own(server, remote);
        ASSERT_TRUE(writeFile(remote + "/.resumed.jpg.lumora-part", half));
        own(server, remote + "/.resumed.jpg.lumora-part");
        SftpUploadRun engine(j);
        const UploadResult r = runToEnd(engine);
        EXPECT_EQ(r.outcome, UploadResult::Outcome::Succeeded) << r.reason.toStdString();
        EXPECT_EQ(readFile(remote + "/resumed.jpg"), row.expected);
        EXPECT_EQ(hiddenLeft(remote), "");
    }
}

// With no photo the run still logs in and makes the folder: a wrong
// password or a folder that cannot be made fails it.
TEST_F(SftpDeliveryTest, NoPhotosStillLogsInAndMakesTheFolder)
{
    REQUIRE_SERVER(server, "LUMORA_SFTP");
    UploadJob j = job(server, {});
    j.folder += "/inner";
    {
        SftpUploadRun engine(j);
        const UploadResult r = runToEnd(engine);
        EXPECT_EQ(r.outcome, UploadResult::Outcome::Succeeded) << r.reason.toStdString();
        EXPECT_TRUE(QFileInfo(server.root + "/" + j.folder).isDir());
    }
    j.password += "x";
    SftpUploadRun refused(j);
    const UploadResult r = runToEnd(refused);
    EXPECT_EQ(r.outcome, UploadResult::Outcome::Failed);
    EXPECT_TRUE(r.reason.contains("refused")) << r.reason.toStdString();
}

// A server that takes only part of a photo (here a file size limit on its
// file service) has that photo fail as cut short, under its temporary
// name only, with the bytes it holds; the others arrive.
TEST_F(SftpDeliveryTest, APhotoCutShortFailsUnderItsTemporaryName)
{
    REQUIRE_SERVER(server, "LUMORA_SFTP");
    QTemporaryDir peerDir("/tmp/lumora-cut-XXXXXX");
    ASSERT_TRUE(peerDir.isValid());
    ASSERT_TRUE(QFile::setPermissions(peerDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                          QFileDevice::ExeOther));
    const QString service = peerDir.path() + "/limited-sftp-server";
    ASSERT_TRUE(writeFile(service, "#!/bin/sh\ntrap '' XFSZ\nulimit -f 128\nexec /usr/lib/openssh/sftp-server\n"));
    ASSERT_TRUE(QFile::setPermissions(service, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                   QFileDevice::ReadOther | QFileDevice::ExeOther));
    SshdTestPeer sshd;
    sshd.start(peerDir.path(), server.user,
               "PasswordAuthentication yes\nPubkeyAuthentication no\nSubsystem sftp " + service.toUtf8() + "\n");
    const QStringList paths = {photo("small.jpg", 2000), photo("large.jpg", 1024 * 1024)};
    UploadJob j = job(server, paths);
    j.port = QString::number(sshd.port());
    j.knownHostsFile = peerDir.path() + "/known_hosts";
    SftpUploadRun engine(j);
    const UploadResult r = runToEnd(engine);
    const QString remote = server.root + "/" + j.folder;
    EXPECT_EQ(r.outcome, UploadResult::Outcome::Failed);
    ASSERT_EQ(r.photos.size(), 2);
    EXPECT_EQ(r.photos[0].state, State::Sent);
    EXPECT_EQ(r.photos[1].state, State::Failed);
    const qint64 held = QFileInfo(remote + "/.large.jpg.lumora-part").size();
    EXPECT_GT(held, 0);
    EXPECT_LT(held, 1024 * 1024);
    EXPECT_EQ(r.photos[1].partialBytes, held);
    EXPECT_EQ(r.photos[1].error, QString("arrived cut short (%1 of %2 bytes)").arg(held).arg(1024 * 1024));
    EXPECT_FALSE(QFileInfo::exists(remote + "/large.jpg")) << "a cut photo under its own name";
    EXPECT_EQ(readFile(remote + "/small.jpg"), readFile(paths[0]));
}

}  // namespace

// Four at once: one login in the server's log for every session, each photo
// whole under its own name; Stop ends every session and the connection.
TEST_F(SftpDeliveryTest, FourAtOnceLogInOnceAndStopLeavesNothingRunning)
{
    REQUIRE_SERVER(server, "LUMORA_SFTP");
    if (!QFileInfo(qEnvironmentVariable("LUMORA_SFTP_LOG")).isReadable())
        LUMORA_PEER_MISSING("sshd's log (LUMORA_SFTP_LOG from scripts/test-servers)");
    QStringList paths;
    for (int i = 0; i < 12; ++i)
        paths << photo(QString("p%1.jpg").arg(i), 100000 + i);
    UploadJob j = job(server, paths);
    j.parallel = 4;
    const int before = logins(server);
    {
        SftpUploadRun engine(j);
        const UploadResult r = runToEnd(engine);
        EXPECT_EQ(r.outcome, UploadResult::Outcome::Succeeded) << r.reason.toStdString();
        EXPECT_EQ(r.sentCount(), paths.size());
    }
    for (const QString& p : paths)
        EXPECT_EQ(readFile(server.root + "/" + j.folder + "/" + QFileInfo(p).fileName()), readFile(p)) << p.toStdString();
    EXPECT_EQ(hiddenLeft(server.root + "/" + j.folder), "");
    // sshd writes its line as the login ends; the sessions' own come later.
    EXPECT_EQ(logins(server) - before, 1);

    // Fewer photos than sessions: a session whose work is over before its
    // sftp has opened its commands must still end (30 s stall limit: a
    // session left waiting would hold the run for a minute).
    {
        UploadJob few = job(server, paths.mid(0, 2));
        few.parallel = 4;
        SftpUploadRun engine(few);
        const UploadResult r = runToEnd(engine, 20000);
        EXPECT_EQ(r.outcome, UploadResult::Outcome::Succeeded) << r.reason.toStdString();
        EXPECT_EQ(r.sentCount(), 2);
    }

    // Big enough to be on their way when Stop comes.
    paths.clear();
    for (int i = 0; i < 8; ++i)
        paths << photo(QString("big%1.jpg").arg(i), 24 << 20);
    j = job(server, paths);
    j.parallel = 4;
    SftpUploadRun engine(j);
    QObject::connect(&engine, &UploadRun::progress, &engine, [&engine] { engine.stop(); });
    const UploadResult r = runToEnd(engine);
    EXPECT_EQ(r.outcome, UploadResult::Outcome::Stopped) << r.reason.toStdString();
    EXPECT_LT(r.sentCount(), paths.size());
    // Every ssh, sftp and expect of the run named the known hosts file.
    const QByteArray mine = QFile::encodeName(j.knownHostsFile);
    QElapsedTimer waited;
    waited.start();
    while (!processesWith(mine).isEmpty() && waited.elapsed() < 2000)
        QThread::msleep(50);
    EXPECT_EQ(processesWith(mine).join(" | "), "");
}
