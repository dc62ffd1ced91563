// SFTP logins with keys, against an sshd of the test's own that takes only
// keys (for the test user of scripts/test-servers) and an ssh-agent of its
// own: the agent's key, a key unlocked with the password field, a wrong
// passphrase; and an empty password field against the shared server that
// takes only passwords.
#include "FtpTestServers.h"
#include "SshdTestPeer.h"
#include "UploadTestRun.h"
#include "Tabs/FTP/RemoteNames.h"
#include "Tabs/FTP/SftpUploadRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using namespace UploadTestRun;

// Quotes, $, brackets, braces, a backslash and a non-ASCII letter, so the passphrase must reach
// ssh byte for byte through any quoting on the way; ssh-keygen receives it as one argument with no
// shell in between.
const char* const kPassphrase = "key \"phrase\" $HOME [exec id] {x} \\ é";

// Stdout and stderr are merged; on a 30 s timeout, a crash or a non-zero exit it returns false and
// puts the command line and all output in *error, which must then be non-null.
bool run(const QString& program, const QStringList& args, QString* error, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = program + " " + args.join(' ') + ": " + QString::fromUtf8(p.readAll());
        return false;
    }
    return true;
}

// SSH_AUTH_SOCK for the programs the engine starts, restored afterwards.
class ScopedAgent {
public:
    // Records both the old value and whether the variable was set at all; an empty socket unsets
    // SSH_AUTH_SOCK so the programs started see no agent.
    explicit ScopedAgent(const QString& socket) : saved_(qgetenv("SSH_AUTH_SOCK")), had_(qEnvironmentVariableIsSet("SSH_AUTH_SOCK"))
    {
        if (socket.isEmpty())
            qunsetenv("SSH_AUTH_SOCK");
        else
            qputenv("SSH_AUTH_SOCK", socket.toUtf8());
    }
    // Unset and set-but-empty are told apart: a variable that was not set before is removed again
    // rather than left empty.
    ~ScopedAgent()
    {
        if (had_)
            qputenv("SSH_AUTH_SOCK", saved_);
        else
            qunsetenv("SSH_AUTH_SOCK");
    }

private:
    QByteArray saved_;
    bool had_;
};

class SftpKeysTest : public ::testing::Test {
protected:
    // sshd is stopped first, then the agent gets SIGTERM, with a kill after 5 s if it has not
    // exited.
    void TearDown() override
    {
        sshd.stop();
        if (agent.state() != QProcess::NotRunning) {
            agent.terminate();
            if (!agent.waitForFinished(5000)) {
                agent.kill();
                agent.waitForFinished(5000);
            }
        }
    }
    // The keys, the key-only sshd and the agent with one key loaded.
    void startPeers(const TestServer& server)
    {
        ASSERT_TRUE(dir.isValid());
        const QString d = dir.path();
        QString error;
        // agent_key has an empty passphrase and goes into the agent; locked_key is encrypted with
        // kPassphrase and is never loaded, so only the engine can unlock it.
        ASSERT_TRUE(run("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "agent", "-f", d + "/agent_key"}, &error))
            << error.toStdString();
        ASSERT_TRUE(run("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", QString::fromUtf8(kPassphrase), "-C", "locked", "-f", d + "/locked_key"}, &error))
            << error.toStdString();
        // Both public keys are authorised, so a failure below comes from how a key is offered or
        // unlocked, never from the server rejecting the key itself.
        ASSERT_TRUE(writeFile(d + "/authorized_keys", readFile(d + "/agent_key.pub") + readFile(d + "/locked_key.pub")));
        // sshd reads the authorised keys as the user who logs in.
        const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        ASSERT_TRUE(QFile::setPermissions(d, readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
        ASSERT_TRUE(QFile::setPermissions(d + "/authorized_keys", readable));
        sshd.start(d, server.user,
                   "PasswordAuthentication no\n"
                   "PubkeyAuthentication yes\n"
                   "AuthorizedKeysFile " + d.toUtf8() + "/authorized_keys\n"
                   "Subsystem sftp internal-sftp\n");
        // An ASSERT inside sshd.start returns only from that call, so its fatal failure has to be
        // checked here before the port is used.
        ASSERT_FALSE(HasFatalFailure());
        port = sshd.port();

        agentSocket = d + "/agent.sock";
        // -D keeps the agent as this QProcess's child and -a puts its socket in the test's own
        // directory, apart from any agent of the user.
        agent.start("/usr/bin/ssh-agent", {"-D", "-a", agentSocket});
        ASSERT_TRUE(agent.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        // The socket appears only once the agent listens; if it never does within 10 s, ssh-add
        // below fails and reports why.
        while (!QFileInfo::exists(agentSocket) && clock.elapsed() < 10000)
            QThread::msleep(20);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SSH_AUTH_SOCK", agentSocket);
        ASSERT_TRUE(run("/usr/bin/ssh-add", {"-q", d + "/agent_key"}, &error, env)) << error.toStdString();
    }
    // The job carries no password: each row sets the field itself, and the port is that of the
    // key-only sshd.
    UploadJob job(const TestServer& server, const QString& folder, const QString& photoPath)
    {
        UploadJob j;
        j.server = "127.0.0.1";
        j.port = QString::number(port);
        j.user = server.user;
        j.folder = folder;
        j.stallSeconds = 10;
        j.knownHostsFile = dir.path() + "/known_hosts";
        j.photos << UploadJob::Photo{photoPath, QFileInfo(photoPath).fileName(), {}, false};
        return j;
    }

    QTemporaryDir dir{"/tmp/lumora-keys-XXXXXX"};
    SshdTestPeer sshd;
    QProcess agent;
    quint16 port = 0;
    QString agentSocket;
};

TEST_F(SftpKeysTest, KeysAndTheAgentLogIn)
{
    REQUIRE_SERVER(server, "LUMORA_SFTP");
    startPeers(server);
    // Fatal failures inside startPeers only return from it, so the test stops here instead of
    // running against missing peers.
    if (HasFatalFailure())
        return;
    const QByteArray bytes = randomBytes(100 * 1024);
    const QString photo = dir.path() + "/key photo.jpg";
    ASSERT_TRUE(writeFile(photo, bytes));
    struct Row {
        const char* what;
        bool agent;
        bool lockedKey;  // offered besides the user's own keys
        QString password;
        const char* failure;  // null: it arrives
    };
    // The second row offers the locked key besides the agent with an empty field and must still
    // log in through the agent; the last two must fail with a reason containing the given word.
    const Row rows[] = {
        {"the agent's key, empty field", true, false, "", nullptr},
        {"agent, and a locked key left aside", true, true, "", nullptr},
        {"a key unlocked by the field", false, true, QString::fromUtf8(kPassphrase), nullptr},
        {"a wrong passphrase", false, true, "wrong", "passphrase"},
        {"a locked key, empty field, no agent", false, true, "", "refused"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Lives for one iteration only, so the next row starts with SSH_AUTH_SOCK as it was
        // before.
        ScopedAgent agentFor(row.agent ? agentSocket : QString());
        // A numbered, random folder per row, e.g. row 2 with 0x1a2b gives "keys 2 1a2b", so a
        // photo from one row is never found for another.
        const QString folder = "keys " + QString::number(++n) + " " + QString::number(QRandomGenerator::global()->generate(), 16);
        UploadJob j = job(server, folder, photo);
        j.password = row.password;
        if (row.lockedKey)
            j.identityFile = dir.path() + "/locked_key";
        SftpUploadRun engine(j);
        QElapsedTimer clock;
        clock.start();
        const UploadResult r = runToEnd(engine, 60000);
        const QString arrived = server.root + "/" + folder + "/key photo.jpg";
        if (!row.failure) {
            EXPECT_EQ(r.outcome, UploadResult::Outcome::Succeeded) << r.reason.toStdString();
            EXPECT_EQ(readFile(arrived), bytes);
        } else {
            EXPECT_EQ(r.outcome, UploadResult::Outcome::Failed);
            EXPECT_TRUE(r.reason.contains(row.failure)) << r.reason.toStdString();
            EXPECT_FALSE(QFileInfo::exists(arrived));
            // A failure must be reported within 8 s, under the 10 s stall limit, so it cannot pass
            // merely because the run stalled.
            EXPECT_LT(clock.elapsed(), 8000);
        }
    }
}

// The shared server takes only passwords: an empty field fails at once,
// whatever keys the agent holds.
TEST_F(SftpKeysTest, EmptyPasswordAgainstAPasswordOnlyServerFailsAtOnce)
{
    REQUIRE_SERVER(server, "LUMORA_SFTP");
    const QString photo = dir.path() + "/pw.jpg";
    ASSERT_TRUE(writeFile(photo, randomBytes(1000)));
    // No agent at all, so no key can be offered and the empty field is the only credential left.
    ScopedAgent noAgent{QString()};
    UploadJob j;
    j.server = server.host;
    j.port = server.port;
    j.user = server.user;
    j.folder = "empty password";
    j.stallSeconds = 20;
    j.knownHostsFile = dir.path() + "/known_hosts";
    j.photos << UploadJob::Photo{photo, "pw.jpg", {}, false};
    SftpUploadRun engine(j);
    QElapsedTimer clock;
    clock.start();
    const UploadResult r = runToEnd(engine, 60000);
    EXPECT_EQ(r.outcome, UploadResult::Outcome::Failed);
    // The exact reason is required, and it must come within 10 s although the stall limit is 20 s.
    EXPECT_EQ(r.reason, "the server asked for a password");
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(QFileInfo::exists(server.root + "/empty password/pw.jpg"));
}

}  // namespace
