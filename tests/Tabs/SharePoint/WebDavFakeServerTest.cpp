// Requests against a loopback fake, for what the Apache peer cannot show:
// NTLM, which SharePoint servers ask for (the three-step handshake libcurl
// goes through on one connection, and the photo whole at its end), and the
// refusals of servers that send people to a sign-in page or are full, read
// from real replies.
#include "Tabs/SharePoint/WebDavConnection.h"
#include "tests/support/LoopbackServer.h"

#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <mutex>

namespace {

// Writes the low byte first, so le16(0x0201) gives the bytes 0x01 0x02; le32 builds on it by
// sending the low 16 bits and then the high 16 bits.
QByteArray le16(int v) { return QByteArray(1, char(v & 0xff)) + char((v >> 8) & 0xff); }
QByteArray le32(quint32 v) { return le16(int(v & 0xffff)) + le16(int(v >> 16)); }

// A minimal type-2 message: NTLM with Unicode, a fixed challenge, no target.
QByteArray challenge()
{
    // Each field is fixed in size: 8 signature, 4 type, 8 target name, 4 flags, 8 challenge, 8
    // context and 8 target information make 48 bytes. That is why both empty buffers point at
    // offset 48, the end of the message.
    QByteArray m("NTLMSSP\0", 8);
    m += le32(2);
    m += le16(0) + le16(0) + le32(48);      // target name: none
    m += le32(0x00000201);                  // NTLM, Unicode
    m += QByteArray("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
    m += QByteArray(8, '\0');               // context
    m += le16(0) + le16(0) + le32(48);      // target information: none
    return m;
}

// Turns each UTF-16 code unit into two bytes, low first, so "ann" becomes a\0n\0n\0. This is how a
// type-3 message carries the user name, which lets the handler look for it inside the decoded
// message.
QByteArray utf16le(const QString& s)
{
    QByteArray out;
    for (const QChar c : s)
        out += le16(c.unicode());
    return out;
}

// Written by the server's handler and read by the test body, so every access holds the mutex.
struct Seen {
    std::mutex mutex;
    QList<QByteArray> authorizations;  // each request's Authorization header
    QList<int> connections;            // the client port each came from
    QByteArray body;                   // the body of the request that passed
    bool passed = false;
};

}  // namespace

TEST(WebDavNtlm, HandshakesOnOneConnectionAndSendsThePhotoWhole)
{
    // Runs twice. With Ntlm the client is told the scheme. With Automatic it must pick NTLM from
    // the server's 401 offer, since the handler offers nothing else.
    for (const WebDavConnection::Auth auth : {WebDavConnection::Auth::Ntlm, WebDavConnection::Auth::Automatic}) {
        SCOPED_TRACE(int(auth));
        Seen seen;
        httplib::Server server;
        // Three outcomes. A type-1 message gets the challenge, and a type-3 message naming the
        // user is accepted with 201. Anything else, whether no header, Basic or a wrong user, gets
        // a bare NTLM offer.
        server.Put(".*", [&](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(seen.mutex);
            const QByteArray a = QByteArray::fromStdString(req.get_header_value("Authorization"));
            seen.authorizations << a;
            seen.connections << req.remote_port;
            // Strips the five characters "NTLM " before decoding; any other scheme decodes to
            // nothing and falls through to the last branch.
            const QByteArray message = a.startsWith("NTLM ") ? QByteArray::fromBase64(a.mid(5)) : QByteArray();
            // Twelve bytes: the eight-byte signature and the four-byte little-endian message type,
            // here 1.
            if (message.startsWith(QByteArray("NTLMSSP\0\1\0\0\0", 12))) {
                res.status = 401;
                res.set_header("WWW-Authenticate", ("NTLM " + challenge().toBase64()).toStdString());
            } else if (message.startsWith(QByteArray("NTLMSSP\0\3\0\0\0", 12)) &&
                       message.contains(utf16le("ann.photographer"))) {
                seen.body = QByteArray::fromStdString(req.body);
                seen.passed = true;
                res.status = 201;
            } else {
                res.status = 401;
                res.set_header("WWW-Authenticate", "NTLM");
            }
        });
        LoopbackServer loopback(server);

        // The trailing "end" makes a body that is cut short or padded fail the equality check
        // after the upload.
        const QByteArray photo = QByteArray(300000, 'p') + "end";
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        ASSERT_EQ(file.write(photo), photo.size());
        // The connection reads through the raw handle, so buffered bytes must reach the file
        // first.
        ASSERT_TRUE(file.flush());

        std::atomic<bool> stop{false};
        WebDavConnection::Settings settings;
        settings.origin = loopback.base();
        settings.user = "CORP\\ann.photographer";
        settings.password = "p@ss w:rd é";
        settings.auth = auth;
        settings.stallSeconds = 10;
        WebDavConnection connection(settings, stop);
        const WebDavConnection::Reply r = connection.put("/Shared%20Documents/a.jpg", file.handle(), photo.size());
        EXPECT_TRUE(r.ok) << r.reason.toStdString();
        EXPECT_EQ(r.status, 201);

        std::lock_guard lock(seen.mutex);
        ASSERT_TRUE(seen.passed);
        EXPECT_EQ(seen.body, photo);
        // negotiate then authenticate, with at most an unauthenticated probe before
        ASSERT_GE(seen.authorizations.size(), 2);
        const qsizetype n = seen.authorizations.size();
        EXPECT_TRUE(QByteArray::fromBase64(seen.authorizations[n - 2].mid(5)).startsWith(QByteArray("NTLMSSP\0\1", 9)));
        // An equal client port means the same TCP connection, which NTLM needs between its
        // challenge and its answer.
        EXPECT_EQ(seen.connections[n - 2], seen.connections[n - 1]) << "NTLM binds to its connection";
        // Fails if even one request tried Basic, including a probe.
        for (const QByteArray& a : seen.authorizations)
            EXPECT_FALSE(a.startsWith("Basic")) << "the password never goes in the clear";
    }
}

// Each case answers every PUT with one status and optional header, plus an HTML body. The put must
// fail fatally with the matching reason after exactly one request.
TEST(WebDavFakeServer, RefusalsOfAPutAreNamedFromTheRealReply)
{
    const struct {
        int status;
        const char* header;
        const char* value;
        const char* reason;
    } cases[] = {
        {507, "", "", "the server is full"},
        {401, "WWW-Authenticate", "Basic realm=\"x\"", "the server refused the user name or password"},
        {405, "Allow", "GET, PROPFIND", "the server does not allow uploads to this folder"},
        {302, "Location", "https://sso.example.com/adfs/ls/?wa=wsignin1.0", "this address needs a browser login; use an app password"},
        {403, "X-Forms_Based_Auth_Required", "https://h/_login/default.aspx", "this address needs a browser login; use an app password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        httplib::Server server;
        std::atomic<int> requests{0};
        server.Put(".*", [&](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.status = c.status;
            // An empty header name means the case sends no extra header.
            if (*c.header)
                res.set_header(c.header, c.value);
            res.set_content("<html>no</html>\n", "text/html");
        });
        LoopbackServer loopback(server);
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        ASSERT_EQ(file.write("photo"), 5);
        ASSERT_TRUE(file.flush());
        std::atomic<bool> stop{false};
        WebDavConnection::Settings settings;
        settings.origin = loopback.base();
        settings.user = "ann";
        settings.password = "secret";
        settings.auth = WebDavConnection::Auth::Basic;
        settings.stallSeconds = 10;
        WebDavConnection connection(settings, stop);
        const WebDavConnection::Reply r = connection.put("/d/a.jpg", file.handle(), 5);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.fatal);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(requests.load(), 1) << "a refusal is not asked again, and a redirect never followed";
    }
}
