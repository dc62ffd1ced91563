// What the upload engines read from curl and sftp, as tables of output
// captured from curl 7.88 and OpenSSH 9.2 on this machine, and the names
// photos get on the server. No widgets, no servers.
#include "Tabs/FTP/CurlMeter.h"
#include "Tabs/FTP/RemoteNames.h"
#include "Tabs/FTP/SftpListing.h"
#include "Tabs/FTP/SftpTranscript.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

// curl -T big -T small, one after the other: a meter per transfer.
const char kCurlSerial[] =
    "  % Total    % Received % Xferd  Average Speed   Time    Time     Time  Current\n"
    "                                 Dload  Upload   Total   Spent    Left  Speed\n"
    "\r  0     0    0     0    0     0      0      0 --:--:-- --:--:-- --:--:--     0"
    "\r 77 7812k    0     0   77 6016k      0  4986k  0:00:01  0:00:01 --:--:-- 4988k"
    "\r 99 7812k    0     0   99 7808k      0  2592k  0:00:03  0:00:03 --:--:-- 2592k"
    "\r100 7812k    0     0  100 7812k      0  1300k  0:00:06  0:00:06 --:--:--  374k\n"
    "  % Total    % Received % Xferd  Average Speed   Time    Time     Time  Current\n"
    "                                 Dload  Upload   Total   Spent    Left  Speed\n"
    "\r  0     0    0     0    0     0      0      0 --:--:-- --:--:-- --:--:--     0"
    "\r100  1000    0     0  100  1000      0   293k --:--:-- --:--:-- --:--:--  325k\n";

TEST(CurlMeter, EachRefreshOfOneTransferOrOfAParallelRun)
{
    struct Row {
        const char* refresh;
        int percent;
    };
    const Row rows[] = {
        {"  0     0    0     0    0     0      0      0 --:--:-- --:--:-- --:--:--     0", 0},
        {" 77 7812k    0     0   77 6016k      0  4986k  0:00:01  0:00:01 --:--:-- 4988k", 77},
        {"100 7812k    0     0  100 7812k      0  1300k  0:00:06  0:00:06 --:--:--  374k", 100},
        // --parallel: "DL% UL% Dled Uled Xfers Live Total Current Left Speed"
        {"--  100     0 2442k     2     1  --:--:--  0:00:02 --:--:-- 1215k      ", 100},
        {"--  --      0     0     2     2  --:--:-- --:--:-- --:--:--     0      ", -1},
        // Headers, errors and halves of a refresh are not progress.
        {"  % Total    % Received % Xferd  Average Speed   Time    Time     Time  Current", -1},
        {"                                 Dload  Upload   Total   Spent    Left  Speed", -1},
        {"DL% UL%  Dled  Uled  Xfers  Live Total     Current  Left    Speed", -1},
        {"curl: (67) Access denied: 530", -1},
        {" 77 7812k    0     0   77 60", -1},
        {"@@lumora 0 0 226 1000", -1},
        {"", -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CurlMeter::percentOf(r.refresh), r.percent) << r.refresh;
}

TEST(CurlMeter, FeedsInPiecesAndCountsOnlyFinishedRefreshes)
{
    // Cut at every byte: the result never depends on where reads split.
    const QByteArray all(kCurlSerial);
    for (qsizetype cut = 1; cut < all.size(); cut += 7) {
        CurlMeter meter;
        int last = -1;
        for (qsizetype at = 0; at < all.size(); at += cut)
            if (const int p = meter.feed(all.mid(at, cut)); p >= 0)
                last = p;
        EXPECT_EQ(last, 100) << "cut " << cut;
    }
    CurlMeter meter;
    // A refresh still being drawn is not read until the next one begins.
    EXPECT_EQ(meter.feed("\r 77 7812k    0     0   77 6016k      0  4986k  0:00:01  0:00:01 --:--:-- 4988k"), -1);
    EXPECT_EQ(meter.feed("\r 99 7812k"), 77);
}

TEST(CurlMeter, ASlowLinkPastAHundredMegabytesStillMoves)
{
    // The engine ends a run whose amount and speed both stand still; a slow
    // upload of a large photo shows the same "150M" for a minute or more.
    struct Row {
        const char* refresh;
        const char* sent;
        bool moving;
    };
    const Row rows[] = {
        {"  0  300M    0     0   50  150M      0  16384  5:20:00  2:40:00  2:40:00 16012", "150M", true},
        {"  0  300M    0     0   50  150M      0  16384  5:20:00  2:40:01  2:39:59  9876", "150M", true},
        {"  0  300M    0     0   50  150M      0  16380  5:20:00  2:40:09  2:39:51     0", "150M", false},
        {"--   50     0  150M     1     1  --:--:--  2:40:00 --:--:-- 15.6k      ", "150M", true},
        {"--   50     0  150M     1     1  --:--:--  2:40:09 --:--:--     0      ", "150M", false},
    };
    for (const Row& r : rows) {
        CurlMeter meter;
        ASSERT_GE(meter.feed(QByteArray("\r") + r.refresh + "\r"), 0) << r.refresh;
        EXPECT_EQ(meter.sent(), r.sent) << r.refresh;
        EXPECT_EQ(meter.moving(), r.moving) << r.refresh;
    }
    // Headers and errors between refreshes change nothing.
    CurlMeter meter;
    meter.feed(QByteArray("\r") + rows[0].refresh + "\rcurl: (28) Operation too slow\n");
    EXPECT_TRUE(meter.moving());
}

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
