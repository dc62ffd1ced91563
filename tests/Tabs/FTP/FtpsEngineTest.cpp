// FTP over TLS with the real curl against a pyftpdlib TLS server of the
// test's own: uploads arrive intact over TLS, a certificate nothing vouches
// for is refused with its fingerprint, a pinned one is held to, and a
// server without TLS never sees the password.
#include "FtpsTestPeer.h"
#include "UploadTestRun.h"
#include "Tabs/FTP/FtpUploadRun.h"
#include "Tabs/FTP/FtpsCertificateProbe.h"
#include "Tabs/FTP/FtpsPins.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtConcurrent/QtConcurrentRun>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace UploadTestRun;

// Lines the server logged for commands it received ("<- PASS ******").
QList<QByteArray> received(const QByteArray& log)
{
    // Splits the log at newlines and keeps what follows each "] <- " marker, which is 5 characters
    // long. For example, "... ] <- USER lumoraftps" gives "USER lumoraftps". Replies and other
    // lines are dropped.
    QList<QByteArray> out;
    for (const QByteArray& line : log.split('\n')) {
        const qsizetype at = line.indexOf("] <- ");
        if (at >= 0)
            out << line.mid(at + 5).trimmed();
    }
    return out;
}

// Matches by prefix, so "PASS" matches the masked "PASS ******" and "AUTH" matches both "AUTH TLS"
// and "AUTH SSL".
bool receivedCommand(const QByteArray& log, const QByteArray& command)
{
    for (const QByteArray& c : received(log))
        if (c.startsWith(command))
            return true;
    return false;
}

// Each test gets a fresh peer, which has its own CA, certificates, port and password, and fresh
// photo and config folders. SetUp runs openssl several times before any test body starts.
class FtpsEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(peer.makeCertificates(&error)) << error.toStdString();
        ASSERT_TRUE(photos.isValid() && config.isValid());
    }
    // Builds a TLS-required job against the peer, with no CA file. A certificate is then trusted
    // only if a test sets caFile or pins it. Each content is written to photos/<i> and sent under
    // names[i], so names must be at least as long as contents.
    UploadJob job(const QList<QByteArray>& contents, const QStringList& names)
    {
        UploadJob j;
        j.server = peer.server();
        j.user = peer.user();
        j.password = peer.password();
        // The quotes and "$HOME" must reach the server as written: arrived() looks for this exact
        // folder under the root.
        j.folder = "in \"tls\" $HOME";
        j.requireTls = true;
        j.pinsFile = config.path() + "/ftps_certificates";
        // Only the stall test changes this; 20 leaves room for a slow TLS handshake on loopback.
        j.stallSeconds = 20;
        for (int i = 0; i < contents.size(); ++i) {
            UploadJob::Photo p;
            p.path = photos.path() + "/" + QString::number(i);
            QFile f(p.path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(contents[i]) == contents[i].size());
            p.remoteName = names[i];
            j.photos << p;
        }
        return j;
    }
    // Joins the folder literally. The file is therefore found only if the folder name was neither
    // expanded nor requoted on the way.
    QString arrived(const UploadJob& j, int i) const { return peer.root() + "/" + j.folder + "/" + j.photos[i].remoteName; }

    FtpsTestPeer peer;
    QTemporaryDir photos, config;
};

// Sends one 900 KiB file and one 3000-byte file twice, one at a time and then two in parallel,
// against the first certificate that the test CA signed.
TEST_F(FtpsEngineTest, UploadsArriveByteIdenticalOverTls)
{
    QString error;
    ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Tls, false, &error)) << error.toStdString();
    struct Row {
        int parallel;
        const char* names[2];
    };
    // The names hold glob, URL and quote characters that must arrive unchanged.
    const Row rows[] = {{1, {"one by one.jpg", "[x]*?#%.png"}}, {2, {"side a.jpg", "side 'b' {c}.png"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.parallel);
        const QList<QByteArray> contents = {randomBytes(900 * 1024), randomBytes(3000)};
        UploadJob j = job(contents, {row.names[0], row.names[1]});
        // The CA file makes the first certificate valid, because its subjectAltName includes
        // IP:127.0.0.1.
        j.caFile = peer.caFile();
        j.parallel = row.parallel;
        FtpUploadRun engine(j);
        const UploadResult r = runToEnd(engine);
        EXPECT_EQ(r.outcome, UploadResult::Outcome::Succeeded) << r.reason.toStdString();
        for (int i = 0; i < contents.size(); ++i)
            EXPECT_EQ(readFile(arrived(j, i)), contents[i]) << i;
    }
    // The server saw TLS before the login and protected data connections.
    const QList<QByteArray> commands = received(peer.log());
    // Either spelling of the TLS request counts. indexOf gives -1 when neither was sent, and the
    // assertion below catches that.
    const qsizetype auth = commands.indexOf("AUTH SSL") >= 0 ? commands.indexOf("AUTH SSL") : commands.indexOf("AUTH TLS");
    ASSERT_GE(auth, 0) << peer.log().toStdString();
    // If USER never appears its index is -1, so this also fails when no login happened.
    EXPECT_LT(auth, commands.indexOf("USER " + peer.user().toUtf8()));
    EXPECT_TRUE(receivedCommand(peer.log(), "PROT P")) << peer.log().toStdString();
    EXPECT_FALSE(receivedCommand(peer.log(), "PROT C"));
    // This line in the server log shows that a data connection, not just the control connection,
    // went through TLS.
    EXPECT_TRUE(peer.log().contains("SSL connection established (<DataHandler")) << peer.log().toStdString();
}

// Refused, pinned, changed: what the user trusted decides, and no password
// goes to a server that is refused.
TEST_F(FtpsEngineTest, UntrustedCertificateIsRefusedWithItsFingerprintUntilPinned)
{
    // No CA file and no pin: the engine must stop before logging in and report the fingerprint the
    // user would have to trust.
    QString error;
    ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Tls, false, &error)) << error.toStdString();
    const QByteArray bytes = randomBytes(5000);
    {
        UploadJob j = job({bytes}, {"refused.jpg"});
        FtpUploadRun engine(j);
        const UploadResult r = runToEnd(engine);
        EXPECT_EQ(r.outcome, UploadResult::Outcome::Failed);
        EXPECT_EQ(r.refusedCertificate, peer.fingerprint(false));
        EXPECT_FALSE(r.certificateChanged);
        EXPECT_TRUE(r.reason.contains(peer.fingerprint(false))) << r.reason.toStdString();
        EXPECT_TRUE(r.reason.contains("not trusted")) << r.reason.toStdString();
        EXPECT_FALSE(QFileInfo::exists(arrived(j, 0)));
        // The log holds only this server start, so any PASS here would come from the refused run.
        EXPECT_FALSE(receivedCommand(peer.log(), "PASS")) << peer.log().toStdString();
    }
    // Trusted: the pin replaces the CA check.
    QString pinError;
    // The pin is keyed by pinKey(server), the same key the engine looks up, and holds the
    // fingerprint in openssl's spelling.
    ASSERT_TRUE(FtpsPins(config.path() + "/ftps_certificates").pin(FtpUploadRun::pinKey(peer.server()),
                                                                     peer.fingerprint(false), &pinError));
    // The pins file must be readable by its owner alone, mode 0600.
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(config.path() + "/ftps_certificates").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        UploadJob j = job({bytes}, {"pinned.jpg"});
        FtpUploadRun engine(j);
        const UploadResult r = runToEnd(engine);
        EXPECT_EQ(r.outcome, UploadResult::Outcome::Succeeded) << r.reason.toStdString();
        EXPECT_EQ(readFile(arrived(j, 0)), bytes);
    }
    // The server now shows another certificate, one the CA even vouches
    // for: the pin still refuses it, before any password.
    ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Tls, true, &error)) << error.toStdString();
    {
        // Restarting bumps the log file, so the USER check below sees only this run and not the
        // pinned upload before it.
        UploadJob j = job({bytes}, {"changed.jpg"});
        // The CA file now vouches for the second certificate, yet the pin must still win.
        j.caFile = peer.caFile();
        FtpUploadRun engine(j);
        const UploadResult r = runToEnd(engine);
        EXPECT_EQ(r.outcome, UploadResult::Outcome::Failed);
        EXPECT_TRUE(r.certificateChanged);
        EXPECT_EQ(r.refusedCertificate, peer.fingerprint(true));
        EXPECT_TRUE(r.reason.contains(peer.fingerprint(true))) << r.reason.toStdString();
        EXPECT_TRUE(r.reason.contains("changed")) << r.reason.toStdString();
        EXPECT_FALSE(QFileInfo::exists(arrived(j, 0)));
        EXPECT_FALSE(receivedCommand(peer.log(), "USER")) << peer.log().toStdString();
    }
}

// A refused certificate says why: expired on its date, or made for another
// host. One the user trusted by its fingerprint goes on when it expires, and
// the run says so with the date.
TEST_F(FtpsEngineTest, ARefusedCertificateSaysWhyAndAnExpiredOneTrustedGoesOnWithAWarning)
{
    // Each row starts a server with a certificate the CA check refuses, for a different reason.
    // The reason text must name the cause and the fingerprint, and no password may be sent.
    struct Row {
        const char* certificate;
        const char* why;
    };
    for (const Row& row : {Row{"expired", "it expired on "}, Row{"otherhost", "it was made for another host (other.example)"}}) {
        SCOPED_TRACE(row.certificate);
        QString error;
        // The certificate is chosen by file name in the peer's folder; "expired" and "otherhost"
        // come from makeCertificates.
        ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Tls, QString(row.certificate), &error)) << error.toStdString();
        UploadJob j = job({randomBytes(3000)}, {"why.jpg"});
        j.caFile = peer.caFile();
        FtpUploadRun engine(j);
        const UploadResult r = runToEnd(engine);
        EXPECT_EQ(r.outcome, UploadResult::Outcome::Failed);
        EXPECT_TRUE(r.reason.contains(row.why)) << r.reason.toStdString();
        // These certificates have no cached fingerprint, so the peer asks openssl on each call.
        EXPECT_TRUE(r.reason.contains(peer.fingerprint(QString(row.certificate)))) << r.reason.toStdString();
        EXPECT_FALSE(receivedCommand(peer.log(), "PASS")) << peer.log().toStdString();
    }
    // Last case: the expired certificate, with no CA file but a pin for its fingerprint. The
    // upload succeeds, and the result carries a warning instead of a reason.
    QString error;
    ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Tls, QString("expired"), &error)) << error.toStdString();
    UploadJob j = job({randomBytes(3000)}, {"trusted anyway.jpg"});
    ASSERT_TRUE(FtpsPins(j.pinsFile).pin(FtpUploadRun::pinKey(j.server), peer.fingerprint(QString("expired")), &error))
        << error.toStdString();
    FtpUploadRun engine(j);
    const UploadResult r = runToEnd(engine);
    EXPECT_EQ(r.outcome, UploadResult::Outcome::Succeeded) << r.reason.toStdString();
    EXPECT_TRUE(r.warning.contains("expired on ")) << r.warning.toStdString();
    EXPECT_TRUE(QFileInfo::exists(arrived(j, 0)));
}

// The key curl is told to hold to is the certificate's own: with a pin
// for the right fingerprint but the key of another server, curl refuses.
TEST_F(FtpsEngineTest, CurlHoldsToThePinnedKey)
{
    // Reads both certificates' key hashes with the probe: first while the first certificate is
    // served, then after a restart with the second. The second stays in use for the uploads.
    QString error;
    ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Tls, false, &error)) << error.toStdString();
    const FtpsCertificateProbe::Certificate first = FtpsCertificateProbe::fetch("127.0.0.1", peer.port(), 10);
    ASSERT_TRUE(first.ok()) << first.error.toStdString();
    // The probe's fingerprint spelling must equal openssl's, since pins written from one are
    // checked against the other.
    EXPECT_EQ(first.fingerprint, peer.fingerprint(false));
    ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Tls, true, &error)) << error.toStdString();
    const FtpsCertificateProbe::Certificate second = FtpsCertificateProbe::fetch("127.0.0.1", peer.port(), 10);
    ASSERT_TRUE(second.ok()) << second.error.toStdString();
    const QByteArray bytes = randomBytes(2000);
    UploadJob j = job({bytes}, {"key.jpg"});
    struct Row {
        QByteArray key;
        bool arrives;
    };
    // The rows drive FtpConnection directly, with neither a CA file nor a pins file. Only
    // pinnedKey differs: the served key must let the upload through, and the key of the previous
    // certificate must be refused.
    for (const Row& row : {Row{second.publicKeyHash, true}, Row{first.publicKeyHash, false}}) {
        FtpConnection::Settings settings;
        settings.folderUrl = FtpUploadRun::folderUrl(j);
        settings.user = j.user.toUtf8();
        settings.password = j.password.toUtf8();
        settings.requireTls = true;
        settings.pinnedKey = row.key;
        settings.stallSeconds = 10;
        // Never set, so only the stall limit or a finished transfer ends an upload.
        const std::atomic<bool> stop{false};
        FtpConnection connection(settings, stop);
        // Removes the upload left by an earlier row, so the existence check reflects this row
        // alone.
        QFile::remove(arrived(j, 0));
        QFile source(j.photos[0].path);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        qint64 sent = 0, held = -1;
        const FtpConnection::Reply r = connection.upload("key.jpg", source.handle(), false, &sent, &held);
        EXPECT_EQ(r.ok, row.arrives) << r.reason.toStdString();
        EXPECT_EQ(QFileInfo::exists(arrived(j, 0)), row.arrives);
        if (!row.arrives) {
            // A key mismatch must come back as curl's own pinned-key error code, not as a generic
            // failure.
            EXPECT_EQ(r.code, CURLE_SSL_PINNEDPUBKEYNOTMATCH);
        }
    }
}

// The plain server answers AUTH with a refusal. The run must then fail before USER or PASS, even
// though the job carries the CA file.
TEST_F(FtpsEngineTest, RequiringTlsOfAPlainServerSendsNoPassword)
{
    QString error;
    ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Plain, false, &error)) << error.toStdString();
    UploadJob j = job({randomBytes(1000)}, {"plain.jpg"});
    j.caFile = peer.caFile();
    FtpUploadRun engine(j);
    const UploadResult r = runToEnd(engine);
    EXPECT_EQ(r.outcome, UploadResult::Outcome::Failed);
    EXPECT_TRUE(r.reason.contains("does not offer TLS")) << r.reason.toStdString();
    EXPECT_TRUE(receivedCommand(peer.log(), "AUTH")) << peer.log().toStdString();
    EXPECT_FALSE(receivedCommand(peer.log(), "USER")) << peer.log().toStdString();
    EXPECT_FALSE(receivedCommand(peer.log(), "PASS")) << peer.log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(arrived(j, 0)));
}

// Checking a pinned server waits at most the stall time, and Stop ends
// the wait at once, with the window working meanwhile.
TEST_F(FtpsEngineTest, APinnedServerThatNeverGreetsEndsAtTheStallLimitOrAtStop)
{
    // Listens on a free loopback port and accepts connections, but no greeting or TLS handshake
    // ever comes.
    QTcpServer silent;  // takes connections, says nothing
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString server = "127.0.0.1:" + QString::number(silent.serverPort());
    QString error;
    // A pin exists for this server key, so the engine checks the server's certificate first, and
    // that check is what hangs.
    ASSERT_TRUE(FtpsPins(config.path() + "/ftps_certificates").pin(FtpUploadRun::pinKey(server), peer.fingerprint(false), &error));
    struct Row {
        const char* what;
        int stallSeconds;
        int stopAfterMs;  // -1: never
        UploadResult::Outcome outcome;
        qint64 withinMs;
    };
    // With a 2-unit stall limit the run must fail within 6000 ms. With a 60-unit limit, Stop at
    // 300 ms must end it within 5000 ms.
    const Row rows[] = {
        {"stall limit", 2, -1, UploadResult::Outcome::Failed, 6000},
        {"stop", 60, 300, UploadResult::Outcome::Stopped, 5000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        UploadJob j = job({randomBytes(100)}, {"silent.jpg"});
        j.server = server;
        j.stallSeconds = row.stallSeconds;
        FtpUploadRun engine(j);
        int ticks = 0;
        QTimer tick;
        // Counts 50 ms ticks while runToEnd waits. More than 2 ticks shows the event loop kept
        // running during the wait.
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(50);
        if (row.stopAfterMs >= 0)
            QTimer::singleShot(row.stopAfterMs, &engine, &UploadRun::stop);
        QElapsedTimer clock;
        clock.start();
        const UploadResult r = runToEnd(engine);
        EXPECT_EQ(r.outcome, row.outcome) << r.reason.toStdString();
        EXPECT_LT(clock.elapsed(), row.withinMs);
        EXPECT_GT(ticks, 2) << "the event loop kept running";
        // Nothing was ever presented, so there is no certificate to offer for trust.
        EXPECT_TRUE(r.refusedCertificate.isEmpty());
        // Quitting waits for the probe's worker: after Stop it must not
        // wait for the probe's deadline.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(2000)) << "the probe outlived Stop";
    }
}

// What a server that is not a proper FTPS server says before the
// handshake: the probe gives up with a reason, within its limit.
TEST(FtpsProbe, ServersThatDoNotGetAsFarAsTheHandshake)
{
    // Each row is a fake server that writes a greeting on connect and answers "AUTH TLS" with a
    // fixed reply. The probe must fail with a reason, with no fingerprint, within 5000 ms, given a
    // limit of 2.
    struct Row {
        const char* what;
        QByteArray greeting;   // sent on connect
        QByteArray authReply;  // sent after "AUTH TLS"
        const char* error;
    };
    const Row rows[] = {
        {"refuses at once", "421 too many\r\n", "", "did not greet"},
        {"no TLS", "220-hello\r\n220 there\r\n", "500 AUTH not understood\r\n", "does not offer TLS"},
        {"agrees, then says more FTP", "220 ok\r\n", "234 go ahead\r\n220 not TLS at all\r\n", "secure connection failed"},
        {"an endless line", "220-" + QByteArray(40000, 'x'), "", "did not greet"},
        {"says nothing", "", "", "did not greet"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        // Sockets from nextPendingConnection are children of the server and are deleted with it at
        // the end of each row.
        QList<QTcpSocket*> peers;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            QTcpSocket* s = server.nextPendingConnection();
            peers << s;
            s->write(row.greeting);
            QObject::connect(s, &QTcpSocket::readyRead, [s, &row] {
                if (s->readAll().contains("AUTH TLS"))
                    s->write(row.authReply);
            });
        });
        const quint16 port = server.serverPort();
        QElapsedTimer clock;
        clock.start();
        QFutureWatcher<FtpsCertificateProbe::Certificate> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        // The probe runs on the thread pool so this thread's event loop stays free to accept
        // connections and write the fake replies. Run here, it would block the fake server it
        // talks to.
        watcher.setFuture(QtConcurrent::run([port] { return FtpsCertificateProbe::fetch("127.0.0.1", port, 2); }));
        if (!watcher.isFinished())
            loop.exec();
        const FtpsCertificateProbe::Certificate c = watcher.result();
        EXPECT_FALSE(c.ok());
        EXPECT_TRUE(c.error.contains(row.error)) << c.error.toStdString();
        EXPECT_TRUE(c.fingerprint.isEmpty());
        EXPECT_LT(clock.elapsed(), 5000);
    }
}

TEST(FtpsFingerprint, SpellingsOfAFingerprint)
{
    // 32 bytes as uppercase hex, separated by colons: 95 characters.
    const QString canonical = "80:7B:75:97:A6:AC:93:4D:B9:12:79:A1:81:2C:E1:4C:3A:E1:DB:41:17:C6:35:54:A7:D1:2A:30:FE:B4:C2:57";
    struct Row {
        QString text;
        QString expected;
    };
    // Accepted spellings are lowercase, no colons and a "SHA256:" prefix, all normalized to the
    // canonical form. One byte short, one byte extra, a non-hex letter, empty text or shell text
    // give an empty result. left(95 - 3) drops ":57" and leaves 31 bytes.
    const Row rows[] = {
        {canonical, canonical},
        {canonical.toLower(), canonical},
        {QString(canonical).remove(':'), canonical},
        {"SHA256:" + canonical, canonical},
        {canonical.left(canonical.size() - 3), ""},
        {canonical + ":00", ""},
        {QString(canonical).replace('A', 'G'), ""},
        {"", ""},
        {"$(id)", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FtpsCertificateProbe::normalizedFingerprint(row.text), row.expected) << row.text.toStdString();
}

}  // namespace

namespace {

TEST(FtpsConfig, ExplicitTlsOnTheFtpAddress)
{
    UploadJob j;
    j.server = "ftp.example.org:2121";
    j.folder = "a b/../c";
    j.requireTls = true;
    // Still ftp://: explicit TLS, never implicit FTPS on another port; and
    // ".." reaches the server as written.
    EXPECT_EQ(FtpUploadRun::folderUrl(j).toStdString(), "ftp://ftp.example.org:2121/a%20b/%2E%2E/c/");
}

TEST(FtpsPinsFile, KeysAndLines)
{
    struct Row {
        QString server, key;
    };
    // Host names are lowercased and port 21 is added when none is given. Bracketed IPv6 addresses
    // keep their brackets: "[::1]" becomes "[::1]:21".
    const Row keys[] = {{"FTP.Example.org", "ftp.example.org:21"},
                        {"host:2121", "host:2121"},
                        {"[::1]:990", "[::1]:990"},
                        {"[::1]", "[::1]:21"}};
    for (const Row& row : keys)
        EXPECT_EQ(FtpUploadRun::pinKey(row.server), row.key) << row.server.toStdString();

    QTemporaryDir dir;
    const QString path = dir.path() + "/ftps_certificates";
    // Lines that are not ours stay; a host:port has one line.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file holds a line with one word only, another host's pin, an empty line, and the
        // same host on two ports.
        f.write("garbage without a fingerprint\nother:21 AA:BB\n\nhost:21 OLD\nhost:2121 KEEP\n");
    }
    FtpsPins pins(path);
    EXPECT_EQ(pins.fingerprintFor("host:21"), "OLD");
    // A lookup matches the whole host:port key: "host:22" and the lone word "garbage" both find
    // nothing.
    EXPECT_EQ(pins.fingerprintFor("host:22"), "");
    EXPECT_EQ(pins.fingerprintFor("garbage"), "");
    QString error;
    // Pinning replaces the old line for host:21 and leaves the other lines as they were.
    ASSERT_TRUE(pins.pin("host:21", "NEW", &error)) << error.toStdString();
    EXPECT_EQ(pins.fingerprintFor("host:21"), "NEW");
    EXPECT_EQ(pins.fingerprintFor("host:2121"), "KEEP");
    EXPECT_EQ(pins.fingerprintFor("other:21"), "AA:BB");
    // The trailing space keeps "host:2121 KEEP" from matching, so exactly one line is counted.
    EXPECT_EQ(readFile(path).count("host:21 "), 1);
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A folder that cannot be written: an error, not a silent loss.
    EXPECT_FALSE(FtpsPins("/proc/no/such/ftps_certificates").pin("h:21", "X", &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
