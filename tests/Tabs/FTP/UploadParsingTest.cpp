// What the upload engine reads from sftp, as tables of output captured
// from OpenSSH 9.2 on this machine, and the names photos get on the
// server. No widgets, no servers.
#include "Tabs/FTP/RemoteNames.h"
#include "Tabs/FTP/SftpListing.h"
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

TEST(SftpTranscript, EchoesLinesAndProgressWhateverTheReadsAre)
{
    const QByteArray all(kSftpRun);
    for (qsizetype cut : {qsizetype(1), qsizetype(5), qsizetype(64), all.size()}) {
        SftpTranscript t;
        QList<QByteArray> echoes;
        QList<QByteArray> lines;
        QList<int> percents;
        for (qsizetype at = 0; at < all.size(); at += cut) {
            for (const SftpTranscript::Event& e : t.feed(all.mid(at, cut))) {
                if (e.kind == SftpTranscript::Event::Echo)
                    echoes << e.text;
                else if (e.kind == SftpTranscript::Event::Line && !e.text.contains('\r'))
                    lines << e.text;
                else if (e.kind == SftpTranscript::Event::Percent)
                    percents << e.value;
            }
        }
        EXPECT_EQ(echoes, (QList<QByteArray>{"progress", "-mkdir \"./tst dir\"",
                                             "put \"/tmp/sx/sparse.bin\" \"./tst dir/sparse.bin\"",
                                             "put \"/tmp/sx/n\\351\\377.jpg\" \"./tst dir/n\\351\\377.jpg\""}))
            << "cut " << cut;
        // Whole lines, without the terminal's carriage return.
        EXPECT_EQ(lines, (QList<QByteArray>{"Progress meter enabled", "remote mkdir \"/home/u/tst dir\": Failure"}))
            << "cut " << cut;
        EXPECT_TRUE(t.loggedIn());
        ASSERT_FALSE(percents.isEmpty());
        EXPECT_EQ(percents.last(), 100) << "cut " << cut;
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.begin() + std::min<qsizetype>(percents.size(), 2)));
    }
}

// A line of a listing may reach us in two reads, split between the
// terminal's "\r" and "\n": it is still read as one line.
TEST(SftpTranscript, ALineSplitInItsEndStaysWhole)
{
    SftpTranscript t;
    t.feed("sftp> ls\r\n");
    QList<QByteArray> lines;
    for (const QByteArray& part : {QByteArray("-rw-r--r--    ? u g    5 Dec 13 10:02 ./a.jpg\r"), QByteArray("\n")})
        for (const SftpTranscript::Event& e : t.feed(part))
            if (e.kind == SftpTranscript::Event::Line)
                lines << e.text;
    EXPECT_EQ(lines, QList<QByteArray>{"-rw-r--r--    ? u g    5 Dec 13 10:02 ./a.jpg"});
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
    // A meter line of a file named like an echo is not an echo.
    const auto events = u.feed("sftp> progress\r\n\rsftp> put evil.jpg                      0%    0     0.0KB/s   --:-- ETA\r\n");
    QList<QByteArray> echoes;
    for (const SftpTranscript::Event& e : events)
        if (e.kind == SftpTranscript::Event::Echo)
            echoes << e.text;
    EXPECT_EQ(echoes, QList<QByteArray>{"progress"});
    EXPECT_EQ(events.last().kind, SftpTranscript::Event::Percent);
}

// sftp's "ls -ln" as OpenSSH prints it: owners may be names or numbers of
// any width, names are printed as they are (a line break included) but for
// bytes that are not UTF-8, which come as "\ooo".
TEST(SftpListing, EntriesByName)
{
    const QByteArray listing =
        "sftp> -ls -lna \"./\"\r\n"
        "drwxr-xr-x    ? 1000     1000         4096 Dec 13 10:03 ./.\r\n"
        "-rw-r--r--    ? lumorasftp4 root         5 Dec 13 10:02 ./x y.jpg\r\n"
        "-rw-r--r--    1 1000     1000            7 Jan  2  2020 ./q\"uo'te\\.jpg\r\n"
        "-rw-------    ? 0        0      3000000000 Dec  3 09:15 ./.big.jpg.lumora-part\r\n"
        "drwxr-xr-x    ? 1000     1000         4096 Dec 13 10:03 ./b.jpg\r\n"
        "lrwxrwxrwx    ? 1000     1000            7 Dec 13 10:02 ./link.jpg\r\n"
        "-rw-r--r--    ? 1000     1000            2 Dec 13 10:02 ./bad\\377\\376.jpg\r\n"
        // An owner with a blank and a date in it; a name with a size and date.
        "-rw-r--r--    ? web 1 Dec 13 10:02 site 1000       11 Dec 13 10:02 ./odd owner.jpg\r\n"
        "-rw-r--r--    ? 1000     1000           12 Dec 13 10:02 ./n 99 Dec 13 10:02 ./m.jpg\r\n"
        // A name holding a line break forges a line for "dup.jpg"...
        "-rw-r--r--    ? 1000     1000            9 Dec 13 10:02 ./dup.jpg\r\n"
        "-rw-r--r--    ? 1000     1000           70 Dec 13 10:02 ./z\r\n"
        "-rw-r--r--    ? 1000     1000            9 Dec 13 10:02 ./dup.jpg\r\n"
        "sftp> version\r\n"
        "Can't ls: \"/home/u/./nope\" not found\r\n"
        "\rsend.jpg                100%    1     4.1KB/s   00:00    \r\n";
    const SftpListing l = SftpListing::parse(listing, "./");
    struct Row {
        QByteArray name;
        bool found;
        SftpListing::Entry::Kind kind;
        qint64 size;
    };
    const Row rows[] = {
        {"x y.jpg", true, SftpListing::Entry::File, 5},
        {"q\"uo'te\\.jpg", true, SftpListing::Entry::File, 7},
        {".big.jpg.lumora-part", true, SftpListing::Entry::File, 3000000000LL},
        {"b.jpg", true, SftpListing::Entry::Folder, 4096},
        {"link.jpg", true, SftpListing::Entry::Link, 7},
        {"bad\\377\\376.jpg", true, SftpListing::Entry::File, 2},
        {"odd owner.jpg", true, SftpListing::Entry::File, 11},
        {"n 99 Dec 13 10:02 ./m.jpg", true, SftpListing::Entry::File, 12},
        {"m.jpg", false, SftpListing::Entry::File, 0},
        {"dup.jpg", false, SftpListing::Entry::File, 0},  // two lines claim it: believed of neither
        {"z", true, SftpListing::Entry::File, 70},
        {"nope", false, SftpListing::Entry::File, 0},
        {"send.jpg", false, SftpListing::Entry::File, 0},
        {"x", false, SftpListing::Entry::File, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name.constData());
        const auto e = l.find(r.name);
        ASSERT_EQ(e.has_value(), r.found);
        if (e) {
            EXPECT_EQ(e->kind, r.kind);
            EXPECT_EQ(e->size, r.size);
        }
    }
    // Listed under another path, the names carry it.
    EXPECT_TRUE(SftpListing::parse("-rw-r--r--    ? 1 1 5 Dec 13 10:02 ./A/x.jpg\n", "./A/").find("x.jpg"));
    EXPECT_FALSE(SftpListing::parse("-rw-r--r--    ? 1 1 5 Dec 13 10:02 ./A/x.jpg\n", "./").find("x.jpg"));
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
