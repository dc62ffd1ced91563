// What the FTP engine reads from a server besides the transfer itself: the
// folder listings of MLSD and LIST as servers write them, and how a failed
// request is judged. No servers.
#include "Tabs/FTP/FtpConnection.h"
#include "Tabs/FTP/FtpListing.h"

#include <gtest/gtest.h>

namespace {

TEST(FtpListing, MlsdAndListAsServersWriteThem)
{
    struct Row {
        const char* what;
        bool mlsd;
        const char* text;
        const char* name;
        qint64 size;  // -1: not a regular file of that name
    };
    // Rows cover MLSD and LIST lines as different servers write them, plus names with blanks,
    // semicolons, a leading blank or a link target, which must neither be cut short nor be taken
    // for files.
    const Row rows[] = {
        {"pyftpdlib MLSD", true, "modify=20261213100126;perm=radfwMT;size=1000;type=file;unique=fe00g; a.bin\r\n", "a.bin", 1000},
        {"a name with blanks and ';'", true, "size=7;type=file; two  words;x.jpg\r\n", "two  words;x.jpg", 7},
        {"a folder is no file", true, "size=4096;type=dir; b.jpg\r\n", "b.jpg", -1},
        {"facts in other case", true, "Type=File;Size=12; c.jpg\r\n", "c.jpg", 12},
        {"a size that is not a number", true, "size=12x;type=file; d.jpg\r\n", "d.jpg", -1},
        {"vsftpd LIST", false, "-rw-------    1 1000     1000       263168 Dec 13 10:01 photo 1.jpg\r\n", "photo 1.jpg", 263168},
        {"ProFTPD LIST", false, "-rw-r--r--   1 lumora   lumora     135000 Dec 13  2025 .a.jpg.lumora-part\r\n",
         ".a.jpg.lumora-part", 135000},
        {"LIST without a group", false, "-rw-r--r-- 1 ftp 42 Jan  1 12:00 e.jpg\n", "e.jpg", 42},
        {"a leading blank is part of the name", false, "-rw-r--r-- 1 u g 5 Jan  1 12:00  f.jpg\n", " f.jpg", 5},
        {"a link is no file", false, "lrwxrwxrwx 1 u g 5 Jan  1 12:00 g.jpg -> /etc/passwd\n", "g.jpg", -1},
        {"a folder in LIST", false, "drwxr-xr-x 2 u g 4096 Jan  1 12:00 h.jpg\n", "h.jpg", -1},
        {"a line that is not a listing", false, "total 12\n", "total", -1},
        {"non-UTF-8 bytes stay apart from valid names", false, "-rw-r--r-- 1 u g 5 Jan  1 12:00 \xff.jpg\n", ".jpg", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const QList<FtpListing::Entry> entries =
            r.mlsd ? FtpListing::parseMlsd(r.text) : FtpListing::parseList(r.text);
        // sizeOf gives -1 for anything but a regular file of exactly that name. For the row with a
        // byte that is not UTF-8, the entry must not be found under .jpg, the name it would have
        // if the byte were dropped.
        EXPECT_EQ(FtpListing::sizeOf(entries, QString::fromUtf8(r.name)), r.size);
    }
}

TEST(FtpListing, ManyLinesAndNoFinalLineBreak)
{
    // Four lines ending in CRLF except the last. The cdir and pdir entries for . and .. are not
    // files.
    const QByteArray text = "type=cdir; .\r\ntype=pdir; ..\r\nsize=1;type=file; one\r\nsize=2;type=file; two";
    const QList<FtpListing::Entry> entries = FtpListing::parseMlsd(text);
    EXPECT_EQ(FtpListing::sizeOf(entries, "one"), 1);
    EXPECT_EQ(FtpListing::sizeOf(entries, "two"), 2);
    EXPECT_EQ(FtpListing::sizeOf(entries, "."), -1);
}

TEST(FtpConnection, FailuresAreJudgedForAPersonAndForAnotherTry)
{
    struct Row {
        CURLcode code;
        long response;
        bool transient;
        const char* reason;
    };
    // Each pair of libcurl code and server reply must give one transient flag and one exact
    // reason. For example, CURLE_UPLOAD_FAILED with 451 is worth another try, while with 452 it is
    // not.
    const Row rows[] = {
        {CURLE_COULDNT_CONNECT, 0, true, "could not connect"},
        {CURLE_RECV_ERROR, 0, true, "the connection to the server was lost"},
        {CURLE_PARTIAL_FILE, 0, true, "the connection to the server was lost"},
        {CURLE_OPERATION_TIMEDOUT, 0, true, "the server stopped answering"},
        {CURLE_UPLOAD_FAILED, 451, true, "the server refused it for now (reply 451)"},
        {CURLE_UPLOAD_FAILED, 426, true, "the server refused it for now (reply 426)"},
        {CURLE_WEIRD_SERVER_REPLY, 421, true, "the server is busy or takes no more connections (reply 421)"},
        {CURLE_UPLOAD_FAILED, 452, false, "the server is full (reply 452)"},
        {CURLE_UPLOAD_FAILED, 552, false, "the server is full (reply 552)"},
        {CURLE_UPLOAD_FAILED, 553, false, "the server does not allow this file here (reply 553)"},
        {CURLE_QUOTE_ERROR, 550, false, "the server does not allow this file here (reply 550)"},
        {CURLE_LOGIN_DENIED, 530, false, "the server refused the user name or password"},
        {CURLE_REMOTE_ACCESS_DENIED, 550, false, "the server refused access to the folder"},
        {CURLE_USE_SSL_FAILED, 0, false, "the server does not offer TLS (FTPS), so nothing was sent"},
        {CURLE_SSL_PINNEDPUBKEYNOTMATCH, 0, false, "the server's certificate is not the one you trusted"},
    };
    for (const Row& r : rows) {
        const FtpConnection::Reply reply = FtpConnection::judge(r.code, r.response);
        // None of these pairs counts as success.
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.transient, r.transient) << r.reason;
        EXPECT_EQ(reply.reason.toStdString(), r.reason);
    }
    // Whatever libcurl says, no message is a bare status number.
    const FtpConnection::Reply other = FtpConnection::judge(CURLE_BAD_CONTENT_ENCODING, 0);
    // That reason must not show the code's number.
    EXPECT_FALSE(other.reason.contains(QString::number(int(CURLE_BAD_CONTENT_ENCODING))));
    EXPECT_TRUE(other.reason.startsWith("the transfer failed: ")) << other.reason.toStdString();
}

TEST(FtpConnection, ServersWordsAreShownAsText)
{
    // An ordinary reply is shown unchanged.
    EXPECT_EQ(FtpConnection::shownReply("550 Is a directory.").toStdString(), "550 Is a directory.");
    // An escape sequence that sets a terminal title, ended by BEL; neither control byte may
    // survive.
    const QString odd = FtpConnection::shownReply("550 \x1b]0;title\x07 x");
    EXPECT_FALSE(odd.contains(QChar(0x1b)));
    EXPECT_FALSE(odd.contains(QChar(0x07)));
    // A 5000-byte reply is cut to at most 160 characters.
    EXPECT_LE(FtpConnection::shownReply(QByteArray(5000, 'x')).size(), 160);
}

}  // namespace
