// The upload engines with no widget, against the real curl, expect and sftp
// and the loopback servers: hostile names, credentials, servers that stall
// or never speak, secrets kept off command lines, one connection, parallel
// transfers and Stop.
#include "FtpTestServers.h"
#include "FtpsTestPeer.h"
#include "UploadTestRun.h"
#include "Tabs/FTP/FtpUploadRun.h"
#include "Tabs/FTP/RemoteNames.h"
#include "Tabs/FTP/SftpUploadRun.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <memory>

namespace {

using UploadTestRun::randomBytes;
using UploadTestRun::readFile;
using UploadTestRun::arrivingSize;

QString unique(const QString& stem)
{
    return stem + " " + QString::number(QRandomGenerator::global()->generate(), 16);
}

// What a run told its observers, and how it ended.
struct Recorded {
    QList<int> started;
    QList<int> finishedSent;
    UploadResult result;
    bool ended = false;
    qint64 elapsedMs = 0;
};

// Runs the engine to its end, or gives up after the limit; while it runs,
// `during` is called every 20 ms with the elapsed time.
Recorded run(UploadRun& engine, int limitMs, const std::function<void(UploadRun&, qint64)>& during = {})
{
    Recorded r;
    QEventLoop loop;
    QObject::connect(&engine, &UploadRun::fileStarted, &loop, [&](int i, const QString&) { r.started << i; });
    QObject::connect(&engine, &UploadRun::photoFinished, &loop, [&](int i, bool sent) {
        if (sent)
            r.finishedSent << i;
    });
    QObject::connect(&engine, &UploadRun::finished, &loop, [&](const UploadResult& result) {
        r.result = result;
        r.ended = true;
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (during)
            during(engine, clock.elapsed());
        if (clock.elapsed() > limitMs)
            loop.quit();
    });
    tick.start();
    engine.start();
    if (!r.ended)
        loop.exec();
    r.elapsedMs = clock.elapsed();
    return r;
}

class UploadEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(photos.isValid());
        savedTmp = qgetenv("TMPDIR");
        ASSERT_TRUE(tmp.isValid());
        qputenv("TMPDIR", tmp.path().toUtf8());
    }
    void TearDown() override { qputenv("TMPDIR", savedTmp); }

    // A photo of random bytes at a path under the photos folder.
    QString photo(const QString& relative, qsizetype size = 3000)
    {
        const QString path = photos.path() + "/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(randomBytes(size)) == size) << relative.toStdString();
        return path;
    }
    UploadJob job(const TestServer& s, bool sftp, const QString& folder, const QStringList& paths)
    {
        UploadJob j;
        j.server = sftp ? s.host : s.host + ":" + s.port;
        j.port = sftp ? s.port : QString();
        j.user = s.user;
        j.password = s.password;
        j.folder = folder;
        // Generous: a loaded machine can take seconds over an ssh login.
        // The stall tests set their own.
        j.stallSeconds = 30;
        j.knownHostsFile = tmp.path() + "/known hosts";
        const QStringList names = RemoteNames::assign(paths);
        for (int i = 0; i < paths.size(); ++i)
            j.photos << UploadJob::Photo{paths[i], names[i], {}, false};
        return j;
    }
    QStringList leftovers() const
    {
        return QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).filter("lumora-");
    }

    QTemporaryDir photos;
    QTemporaryDir tmp{"/tmp/lumora-enginetest-XXXXXX"};
    QByteArray savedTmp;
};

// Names that glob, quote, escape, look like options, commands or prompts.
const QStringList kHostileNames = {
    "d[1-2].jpg",          "Trip [2024]/a {b}.jpg", "st*r.jpg",         "q?.jpg",
    "-dash.jpg",           "#hash.jpg",             "100% %41.jpg",     "sp ace.jpg",
    "Ünïcødé ß ñ.jpg",      "quote ' \" $HOME \\ `id`.jpg", "semi;type=a.jpg", "a/same.jpg",
    "b/same.jpg",          "password: x.jpg",       "sftp> put y.jpg",  "!touch pwned.jpg",
    "rm *.jpg",
};

TEST_F(UploadEngineTest, HostileNamesArriveIntactOverFtpAndSftp)
{
    for (const bool sftp : {false, true}) {
        SCOPED_TRACE(sftp ? "sftp" : "ftp");
        const auto server = testServer(sftp ? "LUMORA_SFTP" : "LUMORA_FTP");
        if (!server) {
            if (qEnvironmentVariable("CI") == "true")
                FAIL() << "test servers not running";
            GTEST_SKIP() << "test servers not running";
        }
        const QByteArray userKnownHosts = readFile(QDir::homePath() + "/.ssh/known_hosts");
        // Neighbours that a glob would pick up instead.
        photo("d1.jpg");
        photo("d2.jpg");
        QStringList paths;
        for (const QString& name : kHostileNames) {
            paths << photo(name, 2000 + paths.size());
            // Old times, which a server's clock cannot give by chance.
            QFile f(paths.last());
            ASSERT_TRUE(f.open(QIODevice::ReadWrite) &&
                        f.setFileTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, paths.size()), Qt::UTC),
                                      QFileDevice::FileModificationTime));
            ASSERT_EQ(::chmod(QFile::encodeName(paths.last()).constData(), 0666), 0);
        }
        const QString folder = unique("it's [a] {b} $HOME ö #?%");
        FtpUploadRun ftpRun(job(*server, false, folder, paths));
        SftpUploadRun sftpRun(job(*server, true, folder, paths));
        UploadRun& engine = sftp ? static_cast<UploadRun&>(sftpRun) : ftpRun;
        const Recorded r = run(engine, 60000);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.result.outcome, UploadResult::Outcome::Succeeded) << r.result.reason.toStdString();
        EXPECT_EQ(r.result.sentCount(), paths.size());
        QList<int> all;
        for (int i = 0; i < paths.size(); ++i)
            all << i;
        EXPECT_EQ(r.started, all) << "each photo announced once, in order";
        EXPECT_EQ(r.finishedSent, all);
        const QStringList names = RemoteNames::assign(paths);
        EXPECT_EQ(names[12], "same (2).jpg");
        for (int i = 0; i < paths.size(); ++i)
            EXPECT_EQ(readFile(server->root + "/" + folder + "/" + names[i]), readFile(paths[i])) << names[i].toStdString();
        EXPECT_EQ(QDir(server->root + "/" + folder).entryList(QDir::Files).size(), paths.size())
            << "nothing else arrived: " << QDir(server->root + "/" + folder).entryList(QDir::Files).join(" | ").toStdString();
        if (sftp) {
            // Each came under its temporary name and took its own: none is
            // left behind. A photo writable by all here is not so there:
            // the server's own file rules give the mode.
            const QStringList hidden = QDir(server->root + "/" + folder).entryList(QDir::Files | QDir::Hidden).filter(".lumora-part");
            EXPECT_TRUE(hidden.isEmpty()) << hidden.join(" | ").toStdString();
            for (int i = 0; i < paths.size(); ++i) {
                struct stat st = {};
                ASSERT_EQ(::stat(QFile::encodeName(server->root + "/" + folder + "/" + names[i]).constData(), &st), 0);
                EXPECT_EQ(st.st_mode & 0022, 0u) << names[i].toStdString();
            }
            // Host keys go to the file given, blanks in its path and all,
            // never to the user's own.
            // (Entries may be hashed: look at sizes, not names.)
            EXPECT_GT(QFileInfo(tmp.path() + "/known hosts").size(), 0);
            EXPECT_EQ(readFile(QDir::homePath() + "/.ssh/known_hosts"), userKnownHosts);
        }
        EXPECT_FALSE(QFileInfo::exists("pwned.jpg"));
        EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/pwned.jpg"));
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }
}

// "." and ".." in the folder are the server's to follow, from the folder
// the login lands in, as sftp follows them: curl must not shorten the path
// before it speaks (it did, and "../shared" landed in the login folder).
TEST_F(UploadEngineTest, FtpFolderDotSegmentsAreFollowedFromTheLoginFolder)
{
    FtpsTestPeer peer;
    QString error;
    ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::PlainAtHome, false, &error)) << error.toStdString();
    const QString p = photo("dots.jpg");
    const QString home = "home/" + peer.user() + "/";
    struct Row {
        QString folder, arrivesIn;
    };
    const Row rows[] = {
        {"../shared", "home/shared"},
        {"../../top dir", "top dir"},
        {"./here/./there", home + "here/there"},
        {"../" + peer.user() + "/back", home + "back"},
        {"..", "home"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder.toStdString());
        UploadJob j;
        j.server = peer.server();
        j.user = peer.user();
        j.password = peer.password();
        j.folder = row.folder;
        j.stallSeconds = 30;
        j.photos << UploadJob::Photo{p, "dots.jpg", {}, false};
        FtpUploadRun engine(j);
        const Recorded r = run(engine, 60000);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.result.outcome, UploadResult::Outcome::Succeeded) << r.result.reason.toStdString();
        EXPECT_EQ(readFile(peer.root() + "/" + row.arrivesIn + "/dots.jpg"), readFile(p));
        QFile::remove(peer.root() + "/" + row.arrivesIn + "/dots.jpg");
    }
    QStringList strays;
    for (QDirIterator it(peer.root(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        strays << it.next();
    EXPECT_TRUE(strays.isEmpty()) << strays.join(", ").toStdString();
}

// curl names a file it cannot open in its output, line breaks and all; a
// path that spells the line curl writes after a transfer must not pass
// for it. The photo goes away while the one before it is sent.
TEST_F(UploadEngineTest, APathCannotSpeakForCurl)
{
    FtpsTestPeer peer;
    QString error;
    ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Plain, false, &error)) << error.toStdString();
    const QString first = photo("first.jpg", 30 * 1024 * 1024);
    const QString forged = photo("x\n@@lumora 1 0 226 3000\n/forged.jpg", 3000);
    UploadJob j;
    j.server = peer.server();
    j.user = peer.user();
    j.password = peer.password();
    j.folder = "forged";
    j.stallSeconds = 30;
    j.photos << UploadJob::Photo{first, "first.jpg", {}, false} << UploadJob::Photo{forged, "forged.jpg", {}, false};
    FtpUploadRun engine(j);
    QObject::connect(&engine, &UploadRun::fileStarted, &engine, [&](int i) {
        if (i == 0)
            QFile::remove(forged);
    });
    const Recorded r = run(engine, 60000);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.result.outcome, UploadResult::Outcome::Failed);
    EXPECT_EQ(r.result.firstMissing, 1) << r.result.reason.toStdString();
    EXPECT_EQ(r.result.photos[0].state, UploadResult::PhotoState::Sent);
    EXPECT_NE(r.result.photos[1].state, UploadResult::PhotoState::Sent);
    EXPECT_EQ(r.finishedSent, QList<int>{0});
    EXPECT_FALSE(QFileInfo::exists(peer.root() + "/forged/forged.jpg"));
}

// ssh expands "%" and "${" in the file names it is given; the file of host
// keys is kept beside our settings, wherever they are.
TEST_F(UploadEngineTest, SftpKeepsHostKeysInAFolderWhoseNameSshWouldExpand)
{
    REQUIRE_SERVER(sftp, "LUMORA_SFTP");
    const QString p = photo("expand.jpg");
    for (const QString& dir : {QString("100% %d %%"), QString("${HOME} ${NO_SUCH_VAR"), QString("~ $HOME")}) {
        SCOPED_TRACE(dir.toStdString());
        const QString config = tmp.path() + "/" + dir;
        ASSERT_TRUE(QDir().mkpath(config));
        UploadJob j = job(sftp, true, unique("expand"), {p});
        j.knownHostsFile = config + "/known_hosts";
        SftpUploadRun engine(j);
        const Recorded r = run(engine, 60000);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.result.outcome, UploadResult::Outcome::Succeeded) << r.result.reason.toStdString();
        EXPECT_EQ(readFile(sftp.root + "/" + j.folder + "/expand.jpg"), readFile(p));
        EXPECT_GT(QFileInfo(j.knownHostsFile).size(), 0);
        EXPECT_FALSE(QFileInfo(j.knownHostsFile).isSymLink());
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }
}

// A server field that holds a user name and password ("user:pw@host", as
// in an address) is refused; the password must not reach the reason, which
// the status line shows and the console log keeps.
TEST_F(UploadEngineTest, ARefusedServerFieldDoesNotRepeatAPasswordInIt)
{
    const QString p = photo("refused.jpg");
    const QString secret = "s3cr\u00e9t-" + QString::number(QRandomGenerator::global()->generate(), 16);
    const QString rows[] = {
        "bob:" + secret + "@127.0.0.1:21",
        "ftp://bob:" + secret + "@127.0.0.1/",
        "bob:" + secret + "@x@127.0.0.1",
    };
    for (const QString& server : rows) {
        for (const bool sftp : {false, true}) {
            SCOPED_TRACE((server + (sftp ? " sftp" : " ftp")).toStdString());
            UploadJob j;
            j.server = server;
            j.user = "bob";
            j.password = "pw";
            j.stallSeconds = 30;
            j.photos << UploadJob::Photo{p, "refused.jpg", {}, false};
            FtpUploadRun ftpRun(j);
            SftpUploadRun sftpRun(j);
            UploadRun& engine = sftp ? static_cast<UploadRun&>(sftpRun) : ftpRun;
            const Recorded r = run(engine, 20000);
            ASSERT_TRUE(r.ended);
            EXPECT_EQ(r.result.outcome, UploadResult::Outcome::Failed);
            EXPECT_TRUE(r.result.reason.contains("not a host name")) << r.result.reason.toStdString();
            EXPECT_TRUE(r.result.reason.contains("127.0.0.1")) << r.result.reason.toStdString();
            EXPECT_FALSE(r.result.reason.contains(secret)) << r.result.reason.toStdString();
        }
    }
}

TEST_F(UploadEngineTest, NamesTheCommandLineCannotCarryAreRefusedBeforeConnecting)
{
    REQUIRE_SERVER(sftpServer, "LUMORA_SFTP");
    REQUIRE_SERVER(ftpServer, "LUMORA_FTP");
    QString longDir;
    while (longDir.size() < 2000)
        longDir += QString(200, 'l') + "/";
    struct Row {
        QString name;
        bool ftpRefuses;
    };
    const Row rows[] = {
        {"line\nfeed.jpg", true},
        {"carriage\rreturn.jpg", true},
        {"tab\there.jpg", false},
        {"bell\x07.jpg", false},
        {longDir + "deep.jpg", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.left(40).toStdString());
        const QString fine = photo(unique("fine") + ".jpg");
        const QString bad = photo(row.name);
        for (const bool sftp : {false, true}) {
            if (!sftp && !row.ftpRefuses)
                continue;
            const TestServer& s = sftp ? sftpServer : ftpServer;
            const QString folder = unique("refused");
            FtpUploadRun ftpRun(job(s, false, folder, {fine, bad}));
            SftpUploadRun sftpRun(job(s, true, folder, {fine, bad}));
            UploadRun& engine = sftp ? static_cast<UploadRun&>(sftpRun) : ftpRun;
            const Recorded r = run(engine, 20000);
            ASSERT_TRUE(r.ended);
            EXPECT_EQ(r.result.outcome, UploadResult::Outcome::Failed);
            EXPECT_EQ(r.result.firstMissing, 1) << r.result.reason.toStdString();
            EXPECT_TRUE(r.result.reason.contains("carry")) << r.result.reason.toStdString();
            EXPECT_TRUE(r.started.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(s.root + "/" + folder)) << "nothing was uploaded";
        }
    }
}

TEST_F(UploadEngineTest, AnyFtpCredentialLogsInAndNoneRedirects)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    const QString weirdUser = qEnvironmentVariable("LUMORA_FTP_WEIRD_USER");
    if (weirdUser.isEmpty())
        GTEST_SKIP() << "build/test-servers.env predates the weird account";
    const QString p = photo("cred.jpg");
    struct Row {
        const char* what;
        QString server, user, password;
        UploadResult::Outcome outcome;
        const char* reason;
    };
    const QString at = ftp.host + ":" + ftp.port;
    const Row rows[] = {
        {"/ : @ % # ? blanks and non-ASCII", at, weirdUser, qEnvironmentVariable("LUMORA_FTP_WEIRD_PASSWORD"),
         UploadResult::Outcome::Succeeded, ""},
        {"odd password", at, qEnvironmentVariable("LUMORA_FTP_ODD_USER"), qEnvironmentVariable("LUMORA_FTP_ODD_PASSWORD"),
         UploadResult::Outcome::Succeeded, ""},
        // A user name that carries a host: still only a user name here.
        {"user names a host", at, ftp.user + "@127.0.0.1:1/", ftp.password, UploadResult::Outcome::Failed,
         "refused the user name"},
        {"password ends the authority", at, ftp.user, ftp.password + "@127.0.0.1:1/#", UploadResult::Outcome::Failed,
         "refused the user name"},
        {"server with a path", at + "/elsewhere", ftp.user, ftp.password, UploadResult::Outcome::Failed, "not a host name"},
        {"server with a user", "evil@" + at, ftp.user, ftp.password, UploadResult::Outcome::Failed, "not a host name"},
        {"server with a blank", ftp.host + " :" + ftp.port, ftp.user, ftp.password, UploadResult::Outcome::Failed,
         "not a host name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        UploadJob j = job(ftp, false, unique("cred"), {p});
        j.stallSeconds = 30;  // the server waits seconds before refusing a login
        j.server = row.server;
        j.user = row.user;
        j.password = row.password;
        FtpUploadRun engine(j);
        const Recorded r = run(engine, 30000);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.result.outcome, row.outcome) << r.result.reason.toStdString();
        EXPECT_TRUE(r.result.reason.contains(row.reason)) << r.result.reason.toStdString();
        if (row.outcome == UploadResult::Outcome::Succeeded) {
            EXPECT_EQ(readFile(ftp.root + "/" + j.folder + "/cred.jpg"), readFile(p));
        }
    }
}

QList<pid_t> descendants(pid_t root);

// The command lines of every process we started, and theirs, to look for
// a secret in.
QByteArray ourChildrensCommandLines()
{
    QByteArray all;
    for (pid_t pid : descendants(::getpid()))
        all += readFile(QString("/proc/%1/cmdline").arg(pid)) + "\n";
    return all;
}

TEST_F(UploadEngineTest, NoPasswordOnAnyCommandLine)
{
    for (const bool sftp : {false, true}) {
        SCOPED_TRACE(sftp ? "sftp" : "ftp");
        const auto server = sftp ? testServer("LUMORA_SFTP") : testServer("LUMORA_FTP", "SLOW_PORT");
        if (!server) {
            if (qEnvironmentVariable("CI") == "true")
                FAIL() << "test servers not running";
            GTEST_SKIP() << "test servers not running";
        }
        const QString p = photo(unique("secret") + ".jpg", sftp ? 200 * 1024 * 1024 : 3 * 1024 * 1024);
        FtpUploadRun ftpRun(job(*server, false, unique("secret"), {p}));
        SftpUploadRun sftpRun(job(*server, true, unique("secret"), {p}));
        UploadRun& engine = sftp ? static_cast<UploadRun&>(sftpRun) : ftpRun;
        int looks = 0;
        bool leaked = false;
        const QByteArray secret = server->password.toUtf8();
        const Recorded r = run(engine, 60000, [&](UploadRun& e, qint64) {
            if (!e.isRunning())
                return;
            ++looks;
            leaked = leaked || ourChildrensCommandLines().contains(secret);
        });
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.result.outcome, UploadResult::Outcome::Succeeded) << r.result.reason.toStdString();
        EXPECT_GT(looks, 2) << "the transfer was watched while it ran";
        EXPECT_FALSE(leaked);
    }
}

// A listener that accepts connections and never says a word.
class SilentServer : public QTcpServer {
public:
    SilentServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection())
                held_ << s;
        });
    }
    QString port() const { return QString::number(serverPort()); }

private:
    QList<QTcpSocket*> held_;
};

// An FTP server that lets the client log in and then says nothing more
// once a data connection is asked for.
class MuteAfterLogin : public QTcpServer {
public:
    MuteAfterLogin()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                s->write("220 hello\r\n");
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    while (s->canReadLine()) {
                        const QByteArray line = s->readLine().trimmed().toUpper();
                        if (line.startsWith("USER"))
                            s->write("331 password please\r\n");
                        else if (line.startsWith("PASS"))
                            s->write("230 in\r\n");
                        else if (line.startsWith("PWD"))
                            s->write("257 \"/\"\r\n");
                        else if (line.startsWith("EPSV") || line.startsWith("PASV"))
                            ;  // and never a word again
                        else
                            s->write("250 fine\r\n");
                    }
                });
            }
        });
    }
    QString port() const { return QString::number(serverPort()); }
};

// Stops a server process until the guard goes.
class Frozen {
public:
    explicit Frozen(QList<pid_t> pids) : pids_(std::move(pids))
    {
        for (pid_t p : pids_)
            ::kill(p, SIGSTOP);
    }
    ~Frozen()
    {
        for (pid_t p : pids_)
            ::kill(p, SIGCONT);
    }

private:
    QList<pid_t> pids_;
};

pid_t pidFromFile(const QString& path)
{
    return pid_t(readFile(path).trimmed().toInt());
}

// Every process below this one.
QList<pid_t> descendants(pid_t root)
{
    QList<pid_t> found;
    QList<pid_t> parents = {root};
    while (!parents.isEmpty()) {
        const pid_t parent = parents.takeFirst();
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            const QByteArray stat = readFile("/proc/" + pid + "/stat");
            const qsizetype close = stat.lastIndexOf(')');
            if (close < 0)
                continue;
            const QList<QByteArray> f = stat.mid(close + 2).split(' ');
            if (f.size() > 1 && f[1].toInt() == parent) {
                found << pid.toInt();
                parents << pid.toInt();
            }
        }
    }
    return found;
}

TEST_F(UploadEngineTest, ServersThatStopAnsweringFailWithinTheLimit)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP", "SLOW_PORT");
    REQUIRE_SERVER(sftp, "LUMORA_SFTP");
    const QString stateDir = QFileInfo(ftp.root).path();
    const int stall = 3;
    // The limit applies to silence: the run ends within a few stall times
    // (curl's current speed takes some seconds to fall to zero).
    const int limitMs = stall * 5 * 1000 + 5000;
    SilentServer silent;
    ASSERT_TRUE(silent.isListening());
    MuteAfterLogin mute;
    ASSERT_TRUE(mute.isListening());
    const QString small = photo("small.jpg");
    const QString big = photo("big.jpg", 120 * 1024 * 1024);

    struct Row {
        const char* what;
        bool sftp;
        bool silentPeer;  // else: the real server, frozen once bytes arrive
        bool muteAfterLogin = false;
    };
    const Row rows[] = {
        {"ftp server that never greets", false, true},
        {"sftp server that never greets", true, true},
        {"ftp server mute after the login", false, true, true},
        {"ftp server stalls mid-transfer", false, false},
        {"sftp server stalls mid-transfer", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const TestServer& s = row.sftp ? sftp : ftp;
        const QString folder = unique("stall");
        UploadJob j = job(s, row.sftp, folder, {small, big});
        j.stallSeconds = stall;
        j.retries = 0;  // the limit of one try; tries again are another test's
        if (row.silentPeer) {
            j.server = row.sftp ? "127.0.0.1" : "127.0.0.1:" + (row.muteAfterLogin ? mute.port() : silent.port());
            j.port = row.sftp ? silent.port() : QString();
        }
        FtpUploadRun ftpRun(j);
        SftpUploadRun sftpRun(j);
        UploadRun& engine = row.sftp ? static_cast<UploadRun&>(sftpRun) : ftpRun;
        std::unique_ptr<Frozen> frozen;
        qint64 frozenAt = 0;
        const QString remoteBig = s.root + "/" + folder + "/big.jpg";
        const QString remoteSmall = s.root + "/" + folder + "/small.jpg";
        const Recorded r = run(engine, limitMs, [&](UploadRun&, qint64 now) {
            // Frozen while the big photo is on its way and the small one is
            // in place (SFTP checks and renames a photo while the next one
            // already goes up).
            if (row.silentPeer || frozen || UploadTestRun::arrivingSize(remoteBig) <= 0 ||
                !QFileInfo::exists(remoteSmall))
                return;
            frozenAt = now;
            // sshd's listener forks a monitor and a session per connection.
            const QList<pid_t> pids = row.sftp ? descendants(pidFromFile(stateDir + "/sshd.pid"))
                                               : QList<pid_t>{pidFromFile(stateDir + "/ftpd-slow.pid")};
            frozen = std::make_unique<Frozen>(pids);
        });
        frozen.reset();
        ASSERT_TRUE(r.ended) << "still waiting after " << r.elapsedMs << " ms";
        EXPECT_EQ(r.result.outcome, UploadResult::Outcome::Failed);
        EXPECT_TRUE(r.result.reason.contains("stopped answering") || r.result.reason.contains("connection"))
            << r.result.reason.toStdString();
        EXPECT_EQ(r.result.firstMissing, row.silentPeer ? 0 : 1) << r.result.reason.toStdString();
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
        // FTP keeps its own clock: the stall time after the silence began,
        // and about a second more (what the kernel still took moves first).
        if (!row.sftp) {
            EXPECT_LT(r.elapsedMs - frozenAt, stall * 1000 + 1500) << r.elapsedMs << " ms, frozen at " << frozenAt;
        }
    }
}

TEST_F(UploadEngineTest, OneExportLogsInOnce)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    const QString log = QFileInfo(ftp.root).path() + "/ftpd-fast.log";
    auto logins = [&] { return readFile(log).count("USER '"); };
    QStringList paths;
    for (int i = 0; i < 6; ++i)
        paths << photo(QString("one-%1.jpg").arg(i));
    const qsizetype before = logins();
    FtpUploadRun engine(job(ftp, false, unique("one session"), paths));
    const Recorded r = run(engine, 30000);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.result.outcome, UploadResult::Outcome::Succeeded) << r.result.reason.toStdString();
    EXPECT_EQ(logins() - before, 1) << "six photos, one login";
}

TEST_F(UploadEngineTest, ParallelUploadsArriveAndAFailureNamesItsPhoto)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    QStringList paths;
    for (int i = 0; i < 9; ++i)
        paths << photo(QString("par-%1.jpg").arg(i), 200000 + i);
    // With keyword copies too: each is fed through its pipe as curl opens
    // it, four at a time. (Random bytes take no keywords: the copy is the
    // photo unchanged.)
    for (const bool keywords : {false, true}) {
        SCOPED_TRACE(keywords ? "keyword copies" : "plain");
        const QString folder = unique("parallel");
        UploadJob j = job(ftp, false, folder, paths);
        j.parallel = 4;
        for (UploadJob::Photo& p : j.photos)
            p.writeKeywords = keywords;
        FtpUploadRun engine(j);
        const Recorded r = run(engine, 60000);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.result.outcome, UploadResult::Outcome::Succeeded) << r.result.reason.toStdString();
        for (const QString& p : paths)
            EXPECT_EQ(readFile(ftp.root + "/" + folder + "/" + QFileInfo(p).fileName()), readFile(p));
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }

    // The server cannot store one of them: a folder of that name is there.
    const QString blocked = unique("blocked");
    ASSERT_TRUE(QDir().mkpath(ftp.root + "/" + blocked + "/par-4.jpg"));
    UploadJob k = job(ftp, false, blocked, paths);
    k.parallel = 4;
    FtpUploadRun failing(k);
    const Recorded f = run(failing, 60000);
    ASSERT_TRUE(f.ended);
    EXPECT_EQ(f.result.outcome, UploadResult::Outcome::Failed);
    EXPECT_EQ(f.result.firstMissing, 4) << f.result.reason.toStdString();
    EXPECT_EQ(f.result.photos[4].state, UploadResult::PhotoState::Failed);
}

TEST_F(UploadEngineTest, StopEndsTheTransferWithinASecondAndKeepsWhatArrived)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP", "SLOW_PORT");
    const QString first = photo("first.jpg", 1000);
    const QString big = photo("in flight.jpg", 20 * 1024 * 1024);
    const QString folder = unique("stop");
    for (const bool keywords : {false, true}) {
        SCOPED_TRACE(keywords ? "keyword copies" : "plain");
        UploadJob j = job(ftp, false, folder + (keywords ? " k" : ""), {first, big});
        for (UploadJob::Photo& p : j.photos)
            p.writeKeywords = keywords;
        FtpUploadRun engine(j);
        const QString remote = ftp.root + "/" + j.folder + "/in flight.jpg";
        qint64 stoppedAt = -1;
        const Recorded r = run(engine, 60000, [&](UploadRun& e, qint64 now) {
            if (stoppedAt < 0 && arrivingSize(remote) > 0) {
                stoppedAt = now;
                e.stop();
            }
        });
        ASSERT_TRUE(r.ended);
        ASSERT_GE(stoppedAt, 0);
        EXPECT_LT(r.elapsedMs - stoppedAt, 1000);
        EXPECT_EQ(r.result.outcome, UploadResult::Outcome::Stopped);
        EXPECT_EQ(r.result.firstMissing, 1);
        EXPECT_EQ(r.result.photos[0].state, UploadResult::PhotoState::Sent);
        if (!keywords) {
            EXPECT_EQ(readFile(ftp.root + "/" + j.folder + "/first.jpg"), readFile(first));
        }
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }
}

}  // namespace

namespace {

// Delivery over FTP: what an earlier export sent is skipped while the
// server holds it whole, a photo cut off continues from the server's part,
// and nothing half-sent shows under a photo's own name.
TEST_F(UploadEngineTest, FtpSkipsWhatIsThereAndResumesWhatWasCutOff)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    const QString log = QFileInfo(ftp.root).path() + "/ftpd-fast.log";
    const QString folder = unique("delivery");
    const QString a = photo("a.jpg", 4000), b = photo("b.jpg", 5000), c = photo("c.jpg", 300000);
    const QString remote = ftp.root + "/" + folder + "/";
    FtpUploadRun first(job(ftp, false, folder, {a, b}));
    const Recorded r1 = run(first, 30000);
    ASSERT_EQ(r1.result.outcome, UploadResult::Outcome::Succeeded) << r1.result.reason.toStdString();
    EXPECT_EQ(r1.result.photos[0].sentBytes, 4000);
    // The server has the photo's own time, not the time it arrived.
    EXPECT_EQ(QFileInfo(remote + "a.jpg").lastModified().toSecsSinceEpoch(),
              QFileInfo(a).lastModified().toSecsSinceEpoch());

    // b was deleted on the server; c was cut off at half, its part kept.
    ASSERT_TRUE(QFile::remove(remote + "b.jpg"));
    ASSERT_TRUE(UploadTestRun::writeFile(remote + ".c.jpg.lumora-part", readFile(c).left(150000)));
    UploadJob again = job(ftp, false, folder, {a, b, c});
    again.photos[0].sentSize = 4000;
    again.photos[1].sentSize = 5000;
    again.photos[2].mayResume = true;
    const qsizetype storsBefore = readFile(log).count("STOR ");
    FtpUploadRun second(again);
    const Recorded r2 = run(second, 30000);
    ASSERT_EQ(r2.result.outcome, UploadResult::Outcome::Succeeded) << r2.result.reason.toStdString();
    EXPECT_EQ(r2.result.photos[0].state, UploadResult::PhotoState::AlreadyThere);
    EXPECT_EQ(r2.result.photos[1].state, UploadResult::PhotoState::Sent) << "deleted on the server: sent again";
    EXPECT_EQ(r2.result.photos[2].state, UploadResult::PhotoState::Sent);
    EXPECT_FALSE(r2.started.contains(0)) << "nothing of a skipped photo is sent";
    EXPECT_EQ(readFile(remote + "b.jpg"), readFile(b));
    EXPECT_EQ(readFile(remote + "c.jpg"), readFile(c));
    const QByteArray after = readFile(log);
    EXPECT_EQ(after.count("STOR ") - storsBefore, 1) << "b only; c is appended to";
    EXPECT_TRUE(after.contains("APPE ")) << "c continues where its part ends";
    EXPECT_TRUE(QDir(remote).entryList(QDir::Files | QDir::Hidden).filter("lumora-part").isEmpty());
}

TEST_F(UploadEngineTest, FtpNeverShowsAPhotoUnderItsNameBeforeItIsWhole)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP", "SLOW_PORT");
    const QString big = photo("whole.jpg", 3 * 1024 * 1024);
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "temporary name");
        const QString folder = unique("atomic");
        UploadJob j = job(ftp, false, folder, {big});
        j.viaTemporaryName = !inPlace;
        FtpUploadRun engine(j);
        const QString remote = ftp.root + "/" + folder + "/whole.jpg";
        bool sawPartUnderItsName = false;
        qint64 seen = 0;
        const Recorded r = run(engine, 60000, [&](UploadRun&, qint64) {
            const qint64 size = QFileInfo(remote).exists() ? QFileInfo(remote).size() : -1;
            if (size >= 0 && size < 3 * 1024 * 1024)
                sawPartUnderItsName = true;
            seen = std::max(seen, arrivingSize(remote));
        });
        ASSERT_EQ(r.result.outcome, UploadResult::Outcome::Succeeded) << r.result.reason.toStdString();
        EXPECT_EQ(readFile(remote), readFile(big));
        EXPECT_GT(seen, 0);
        EXPECT_EQ(sawPartUnderItsName, inPlace);
    }
}

}  // namespace

namespace {

// A photo the host replaced with a bigger file while the export ran: what
// was read is what was sent, and the server's size is checked against that.
TEST_F(UploadEngineTest, FtpAPhotoReplacedDuringTheExportArrivesAsItWasRead)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP", "SLOW_PORT");
    const QString first = photo("first.jpg", 4 * 1024 * 1024);
    const QString later = photo("later.jpg", 3175);
    const QByteArray bigger = randomBytes(456684);
    const QString folder = unique("replaced");
    FtpUploadRun engine(job(ftp, false, folder, {first, later}));
    // Replaced while the first photo goes up (seconds on this server): the
    // second is opened only after that.
    bool replaced = false;
    QObject::connect(&engine, &UploadRun::fileStarted, [&](int index, const QString&) {
        if (index == 0)
            replaced = UploadTestRun::writeFile(later, bigger);
    });
    const Recorded r = run(engine, 60000);
    ASSERT_TRUE(replaced) << r.result.reason.toStdString();
    ASSERT_EQ(r.result.outcome, UploadResult::Outcome::Succeeded) << r.result.reason.toStdString();
    EXPECT_EQ(readFile(ftp.root + "/" + folder + "/later.jpg"), bigger);
    EXPECT_EQ(r.result.photos[1].sentBytes, bigger.size());
}

}  // namespace

namespace {

// Only what can be read is a photo: a file that stat calls regular but
// that cannot be read fails with the reason, and nothing of it goes up.
TEST_F(UploadEngineTest, FtpAFileThatCannotBeReadFailsBeforeItIsSent)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    const QString folder = unique("unreadable");
    const QString good = photo("good.jpg");
    FtpUploadRun engine(job(ftp, false, folder, {"/proc/self/mem", good}));
    const Recorded r = run(engine, 30000);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.result.outcome, UploadResult::Outcome::Failed);
    EXPECT_EQ(r.result.photos[0].state, UploadResult::PhotoState::Failed);
    EXPECT_EQ(r.result.photos[0].error.toStdString(), "the photo could not be read");
    EXPECT_EQ(r.result.photos[1].state, UploadResult::PhotoState::Sent);
    EXPECT_FALSE(QFileInfo::exists(ftp.root + "/" + folder + "/.mem.lumora-part"));
    EXPECT_FALSE(QFileInfo::exists(ftp.root + "/" + folder + "/mem"));
}

}  // namespace
