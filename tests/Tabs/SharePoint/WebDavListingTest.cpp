// The PROPFIND reply parser, the reply judge and the address checks: pure
// functions, fed replies that are honest, lying, cut short or hostile.
#include "Tabs/SharePoint/WebDavConnection.h"
#include "Tabs/SharePoint/WebDavListing.h"
#include "Tabs/SharePoint/WebDavUploadRun.h"

#include <gtest/gtest.h>

namespace {

// One response element with a single propstat; the status defaults to 200 OK.
QByteArray response(const QByteArray& href, const QByteArray& props, const QByteArray& status = "HTTP/1.1 200 OK")
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props + "</D:prop><D:status>" + status +
           "</D:status></D:propstat></D:response>";
}

QByteArray multistatus(const QByteArray& responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + responses + "</D:multistatus>";
}

// An empty resourcetype marks a plain file. The caller appends the size and the closing tag.
const QByteArray kFile = "<D:resourcetype/><D:getcontentlength>";
QByteArray file(const QByteArray& href, const QByteArray& size)
{
    return response(href, kFile + size + "</D:getcontentlength>");
}
QByteArray folder(const QByteArray& href)
{
    return response(href, "<D:resourcetype><D:collection/></D:resourcetype>");
}

}  // namespace

// The expected paths show how decodedPath works. It drops scheme, host and port, percent-decodes
// to raw bytes even when they are not UTF-8, and keeps malformed escapes such as "%" or "%4". It
// also drops the query, trims surrounding whitespace and removes a trailing slash except for the
// root.
TEST(WebDavListing, DecodesHrefsToBytes)
{
    const struct {
        QByteArray href, path;
    } cases[] = {
        {"/dav/Photos/a%20b.jpg", "/dav/Photos/a b.jpg"},
        {"https://h.example:8443/dav/Photos/", "/dav/Photos"},
        {"http://h/", "/"},
        {"/d/%5B1-2%5D%2A%3F.jpg", "/d/[1-2]*?.jpg"},
        {"/d/line%0Abreak.jpg", "/d/line\nbreak.jpg"},
        {"/d/%FF%FEraw.jpg", "/d/\xff\xferaw.jpg"},
        {"/d/100%.jpg", "/d/100%.jpg"},    // a lone "%" stays
        {"/d/%4", "/d/%4"},
        {"/d/x.jpg?version=2", "/d/x.jpg"},
        {"  /d/x.jpg\n", "/d/x.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebDavListing::decodedPath(c.href), c.path) << c.href.constData();
}

TEST(WebDavListing, ReadsFilesAndFoldersOfTheFolderOnly)
{
    // Starts false so the check below proves parse sets it once the whole document was read.
    bool complete = false;
    const QList<WebDavListing::Entry> all = WebDavListing::parse(
        multistatus(folder("/dav/P/") + file("/dav/P/a.jpg", "1234") + file("/dav/P/b%20c.jpg", "7") +
                    folder("/dav/P/sub/") + file("/dav/P/sub/deep.jpg", "9") + file("/dav/Other/a.jpg", "1") +
                    file("/dav/P/../P/x.jpg", "3") + file("/etc/passwd", "99")),
        &complete);
    EXPECT_TRUE(complete);
    // parse keeps all eight responses in reply order, including other folders, the dot-dot path
    // and /etc/passwd. Only filesIn narrows them to the two files directly inside /dav/P, named
    // relative to it and decoded.
    ASSERT_EQ(all.size(), 8);
    EXPECT_TRUE(all[0].isFolder);
    const QList<WebDavListing::Entry> files = WebDavListing::filesIn(all, "/dav/P");
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].path, "a.jpg");
    EXPECT_EQ(files[0].size, 1234);
    EXPECT_EQ(files[1].path, "b c.jpg");
    // The folder may be given with or without its trailing slash.
    EXPECT_EQ(WebDavListing::sizeOf(all, "/dav/P/", "a.jpg"), 1234);
    EXPECT_EQ(WebDavListing::sizeOf(all, "/dav/P", "deep.jpg"), -1) << "deeper down is not here";
    EXPECT_EQ(WebDavListing::sizeOf(all, "/dav/P", "sub"), -1) << "a folder is no photo";
}

// Every doubtful reply must leave the size unknown (-1). Two entries for one name give -1 unless
// they agree, as in "the same twice".
TEST(WebDavListing, DistrustsWhatALyingReplySays)
{
    const struct {
        const char* what;
        QByteArray body;
        qint64 size;
    } cases[] = {
        {"size not a number", multistatus(file("/d/a.jpg", "12abc")), -1},
        {"negative size", multistatus(file("/d/a.jpg", "-5")), -1},
        {"size with a sign", multistatus(file("/d/a.jpg", "+5")), -1},
        {"size beyond any file", multistatus(file("/d/a.jpg", "99999999999999999999999")), -1},
        {"no size", multistatus(response("/d/a.jpg", "<D:resourcetype/>")), -1},
        {"properties not found", multistatus(response("/d/a.jpg", kFile + "5</D:getcontentlength>", "HTTP/1.1 404 Not Found")), -1},
        {"two sizes for one name", multistatus(file("/d/a.jpg", "5") + file("/d/a.jpg", "6")), -1},
        {"the same twice", multistatus(file("/d/a.jpg", "5") + file("/d/a.jpg", "5")), 5},
        {"other namespace", "<m xmlns:X=\"urn:x\"><X:response><X:href>/d/a.jpg</X:href></X:response></m>", -1},
        {"cut short", multistatus(file("/d/a.jpg", "5")).left(80), -1},
        {"not XML", "<html><body>Sign in</body></html>", -1},
        {"empty", "", -1},
        {"size in a folder's clothes", multistatus(response("/d/a.jpg", "<D:resourcetype><D:collection/></D:resourcetype><D:getcontentlength>5</D:getcontentlength>")), -1},
        {"entity trickery",
         "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
         "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/d/a.jpg&d;&d;&d;</D:href><D:propstat><D:prop>"
         "<D:getcontentlength>5</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
         "</D:response></D:multistatus>",
         -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebDavListing::sizeOf(WebDavListing::parse(c.body), "/d", "a.jpg"), c.size) << c.what;
    // Starts true so the test can see parse clear it for a truncated body.
    bool complete = true;
    WebDavListing::parse(multistatus(file("/d/a.jpg", "5")).left(80), &complete);
    EXPECT_FALSE(complete);
}

TEST(WebDavListing, KeepsHostileNamesAsBytes)
{
    // Each name is percent-encoded into its href, and its size is its own length, so every lookup
    // checks that it found its own entry.
    const QList<QByteArray> names = {"d[1-2].jpg", "st*r.jpg", "q?.jpg", "quote ' \" $HOME \\ `id`.jpg",
                                     "line\nbreak.jpg", "\xff\xfe.jpg", "Ünïcødé ß.jpg", "<b>&amp;.jpg"};
    QByteArray body;
    for (const QByteArray& n : names) {
        QByteArray href = "/d/" + n.toPercentEncoding();
        body += file(href, QByteArray::number(n.size()));
    }
    const QList<WebDavListing::Entry> entries = WebDavListing::parse(multistatus(body));
    for (const QByteArray& n : names)
        EXPECT_EQ(WebDavListing::sizeOf(entries, "/d", n), n.size()) << n.constData();
    // A name that is not UTF-8 is not the name a reader would make of it.
    EXPECT_EQ(WebDavListing::sizeOf(entries, "/d", QString::fromUtf8("\xff\xfe.jpg").toUtf8()), -1);
}

// judge maps a libcurl code, HTTP status, Location and a forms-login flag to ok, a reason and the
// fatal and transient flags. A redirect to a login address, even a relative one, and a 403 with
// the forms flag are both named as a browser login.
TEST(WebDavReplies, SaysClearlyWhyARequestFailed)
{
    const struct {
        CURLcode code;
        long status;
        QByteArray location;
        bool forms;
        QString reason;
        bool fatal, transient;
    } cases[] = {
        {CURLE_OK, 201, "", false, "", false, false},
        {CURLE_OK, 401, "", false, "the server refused the user name or password", true, false},
        {CURLE_OK, 403, "", false, "the server does not allow uploads to this folder", true, false},
        {CURLE_OK, 405, "", false, "the server does not allow uploads to this folder", true, false},
        {CURLE_OK, 507, "", false, "the server is full", true, false},
        {CURLE_OK, 302, "https://login.example.com/common/oauth2/authorize?x", false,
         "this address needs a browser login; use an app password", true, false},
        {CURLE_OK, 302, "/_forms/default.aspx?ReturnUrl=%2f", false,
         "this address needs a browser login; use an app password", true, false},
        {CURLE_OK, 403, "", true, "this address needs a browser login; use an app password", true, false},
        {CURLE_OK, 503, "", false, "the server could not take it for now (status 503)", false, true},
        {CURLE_COULDNT_CONNECT, 0, "", false, "could not connect", false, true},
        {CURLE_RECV_ERROR, 0, "", false, "the connection to the server was lost", false, true},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "", false, "the server's certificate is not trusted", true, false},
    };
    for (const auto& c : cases) {
        const WebDavConnection::Reply r = WebDavConnection::judge(c.code, c.status, c.location, c.forms);
        SCOPED_TRACE(c.status);
        EXPECT_EQ(r.ok, c.reason.isEmpty());
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.fatal, c.fatal);
        EXPECT_EQ(r.transient, c.transient);
    }
    // A plain move elsewhere is not called a login.
    EXPECT_EQ(WebDavConnection::judge(CURLE_OK, 301, "https://cloud.example.org/dav/Photos/").reason.left(34),
              "the server sends this address else");
}

// splitAddress returns the origin, with scheme, host and any port, and the path without a trailing
// slash; the root gives an empty path. Escapes are kept, except that %2F becomes a slash.
// Credentials, query, fragment, other schemes, dot segments, control characters and a missing
// scheme are refused with an error.
TEST(WebDavAddress, EscapesEverySegmentAndRefusesWhatIsNoFolderAddress)
{
    const struct {
        QString address;
        QByteArray origin, path;  // empty origin: refused
    } cases[] = {
        {"https://cloud.example.org/remote.php/dav/files/ann/Photos", "https://cloud.example.org",
         "/remote.php/dav/files/ann/Photos"},
        {"https://cloud.example.org:8443/", "https://cloud.example.org:8443", ""},
        {"http://[::1]:8080/a%20b/", "http://[::1]:8080", "/a%20b"},
        {"https://h/Shared%20Documents/x", "https://h", "/Shared%20Documents/x"},
        {"https://h/a%2Fb", "https://h", "/a/b"},
        {"https://ann:secret@h/dav", "", ""},
        {"https://h/dav?x=1", "", ""},
        {"https://h/dav#x", "", ""},
        {"ftp://h/dav", "", ""},
        {"file:///etc", "", ""},
        {"https://h/a/../b", "", ""},
        {"https://h/dav\nHost: evil", "", ""},
        {"cloud.example.org/dav", "", ""},
    };
    for (const auto& c : cases) {
        QByteArray origin, path;
        QString error;
        const bool ok = WebDavUploadRun::splitAddress(c.address, &origin, &path, &error);
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(ok, !c.origin.isEmpty());
        if (ok) {
            EXPECT_EQ(origin, c.origin);
            EXPECT_EQ(path, c.path);
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
    QByteArray path;
    // folderPath joins the base and a relative folder, escaping each segment and dropping the
    // trailing slash; "Trip [2024]" becomes Trip%20%5B2024%5D.
    ASSERT_TRUE(WebDavUploadRun::folderPath("/dav", "Trip [2024]/it's $HOME #?%/", &path));
    EXPECT_EQ(path, "/dav/Trip%20%5B2024%5D/it%27s%20%24HOME%20%23%3F%25");
    // A "." or ".." segment is refused outright rather than resolved.
    EXPECT_FALSE(WebDavUploadRun::folderPath("/dav", "a/../../etc", &path));
    EXPECT_FALSE(WebDavUploadRun::folderPath("/dav", "./x", &path));
    // The slash is escaped too, so a name always stays a single path segment.
    EXPECT_EQ(WebDavUploadRun::escapedName("a/b\n.jpg"), "a%2Fb%0A.jpg");
}
