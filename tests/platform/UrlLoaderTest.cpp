/*
 * Runs the URL loader against a local cpp-httplib server, a socket that accepts and never answers,
 * and a closed port, then checks the libcurl holder classes and URL component escaping. Requests
 * are UrlRequest values sent synchronously; the tests read ok, httpStatus, data and
 * errorDescription from each UrlResponse. An HTTP error status still counts as a reply, while
 * stalls, refusals, oversized replies and cancels give ok false with a fixed description. Timing
 * checks bound how long each failure may hold the calling thread.
 */
#include "platform/CurlEasy.h"
#include "platform/CurlGlobal.h"
#include "platform/CurlHeaderList.h"
#include "platform/CurlMime.h"
#include "platform/UrlEscaping.h"
#include "platform/UrlLoader.h"

#include "LoopbackServer.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <httplib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Accepts connections into its backlog and never says a word.
class SilentListener {
public:
    // Binds port 0 on loopback so the kernel picks a free port, then reads the number back with
    // getsockname; if any step fails port_ stays 0, which callers check.
    SilentListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The backlog lets the kernel complete connections that are never accepted, so a client
        // connects but receives nothing.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on which nobody listens.
int closedPort()
{
    // The listener closes its socket on return, so the returned port was just handed out and
    // nothing listens on it now.
    SilentListener gone;
    return gone.port();
}

}  // namespace



TEST(UrlLoaderTest, GetPostStatusAndFailures)
{
    httplib::Server server;
    std::string postedBody, postedType;
    server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi there", "text/plain"); });
    server.Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
        postedBody = req.body;
        postedType = req.get_header_value("content-type");
        res.set_content("{\"id\":\"1\"}", "application/json");
    });
    server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        res.set_content("late", "text/plain");
    });
    LoopbackServer loop(server);

    UrlRequest get;
    get.url = loop.url("/hello");
    UrlResponse r = UrlLoader::sendSynchronousRequest(get);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_EQ(r.data, "hi there");

    UrlRequest post;
    post.url = loop.url("/form");
    post.method = "POST";
    // The body goes out as given: the escaped ampersand in a%26b must arrive unchanged, neither
    // split nor escaped again.
    post.body = "access_token=a%26b&name=x";
    post.headers = {{"content-type", "application/x-www-form-urlencoded"}};
    r = UrlLoader::sendSynchronousRequest(post);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(postedBody, "access_token=a%26b&name=x");
    EXPECT_EQ(postedType, "application/x-www-form-urlencoded");

    UrlRequest missing;
    missing.url = loop.url("/nothing");
    r = UrlLoader::sendSynchronousRequest(missing);
    EXPECT_TRUE(r.ok) << "an HTTP error status is still a reply";
    EXPECT_EQ(r.httpStatus, 404);
    QString error;
    // Unlike the raw request, stringWithContentsOfURL treats the 404 as a failure: a null string,
    // with the status in the error text.
    EXPECT_TRUE(UrlLoader::stringWithContentsOfURL(loop.url("/nothing"), &error).isNull());
    EXPECT_TRUE(error.contains("404"));

    UrlRequest stalled;
    stalled.url = loop.url("/slow");
    // A 1 s stall limit against a route that waits 2.5 s before answering must end the request
    // with an error, not the late body.
    stalled.stallTimeoutSeconds = 1;
    r = UrlLoader::sendSynchronousRequest(stalled);
    EXPECT_FALSE(r.ok) << "a stalled server must not hold the thread";
    EXPECT_FALSE(r.errorDescription.isEmpty());

    UrlRequest refused;
    // The test expects nothing to listen on loopback port 9, so the connection is refused.
    refused.url = "http://127.0.0.1:9/";
    r = UrlLoader::sendSynchronousRequest(refused);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.errorDescription.isEmpty());
}

TEST(UrlLoaderTest, StalledTricklingAndRefusedTransfersSayWhyWithinTheLimit)
{
    // Sets the loader's stall limit to 2 s for the whole test; it is unset at the end.
    qputenv("LUMORA_STALL_SECONDS", "2");
    httplib::Server server;
    std::atomic<bool> stopping{false};
    // A body sent `bytes` at a time, every `everyMs`.
    auto paced = [&](size_t bytes, int everyMs, size_t total) {
        // Each call waits everyMs in 20 ms steps, checking stopping between them, then writes
        // min(bytes, remaining) bytes: /trickle sends 50 one-byte chunks 1.5 s apart, /steady 20
        // chunks of 20 bytes 250 ms apart.
        return [&stopping, bytes, everyMs, total](const httplib::Request&, httplib::Response& res) {
            // A type the server would not compress: compression would hold
            // the bytes back.
            res.set_chunked_content_provider("application/octet-stream", [&stopping, bytes, everyMs, total](size_t offset,
                                                                                             httplib::DataSink& sink) {
                // offset counts the bytes already written; reaching total ends the chunked body.
                if (offset >= total) {
                    sink.done();
                    return true;
                }
                for (int waited = 0; waited < everyMs && !stopping; waited += 20)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const std::string chunk(std::min(bytes, total - offset), 'x');
                // Returning false ends the response, which happens once stopping is set or the
                // write to the client fails.
                return !stopping && sink.write(chunk.data(), chunk.size());
            });
        };
    };
    server.Get("/trickle", paced(1, 1500, 50));
    server.Get("/steady", paced(20, 250, 400));  // 5 s, never idle for long
    server.Get("/large", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(100, 'x'), "text/plain");
    });
    LoopbackServer loop(server);
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    std::atomic<bool> cancel{false};

    const struct {
        const char* name;
        QByteArray url;
        // The steady case receives 400 bytes with 0 here, so 0 does not cap the reply at zero
        // bytes.
        qsizetype maxReply;
        bool cancelSoon;
        const char* error;  // empty: the reply arrives
    } cases[] = {
        {"trickle", loop.url("/trickle"), 0, false, "the server stopped answering"},
        {"silent listener", "http://127.0.0.1:" + QByteArray::number(silent.port()) + "/", 0, false,
         "the server stopped answering"},
        {"nobody listens", "http://127.0.0.1:" + QByteArray::number(closedPort()) + "/", 0, false, "could not connect"},
        {"too large", loop.url("/large"), 10, false, "the reply was too large"},
        {"cancelled", "http://127.0.0.1:" + QByteArray::number(silent.port()) + "/", 0, true, "stopped"},
        {"slow but steady", loop.url("/steady"), 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UrlRequest req;
        req.url = c.url;
        req.maxReplyBytes = c.maxReply;
        // With a 30 s stall limit only the cancel flag, set by the thread below after 200 ms, can
        // end this request early.
        if (c.cancelSoon)
            req.stallTimeoutSeconds = 30;
        cancel = false;
        req.cancel = &cancel;
        std::thread canceller;
        if (c.cancelSoon)
            canceller = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                cancel = true;
            });
        QElapsedTimer clock;
        clock.start();
        const UrlResponse r = UrlLoader::sendSynchronousRequest(req);
        if (canceller.joinable())
            canceller.join();
        EXPECT_LT(clock.elapsed(), 12000);
        // An empty expected error means success; otherwise ok must be false and the description
        // must match the expected text exactly.
        EXPECT_EQ(r.ok, *c.error == '\0');
        EXPECT_EQ(r.errorDescription.toStdString(), c.error);
        if (c.cancelSoon) {
            EXPECT_LT(clock.elapsed(), 2500) << "a cancel does not wait for the stall limit";
        }
    }
    // Stops the paced providers so no handler is still working through its pacing while the server
    // shuts down.
    stopping = true;
    qunsetenv("LUMORA_STALL_SECONDS");
}

TEST(CurlHoldersTest, OptionsHeadersAndFormsReportWhatLibcurlRefused)
{
    // acquire hands out one shared object while any holder lives, so a second call returns the
    // same pointer.
    const std::shared_ptr<CurlGlobal> global = CurlGlobal::acquire();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(CurlGlobal::acquire(), global) << "one set-up while any holder lives";

    CurlEasy easy;
    ASSERT_TRUE(easy.valid());
    EXPECT_TRUE(easy.set(CURLOPT_TIMEOUT_MS, 5000L));
    // libcurl refuses 999 for CURLOPT_SSLVERSION; the option accepted after it must not overwrite
    // the refusal that setupError keeps.
    EXPECT_FALSE(easy.set(CURLOPT_SSLVERSION, 999L));
    EXPECT_TRUE(easy.set(CURLOPT_VERBOSE, 0L));
    EXPECT_EQ(easy.setupError(), CURLE_BAD_FUNCTION_ARGUMENT) << "the first refusal is kept";

    CurlHeaderList headers;
    EXPECT_EQ(headers.get(), nullptr);
    EXPECT_TRUE(headers.append("X-One: 1"));
    // An embedded CR LF would add a second header; append refuses the line and the list keeps only
    // the first header.
    EXPECT_FALSE(headers.append("X-Two: 2\r\nX-Smuggled: 3"));
    ASSERT_NE(headers.get(), nullptr);
    EXPECT_EQ(headers.get()->next, nullptr) << "the refused line was not added";

    CurlMime form(easy);
    ASSERT_TRUE(form.valid());
    // addData takes a header list for its part; addFile must report an error for a file that does
    // not exist.
    EXPECT_EQ(form.addData("name", "value", &headers), CURLE_OK);
    EXPECT_NE(form.addFile("source", "/nonexistent/photo.jpg", "image/jpeg"), CURLE_OK);
}

TEST(UrlEscapingTest, EscapesEverythingButTheUnreservedSet)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain-Text_0.9~*+/:=", "plain-Text_0.9~*+/:="},
        {"a b", "a%20b"},
        {"!@#$%^&()<>?{},;'[]", "%21%40%23%24%25%5E%26%28%29%3C%3E%3F%7B%7D%2C%3B%27%5B%5D"},
        {"\"\\`|", "%22%5C%60%7C"},
        {"über", "%C3%BCber"},
        {"http://x.org/a?b=1&c=2", "http://x.org/a%3Fb=1%26c=2"},
        {"\n\t", "%0A%09"},
        {"", ""},
    };
    // Characters outside the kept set, ? and & included, are percent-encoded byte by byte from
    // UTF-8, so ü becomes %C3%BC; letters, digits and - _ . ~ * + / : = pass through.
    for (const auto& c : cases)
        EXPECT_EQ(UrlEscaping::escapeComponent(QString::fromUtf8(c.in)), QString::fromLatin1(c.out)) << c.in;
}
