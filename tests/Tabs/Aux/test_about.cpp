// The About tab, the base tab's URL shortening, and the whole interface's
// wiring of the auxiliary tabs.
#include "StubExportManager.h"
#include "RecordingServer.h"
#include "RecordingPresenter.h"
#include "ShortenedUrl.h"
#include "Tabs/About/CorvaneAbout.h"
#include "Tabs/OAuth/CorvaneOAuthController.h"
#include "Tabs/PicFrame/CorvanePicFrame.h"
#include "platform/ExportImageProtocol.h"
#include "platform/Workspace.h"
#include "plugin/PIExportController.h"
#include "plugin/PIExportPluginBox.h"
#include "progress/CorvanePanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Answers the shortening service's requests with a fixed short URL.
class ShortenerTest : public ::testing::Test {
protected:
    // Registers one route that answers with the short URL and one under /broken that answers
    // status 500, then starts the server; the routes go in before start, as RecordingServer
    // requires.
    void SetUp() override
    {
        server.server().Get("/zariduzir.ode", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("https://lum.to/x7", "text/plain");
        });
        server.server().Get("/broken/zariduzir.ode", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("oops", "text/plain");
        });
        server.start();
        // The tab already exists when this runs, and tests below change the variable between
        // requests, so the address counts as read at each shortening, not when the tab is built.
        qputenv("LUMORA_SHORTENER_URL", server.baseURL().toUtf8());
    }
    void TearDown() override { qunsetenv("LUMORA_SHORTENER_URL"); }

    // server is declared before tab, so the tab is destroyed first while the server still runs.
    RecordingServer server;
    CorvaneAbout tab;
};

TEST_F(ShortenerTest, FieldTextTravelsAsOneEscapedLongurlValue)
{
    // The cases carry query separators, a fragment, non-ASCII and reserved characters, a literal
    // '+' beside an already escaped %2B, and an empty string.
    const QString cases[] = {
        "http://example.com/a?x=1&y=2#top",
        "https://example.com/ünïcode path/{a,b};'[c]'!@$%^()<>",
        "https://example.com/search?q=c++ +1&x=a%2Bb=c",
        "",
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        // Counting from the log's size before the click lets all cases share one server log.
        const qsizetype before = server.requests().size();
        tab.longURL()->setText(text);
        // The click returns before the reply: the field shows the placeholder at once, and QTRY
        // keeps the event loop turning until the reply replaces it.
        tab.findChild<QPushButton*>("shortenURL")->click();
        // The window stays live while the service answers.
        EXPECT_EQ(tab.longURL()->text(), "Shortening...");
        QTRY_VERIFY_WITH_TIMEOUT(tab.longURL()->text() != "Shortening...", 20000);

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1) << tab.longURL()->text().toStdString();
        const RecordedRequest& r = requests.last();
        EXPECT_EQ(r.path, "/zariduzir.ode");
        // Nothing that would end or split the value is left bare.
        const QByteArray query = r.target.mid(r.target.indexOf('?') + 1);
        const QUrlQuery items(QString::fromLatin1(query));
        ASSERT_EQ(items.queryItems().size(), 1);
        EXPECT_EQ(items.queryItems()[0].first, "longurl");
        EXPECT_EQ(items.queryItemValue("longurl", QUrl::FullyDecoded), text);
        // What the service itself reads, '+' and all.
        EXPECT_EQ(r.params.values("longurl"), QStringList{text});
        EXPECT_EQ(r.params.size(), 1);
        EXPECT_EQ(query.count('&'), 0);
        EXPECT_EQ(query.count('?'), 0);
        EXPECT_EQ(query.count('#'), 0);
        EXPECT_EQ(tab.longURL()->text(), "https://lum.to/x7");
    }
}

TEST_F(ShortenerTest, FailedFetchLeavesTheErrorDescriptionInTheField)
{
    struct Case {
        QString base;
        QString expected;  // empty: any description
    };
    // A dead port fails with a description of no fixed wording, hence no expected text; the
    // /broken route must give the fixed status-500 message.
    const Case cases[] = {
        {RecordingServer::deadURL(), ""},
        {server.baseURL() + "/broken", "The server answered with HTTP status 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base.toStdString());
        qputenv("LUMORA_SHORTENER_URL", c.base.toUtf8());
        tab.longURL()->setText("http://example.com/");
        // Called directly with a null sender rather than through the button.
        tab.shortenURL(static_cast<QObject*>(nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(tab.longURL()->text() != "Shortening...", 20000);
        const QString shown = tab.longURL()->text();
        EXPECT_FALSE(shown.isEmpty());
        EXPECT_NE(shown, "Shortening...");
        // The field must hold neither the placeholder nor the URL it started with, so the
        // description has replaced both.
        EXPECT_NE(shown, "http://example.com/");
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(shown, c.expected);
        }
    }
}

TEST_F(ShortenerTest, RepliesThatAreNoShortURLAreFailures)
{
    // The fetch holds the main thread: a trickle must end within the stall
    // limit, like a silent server.
    qputenv("LUMORA_STALL_SECONDS", "2");
    // Shared with the server's threads, which may still be sending when
    // this test's body has ended.
    const auto stopping = std::make_shared<std::atomic<bool>>(false);
    struct Case {
        const char* name;
        std::string body;     // sent at once, unless paced below
        size_t lieAbout = 0;  // a Content-Length this much longer than the body
        bool trickle = false; // a few bytes every 300 ms, without end
        bool succeeds = false;
    };
    // Only the first two cases succeed; the rest send text that is not valid UTF-8, a 4 MB body, a
    // body shorter than its Content-Length, or bytes that never end.
    const Case cases[] = {
        {"short URL", "https://lum.to/x7", 0, false, true},
        {"non-ASCII but UTF-8", "https://lum.to/\xc3\xa9t\xc3\xa9", 0, false, true},
        {"Latin-1 byte", "https://lum.to/\xe9t\xe9"},
        {"lone continuation byte", "https://lum.to/\x80"},
        {"cut multi-byte sequence", "https://lum.to/\xe2\x82"},
        {"overlong slash", "https://lum.to/\xc0\xaf"},
        {"encoded surrogate", "https://lum.to/\xed\xa0\x80"},
        {"byte order mark of UTF-16", "\xff\xfeh\0t\0", 0},
        {"huge", std::string(4 << 20, 'x')},
        {"cut short", "https://lum.to/x7", 100},
        {"trickle without end", "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a path prefix from its index in the table, such as /3/zariduzir.ode for
        // the fourth, so an earlier case's handler never answers a later one.
        const std::string path = std::string("/") + std::to_string(&c - cases) + "/zariduzir.ode";
        // The case is captured by value and stopping through its shared pointer, since a server
        // thread can still call the handler after this iteration ends.
        server.server().Get(path, [c, stopping](const httplib::Request&, httplib::Response& res) {
            if (c.trickle) {
                res.set_chunked_content_provider("application/octet-stream", [stopping](size_t, httplib::DataSink& sink) {
                    // Waits up to 300 ms in 20 ms steps, checking stopping at each step, then
                    // sends four bytes; once stopping is set, returning false ends the stream.
                    for (int waited = 0; waited < 300 && !*stopping; waited += 20)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return !*stopping && sink.write("hhhh", 4);
                });
            } else if (c.lieAbout) {
                // The declared length exceeds the body by lieAbout bytes; only the call at offset
                // 0 writes, so any later call returns false and the reply ends short.
                res.set_content_provider(c.body.size() + c.lieAbout, "text/plain",
                                         [body = c.body](size_t offset, size_t, httplib::DataSink& sink) {
                                             // The body, then the connection closes early.
                                             return offset == 0 && sink.write(body.data(), body.size());
                                         });
            } else {
                res.set_content(c.body, "text/plain");
            }
        });
        // rfind strips the trailing /zariduzir.ode, so the base for the fourth case is the server
        // address plus /3.
        qputenv("LUMORA_SHORTENER_URL", (server.baseURL() + path.substr(0, path.rfind('/')).c_str()).toUtf8());

        QElapsedTimer clock;
        clock.start();
        tab.longURL()->setText("http://example.com/");
        tab.shortenURL(static_cast<QObject*>(nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(tab.longURL()->text() != "Shortening...", 20000);
        const QString shown = tab.longURL()->text();
        // Through shortenedBy, a plain CorvaneTab fetches the same route again, so each reply is
        // checked against both the About tab and the base tab's shortening.
        CorvaneTab base;
        const QString shortened = shortenedBy(base, "http://example.com/").shortURL;
        // Both fetches together must end within 15 s, which the endless trickle can only meet if
        // the 2 s stall limit cuts it off.
        EXPECT_LT(clock.elapsed(), 15000);
        if (c.succeeds) {
            EXPECT_EQ(shown, QString::fromUtf8(c.body));
            EXPECT_EQ(shortened, QString::fromUtf8(c.body));
            continue;
        }
        // The field says why; nothing of the reply passes for a short URL.
        EXPECT_TRUE(shortened.isNull()) << shortened.left(80).toStdString();
        EXPECT_FALSE(shown.isEmpty());
        EXPECT_NE(shown, "Shortening...");
        EXPECT_FALSE(shown.startsWith("https://lum.to/")) << shown.toStdString();
        // No replacement character, no run of the large body's x's and no trickled h's may appear,
        // so no part of a bad reply is shown.
        EXPECT_FALSE(shown.contains(QChar::ReplacementCharacter)) << shown.toStdString();
        EXPECT_FALSE(shown.contains("xxxx")) << shown.left(80).toStdString();
        EXPECT_FALSE(shown.contains("hhhh")) << shown.left(80).toStdString();
    }
    *stopping = true;
    qunsetenv("LUMORA_STALL_SECONDS");
}

TEST_F(ShortenerTest, BaseTabShortensButSendsNothingForNoURL)
{
    CorvaneTab base;
    // With no URL the base tab gives "Error" and sends nothing to the service.
    EXPECT_EQ(shortenedBy(base, QString()).shortURL, "Error");
    EXPECT_TRUE(server.requests().isEmpty());

    EXPECT_EQ(shortenedBy(base, "http://a.example/?q=1&r=2").shortURL, "https://lum.to/x7");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].params.value("longurl"), "http://a.example/?q=1&r=2");
    const QByteArray target = server.requests()[0].target;
    const QUrlQuery items(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
    EXPECT_EQ(items.queryItemValue("longurl", QUrl::FullyDecoded), "http://a.example/?q=1&r=2");
    // %26 and %3F show that the long URL's '&' and '?' were escaped in the sent target.
    EXPECT_TRUE(server.requests()[0].target.contains("%26"));
    EXPECT_TRUE(server.requests()[0].target.contains("%3F"));

    // A '+' in the long URL must reach the service as a plus, not as a space.
    EXPECT_EQ(shortenedBy(base, "http://a.example/?q=1+2").shortURL, "https://lum.to/x7");
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].params.value("longurl"), "http://a.example/?q=1+2");

    // Against a port nothing listens on, shortURL is null and error holds a description.
    qputenv("LUMORA_SHORTENER_URL", RecordingServer::deadURL().toUtf8());
    const ShortenedUrl dead = shortenedBy(base, "http://a.example/");
    EXPECT_TRUE(dead.shortURL.isNull());
    EXPECT_FALSE(dead.error.isEmpty());
}

TEST(AboutTab, VersionLineIsFilledOnTheNextMainLoopTurnAndRefreshesItemCount)
{
    // The stub reports three items; it replaces the global _exportManager for this test, and the
    // previous one is put back at the end.
    StubExportManager threePhotos{3};
    ExportImageProtocol* const previous = _exportManager;
    _exportManager = &threePhotos;
    CorvanePanel panel;
    CorvaneAbout tab;
    tab.setCorvanePanel(&panel);
    // The version line stays empty until events run, and the panel's item count is checked after
    // that.
    tab.awakeFromNib();
    EXPECT_TRUE(tab.versionInfo()->text().isEmpty()) << "queued, not run at once";
    QTRY_COMPARE_WITH_TIMEOUT(tab.versionInfo()->text(), QString("Lumora Version " LUMORA_TEST_VERSION), 10000);
    EXPECT_TRUE(panel.itemsText()->text().startsWith("3 ")) << panel.itemsText()->text().toStdString();
    _exportManager = previous;
}

TEST(AboutTab, AwakeningATabThatIsGoneIsHarmless)
{
    // The tab is destroyed before processEvents runs its queued work; the test passes if that turn
    // of the loop neither crashes nor touches the freed tab.
    auto tab = std::make_unique<CorvaneAbout>();
    tab->awakeFromNib();
    tab.reset();
    QCoreApplication::processEvents();
}

TEST(AboutTab, LinkButtonsOpenTheProductPages)
{
    qputenv("LUMORA_PRODUCT_URL", "http://127.0.0.1:9/lumora");
    QStringList opened;
    // The interceptor records each requested URL and returns true, so no page is really opened.
    Workspace::setInterceptor([&](Workspace::Action action, const QString& url) {
        EXPECT_EQ(action, Workspace::Action::OpenURL);
        opened << url;
        return true;
    });
    CorvaneAbout tab;
    const QStringList names{"appstore", "facebook", "bugreport", "android", "iPhotoCorvane"};
    for (const QString& name : names)
        tab.findChild<QPushButton*>(name)->click();
    Workspace::setInterceptor(nullptr);
    qunsetenv("LUMORA_PRODUCT_URL");

    // One open per button, each under the product URL, and all different.
    ASSERT_EQ(opened.size(), names.size());
    for (const QString& url : opened)
        EXPECT_TRUE(url.startsWith("http://127.0.0.1:9/lumora/")) << url.toStdString();
    EXPECT_EQ(QSet<QString>(opened.begin(), opened.end()).size(), names.size()) << "one page each";
}

// ---- The whole interface ----

TEST(AuxInterface, LoadedInterfaceWiresTheAuxiliaryTabs)
{
    RecordingPresenter presenter;
    StubExportManager manager{3};
    auto controller = std::make_unique<PIExportController>();
    // The controller builds the whole interface for the stub manager; its settings box holds the
    // tabs, found below by object name.
    controller->initWithExportImageObj(&manager);
    PIExportPluginBox* box = controller->mSettingsBox();
    ASSERT_TRUE(box);

    auto* frame = box->findChild<CorvanePicFrame*>("CorvanePicFrame");
    auto* about = box->findChild<CorvaneAbout*>("CorvaneAbout");
    ASSERT_TRUE(frame);
    ASSERT_TRUE(about);
    EXPECT_TRUE(box->findChild<CorvaneOAuthController*>("CorvaneOAuthController"));

    // The Thingiverse link is styled as a link, with blue, underlined text.
    EXPECT_EQ(frame->thingiverseLink()->palette().color(QPalette::ButtonText), QColor(Qt::blue));
    EXPECT_TRUE(frame->thingiverseLink()->font().underline());
    EXPECT_TRUE(about->findChild<QPushButton*>("oauthLaunch")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(about->versionInfo()->text(), QString("Lumora Version " LUMORA_TEST_VERSION), 10000);

    // A failed shortening on a tab shows why in the status line.
    qputenv("LUMORA_SHORTENER_URL", RecordingServer::deadURL().toUtf8());
    EXPECT_TRUE(shortenedBy(*frame, "http://a.example/").shortURL.isNull());
    qunsetenv("LUMORA_SHORTENER_URL");
    EXPECT_FALSE(box->statusText()->text().isEmpty());

    // "Authorize Tumblr…" runs the interface's own controller.
    auto* oauth = box->findChild<CorvaneOAuthController*>("CorvaneOAuthController");
    qputenv("LUMORA_TUMBLR_URL", RecordingServer::deadURL().toUtf8());
    bool ranModal = false;
    QTimer poll;
    // The poll fires inside the modal loop the click below starts, closes the controller once it
    // runs modal, and records that it did.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (oauth->isRunningModal()) {
            ranModal = true;
            oauth->oauthClose(nullptr);
        }
    });
    poll.start(20);
    QTimer::singleShot(60000, oauth, [oauth] { oauth->oauthClose(nullptr); });  // never hang
    about->findChild<QPushButton*>("oauthLaunch")->click();
    qunsetenv("LUMORA_TUMBLR_URL");
    EXPECT_TRUE(ranModal);

    // The controller is released while the stub manager still lives.
    controller.reset();
    _exportManager = nullptr;  // the manager lives on this test's stack
}

}  // namespace
