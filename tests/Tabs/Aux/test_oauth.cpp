// The Tumblr authorisation panel against a loopback stand-in for Tumblr,
// with the real web view.
#include "RecordingServer.h"
#include "Tabs/OAuth/CorvaneOAuthController.h"
#include "Tabs/OAuth/CorvaneOAuthPanel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <functional>

// The web engine's own prebuilt code frees some objects through a base type
// of a different size; that is no fault of ours and would stop every run
// under the address sanitizer. The environment's options still apply on top.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    // The sanitizer runtime looks this hook up by its exact C name at start-up. The used attribute
    // and default visibility keep the linker from dropping or hiding it; without them the option
    // would never apply.
    return "new_delete_type_mismatch=0";
}

namespace {

// The exact user agent that every request from the panel's web view must carry: the page, the
// redirecting image and its target alike. The tests compare it with the recorded header character
// for character.
const char kAgent[] =
    "Mozilla/5.0 (iPhone; U; CPU iPhone OS 2_2_1 like Mac OS X; en-us) AppleWebKit/525.18.1 "
    "(KHTML, like Gecko) Version/3.1.1 Mobile/5H11 Safari/525.20";

// Members are constructed before SetUp runs, so the server and the controller already exist when
// SetUp registers the routes and sets LUMORA_TUMBLR_URL. Each test gets a fresh pair.
class OAuthPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A page that tempts every cache, and pulls a redirected image.
        server.server().Get("/oauth/authorize", [](const httplib::Request&, httplib::Response& res) {
            // A long max-age, an ETag and a Last-Modified date give the web engine every reason to
            // reuse or revalidate this page. The second-launch test checks that the panel sends
            // neither validator despite them.
            res.set_header("Cache-Control", "public, max-age=3600");
            res.set_header("ETag", "\"authorize-1\"");
            res.set_header("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT");
            // The image makes the engine request /moved.png, which redirects to /landed.png. A
            // recorded request for /landed.png therefore shows the page was parsed and the
            // redirect followed.
            res.set_content("<html><body>Authorize Lumora? <img src=\"/moved.png\"></body></html>", "text/html");
        });
        server.server().Get("/moved.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/landed.png");
        });
        server.server().Get("/landed.png", [](const httplib::Request&, httplib::Response& res) {
            // An empty body is enough, since the tests only look at whether the request arrived.
            res.set_content("", "image/png");
        });
        server.start();
        // Points the panel at the loopback server. TearDown removes the variable so it does not
        // reach other suites run in the same process.
        qputenv("LUMORA_TUMBLR_URL", server.baseURL().toUtf8());
    }
    void TearDown() override { qunsetenv("LUMORA_TUMBLR_URL"); }

    // Runs oauthLaunch; while it runs, polls until `ready` holds, then
    // dismisses the panel with `dismiss`. False when `ready` never held.
    bool launchUntil(const std::function<bool()>& ready, const std::function<void()>& dismiss)
    {
        bool sawReady = false;
        // One minute bounds a run whose condition never holds. At expiry the panel is dismissed
        // anyway, so oauthLaunch returns and the test fails instead of hanging.
        QDeadlineTimer deadline(60000);
        QTimer poll;
        poll.setInterval(20);
        // The ticks are delivered by the event loop that runs while oauthLaunch is under way.
        // Ticks that come before the panel is running modally are ignored, so ready and dismiss
        // are only ever called inside the modal run.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!controller.isRunningModal())
                return;
            // ready is evaluated once per 20 ms tick, and only while the panel is modal.
            if (ready())
                sawReady = true;
            if (sawReady || deadline.hasExpired()) {
                // The timer is stopped before dismissing, so no further tick can call dismiss a
                // second time while the modal run winds down.
                poll.stop();
                dismiss();
            }
        });
        poll.start();
        // oauthLaunch returns only when the modal run ends, which here happens through dismiss.
        // The poll timer lives on this stack frame for the whole run, and sawReady is read only
        // after the call returns.
        controller.oauthLaunch();
        return sawReady;
    }

    // True only while the panel is shown as its own top-level window and Qt reports it as the
    // active modal widget; visibility alone is not enough.
    bool panelIsTheModalWindow() const
    {
        CorvaneOAuthPanel* panel = controller.oauthPanel();
        return panel->isVisible() && panel->isWindow() && QApplication::activeModalWidget() == panel;
    }

    RecordingServer server;
    CorvaneOAuthController controller;
};

TEST_F(OAuthPanelTest, LaunchLoadsTheAuthorizePageWithTheExactAgentAndCloseEndsTheModalRun)
{
    CorvaneOAuthPanel* panel = controller.oauthPanel();
    bool wasModal = false;
    const bool loaded = launchUntil(
        [&] {
            // The flag latches: once any tick has seen the panel as the modal window it stays
            // true, even if the image request arrives on a later tick.
            wasModal = wasModal || panelIsTheModalWindow();
            // Ready needs both the redirected image's arrival and a modal sighting, so a slow page
            // load is waited out before the panel is closed.
            return !server.requestsFor("/landed.png").isEmpty() && wasModal;
        },
        [&] { controller.oauthClose(nullptr); });

    ASSERT_TRUE(loaded) << "the page and its redirected image reached the server";
    EXPECT_TRUE(wasModal);
    // Once oauthClose has ended the run and launchUntil has returned, the controller must no
    // longer be modal and the panel must be hidden.
    EXPECT_FALSE(controller.isRunningModal());
    EXPECT_FALSE(panel->isVisible());

    const auto pages = server.requestsFor("/oauth/authorize");
    ASSERT_FALSE(pages.isEmpty());
    // Every recorded request must carry the agent verbatim and have no query string in its target.
    // This covers the page, the redirecting image and the redirect's target alike.
    for (const RecordedRequest& r : server.requests()) {
        SCOPED_TRACE(r.path.toStdString());
        EXPECT_EQ(r.headers.value("user-agent"), QString(kAgent));
        EXPECT_EQ(r.target.indexOf('?'), -1) << "no query";
    }
    // The redirecting path itself was requested, so /landed.png was reached through the redirect
    // and not fetched directly.
    EXPECT_FALSE(server.requestsFor("/moved.png").isEmpty());
}

TEST_F(OAuthPanelTest, SecondLaunchFetchesThePageAgainBypassingTheCache)
{
    auto pageCount = [&] { return server.requestsFor("/oauth/authorize").size(); };
    auto close = [&] { controller.oauthClose(nullptr); };
    // The first launch waits for the page and its image, so the engine has loaded the page
    // completely, with its caching headers, before the close.
    ASSERT_TRUE(launchUntil([&] { return pageCount() > 0 && !server.requestsFor("/landed.png").isEmpty(); }, close));
    // The page count after the first launch. The second launch is ready only when a further
    // request arrives; for example, a count of 1 here means ready at 2.
    const qsizetype afterFirst = pageCount();

    ASSERT_TRUE(launchUntil([&] { return pageCount() > afterFirst; }, close));
    const RecordedRequest last = server.requestsFor("/oauth/authorize").last();
    // A launch served from the cache would send no request at all, and one that revalidated would
    // send the validators. The request must instead ask for no-cache and carry neither
    // If-None-Match nor If-Modified-Since.
    EXPECT_TRUE(last.headers.value("cache-control").contains("no-cache")) << last.headers.value("cache-control").toStdString();
    EXPECT_FALSE(last.headers.contains("if-none-match"));
    EXPECT_FALSE(last.headers.contains("if-modified-since"));
    EXPECT_EQ(last.headers.value("user-agent"), QString(kAgent));
}

TEST_F(OAuthPanelTest, ReopensAtTheAuthorizePageAfterTheUserBrowsedAway)
{
    // This route is added to the running server for this test only.
    server.server().Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body>Somewhere else</body></html>", "text/html");
    });
    QWebEnginePage* page = controller.oauthPanel()->webFrame();
    QUrl lastLoaded;
    // Only successful loads are recorded, so a failed navigation cannot satisfy the checks below.
    QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool ok) {
        if (ok)
            lastLoaded = page->url();
    });
    auto close = [&] { controller.oauthClose(nullptr); };

    // First opening: the user follows a link away from the authorisation page.
    bool navigated = false;
    ASSERT_TRUE(launchUntil(
        [&] {
            // The navigation away is started once, from the first tick that sees the authorisation
            // page loaded; navigated keeps later ticks from loading /elsewhere again.
            if (!navigated && lastLoaded.path() == "/oauth/authorize") {
                navigated = true;
                page->load(QUrl(server.baseURL() + "/elsewhere"));
            }
            // Ready only after /elsewhere finished loading, so the panel is closed while it shows
            // a page other than the authorisation page.
            return lastLoaded.path() == "/elsewhere";
        },
        close));

    // Second opening: the authorisation page again, fetched anew.
    const qsizetype pagesBefore = server.requestsFor("/oauth/authorize").size();
    // Cleared so the second run waits for a load that finishes during that run, not for the
    // /elsewhere load left over from the first.
    lastLoaded = QUrl();
    // Ready once some page has finished loading and the page reports no load still in progress.
    ASSERT_TRUE(launchUntil([&] { return lastLoaded.isValid() && !page->isLoading(); }, close));
    EXPECT_EQ(lastLoaded.path().toStdString(), "/oauth/authorize");
    EXPECT_EQ(page->url().path().toStdString(), "/oauth/authorize");
    // Exactly one new request for the authorisation page: it is fetched anew, once.
    EXPECT_EQ(server.requestsFor("/oauth/authorize").size(), pagesBefore + 1);
    // /elsewhere still stands at one request, so reopening starts from the authorisation address
    // rather than reloading the last page shown.
    EXPECT_EQ(server.requestsFor("/elsewhere").size(), 1) << "the page the user left is not fetched again";
}

TEST_F(OAuthPanelTest, PanelsCloseButtonAndTitleBarAlsoEndTheModalRun)
{
    CorvaneOAuthPanel* panel = controller.oauthPanel();
    // Both ways are tried with the same controller and panel, so the second also shows that the
    // panel can be launched again after the first way closed it.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Close button", [&] { panel->findChild<QPushButton*>("oauthClose")->click(); }},
        {"title bar", [&] { panel->close(); }},
    };
    for (const auto& [name, dismiss] : ways) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(launchUntil([&] { return panelIsTheModalWindow(); }, dismiss));
        EXPECT_FALSE(controller.isRunningModal());
        EXPECT_FALSE(panel->isVisible());
        // Neither way leaves any modal widget behind.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST(OAuthPanel, OffersNoPlugInViews)
{
    // The static method answers null even when it is given a non-empty argument list.
    EXPECT_EQ(CorvaneOAuthPanel::plugInViewWithArguments({{"x", 1}}), nullptr);
}

}  // namespace
