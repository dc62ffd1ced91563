// The WebDAV engine against the private Apache httpd (mod_dav, mod_dav_fs)
// of scripts/test-servers: hostile names, re-runs, refusals, certificates,
// Basic and Digest, and a server that stops answering mid-photo.
#include "Tabs/SharePoint/WebDavUploadRun.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/TestPhotos.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using State = WebDavResult::PhotoState;

QByteArray randomBytes(qsizetype size)
{
    // One random byte per position, taken from the low 8 bits of each generated number.
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char(QRandomGenerator::global()->generate() & 0xff);
    return b;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Returns empty when no certificate can be read from the file. Otherwise it gives the first
// certificate's SHA-256 as uppercase colon-separated hex.
QString fingerprintOf(const QString& pemFile)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(pemFile);
    return certs.isEmpty() ? QString()
                           : QString::fromLatin1(certs.first().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

// A TCP relay to a real server that stops relaying after a number of bytes
// from the client: holding both sides open, so that to the client the
// server froze mid-photo (a dead host or link), or with kill, resetting
// both (a server process killed).
class FreezingRelay {
public:
    // Binds to a loopback address with port 0 from the zeroed sockaddr, so the kernel picks a free
    // port, which getsockname reads back. On any failure port stays 0 and no thread starts; tests
    // check port() against 0.
    FreezingRelay(quint16 target, qint64 freezeAfter, bool kill = false)
        : target_(target), freezeAfter_(freezeAfter), kill_(kill)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The relay thread notices done_ within one 50 ms poll. Only after the join does this close
    // every descriptor, including the frozen connections held open until now.
    ~FreezingRelay()
    {
        done_.store(true);
        if (thread_.joinable())
            thread_.join();
        for (int fd : fds_)
            ::close(fd);
        if (listen_ >= 0)
            ::close(listen_);
    }
    quint16 port() const { return port_; }
    bool frozen() const { return frozen_.load(); }

private:
    // One thread serves every connection. While not frozen, each pass polls the listener plus both
    // sockets of every pair. Once frozen it polls only the listener, so nothing more is read or
    // forwarded, but the sockets stay open.
    void run()
    {
        std::vector<std::pair<int, int>> pairs;  // client, server
        char buffer[16384];
        while (!done_.load()) {
            // Layout: p[0] is the listener, then pair k has its client at 1 + 2k and its server at
            // 2 + 2k. For example, i = 4 gives pair (4 - 1) / 2 = 1, server side since (4 - 1) % 2
            // = 1.
            std::vector<pollfd> p{{listen_, POLLIN, 0}};
            if (!frozen_.load())
                for (auto [c, s] : pairs)
                    p.push_back({c, POLLIN, 0}), p.push_back({s, POLLIN, 0});
            // The short timeout lets the loop see done_ promptly even with no traffic.
            if (::poll(p.data(), p.size(), 50) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                // p was filled before this pair is added, so its indices still match the pairs it
                // was built from. Both descriptors are kept for closing even when connect fails;
                // only a fully connected pair is relayed.
                const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(target_);
                fds_.push_back(c);
                fds_.push_back(s);
                if (c >= 0 && s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                    pairs.emplace_back(c, s);
            }
            for (size_t i = 1; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)) || frozen_.load())
                    continue;
                const auto& pair = pairs[(i - 1) / 2];
                const bool fromClient = (i - 1) % 2 == 0;
                const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                if (n <= 0)
                    continue;
                // Only client-to-server bytes count, summed over all connections. The read that
                // crosses the limit is dropped, not forwarded. With full 16384-byte reads and a 2
                // MiB limit, 128 reads reach exactly 2 MiB, which is not over, so the 129th
                // freezes.
                if (fromClient && (fromClient_ += n) > freezeAfter_) {
                    frozen_.store(true);
                    if (kill_) {
                        // Closed with a zero linger: a reset, as the kernel
                        // sends for a process that died.
                        for (int fd : fds_) {
                            const linger reset{1, 0};
                            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                            ::close(fd);
                        }
                        // Cleared so the destructor does not close these descriptors a second
                        // time.
                        fds_.clear();
                        // And nothing listens there any more.
                        ::close(listen_);
                        // -1 keeps the destructor from closing the listener again, and poll
                        // ignores an entry with a negative descriptor.
                        listen_ = -1;
                    }
                    // After freezing, the remaining entries of p are not handled on this pass.
                    break;
                }
                (void)!::write(fromClient ? pair.second : pair.first, buffer, size_t(n));
            }
        }
    }

    quint16 target_;
    qint64 freezeAfter_;
    bool kill_;
    int listen_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> done_{false}, frozen_{false};
    std::vector<int> fds_;
    // Touched only by the relay thread.
    qint64 fromClient_ = 0;
};

class WebDavEngineTest : public ::testing::Test {
protected:
    // Skips the test unless the server's HTTPS URL, HTTP URL, root directory and user are all set.
    void SetUp() override
    {
        for (const char* name : {"LUMORA_DAV_HTTPS_URL", "LUMORA_DAV_HTTP_URL", "LUMORA_DAV_ROOT", "LUMORA_DAV_USER"})
            if (qEnvironmentVariableIsEmpty(name))
                LUMORA_PEER_MISSING("the WebDAV test server is not running (scripts/test-servers start)");
        ASSERT_TRUE(photos.isValid());
        root = qEnvironmentVariable("LUMORA_DAV_ROOT");
        // A per-run prefix for every remote folder, so folders left by earlier runs never count as
        // already there.
        unique = "run " + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    }

    QString photo(const QString& name, qsizetype size)
    {
        const QString path = photos.path() + "/" + QString::number(count++) + "/" + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(randomBytes(size)) != size)
            ADD_FAILURE() << "could not write " << path.toStdString();
        return path;
    }

    // area is the first path segment under the server URL. The tests use basic, digest, readonly
    // and login. The short stall limit and retry delay keep failing cases quick.
    WebDavJob job(const QString& area, const QString& folder, const QStringList& paths, bool https = true)
    {
        WebDavJob j;
        j.address = qEnvironmentVariable(https ? "LUMORA_DAV_HTTPS_URL" : "LUMORA_DAV_HTTP_URL") + "/" + area;
        j.folder = folder;
        j.user = qEnvironmentVariable("LUMORA_DAV_USER");
        j.password = qEnvironmentVariable("LUMORA_DAV_PASSWORD");
        j.caFile = qEnvironmentVariable("LUMORA_DAV_CA_FILE");
        j.stallSeconds = 10;
        j.retryDelayMs = 100;
        for (const QString& p : paths)
            j.photos.append({p, QFileInfo(p).fileName(), -1});
        return j;
    }

    // Runs the engine in a local event loop until finished arrives or limitMs passes; a timeout
    // leaves result default-constructed. When given, during is called every 20 ms on the loop's
    // thread with the running engine, which is how a test stops it mid-run.
    static WebDavResult run(WebDavJob j, int limitMs = 60000, std::function<void(WebDavUploadRun&)> during = {})
    {
        WebDavUploadRun engine(std::move(j));
        WebDavResult result;
        bool ended = false;
        QEventLoop loop;
        QObject::connect(&engine, &WebDavUploadRun::finished, &loop, [&](const WebDavResult& r) {
            result = r;
            ended = true;
            loop.quit();
        });
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        QTimer poll;
        if (during) {
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] { during(engine); });
            poll.start(20);
        }
        engine.start();
        // If finished was already emitted during start, the loop is not entered at all.
        if (!ended)
            loop.exec();
        EXPECT_TRUE(ended) << "the run did not end within " << limitMs << " ms";
        return result;
    }

    // PUTs the server took (a challenge answered with 401 stored nothing).
    int putsTo(const QString& needle) const
    {
        // A log line counts only when it starts with "PUT ", contains the needle and ends in
        // status 201 or 204.
        int n = 0;
        for (const QByteArray& line : readFile(qEnvironmentVariable("LUMORA_DAV_ACCESS_LOG")).split('\n'))
            n += line.startsWith("PUT ") && line.contains(needle.toUtf8()) && (line.endsWith(" 201") || line.endsWith(" 204"));
        return n;
    }

    QStringList leftovers(const QString& dir) const
    {
        // Hidden files are included, and the filter matches ".lumora-part" anywhere in the name.
        return QDir(dir).entryList(QDir::Files | QDir::Hidden).filter(".lumora-part");
    }

    QTemporaryDir photos;
    QString root;
    QString unique;
    int count = 0;
};

// The names hold glob brackets, braces, wildcards, a leading dash, '#', percent escapes, quotes
// and shell syntax. They also hold header-like and HTML text, control characters, a name starting
// with "..", and 120 'é' characters, 240 bytes in UTF-8.
const QStringList kHostileNames = {
    "d[1-2].jpg", "Trip {b}.jpg", "st*r.jpg", "q?.jpg", "-dash.jpg", "#hash.jpg", "100% %41.jpg", "sp ace.jpg",
    "Ünïcødé ß ñ.jpg", "quote ' \" $HOME \\ `id`.jpg", "semi;type=a.jpg", "line\nbreak\r.jpg", "<b>&amp;.jpg",
    "Destination: x.jpg", "..jpg", "\u00ff\u00fe\u0001.jpg", QString(120, QChar(0x00e9)) + ".jpg",
};

}  // namespace

TEST_F(WebDavEngineTest, HostileNamesArriveByteIdenticalInFoldersMadeLevelByLevel)
{
    QStringList paths;
    for (const QString& name : kHostileNames)
        paths << photo(name, 3000 + paths.size());
    // Long enough that the whole path passes 2,000 bytes, made one level at a time.
    QString folder = unique + "/it's [a] {b} $HOME ö #?%";
    // Ten levels of 200 characters add 2010 characters, so the encoded directory path passes the
    // 2000 bytes asserted below.
    for (int i = 0; i < 10; ++i)
        folder += "/" + QString(200, QChar('a' + i));
    WebDavJob j = job("basic", folder, paths);
    j.parallel = 3;
    const WebDavResult r = run(j);
    EXPECT_EQ(r.outcome, WebDavResult::Outcome::Succeeded) << r.reason.toStdString();
    const QString dir = root + "/basic/" + folder;
    ASSERT_GT(QFile::encodeName(dir).size(), 2000);
    for (const QString& p : paths)
        EXPECT_EQ(readFile(dir + "/" + QFileInfo(p).fileName()), readFile(p)) << QFileInfo(p).fileName().toStdString();
    // Exactly the photos arrive, with no extra or temporary files beside them.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), paths.size())
        << QDir(dir).entryList(QDir::Files | QDir::Hidden).join(" | ").toStdString();
    EXPECT_TRUE(leftovers(dir).isEmpty());
}

TEST_F(WebDavEngineTest, ARerunOfWhatTheServerHoldsSendsNothing)
{
    const QStringList paths = {photo("a.jpg", 150000), photo("b.jpg", 20000), photo("c.jpg", 5)};
    WebDavJob first = job("basic", unique, paths);
    const WebDavResult r1 = run(first);
    ASSERT_EQ(r1.outcome, WebDavResult::Outcome::Succeeded) << r1.reason.toStdString();
    const int putsBefore = putsTo(unique);
    // One stored PUT per photo of the first run.
    EXPECT_EQ(putsBefore, 3);

    WebDavJob again = job("basic", unique, paths);
    // Tells the engine how many bytes each photo had when it was sent.
    for (int i = 0; i < paths.size(); ++i)
        again.photos[i].sentSize = r1.photos[i].sentBytes;
    // The server lost one meanwhile: only that one goes again.
    ASSERT_TRUE(QFile::remove(root + "/basic/" + unique + "/b.jpg"));
    again.parallel = 2;
    const WebDavResult r2 = run(again);
    EXPECT_EQ(r2.outcome, WebDavResult::Outcome::Succeeded) << r2.reason.toStdString();
    EXPECT_EQ(r2.photos[0].state, State::AlreadyThere);
    EXPECT_EQ(r2.photos[1].state, State::Sent);
    EXPECT_EQ(r2.photos[2].state, State::AlreadyThere);
    // Exactly one more stored PUT, the one for the removed photo.
    EXPECT_EQ(putsTo(unique), putsBefore + 1);
    EXPECT_EQ(readFile(root + "/basic/" + unique + "/b.jpg"), readFile(paths[1]));
}

TEST_F(WebDavEngineTest, BasicAndDigestBothWorkNamedOrFoundOut)
{
    using Auth = WebDavConnection::Auth;
    // Each area is tried over HTTPS with its scheme named and over plain HTTP with Automatic,
    // which must find the scheme out.
    const struct {
        const char* area;
        Auth auth;
        bool https;
    } cases[] = {
        {"basic", Auth::Basic, true}, {"basic", Auth::Automatic, false},
        {"digest", Auth::Digest, true}, {"digest", Auth::Automatic, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.area) + " " + std::to_string(int(c.auth)));
        const QStringList paths = {photo("one.jpg", 70000), photo("two.jpg", 1500000), photo("three.jpg", 10)};
        // count grows with each photo call, so every case gets its own folder.
        const QString folder = unique + " " + QString::number(count);
        WebDavJob j = job(c.area, folder, paths, c.https);
        j.auth = c.auth;
        j.parallel = 2;
        const WebDavResult r = run(j);
        EXPECT_EQ(r.outcome, WebDavResult::Outcome::Succeeded) << r.reason.toStdString();
        for (const QString& p : paths)
            EXPECT_EQ(readFile(root + "/" + c.area + "/" + folder + "/" + QFileInfo(p).fileName()), readFile(p));
    }
}

TEST_F(WebDavEngineTest, RefusalsFailClearlyAndLeaveNothing)
{
    using Auth = WebDavConnection::Auth;
    const struct {
        const char* what;
        const char* area;
        QString folder;
        // Empty password means the case uses the right one from the environment.
        QString password;  // empty: the right one
        Auth auth;
        QString reason;
    } cases[] = {
        {"wrong password, Basic", "basic", "x", "wrong", Auth::Basic, "the server refused the user name or password"},
        {"wrong password, Digest", "digest", "x", "wrong", Auth::Digest, "the server refused the user name or password"},
        {"wrong password, found out", "digest", "x", "wrong", Auth::Automatic,
         "the server refused the user name or password"},
        {"Basic where Digest is asked", "digest", "x", "", Auth::Basic, "the server refused the user name or password"},
        {"read-only folder", "readonly", "", "", Auth::Automatic, "the server does not allow uploads to this folder"},
        {"read-only, new folder", "readonly", "x/y", "", Auth::Basic, "the server does not allow uploads to this folder"},
        {"login page", "login", "x", "", Auth::Automatic, "this address needs a browser login; use an app password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList paths = {photo("p.jpg", 1000), photo("q.jpg", 1000)};
        // An empty folder sends straight into the area's root.
        WebDavJob j = job(c.area, c.folder.isEmpty() ? QString() : unique + "/" + c.folder, paths);
        if (!c.password.isEmpty())
            j.password = c.password;
        j.auth = c.auth;
        j.parallel = 2;
        QElapsedTimer clock;
        clock.start();
        const WebDavResult r = run(j);
        EXPECT_EQ(r.outcome, WebDavResult::Outcome::Failed);
        EXPECT_EQ(r.reason, c.reason);
        // All seven refusals must end within 5 seconds, far less than retrying would take.
        EXPECT_LT(clock.elapsed(), 5000) << "a refusal is not tried again";
        EXPECT_EQ(r.count(State::Sent), 0);
        EXPECT_FALSE(QFileInfo::exists(root + "/" + c.area + "/" + unique + "/" + c.folder + "/p.jpg"));
    }
}

TEST_F(WebDavEngineTest, APinnedCertificateIsTrustedAndAChangedOneRefused)
{
    const QString fingerprint = fingerprintOf(qEnvironmentVariable("LUMORA_DAV_CA_FILE"));
    ASSERT_FALSE(fingerprint.isEmpty());
    const QStringList paths = {photo("pinned.jpg", 4000)};

    // Nobody the system knows vouches for it: refused, with what to trust.
    WebDavJob plain = job("basic", unique, paths);
    // With no CA file, only the system's trust applies, and it does not know the server's CA.
    plain.caFile.clear();
    WebDavResult r = run(plain);
    EXPECT_EQ(r.outcome, WebDavResult::Outcome::Failed);
    EXPECT_EQ(r.refusedCertificate, fingerprint);
    EXPECT_FALSE(r.certificateChanged);
    EXPECT_TRUE(r.reason.contains(fingerprint)) << r.reason.toStdString();

    WebDavJob pinned = plain;
    // A lowercase pin is still accepted.
    pinned.pinnedFingerprint = fingerprint.toLower();
    r = run(pinned);
    EXPECT_EQ(r.outcome, WebDavResult::Outcome::Succeeded) << r.reason.toStdString();
    EXPECT_EQ(readFile(root + "/basic/" + unique + "/pinned.jpg"), readFile(paths[0]));

    // The same pin, another certificate: refused before any password goes out.
    WebDavJob changed = pinned;
    changed.address = qEnvironmentVariable("LUMORA_DAV_OTHER_CERT_URL") + "/basic";
    changed.folder = unique + " changed";
    // Counts stored PUTs with "changed" in their path before the run, so any PUT from this run
    // would show.
    const int putsBefore = putsTo("changed");
    r = run(changed);
    EXPECT_EQ(r.outcome, WebDavResult::Outcome::Failed);
    EXPECT_TRUE(r.certificateChanged);
    EXPECT_EQ(r.refusedCertificate, fingerprintOf(qEnvironmentVariable("LUMORA_DAV_OTHER_CA_FILE")));
    EXPECT_NE(r.refusedCertificate, fingerprint);
    EXPECT_TRUE(r.reason.contains("has changed")) << r.reason.toStdString();
    EXPECT_EQ(putsTo("changed"), putsBefore);
}

TEST_F(WebDavEngineTest, AServerThatFreezesOrIsKilledMidPhotoFailsWithinTheStallLimitAndStopEndsAtOnce)
{
    // The port of the server's plain HTTP URL, which the relay forwards to.
    const quint16 port = quint16(QUrl(qEnvironmentVariable("LUMORA_DAV_HTTP_URL")).port());
    // 8 MiB, so the 2 MiB freeze falls in the middle of the first photo.
    const QStringList paths = {photo("big.jpg", 8 * 1024 * 1024), photo("next.jpg", 1000)};
    {
        FreezingRelay relay(port, 2 * 1024 * 1024);
        ASSERT_NE(relay.port(), 0);
        WebDavJob j = job("basic", unique, paths, false);
        j.address = QString("http://127.0.0.1:%1/basic").arg(relay.port());
        j.stallSeconds = 2;
        // No retries, so the one stalled attempt decides the outcome.
        j.retries = 0;
        QElapsedTimer clock;
        clock.start();
        const WebDavResult r = run(j, 20000);
        EXPECT_EQ(r.outcome, WebDavResult::Outcome::Failed);
        EXPECT_EQ(r.reason, "the server stopped answering");
        // Index 0: the first photo is the first one not stored.
        EXPECT_EQ(r.firstMissing, 0);
        // The 2-second stall limit plus a 3-second margin.
        EXPECT_LT(clock.elapsed(), 2000 + 3000);
        EXPECT_TRUE(relay.frozen());
        EXPECT_FALSE(QFileInfo::exists(root + "/basic/" + unique + "/big.jpg")) << "no half photo under its name";
    }
    {
        // Killed rather than frozen: the connection ends at once, and so does the run.
        FreezingRelay relay(port, 2 * 1024 * 1024, true);
        WebDavJob j = job("basic", unique + " killed", paths, false);
        j.address = QString("http://127.0.0.1:%1/basic").arg(relay.port());
        j.stallSeconds = 2;
        j.retries = 0;
        QElapsedTimer clock;
        clock.start();
        const WebDavResult r = run(j, 20000);
        EXPECT_EQ(r.outcome, WebDavResult::Outcome::Failed);
        // libcurl tries a request once more on a fresh connection when a
        // kept one dies before any answer: that one is refused.
        EXPECT_TRUE(r.reason == "the connection to the server was lost" || r.reason == "could not connect")
            << r.reason.toStdString();
        EXPECT_EQ(r.firstMissing, 0);
        EXPECT_LT(clock.elapsed(), 2000 + 3000) << r.reason.toStdString();
        EXPECT_FALSE(QFileInfo::exists(root + "/basic/" + unique + " killed/big.jpg"));
        EXPECT_FALSE(QFileInfo::exists(root + "/basic/" + unique + " killed/next.jpg")) << "the export ends there";
    }
    {
        FreezingRelay relay(port, 2 * 1024 * 1024);
        WebDavJob j = job("basic", unique + " stop", paths, false);
        j.address = QString("http://127.0.0.1:%1/basic").arg(relay.port());
        // A 60-second stall limit, so only stop can end this run in time.
        j.stallSeconds = 60;
        QElapsedTimer frozenFor;
        // frozenFor starts the first time the callback sees the freeze, and stop is called at that
        // moment.
        const WebDavResult r = run(j, 20000, [&](WebDavUploadRun& engine) {
            if (relay.frozen() && !frozenFor.isValid()) {
                frozenFor.start();
                engine.stop();
            }
        });
        EXPECT_EQ(r.outcome, WebDavResult::Outcome::Stopped);
        ASSERT_TRUE(frozenFor.isValid());
        // The run must end within 2 seconds of stop, though the relay is still frozen.
        EXPECT_LT(frozenFor.elapsed(), 2000) << "Stop waits for nothing";
    }
}

// With a size chosen, copies made for the export go in the photos' place
// (two connections, so copies are made for both); a photo that cannot be
// made fails alone and is never sent as it is.
TEST_F(WebDavEngineTest, CopiesGoInThePhotosPlaceAndADamagedOneFailsAlone)
{
    // Real JPEGs of 640×480 and 300×900, written straight into the temporary directory.
    const QString a = photos.path() + "/a.jpg", c = photos.path() + "/c.jpg";
    ASSERT_TRUE(TestPhotos::writeJpeg(a, 640, 480));
    ASSERT_TRUE(TestPhotos::writeJpeg(c, 300, 900));
    // Random bytes under a .jpg name, not an image.
    const QString damaged = photo("b.jpg", 300);  // random bytes, no photo
    const QByteArray originalA = readFile(a);
    WebDavJob j = job("basic", unique, {a, damaged, c});
    // Copies fit a 64-pixel long edge: 640×480 becomes 64 wide, and 300×900 becomes 64 tall.
    j.copy.longEdge = 64;
    j.parallel = 2;
    const WebDavResult r = run(j);
    // One failed photo makes the whole run Failed, though the other two were sent.
    EXPECT_EQ(r.outcome, WebDavResult::Outcome::Failed);
    EXPECT_EQ(r.photos[0].state, State::Sent);
    EXPECT_EQ(r.photos[1].state, State::Failed);
    EXPECT_FALSE(r.photos[1].error.isEmpty());
    EXPECT_EQ(r.photos[2].state, State::Sent);
    const QString dir = root + "/basic/" + unique;
    EXPECT_FALSE(QFileInfo::exists(dir + "/b.jpg")) << "never sent as it is";
    const QImage sentA(dir + "/a.jpg"), sentC(dir + "/c.jpg");
    EXPECT_EQ(sentA.width(), 64);
    EXPECT_EQ(sentC.height(), 64);
    // sentBytes is the size of the copy the server holds, not the original's.
    EXPECT_EQ(r.photos[0].sentBytes, QFileInfo(dir + "/a.jpg").size()) << "the copy's size, for the journal";
    // Making the copy left the original photo unchanged.
    EXPECT_EQ(readFile(a), originalA);
    EXPECT_TRUE(leftovers(dir).isEmpty());
}
