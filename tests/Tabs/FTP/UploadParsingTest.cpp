// What the upload engine reads from sftp, as tables of output captured
// from OpenSSH 9.2 on this machine, and the names photos get on the
// server. No widgets, no servers.
#include "Tabs/FTP/RemoteNames.h"
#include "Tabs/FTP/SftpTranscript.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

// sftp -b with the progress meter on, under expect's terminal.
const char kSftpRun[] =
    "sftp> progress\r\n"
    "Progress meter enabled\r\n"
    "sftp> -mkdir \"./tst dir\"\r\n"
    "remote mkdir \"/home/u/tst dir\": Failure\r\n"
    "sftp> put \"/tmp/sx/sparse.bin\" \"./tst dir/sparse.bin\"\r\n"
    "\rsparse.bin                                      0%    0     0.0KB/s   --:-- ETA"
    "\rsparse.bin                                     34%  104MB  99.1MB/s   00:01 ETA"
    "\rsparse.bin                                     85%  256MB 103.9MB/s   00:00 ETA"
    "\rsparse.bin                                    100%  300MB 124.5MB/s   00:02    \r\n"
    "sftp> put \"/tmp/sx/n\\351\\377.jpg\" \"./tst dir/n\\351\\377.jpg\"\r\n"
    "\rn\\351\\377.jpg                                   0%    0     0.0KB/s   --:-- ETA"
    "\rn\\351\\377.jpg                                 100%    1     4.1KB/s   00:00    \r\n";

TEST(SftpTranscript, MeterRefreshes)
{
    struct Row {
        const char* refresh;
        int percent;
    };
    const Row rows[] = {
        {"sparse.bin                                      0%    0     0.0KB/s   --:-- ETA", 0},
        {"sparse.bin                                     34%  104MB  99.1MB/s   00:01 ETA", 34},
        {"sparse.bin                                    100%  300MB 124.5MB/s   00:02    ", 100},
        {"big.jpg                                        45%   12MB   - stalled -", 45},
        // As OpenSSH 9.2 draws it when the server takes no more bytes.
        {"big.jpg                                         0%  255KB   0.1KB/s - stalled -", 0},
        // A name that looks like a meter is still followed by the real one.
        {"99% 1MB 1.0MB/s 00:01 ETA.jpg                  12%  104MB  99.1MB/s   00:01 ETA", 12},
        {"sftp> put \"/a/50% 1MB 2MB/s 00:01 ETA\" \"./x\"", -1},
        {"Progress meter enabled", -1},
        {"remote open(\"/x\"): Permission denied", -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SftpTranscript::meterPercent(r.refresh), r.percent) << r.refresh;
}

TEST(SftpTranscript, PutsAndProgressWhateverTheReadsAre)
{
    const QByteArray all(kSftpRun);
    for (qsizetype cut : {qsizetype(1), qsizetype(5), qsizetype(64), all.size()}) {
        SftpTranscript t;
        QList<int> puts;
        QList<int> percents;
        for (qsizetype at = 0; at < all.size(); at += cut)
            for (const SftpTranscript::Event& e : t.feed(all.mid(at, cut)))
                (e.kind == SftpTranscript::Event::PutStarted ? puts : percents) << e.value;
        EXPECT_EQ(puts, QList<int>({0, 1})) << "cut " << cut;
        EXPECT_TRUE(t.loggedIn());
        ASSERT_FALSE(percents.isEmpty());
        EXPECT_EQ(percents.last(), 100) << "cut " << cut;
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.begin() + std::min<qsizetype>(percents.size(), 2)));
    }
}

// sftp redraws its meter each second, also while nothing moves; only the
// refresh tells a stalled transfer from a slow one.
TEST(SftpTranscript, AStalledMeterIsToldApart)
{
    SftpTranscript t;
    t.feed("sftp> put \"/a/big.jpg\" \"./big.jpg\"\r\n");
    const QByteArray moving = "\rbig.jpg                                        12%   25MB  12.1MB/s   00:14 ETA";
    const QByteArray stalled = "\rbig.jpg                                        12%   25MB   0.1KB/s - stalled -";
    const QByteArray stalledName = "\r- stalled -.jpg                                12%   25MB  12.1MB/s   00:14 ETA";
    t.feed(moving + moving);
    EXPECT_FALSE(t.stalled());
    t.feed(stalled + stalled);
    EXPECT_TRUE(t.stalled());
    t.feed(moving + moving);
    EXPECT_FALSE(t.stalled()) << "moving again";
    t.feed(stalled + stalled);
    t.feed(stalledName + stalledName);
    EXPECT_FALSE(t.stalled()) << "a name is not the meter's word";
    t.feed(stalled + stalled);
    t.feed("\rbig.jpg                                       100%  200MB  10.0MB/s   00:20    \r\n");
    EXPECT_FALSE(t.stalled()) << "done";
}

TEST(SftpTranscript, NamesCannotFakeAPutOrALogin)
{
    // Before the first echo: ssh's own lines, the user's name among them.
    SftpTranscript u;
    u.feed("Warning: Permanently added '[127.0.0.1]:22' (ED25519) to the list of known hosts.\r\n");
    u.feed("\rme@127.0.0.1's password: \r\n");
    EXPECT_FALSE(u.loggedIn());
    EXPECT_TRUE(u.beforeLogin().contains("password"));
    // A meter line of a file named like an echo is not a put.
    const auto events = u.feed("sftp> progress\r\n\rsftp> put evil.jpg                      0%    0     0.0KB/s   --:-- ETA\r\n");
    EXPECT_EQ(u.putsStarted(), 0);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].kind, SftpTranscript::Event::Percent);
}

TEST(RemoteNames, SameNamesAreNumberedAndNeverCollide)
{
    struct Row {
        QStringList paths;
        QStringList names;
    };
    const Row rows[] = {
        {{"/a/x.jpg", "/b/y.jpg"}, {"x.jpg", "y.jpg"}},
        {{"/a/x.jpg", "/b/x.jpg", "/c/x.jpg"}, {"x.jpg", "x (2).jpg", "x (3).jpg"}},
        // A photo really named "x (2).jpg" keeps its name; the copy moves on.
        {{"/a/x.jpg", "/b/x.jpg", "/c/x (2).jpg"}, {"x.jpg", "x (3).jpg", "x (2).jpg"}},
        {{"/a/archive.tar.gz", "/b/archive.tar.gz"}, {"archive.tar.gz", "archive.tar (2).gz"}},
        {{"/a/README", "/b/README"}, {"README", "README (2)"}},
        {{"/a/.hidden", "/b/.hidden"}, {".hidden", ".hidden (2)"}},
        {{"/a/d[1-2].jpg", "/b/d[1-2].jpg"}, {"d[1-2].jpg", "d[1-2] (2).jpg"}},
        // Names differing in case are different names on a Unix server.
        {{"/a/X.JPG", "/b/x.jpg"}, {"X.JPG", "x.jpg"}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(RemoteNames::assign(r.paths), r.names) << r.paths.join(" ").toStdString();
        int renamed = 0;
        for (int i = 0; i < r.paths.size(); ++i)
            renamed += r.paths[i].section('/', -1) != r.names[i];
        EXPECT_EQ(RemoteNames::renamedCount(r.paths, r.names), renamed);
    }
}

}  // namespace
