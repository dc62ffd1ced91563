#include "platform/UrlEscaping.h"
#include "platform/UrlLoader.h"

#include "LoopbackServer.h"

#include <httplib.h>
#include <gtest/gtest.h>
#include <thread>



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
    EXPECT_TRUE(UrlLoader::stringWithContentsOfURL(loop.url("/nothing"), &error).isNull());
    EXPECT_TRUE(error.contains("404"));

    UrlRequest stalled;
    stalled.url = loop.url("/slow");
    stalled.stallTimeoutSeconds = 1;
    r = UrlLoader::sendSynchronousRequest(stalled);
    EXPECT_FALSE(r.ok) << "a stalled server must not hold the thread";
    EXPECT_FALSE(r.errorDescription.isEmpty());

    UrlRequest refused;
    refused.url = "http://127.0.0.1:9/";
    r = UrlLoader::sendSynchronousRequest(refused);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.errorDescription.isEmpty());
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
    for (const auto& c : cases)
        EXPECT_EQ(UrlEscaping::escapeComponent(QString::fromUtf8(c.in)), QString::fromLatin1(c.out)) << c.in;
}
