// The Facebook client, login window, service and tab against a Facebook of
// our own on 127.0.0.1, with the real web view and the whole plug-in.
#include "FakeFacebook.h"

#include "Tabs/Facebook/CorvFacebook.h"
#include "Tabs/Facebook/CorvaneFacebook.h"
#include "Tabs/Facebook/GraphClient.h"
#include "Tabs/Facebook/PageDirectory.h"
#include "Tabs/Facebook/GraphReply.h"
#include "Tabs/Facebook/VoAuthenticationToken.h"
#include "Tabs/Facebook/VoFacebook.h"
#include "Tabs/Facebook/VoFacebookAuthenticationDelegate.h"
#include "Tabs/Facebook/VoFacebookUIDelegate.h"
#include "Tabs/Facebook/VoWebViewController.h"
#include "RecordingPresenter.h"
#include "TestPhotos.h"
#include "host/PhotoExportManager.h"
#include "platform/Defaults.h"
#include "platform/ExportJournal.h"
#include "platform/ProgressIndicator.h"
#include "platform/Workspace.h"
#include "plugin/PIExportAutomation.h"
#include "plugin/PIExportController.h"
#include "plugin/PIExportPluginBox.h"
#include "plugin/TabView.h"
#include "progress/CorvanePanel.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cmath>
#include <csignal>
#include <limits>
#include <functional>
#include <gtest/gtest.h>

// The web engine's own code frees some objects through a base type of
// another size (seen in Qt 6.4's Chromium as the page is destroyed); that
// is not ours to fix, and every other check stays on.
extern "C" const char* __asan_default_options()
{
    // This option covers only this test binary; runExport adds the same option to the ASAN_OPTIONS
    // of each lumora-export it starts.
    return "new_delete_type_mismatch=0";
}

namespace {

// This is the exact scope the login is expected to ask for and the cache to hold. A cached copy in
// capitals is still accepted, so case is ignored. The same three names in another order open the
// login window, so order counts.
const QString kPermissions = QStringLiteral("pages_show_list,pages_read_engagement,pages_manage_posts");
// SetUpTestSuite exports this value, and the time limits below follow from it. (kStallSeconds +
// 15) * 1000 = 17000 ms is how long a test waits for an end, and (kStallSeconds + 10) * 1000 =
// 12000 ms is the most a failing export may take.
constexpr int kStallSeconds = 2;  // LUMORA_STALL_SECONDS for this suite

// Polls the event loop until the condition holds or the time is up.
template <typename Condition>
bool waitFor(Condition condition, int timeoutMs = 30000)
{
    // The condition is tested before any wait, so one that already holds returns at once. Each
    // qWait(20) runs the event loop, which lets replies, timers and signals arrive while the test
    // waits. The timeout is checked only between polls, so a wait can run up to about 20 ms past
    // it.
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Counts how often the login window is shown.
class ShowCounter : public QObject {
public:
    int shows = 0;
    // It returns false so the Show event still reaches the window. Each show counts, so a window
    // shown, hidden and shown again counts twice.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

// One server serves the whole suite. It is made before any test, so the addresses put into the
// environment name its port, and it is deleted after the last test.
FakeFacebook* fake = nullptr;

class FacebookTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fake = new FakeFacebook;
        // The environment is set here once, before any test makes a plug-in. Each lumora-export
        // child inherits these variables too, through runExport.
        const QByteArray base = QByteArray::fromStdString(fake->base());
        qputenv("LUMORA_GRAPH_URL", QByteArray::fromStdString(fake->graphBase()));
        qputenv("LUMORA_STALL_SECONDS", QByteArray::number(kStallSeconds));
        // With 50 ms for both waits, the retry statuses read "0.05 s" for the first wait, then
        // "0.1 s" and "0.2 s" as the wait doubles.
        qputenv("LUMORA_RATE_LIMIT_WAIT_MS", "50");
        qputenv("LUMORA_RETRY_DELAY_MS", "50");
        qputenv("LUMORA_FACEBOOK_URL", base);
        qputenv("LUMORA_SHORTENER_URL", base);
        qputenv("LUMORA_FACEBOOK_APP_ID", "104857360421");
    }
    static void TearDownTestSuite()
    {
        delete fake;
        fake = nullptr;
    }

    void SetUp() override
    {
        // This clears the server's records and removes the three cached login keys, then writes
        // the settings file. Each test therefore starts logged out, and a lumora-export child
        // reading the file finds no token either.
        fake->resetRecords();
        Defaults::standardUserDefaults().removeObjectForKey("FBAStoreccessToken");
        Defaults::standardUserDefaults().removeObjectForKey("FBStoreTokenExpiry");
        Defaults::standardUserDefaults().removeObjectForKey("FBStoreAccessPermissions");
        Defaults::standardUserDefaults().synchronize();
    }

    void TearDown() override
    {
        // This deletes the controller made in makePlugin. A test that deletes it itself sets the
        // pointer to null first, and deleting null does nothing.
        delete controller;
        controller = nullptr;
    }

    void makePlugin(int photoCount)
    {
        ASSERT_TRUE(dir.isValid());
        QList<PhotoRecord> records;
        for (int i = 0; i < photoCount; ++i) {
            PhotoRecord r;
            r.imagePath = r.sourcePath = dir.filePath(QStringLiteral("photo%1.jpg").arg(i + 1));
            // Each photo gets its own width (64 + i) and colour, so every file's bytes differ and
            // a post can be matched to its file. The captions carry an é so that UTF-8 is checked
            // all the way to the photo post.
            ASSERT_TRUE(TestPhotos::writeJpeg(r.sourcePath, 64 + i, 48, QColor(10 * i, 120, 40)));
            r.comments = QStringLiteral("Caption %1 é").arg(i + 1);
            r.album = QStringLiteral("Summer walks");
            records << r;
        }
        manager.setPhotos(records);
        controller = new PIExportController;
        controller->initWithExportImageObj(&manager);
        // The handler reads controller when Export is clicked, so the manager's button starts
        // whichever controller exists at that moment.
        manager.setExportHandler([this] { controller->startExport(QString()); });
        box = controller->mSettingsBox();
        // The Facebook tab is found among the box's children by its type and made current, as a
        // user picking it would. The client and the login window come from the tab's service.
        tab = box->findChild<CorvaneFacebook*>();
        ASSERT_NE(tab, nullptr);
        box->corvaneTabView->setCurrentWidget(tab);
        client = tab->service->client();
        loginWindow = client->webViewController;
        // The ShowCounter sees every show of the login window; tests compare shows.shows before
        // and after a login.
        loginWindow->window()->installEventFilter(&shows);
    }

    QString status() const { return box->statusText()->text(); }

    // JPEGs STEM1.jpg, STEM2.jpg, ... for lumora-export to be given.
    QStringList commandLinePhotos(const QString& stem, int count)
    {
        QStringList files;
        for (int i = 1; i <= count; ++i) {
            files << dir.filePath(QStringLiteral("%1%2.jpg").arg(stem).arg(i));
            // A file that cannot be written is reported by EXPECT, and its name stays in the list.
            EXPECT_TRUE(TestPhotos::writeJpeg(files.last()));
        }
        return files;
    }

    // The first photo's post answers `reply`; the wait before it goes again
    // (a minute, by `variable`) ends at Stop.
    void stopEndsTheWaitAtOnce(const char* variable, const FakeFacebook::Reply& reply, const char* waiting)
    {
        makePlugin(2);
        loginWithCache();
        const QByteArray saved = qgetenv(variable);
        // 60000 ms makes the wait a minute long, so an end within 1000 ms of Stop can only come
        // from Stop. The scope guard puts the old value back even when an ASSERT leaves early.
        qputenv(variable, "60000");
        const auto restore = qScopeGuard([&] { qputenv(variable, saved); });
        fake->setPhotoReplies({{1, reply}});
        QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
        manager.clickExport();
        ASSERT_TRUE(waitFor([&] { return status().startsWith(waiting); })) << status().toStdString();
        QElapsedTimer clock;
        clock.start();
        box->stopButton()->click();
        ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 5000));
        EXPECT_LT(clock.elapsed(), 1000);
        // After Stop, only the refused first post has arrived and no photo counts as sent. The
        // abort flag has been cleared again.
        EXPECT_EQ(fake->photosArrived(), 1);
        EXPECT_EQ(ended.at(0).at(0).toInt(), 0);
        EXPECT_FALSE(tab->corvanePanel()->abortFlag());
    }
    // The tab's widgets are found by object name; each of these helpers needs the name to exist,
    // since findChild gives null otherwise.
    void pageStatusClear() { tab->findChild<QLabel*>("fbpageStatus")->clear(); }
    QComboBox* pages() const { return tab->findChild<QComboBox*>("fbpageNames"); }
    QString pageStatus() const { return tab->findChild<QLabel*>("fbpageStatus")->text(); }
    QString loginStatus() const { return tab->findChild<QLabel*>("fbloginStatus")->text(); }

    void cacheToken(const QString& token, std::optional<QDateTime> expiry, const QString& perms = kPermissions)
    {
        // This writes the keys the plug-in reads at login. With no expiry given, none is written,
        // and SetUp has removed any older one; loginWithCache relies on such a token being used
        // without a window.
        Defaults& d = Defaults::standardUserDefaults();
        d.setString("FBAStoreccessToken", token);
        if (expiry)
            d.setDate("FBStoreTokenExpiry", *expiry);
        d.setString("FBStoreAccessPermissions", perms);
    }

    // Plays the user in the login window: fills and submits the form when
    // the login page has loaded. A watchdog cancels a login that hangs.
    void actAsUser(bool cancelInstead = false)
    {
        QWebEngineView* view = loginWindow->webView();
        // Connections and timers are parented to scope, so they last for the rest of the test and
        // act on every later showing of the login window. The script runs only once /login.php has
        // loaded, and submitting the form leads on to the token page.
        QObject::connect(view, &QWebEngineView::loadFinished, &scope, [view](bool ok) {
            if (ok && view->url().path() == "/login.php")
                view->page()->runJavaScript(
                    "document.forms[0].email.value='ada@example.com';"
                    "document.forms[0].pass.value='secret';document.forms[0].submit();");
        });
        if (cancelInstead) {
            // With cancelInstead, Cancel is clicked within 50 ms of the window becoming visible.
            // This happens each time it is shown, so every login in the test is cancelled.
            auto* poll = new QTimer(&scope);
            QObject::connect(poll, &QTimer::timeout, &scope, [this] {
                if (loginWindow->window()->isVisible())
                    loginWindow->cancelButton()->click();
            });
            poll->start(50);
        }
        // After sixty seconds, a login that is still showing is cancelled. This ends the window's
        // loop, so loginAction returns and the test fails instead of hanging.
        QTimer::singleShot(60000, &scope, [this] {
            if (loginWindow->isShowingUI())
                loginWindow->cancelButton()->click();
        });
    }

    void loginWithCache()
    {
        // A token with no expiry and today's permissions opens no window. Waiting for "Page ID"
        // covers the whole chain: the user, the page list and the first page.
        cacheToken(FakeFacebook::kUserToken, std::nullopt);
        tab->loginAction(nullptr);
        ASSERT_TRUE(waitFor([this] { return pageStatus().startsWith("Page ID"); })) << status().toStdString();
    }

    // Clicks Export and waits for the end; false when it never came.
    bool exportAndWait(QSignalSpy& ended, int timeoutMs = 30000)
    {
        // The count is taken before the click, so an end signalled by an earlier export to the
        // same spy does not satisfy this wait.
        const qsizetype before = ended.count();
        manager.clickExport();
        return waitFor([&] { return ended.count() > before; }, timeoutMs);
    }

    QTemporaryDir dir;
    PhotoExportManager manager;
    PIExportController* controller = nullptr;
    PIExportPluginBox* box = nullptr;
    CorvaneFacebook* tab = nullptr;
    VoFacebook* client = nullptr;
    VoWebViewController* loginWindow = nullptr;
    ShowCounter shows;
    // scope is the parent of each test's extra connections and timers, so they go away when the
    // fixture is destroyed.
    QObject scope;
    RecordingPresenter presenter;
};

}  // namespace

TEST(FacebookUnits, ExtractParameterTakesTheTextUpToTheNextAmpersand)
{
    const QString page = "http://127.0.0.1/connect/login_success.html#access_token=AAA.b-c%2D&expires_in=3600";
    // A value runs from just after the name to the next & or #, or to the end. Percent escapes
    // stay as sent, so %2D is kept. The name matches in any case, as with ACCESS_TOKEN=Up. A
    // missing name or a null page gives a null string.
    EXPECT_EQ(VoWebViewController::extractParameter("access_token=", page), "AAA.b-c%2D");
    EXPECT_EQ(VoWebViewController::extractParameter("expires_in=", page), "3600");
    EXPECT_TRUE(VoWebViewController::extractParameter("error_description=", page).isNull());
    EXPECT_EQ(VoWebViewController::extractParameter("access_token=", "http://x/?ACCESS_TOKEN=Up"), "Up");
    EXPECT_TRUE(VoWebViewController::extractParameter("access_token=", QString()).isNull());
    EXPECT_EQ(VoWebViewController::extractParameter("error_description=", "http://x/?error_description=No#_=_"), "No");
}

TEST(FacebookUnits, SuccessPageMatchesWithAnySchemeAndSuffix)
{
    const QString page = "http://www.facebook.com/connect/login_success.html";
    // A trailing fragment or query is allowed, and scheme and host match in any case. A shorter
    // path or another page of the same host does not match.
    EXPECT_TRUE(VoWebViewController::addressMatchesPage(page + "#access_token=x", page));
    EXPECT_TRUE(VoWebViewController::addressMatchesPage("https://WWW.facebook.com/connect/login_success.html?a=1", page));
    EXPECT_FALSE(VoWebViewController::addressMatchesPage("http://www.facebook.com/connect/", page));
    EXPECT_FALSE(VoWebViewController::addressMatchesPage("http://www.facebook.com/login.php", page));
}

TEST(FacebookUnits, TokenExpiry)
{
    // A lifetime of zero, a negative one or NaN gives no expiry at all, not a date in the past.
    for (double seconds : {0.0, -5.0, std::nan("")})
        EXPECT_FALSE(VoAuthenticationToken("t", seconds, "p").expiry().has_value()) << seconds;
    const QDateTime before = QDateTime::currentDateTimeUtc();
    VoAuthenticationToken hour("t", 3600, "p");
    ASSERT_TRUE(hour.expiry().has_value());
    // A lifetime of an hour ends about 3600 s after the clock was read before construction; 2 s of
    // slack covers the time between the two.
    EXPECT_NEAR(double(before.secsTo(*hour.expiry())), 3600.0, 2.0);
}

TEST(FacebookUnits, TokenWithAHugeLifetimeStaysValidAndIsCachedSo)
{
    // Lifetimes as the login page may report them (read as a float): too
    // large for a date in milliseconds, or not finite at all.
    for (double seconds : {1e17, 1e30, double(std::numeric_limits<float>::max()),
                           std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(seconds);
        // Each of these lifetimes must give an expiry more than 1000 years away rather than none,
        // and Defaults must read it back unchanged. The key is removed before the checks, so no
        // later test finds it.
        const VoAuthenticationToken token("t", seconds, "p");
        ASSERT_TRUE(token.expiry().has_value());
        EXPECT_GT(*token.expiry(), QDateTime::currentDateTimeUtc().addYears(1000));
        Defaults& d = Defaults::standardUserDefaults();
        d.setDate("FBStoreTokenExpiry", *token.expiry());
        const std::optional<QDateTime> cached = d.dateForKey("FBStoreTokenExpiry");
        d.removeObjectForKey("FBStoreTokenExpiry");
        ASSERT_TRUE(cached.has_value()) << "the cache could not read back the expiry it wrote";
        EXPECT_EQ(*cached, *token.expiry());
    }
}

TEST(FacebookUnits, PostBodyWithOneTextValue)
{
    // One text field gives one part: the boundary line, Content-Disposition with the name, an
    // empty line, and the value as UTF-8 (Ä takes two bytes). The closing boundary follows, with
    // -- after it.
    const QByteArray body = VoFacebook::generatePostBody({{"name", "Äpfel"}});
    const QByteArray b = VoFacebook::kBoundary;
    EXPECT_EQ(body, "--" + b + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\n" +
                        QString("Äpfel").toUtf8() + "\r\n--" + b + "--\r\n");
}

TEST(FacebookUnits, FormEncoding)
{
    // A space becomes +; &, = and / become %26, %3D and %2F; é becomes its two UTF-8 bytes %C3%A9;
    // and *, -, . and _ stay as they are.
    EXPECT_EQ(GraphClient::formEncode("a b&c=d/é*-._"), "a+b%26c%3Dd%2F%C3%A9*-._");
}

namespace {
// This delegate implements only the required tokenResult and counts its calls.
struct RequiredOnlyDelegate : VoFacebookDelegate {
    void tokenResult(const QVariantMap&) override { ++tokenResults; }
    int tokenResults = 0;
};

// This delegate also implements both optional interfaces. needsAuthentication records what it is
// asked and returns true, and the UI hooks record which client called them.
struct LoginRunningDelegate : RequiredOnlyDelegate, VoFacebookAuthenticationDelegate, VoFacebookUIDelegate {
    bool needsAuthentication(const QString& authorizeURL, const QString& permissions) override
    {
        asked << authorizeURL << permissions;
        return true;
    }
    void willShowUINotification(VoFacebook* client) override { shownFor = client; }
    void didDismissUI(VoFacebook* client) override { dismissedFor = client; }
    QStringList asked;
    VoFacebook* shownFor = nullptr;
    VoFacebook* dismissedFor = nullptr;
};
}  // namespace

TEST(FacebookUnits, OptionalOperationsReachOnlyDelegatesThatImplementThem)
{
    LoginRunningDelegate full;
    VoFacebook client;
    client.initWithApplicationID("123456789012", &full);
    // With an authentication delegate, the client hands the login over to it. The delegate gets
    // the authorize address and the comma-joined scope, and no token result has been reported yet.
    client.getAccessTokenForPermissions(QStringList{"photo_upload", "manage_pages"}, false);
    ASSERT_EQ(full.asked.size(), 2) << "the delegate was asked to run the login";
    EXPECT_TRUE(full.asked[0].contains("oauth/authorize?client_id=123456789012&redirect_uri="));
    EXPECT_TRUE(full.asked[0].endsWith("&scope=photo_upload,manage_pages&type=user_agent&display=popup"));
    EXPECT_EQ(full.asked[1], "photo_upload,manage_pages");
    EXPECT_EQ(full.tokenResults, 0);
    // Both UI notices are passed on, with the client itself as the argument.
    client.webViewWillShowUI();
    client.didDismissUI();
    EXPECT_EQ(full.shownFor, &client);
    EXPECT_EQ(full.dismissedFor, &client);

    // Without the optional interfaces the client carries on by itself
    // (here without a login window, so nothing opens) and calls nothing else.
    RequiredOnlyDelegate plain;
    VoFacebook bare;
    bare.initWithApplicationID("123456789012", &plain);
    bare.getAccessTokenForPermissions(QStringList{"photo_upload"}, false);
    bare.webViewWillShowUI();
    bare.didDismissUI();
    // processEvents runs anything the client queued before the count is read, so a late token
    // result would still be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(plain.tokenResults, 0);
}

TEST(FacebookUnits, GraphAddressIsVersionedAndOverridable)
{
    // The variable is saved and put back, because every other test needs it pointing at the
    // server. A base without a trailing slash gets one added.
    const QByteArray saved = qgetenv("LUMORA_GRAPH_URL");
    qunsetenv("LUMORA_GRAPH_URL");
    EXPECT_EQ(GraphClient::graphBaseURL(), "https://graph.facebook.com/v25.0/");
    qputenv("LUMORA_GRAPH_URL", "http://127.0.0.1:9/v99.0");
    EXPECT_EQ(GraphClient::graphBaseURL(), "http://127.0.0.1:9/v99.0/");
    qputenv("LUMORA_GRAPH_URL", saved);
}

TEST(FacebookUnits, RepliesAreJudgedByTheirBodyAndReadAsUtf8)
{
    // Each case either names the id the reply is read as, or gives the problem text and its Graph
    // code, where 0 means no Graph error. Numeric ids are read from their text, so
    // 18446744073709551615 keeps every digit and 1.2345e4 becomes 12345. A body of only whitespace
    // counts as empty, and an error without a message is described by its code.
    const struct {
        const char* reply;
        const char* id;      // posted when set
        const char* reason;  // otherwise why not
        int code;
    } cases[] = {
        {R"({"id":"880001","post_id":"201_1"})", "880001", "", 0},
        {R"({"id":880002})", "880002", "", 0},
        // Ids as numbers keep every digit, past what a double or int64 holds.
        {R"({"id":9223372036854775807})", "9223372036854775807", "", 0},
        {R"({"id":9223372036854775808})", "9223372036854775808", "", 0},
        {R"({"id":18446744073709551615})", "18446744073709551615", "", 0},
        {R"({"id":1.2345e4})", "12345", "", 0},
        {"<html><body>Uploaded!</body></html>", nullptr, "Facebook's reply was not JSON", 0},
        {"", nullptr, "Facebook's reply was empty", 0},
        {" \r\n", nullptr, "Facebook's reply was empty", 0},
        {R"({"id":"88)", nullptr, "Facebook's reply was not JSON", 0},
        {R"(["880001"])", nullptr, "Facebook's reply was not JSON", 0},
        {R"({"success":true})", nullptr, "Facebook's reply held no id", 0},
        {R"({"id":""})", nullptr, "Facebook's reply held no id", 0},
        {R"({"error":{"message":"(#324) Requires upload file","type":"OAuthException","code":324}})", nullptr,
         "(#324) Requires upload file", 324},
        {R"({"error":{"message":"B\u00e4ckerei M\u00fcller: zu gro\u00df","code":100}})", nullptr,
         "Bäckerei Müller: zu groß", 100},
        {"{\"error\":{\"message\":\"Bäckerei Müller: zu groß\",\"code\":100}}", nullptr, "Bäckerei Müller: zu groß", 100},
        {R"({"error":{"code":613}})", nullptr, "Facebook refused it (code 613)", 613},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // posted() must agree with whether an id is expected. For a refusal, the problem text is
        // compared as UTF-8, and its Graph code, when there is a Graph error, is compared with the
        // case's code.
        const GraphReply::PhotoPost post = GraphReply::readPhotoPost(QByteArray(c.reply));
        EXPECT_EQ(post.posted(), c.id != nullptr);
        if (c.id) {
            EXPECT_EQ(post.id.toStdString(), c.id);
            continue;
        }
        ASSERT_TRUE(post.problem.has_value());
        EXPECT_EQ(post.problem->text, QString::fromUtf8(c.reason));
        EXPECT_EQ(post.problem->graph ? post.problem->graph->code : 0, c.code);
    }
    // The user's name is read as UTF-8, so ë and Ü come through as single characters.
    const GraphReply::User user = GraphReply::readUser("{\"id\":\"7\",\"name\":\"Zoë Ünal\"}");
    EXPECT_EQ(user.displayName(), QString::fromUtf8("Zoë Ünal"));
    auto withCode = [](int code) {
        GraphError e;
        e.code = code;
        return e;
    };
    // Code 190 marks an expired login. Codes 4, 17, 32 and 613 are rate limits, and 190 is not one
    // of them.
    EXPECT_TRUE(withCode(190).loginExpired());
    for (int code : {4, 17, 32, 613})
        EXPECT_TRUE(withCode(code).rateLimited()) << code;
    EXPECT_FALSE(withCode(190).rateLimited());
}

TEST(FacebookUnits, OnlyPassingFailuresAreTriedAgain)
{
    using Link = GraphReply::Link;
    // This builds a Graph error body with the given code, with is_transient added when asked,
    // paired with the HTTP status it arrives with.
    auto error = [](int code, int status, bool transient = false) {
        return std::make_tuple(std::string(R"({"error":{"message":"m","type":"OAuthException","code":)") +
                                   std::to_string(code) + (transient ? R"(,"is_transient":true)" : "") + "}}",
                               status);
    };
    // A refused connection, a reset or a stall counts as passing, and any other failure of the
    // link does not. For answered posts, a 5xx or 429 status without a code passes, as do codes 1,
    // 2 and the rate limits. is_transient makes 100 pass but not 190 or 299, and 190, 10, 200, 299
    // and 324 stay final even on a 500.
    const struct {
        const char* name;
        Link link;
        std::tuple<std::string, int> reply;  // body and HTTP status, when answered
        bool transient;
    } cases[] = {
        {"posted", Link::Answered, {R"({"id":"880001"})", 200}, false},
        {"connection refused", Link::Refused, {}, true},
        {"connection reset or closed unanswered", Link::Reset, {}, true},
        {"stalled", Link::Stalled, {}, true},
        {"unreadable file, shutdown, endless reply", Link::Failed, {}, false},
        {"server error page", Link::Answered, {"Internal Server Error", 500}, true},
        {"bad gateway", Link::Answered, {"<html>Bad Gateway</html>", 502}, true},
        {"too many requests", Link::Answered, {"", 429}, true},
        {"a lie on 200", Link::Answered, {"<html>Uploaded!</html>", 200}, false},
        {"not found", Link::Answered, {"Not Found", 404}, false},
        {"unknown error", Link::Answered, error(1, 500), true},
        {"service unavailable", Link::Answered, error(2, 503), true},
        {"app rate limit", Link::Answered, error(4, 403), true},
        {"user rate limit", Link::Answered, error(17, 403), true},
        {"page rate limit", Link::Answered, error(32, 403), true},
        {"call rate", Link::Answered, error(613, 400), true},
        {"is_transient", Link::Answered, error(100, 400, true), true},
        {"code-less error on 503", Link::Answered, error(0, 503), true},
        {"expired token", Link::Answered, error(190, 400), false},
        {"expired token on 500, flagged transient", Link::Answered, error(190, 500, true), false},
        {"permission", Link::Answered, error(10, 403), false},
        {"permissions 200", Link::Answered, error(200, 403), false},
        {"permissions 299, flagged transient", Link::Answered, error(299, 403, true), false},
        {"refused photo", Link::Answered, error(324, 400), false},
        {"refused photo on 500", Link::Answered, error(324, 500), false},
        {"bad parameter", Link::Answered, error(100, 400), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GraphReply::PhotoPost post;
        if (c.link == Link::Answered) {
            post = GraphReply::readPhotoPost(QByteArray::fromStdString(std::get<0>(c.reply)));
            post.httpStatus = std::get<1>(c.reply);
        } else {
            // A link that failed has no reply to read, so the problem carries no Graph error and
            // only the link decides.
            post.problem = GraphReply::Problem{std::nullopt, "x"};
            post.link = c.link;
        }
        EXPECT_EQ(GraphReply::isTransient(post), c.transient);
    }
}

TEST_F(FacebookTest, WebLoginAsksForPagePermissionsAndListsPagesThatTakeContent)
{
    makePlugin(1);
    // Before any login the tab shows "Not logged in"; QTRY polls for up to 5 s until it does.
    QTRY_COMPARE_WITH_TIMEOUT(loginStatus(), QString("Not logged in"), 5000);
    actAsUser();
    tab->loginAction(nullptr);  // returns when the login window's loop ends
    EXPECT_EQ(fake->loginFormPosts(), 1);
    EXPECT_EQ(shows.shows, 1);
    // The login asked for exactly today's three permissions, and only once.
    EXPECT_EQ(fake->authorizeScopes(), std::vector<std::string>{kPermissions.toStdString()});
    EXPECT_FALSE(loginWindow->window()->isVisible());
    EXPECT_FALSE(loginWindow->isShowingUI());
    EXPECT_EQ(client->accessToken(), FakeFacebook::kUserToken);

    Defaults& d = Defaults::standardUserDefaults();
    EXPECT_EQ(d.stringForKey("FBAStoreccessToken"), FakeFacebook::kUserToken);
    EXPECT_EQ(d.stringForKey("FBStoreAccessPermissions"), kPermissions);
    ASSERT_TRUE(d.dateForKey("FBStoreTokenExpiry").has_value());
    // The token page gives expires_in=5183999, so the cached expiry lies that many seconds from
    // now. The 30 s of slack covers the time the login took.
    EXPECT_NEAR(double(QDateTime::currentDateTimeUtc().secsTo(*d.dateForKey("FBStoreTokenExpiry"))), 5183999.0, 30.0);

    // The first listed page, 201, is chosen by itself once the list has come.
    ASSERT_TRUE(waitFor([this] { return pageStatus() == "Page ID 201 selected"; })) << status().toStdString();
    // Graph sends no user name today; the name stands in.
    EXPECT_EQ(loginStatus(), "Logged in as Ada Lumora");
    EXPECT_EQ(tab->findChild<QPushButton*>("fbpageLink")->text(), "https://www.facebook.com/201");
    EXPECT_EQ(status(), "Corner Bakery");
    // Every /me request carried the user's token, never a page token.
    for (const std::string& t : fake->meTokens())
        EXPECT_EQ(t, FakeFacebook::kUserToken);
    // Every Graph request went to the versioned path.
    for (const std::string& path : fake->paths())
        if (path != "/login.php" && path.rfind("/connect/", 0) != 0 && path != "/zariduzir.ode" &&
            path != "/favicon.ico") {
            // Apart from the login page, the /connect/ pages and two other non-Graph paths, each
            // request path must start with the Graph prefix and contain no empty segment.
            EXPECT_EQ(path.rfind(FakeFacebook::kGraphPrefix, 0), 0u) << path;
            EXPECT_EQ(path.find("//"), std::string::npos) << path;
        }

    // The second item selects the second listed page.
    pages()->setCurrentIndex(1);
    // setCurrentIndex alone emits no activated signal, since Qt sends that only for a user's
    // choice. The test therefore emits it, as a pick in the pop-up would.
    emit pages()->activated(1);
    ASSERT_TRUE(waitFor([this] { return pageStatus() == "Page ID 202 selected"; })) << status().toStdString();
    EXPECT_EQ(tab->pageId(), "202");
    // The directory now holds the second page's name and that page's own token.
    EXPECT_EQ(tab->service->directory().pageName(), "Lumora Photos");
    EXPECT_EQ(tab->service->directory().pageToken(), "PAGE202token");
}

TEST_F(FacebookTest, PagesAreListedFromTasksAndFromTheOlderPerms)
{
    makePlugin(1);
    // Both shapes of the page list give the same two of the server's four default pages; the other
    // two are expected to be left out. The page status is cleared before each login, so the wait
    // in loginWithCache cannot be met by the previous round's text.
    for (bool olderPerms : {false, true}) {
        SCOPED_TRACE(olderPerms ? "perms" : "tasks");
        fake->usePerms(olderPerms);
        pageStatusClear();
        loginWithCache();
        EXPECT_EQ(pageStatus(), "Page ID 201 selected");
        ASSERT_EQ(pages()->count(), 2);
        EXPECT_EQ(pages()->itemText(0), "Corner Bakery - Local business");
        EXPECT_EQ(pages()->itemText(1), "Lumora Photos - Photographer");
        EXPECT_TRUE(pages()->isEnabled());
        EXPECT_EQ(tab->service->directory().pages().size(), 2);
        tab->logout(nullptr);
    }
}

TEST_F(FacebookTest, NoPageTakesContent)
{
    makePlugin(1);
    // A page is not listed when its tasks are only ANALYZE and MODERATE, or its perms only
    // MODERATE_CONTENT. With nothing left to list, the tab says so and the directory is empty.
    for (const char* pagesJson :
         {R"([{"id":"9","name":"X","category":"Y","access_token":"T","tasks":["ANALYZE","MODERATE"]}])",
          R"([{"id":"9","name":"X","category":"Y","access_token":"T","perms":["MODERATE_CONTENT"]}])"}) {
        SCOPED_TRACE(pagesJson);
        fake->setPagesJson(pagesJson);
        pageStatusClear();
        cacheToken(FakeFacebook::kUserToken, std::nullopt);
        tab->loginAction(nullptr);
        ASSERT_TRUE(waitFor([this] { return pageStatus() == "You don't manage any Facebook pages"; }));
        EXPECT_EQ(pages()->count(), 0);
        EXPECT_TRUE(tab->service->directory().pages().isEmpty());
        tab->logout(nullptr);
    }
}

TEST_F(FacebookTest, NamesFromGraphAreReadAsUtf8)
{
    makePlugin(1);
    fake->setPagesJson("[{\"id\":\"301\",\"name\":\"Bäckerei Müller\",\"category\":\"Café\",\"access_token\":\"P\","
                       "\"tasks\":[\"CREATE_CONTENT\"]},"
                       R"({"id":"302","name":"\u00c7a\u011fr\u0131 \ud83d\udcf7","category":"Fotoğraf","access_token":"Q","tasks":["CREATE_CONTENT"]}])");
    FakeFacebook::Reply me;
    me.body = "{\"id\":\"100\",\"name\":\"Zoë Ünal\"}";
    // The /me reply is replaced so the user's name carries letters outside ASCII.
    fake->setReply(FakeFacebook::Route::Me, me);
    loginWithCache();
    EXPECT_EQ(loginStatus(), QString::fromUtf8("Logged in as Zoë Ünal"));
    ASSERT_EQ(pages()->count(), 2);
    EXPECT_EQ(pages()->itemText(0), QString::fromUtf8("Bäckerei Müller - Café"));
    EXPECT_EQ(pages()->itemText(1), QString::fromUtf8("Çağrı 📷 - Fotoğraf"));
    // The status line shows the name of the page that was chosen.
    EXPECT_EQ(status(), QString::fromUtf8("Bäckerei Müller"));
}

TEST_F(FacebookTest, NamesAndLinksFromGraphStayData)
{
    makePlugin(1);
    QStringList opened;
    // The interceptor records each address handed to the desktop and reports it as handled.
    Workspace::setInterceptor([&](Workspace::Action, const QString& url) {
        opened << url;
        return true;
    });
    struct Case {
        const char* name;  // the user's name in the "/me" reply
        const char* link;  // the page's link in its node reply
        bool opens;
    } cases[] = {
        {"<img src=/etc/passwd>", "file:///etc/passwd", false},
        {"<a href=\"file:///etc/passwd\">Ada</a>", "javascript:alert(1)", false},
        {"<b>Ada</b> Lumora", "smb://127.0.0.1/share", false},
        {"Ada <font color=red>Lumora</font>", "/relative/page", false},
        {"<h1>Ada</h1>", "https://www.facebook.com/201", true},
        {"&lt;Ada&gt;", "HTTP://www.facebook.com/201", true},
    };
    // Each round sets both replies, logs in, then checks the two labels and the page link button,
    // and logs out.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.link);
        FakeFacebook::Reply me;
        // QJsonDocument escapes the text, so the plug-in receives the name exactly as written,
        // markup and all.
        me.body = QJsonDocument(QJsonObject{{"id", "100"}, {"name", c.name}}).toJson().toStdString();
        fake->setReply(FakeFacebook::Route::Me, me);
        FakeFacebook::Reply node;
        node.body = QJsonDocument(QJsonObject{{"id", "201"}, {"link", c.link}}).toJson().toStdString();
        fake->setReply(FakeFacebook::Route::Node, node);
        pageStatusClear();
        loginWithCache();
        ASSERT_TRUE(waitFor([this] { return loginStatus().startsWith("Logged in as"); }));

        // Shown as the characters Facebook sent, never taken for markup.
        for (const char* name : {"fbloginStatus", "fbpageStatus"}) {
            const QLabel* label = tab->findChild<QLabel*>(name);
            // A label passes when its format is plain text, or auto text that Qt would not take
            // for rich text. The name must then appear literally, so "&lt;Ada&gt;" stays as typed,
            // entities included.
            EXPECT_TRUE(label->textFormat() == Qt::PlainText ||
                        (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text())))
                << name << ": " << label->text().toStdString();
        }
        EXPECT_EQ(loginStatus(), QStringLiteral("Logged in as %1").arg(QString::fromUtf8(c.name)));

        // Only a web address is handed to the desktop to open.
        opened.clear();
        tab->findChild<QPushButton*>("fbpageLink")->click();
        // Only http and https addresses are handed on, with the scheme in any case. file,
        // javascript, smb and a relative path are not.
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << opened.join(' ').toStdString();
        tab->logout(nullptr);
    }
    Workspace::setInterceptor(nullptr);
    // Both overrides are removed so later tests get the server's default replies.
    fake->setReply(FakeFacebook::Route::Me, std::nullopt);
    fake->setReply(FakeFacebook::Route::Node, std::nullopt);
}

TEST_F(FacebookTest, LoginChainFailuresSayWhy)
{
    using Route = FakeFacebook::Route;
    // A reply marked never comes only after release(), so the client's stall limit is what must
    // end the request.
    FakeFacebook::Reply never;
    never.never = true;
    FakeFacebook::Reply html;
    html.body = "<!DOCTYPE html><html><body>Maintenance</body></html>";
    html.type = "text/html";
    FakeFacebook::Reply pathId;
    pathId.body = R"({"id":"201/albums?x=","link":"https://www.facebook.com/201"})";
    // Steady enough for the stall check (about 27 bytes a second), and
    // about a minute long: a whole reply must come within the stall limit.
    FakeFacebook::Reply trickle;
    trickle.body = std::string(1600, ' ') + R"({"id":"100","name":"Ada","link":"https://www.facebook.com/201"})";
    trickle.chunkBytes = 8;
    trickle.chunkEveryMs = 300;
    // Larger than any Graph reply: refused, not read into memory.
    FakeFacebook::Reply huge;
    // The body is 9 << 20 bytes, 9 MiB of spaces, before the JSON.
    huge.body = std::string(9 << 20, ' ') + R"({"id":"201","link":"https://www.facebook.com/201"})";
    const struct {
        Route route;
        FakeFacebook::Reply reply;
        const char* status;
    } cases[] = {
        {Route::Me, never, "Could not read your Facebook user: the server stopped answering"},
        {Route::Me, FakeFacebook::Reply::graphError(2, "An unexpected error has occurred. Please retry your request later.", 500),
         "Could not read your Facebook user: An unexpected error has occurred. Please retry your request later."},
        {Route::Accounts, html, "Could not list your Facebook pages: Facebook's reply was not JSON"},
        {Route::Node, never, "Could not open the page \"Corner Bakery\": the server stopped answering"},
        {Route::Node, FakeFacebook::Reply::graphError(100, "Unsupported get request."),
         "Could not open the page \"Corner Bakery\": Unsupported get request."},
        {Route::Node, pathId, "Could not open the page \"Corner Bakery\": Facebook's reply held no usable id"},
        {Route::Me, trickle, "Could not read your Facebook user: the server stopped answering"},
        {Route::Node, trickle, "Could not open the page \"Corner Bakery\": the server stopped answering"},
        {Route::Me, huge, "Could not read your Facebook user: the reply was too large"},
        {Route::Node, huge, "Could not open the page \"Corner Bakery\": the reply was too large"},
    };
    makePlugin(1);
    QSignalSpy failed(tab, &CorvaneFacebook::failed);
    QStringList said;
    // Every status text is kept, because a later one, such as the page name, may replace the
    // failure message before the check runs.
    QObject::connect(box->statusText(), &QLineEdit::textChanged, [&](const QString& text) { said << text; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fake->resetRecords();
        fake->setReply(c.route, c.reply);
        failed.clear();
        said.clear();
        pageStatusClear();
        cacheToken(FakeFacebook::kUserToken, std::nullopt);
        tab->loginAction(nullptr);
        if (c.route == Route::Me) {
            // Without the user the chain goes on: the pages are listed and
            // the first is chosen; the status line said why the user is unknown.
            ASSERT_TRUE(waitFor([&] { return pageStatus() == "Page ID 201 selected"; }, (kStallSeconds + 15) * 1000))
                << status().toStdString();
            EXPECT_TRUE(said.contains(QString::fromUtf8(c.status))) << said.join(" | ").toStdString();
            // With the user unread, the name part of the login line is empty, and no failure is
            // signalled.
            EXPECT_EQ(loginStatus(), "Logged in as ");
            EXPECT_EQ(failed.count(), 0);
        } else {
            ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }, (kStallSeconds + 15) * 1000)) << status().toStdString();
            // The status line and the failed signal carry the same text.
            EXPECT_EQ(status().toStdString(), c.status);
            EXPECT_EQ(failed.at(0).at(0).toString().toStdString(), c.status);
            if (c.route == Route::Accounts) {
                // No list is no page to post to, as with an empty list.
                EXPECT_EQ(pageStatus(), "You don't manage any Facebook pages");
                EXPECT_EQ(pages()->count(), 0);
            } else {
                // After a failure on the page node, no page is chosen.
                EXPECT_TRUE(tab->pageId().isEmpty());
            }
        }
        // release() lets any held server thread answer before the next round, and logout starts
        // that round from scratch.
        fake->release();
        tab->logout(nullptr);
    }
    fake->setReply(Route::Me, std::nullopt);
    fake->setReply(Route::Node, std::nullopt);
}

TEST_F(FacebookTest, CachedLoginOpensNoWindowAndExpiredCacheDoes)
{
    makePlugin(1);
    // Cached permissions in capitals still match, and an expiry a day away lies in the future, so
    // no window opens.
    cacheToken(FakeFacebook::kUserToken, QDateTime::currentDateTimeUtc().addDays(1), kPermissions.toUpper());
    tab->loginAction(nullptr);
    EXPECT_TRUE(tab->service->loggedIn());
    ASSERT_TRUE(waitFor([this] { return pageStatus().startsWith("Page ID"); }));
    EXPECT_EQ(shows.shows, 0);

    // An expired token is not used: the window opens; cancelling leaves the
    // cache as it was and the client without a token.
    tab->logout(nullptr);
    EXPECT_EQ(loginStatus(), "Not logged in");
    // An expiry a minute in the past makes the cached token too old to use.
    const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-60);
    cacheToken("EXPIRED", past);
    actAsUser(/*cancelInstead=*/true);
    tab->loginAction(nullptr);
    EXPECT_EQ(shows.shows, 1);
    EXPECT_FALSE(loginWindow->window()->isVisible());
    EXPECT_FALSE(tab->service->loggedIn());
    // Cancelling writes nothing, so the old token is still in the cache.
    EXPECT_EQ(Defaults::standardUserDefaults().stringForKey("FBAStoreccessToken"), "EXPIRED");
}

TEST_F(FacebookTest, DamagedCacheWithAnEmptyTokenOpensTheLoginWindow)
{
    // An empty token is no login: asking Graph with it could only fail,
    // and every Login would take it from the cache again.
    makePlugin(1);
    actAsUser(/*cancelInstead=*/true);
    // An empty token opens the window both with no expiry and with a valid one. Each round expects
    // one show more than the round before.
    for (std::optional<QDateTime> expiry : {std::optional<QDateTime>(), std::optional(QDateTime::currentDateTimeUtc().addDays(1))}) {
        SCOPED_TRACE(expiry.has_value());
        const int shown = shows.shows;
        cacheToken("", expiry);
        tab->loginAction(nullptr);
        EXPECT_EQ(shows.shows, shown + 1) << status().toStdString();
        EXPECT_FALSE(tab->service->loggedIn());
    }
    // No /me request was made, so the empty token never reached Graph.
    EXPECT_TRUE(fake->meTokens().empty());
}

TEST_F(FacebookTest, LoginWindowCancelledBeforeItsPageHasLoadedStaysClosed)
{
    makePlugin(1);
    // The user cancels the moment the window shows, before Facebook's
    // login page has come; the page arrives afterwards.
    struct CancelOnShow : QObject {
        VoWebViewController* window = nullptr;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // singleShot(0) clicks Cancel after the Show event has been handled, so the window is
            // already up when it is cancelled.
            if (event->type() == QEvent::Show)
                QTimer::singleShot(0, window->cancelButton(), &QPushButton::click);
            return false;
        }
    } canceller;
    canceller.window = loginWindow;
    loginWindow->window()->installEventFilter(&canceller);
    tab->loginAction(nullptr);
    EXPECT_EQ(shows.shows, 1);
    // Time for the login page to load, had the view gone on loading.
    QTest::qWait(3000);
    // The window was shown once and stayed closed while its page could have arrived.
    EXPECT_EQ(shows.shows, 1) << "the window came back after Cancel";
    EXPECT_FALSE(loginWindow->window()->isVisible());
    EXPECT_FALSE(tab->service->loggedIn());
    // The filter is removed because canceller lives on this function's stack.
    loginWindow->window()->removeEventFilter(&canceller);
}

TEST_F(FacebookTest, TokenCachedForOtherPermissionsIsNotUsed)
{
    makePlugin(1);
    actAsUser(/*cancelInstead=*/true);
    int expectedShows = 0;
    // The permissions of old (which Facebook no longer grants), and today's
    // in another order.
    for (const char* perms : {"photo_upload,publish_actions,manage_pages",
                              "pages_manage_posts,pages_show_list,pages_read_engagement"}) {
        SCOPED_TRACE(perms);
        // Each cached token names other permissions, so each login opens the window again, where
        // actAsUser's poll cancels it. expectedShows grows by one per round.
        cacheToken(FakeFacebook::kUserToken, std::nullopt, perms);
        tab->loginAction(nullptr);
        EXPECT_EQ(shows.shows, ++expectedShows);
        EXPECT_FALSE(tab->service->loggedIn());
    }
    // Neither token was sent to /me.
    EXPECT_TRUE(fake->meTokens().empty());
}

TEST_F(FacebookTest, RefusedLoginShowsTheError)
{
    makePlugin(1);
    fake->setRefuseLogin(true);
    actAsUser();
    tab->loginAction(nullptr);
    EXPECT_FALSE(loginWindow->window()->isVisible());
    // The error description is shown as the redirect carried it, still form-encoded with + for
    // spaces, and inside braces.
    EXPECT_EQ(status(), QString("Error: {The+user+denied+your+request.}"));
    EXPECT_FALSE(tab->service->loggedIn());
    // A refused login caches no token; the key reads null.
    EXPECT_TRUE(Defaults::standardUserDefaults().stringForKey("FBAStoreccessToken").isNull());
}

TEST_F(FacebookTest, ExportAskedForAgainWhileTheAlbumIsMadeStartsNoSecondOne)
{
    makePlugin(2);
    loginWithCache();
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    // The second press comes before Facebook has answered the first.
    box->doExportAction();
    box->doExportAction();
    // The second press is turned away with this status and starts nothing.
    EXPECT_EQ(status().toStdString(), "An upload to Facebook is still running");
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 30000)) << status().toStdString();
    // uploadEnded's first argument is the number of photos sent; here both went into the one
    // album.
    EXPECT_EQ(ended.at(0).at(0).toInt(), 2);
    const auto albums = fake->albums();
    ASSERT_EQ(albums.size(), 1u) << "a second, empty album was made on the page";
    const auto photos = fake->photos();
    ASSERT_EQ(photos.size(), 2u);
    for (const auto& p : photos)
        EXPECT_EQ(p.album, albums[0].id);

    // Once it has ended, the next export runs.
    ASSERT_TRUE(exportAndWait(ended)) << status().toStdString();
    // Once the first export has ended the next one is accepted, making a second album and four
    // photo posts in all.
    EXPECT_EQ(fake->albums().size(), 2u);
    EXPECT_EQ(fake->photos().size(), 4u);
}

TEST_F(FacebookTest, ExportOfThreePhotosCreatesOneAlbumAndPostsInOrder)
{
    makePlugin(3);
    loginWithCache();
    tab->findChild<QLineEdit*>("albumName")->setText("Harbour at dawn");
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    ASSERT_TRUE(exportAndWait(ended)) << status().toStdString();
    EXPECT_EQ(ended.at(0).at(0).toInt(), 3);
    // uploadEnded carries the photos sent, then the photos that failed: 3 and 0 here.
    EXPECT_EQ(ended.at(0).at(1).toInt(), 0);

    const auto albums = fake->albums();
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_EQ(albums[0].page, "201");
    // The album is made on page 201 with that page's token, the typed name and an empty message.
    EXPECT_EQ(albums[0].params.at("name"), "Harbour at dawn");
    EXPECT_EQ(albums[0].params.at("message"), "");
    EXPECT_EQ(albums[0].params.at("access_token"), "PAGE201token");
    // The album link shown is a shortened one.
    EXPECT_TRUE(tab->findChild<QLineEdit*>("fbAlbumLink")->text().startsWith("https://lum.link/"));

    const auto photos = fake->photos();
    ASSERT_EQ(photos.size(), 3u);
    for (size_t i = 0; i < photos.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& p = photos[i];
        // Each post has exactly four parts, in this order: token, file, caption and album id.
        ASSERT_EQ(p.parts.size(), 4u);
        EXPECT_EQ(p.parts[0].name, "access_token");
        EXPECT_EQ(p.parts[1].name, "source");
        EXPECT_EQ(p.parts[2].name, "message");
        EXPECT_EQ(p.parts[3].name, "aid");
        EXPECT_EQ(p.album, albums[0].id);
        EXPECT_EQ(p.part("access_token")->content, "PAGE201token");
        EXPECT_EQ(p.part("source")->contentType, "image/jpeg");
        QFile file(manager.photos()[int(i)].sourcePath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The source part holds the whole file, byte for byte. The kept-content limit of 8 MiB is
        // far above these small JPEGs.
        EXPECT_EQ(p.part("source")->content, file.readAll().toStdString());
        EXPECT_EQ(p.part("source")->filename, QStringLiteral("photo%1.jpg").arg(i + 1).toStdString());
        EXPECT_EQ(QString::fromStdString(p.part("message")->content), QStringLiteral("Caption %1 é").arg(i + 1));
        EXPECT_EQ(p.part("aid")->content, albums[0].id);
    }
    // Complete, and the overall bar back on the range every export starts from.
    ProgressIndicator* overall = tab->corvanePanel()->corvaneProgress();
    EXPECT_EQ(overall->minValue(), 0);
    EXPECT_EQ(overall->maxValue(), 100);
    EXPECT_EQ(overall->doubleValue(), 100);
    EXPECT_EQ(tab->corvanePanel()->fileProgress()->doubleValue(), 100);
    // After the end, the status keeps the last photo's line.
    EXPECT_EQ(status(), "Sending photo3.jpg");
    // No upload thread remains once the export has ended.
    EXPECT_EQ(controller->fbThread(), nullptr);
    // The album, the photos and the page: one slash after the Graph base.
    for (const std::string& path : fake->paths())
        EXPECT_EQ(path.find("//"), std::string::npos) << path;
}

TEST_F(FacebookTest, StopWhileTheAlbumIsMadeSendsNoPhoto)
{
    makePlugin(2);
    loginWithCache();
    // The album reply is held, so the album request arrives and then waits.
    FakeFacebook::Reply slowAlbum;
    slowAlbum.body = R"({"id":"777555"})";
    slowAlbum.never = true;
    fake->setReply(FakeFacebook::Route::Albums, slowAlbum);
    // The guard removes the override and releases held requests even if an ASSERT ends the test
    // early.
    const auto undo = qScopeGuard([] {
        fake->setReply(FakeFacebook::Route::Albums, std::nullopt);
        fake->release();
    });
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    manager.clickExport();
    // Stop is pressed only once the album request has reached the server.
    ASSERT_TRUE(waitFor([] { return fake->albums().size() == 1; }));
    box->stopButton()->click();
    // This is checked right after the click with no wait, so the signal must have been emitted
    // within click() itself.
    ASSERT_EQ(ended.count(), 1) << "Stop ends the export at once";
    EXPECT_EQ(ended.at(0).at(0).toInt(), 0);
    fake->release();  // Facebook answers for the album after all
    // This waits a second for any photo post the late album answer might set off.
    QTest::qWait(1000);
    EXPECT_EQ(fake->photosArrived(), 0) << "photos were sent after Stop";
    EXPECT_EQ(ended.count(), 1);
    // The next Export is not refused as still running, and sends.
    fake->setReply(FakeFacebook::Route::Albums, std::nullopt);
    // The next export sends both photos.
    ASSERT_TRUE(exportAndWait(ended));
    EXPECT_EQ(fake->photosArrived(), 2);
}

TEST_F(FacebookTest, AbortDuringTheSecondOfFiveFinishesItAndSendsNoMore)
{
    makePlugin(5);
    loginWithCache();
    // The second photo's reply is held, so its post is in flight when Stop comes.
    fake->holdPhoto(2);
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    manager.clickExport();
    // Stop is pressed once both posts have arrived and the overall bar has counted the first
    // photo.
    ASSERT_TRUE(waitFor([&] {
        return fake->photosArrived() == 2 && tab->corvanePanel()->corvaneProgress()->doubleValue() == 1;
    }));
    box->stopButton()->click();
    // Released after Stop, the second post is answered and counted, so two photos were sent and
    // the other three never go.
    fake->release();
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
    EXPECT_EQ(ended.at(0).at(0).toInt(), 2);
    EXPECT_EQ(fake->photos().size(), 2u);
    EXPECT_FALSE(tab->corvanePanel()->abortFlag());  // cleared by the client
    // A moment later there is still no further post, and the bar is back at 0 on its 0 to 100
    // range.
    QTest::qWait(200);
    EXPECT_EQ(fake->photos().size(), 2u);
    EXPECT_EQ(tab->corvanePanel()->corvaneProgress()->doubleValue(), 0);
    EXPECT_EQ(tab->corvanePanel()->corvaneProgress()->maxValue(), 100);
}

TEST_F(FacebookTest, PhotoRepliesThatLieOrStallCountAsFailed)
{
    using Reply = FakeFacebook::Reply;
    // reply sets the status, body and content type. paced keeps status 200 and the JSON type and
    // only sets the pacing.
    auto reply = [](int status, const std::string& body, const std::string& type = "application/json") {
        Reply r;
        r.status = status;
        r.body = body;
        r.type = type;
        return r;
    };
    auto paced = [](std::string body, size_t bytes, int everyMs) {
        Reply r;
        r.body = std::move(body);
        r.chunkBytes = bytes;
        r.chunkEveryMs = everyMs;
        return r;
    };
    Reply never;
    never.never = true;
    // In "slow but steady", a reply of about 324 bytes sent 30 bytes every 300 ms takes 11 pieces
    // and about 3 s. That is longer than the 2 s stall limit, but no gap comes near it. In
    // "endless at a steady pace", 64 bytes every 100 ms would need over 27 minutes for the whole
    // MiB.
    const struct {
        const char* name;
        Reply reply;
        const char* reason;  // empty: the photo counts as posted
        bool passing = false;  // then posted again, and that post goes through
    } cases[] = {
        {"HTML page", reply(200, "<html><body>Photo uploaded!</body></html>", "text/html"), "Facebook's reply was not JSON"},
        {"empty body", reply(200, ""), "Facebook's reply was empty"},
        {"broken JSON", reply(200, R"({"id":"8800)"), "Facebook's reply was not JSON"},
        {"JSON without id", reply(200, R"({"success":true})"), "Facebook's reply held no id"},
        {"server error page", reply(502, "Bad Gateway", "text/plain"), "Facebook's reply was not JSON", true},
        {"Graph error", Reply::graphError(324, "(#324) Requires upload file"), "(#324) Requires upload file"},
        {"Graph error in UTF-8", Reply::graphError(100, "Ungültiges Foto – zu groß"), "Ungültiges Foto – zu groß"},
        // A byte less often than the stall limit.
        {"trickle", paced(R"({"id":"880001"})", 1, 3000), "the server stopped answering", true},
        {"never answers", never, "the server stopped answering", true},
        // Slow but moving for longer than the stall limit: a stall limit
        // is not a limit on the whole transfer.
        {"slow but steady", paced(R"({"id":"880001","pad":")" + std::string(300, 'x') + "\"}", 30, 300), ""},
        // Steady enough for the stall check, and without end: the reply has
        // four stall times once the photo has gone.
        {"endless at a steady pace", paced(std::string(1 << 20, ' ') + R"({"id":"880001"})", 64, 100),
         "Facebook's reply did not end"},
        {"endless and fast", reply(200, std::string(8 << 20, ' ') + R"({"id":"880001"})"),
         "Facebook's reply was too large"},
    };
    makePlugin(2);
    loginWithCache();
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    QStringList statuses;
    QObject::connect(box->statusText(), &QLineEdit::textChanged, &scope, [&](const QString& t) { statuses << t; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->resetRecords();
        fake->setPhotoReplies({{1, c.reply}});
        statuses.clear();
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(exportAndWait(ended, (kStallSeconds + 15) * 1000)) << status().toStdString();
        // Each export must end within 12 s, (kStallSeconds + 10) * 1000, even for cases whose
        // reply never ends.
        EXPECT_LT(clock.elapsed(), (kStallSeconds + 10) * 1000);
        // An empty reason means the photo is posted. A passing case is posted on its second try,
        // so both photos count as sent; in any other case the first photo fails.
        const bool posted = *c.reason == '\0' || c.passing;
        EXPECT_EQ(ended.last().at(0).toInt(), posted ? 2 : 1);
        EXPECT_EQ(ended.last().at(1).toInt(), posted ? 0 : 1);
        // A passing case adds one post, photo1 again, which makes three in all.
        EXPECT_EQ(fake->photos().size(), c.passing ? 3u : 2u) << "the next photo follows";
        if (c.passing) {
            // Not counted as posted: sent again after the first wait.
            EXPECT_TRUE(statuses.contains(QString("Sending photo1.jpg again in 0.05 s (%1)").arg(c.reason)))
                << statuses.join('|').toStdString();
        } else if (!posted) {
            // The final status names the failed file and the reason in brackets.
            EXPECT_EQ(status().toStdString(), std::string("1 of 2 photos failed (photo1.jpg: ") + c.reason + ")");
        }
    }
}

TEST_F(FacebookTest, RateLimitedPostsAreTriedAgainAfterDoublingWaits)
{
    const struct {
        int limitedTimes;
        int arrivals;
        bool posted;
    } cases[] = {
        {2, 3, true},   // posted on the third try
        {4, 4, false},  // three tries again, then counted failed
    };
    makePlugin(1);
    loginWithCache();
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    QStringList statuses;
    QObject::connect(box->statusText(), &QLineEdit::textChanged, &scope, [&](const QString& t) { statuses << t; });
    const int codes[] = {4, 17, 32, 613};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limitedTimes);
        fake->resetRecords();
        std::map<int, FakeFacebook::Reply> replies;
        // Posts 1 to limitedTimes are refused, with codes 4, 17, 32 and 613 in turn by (i - 1) %
        // 4. With 2, the third post goes through, giving 3 arrivals. With 4, the first try and
        // three more are all refused and the photo fails.
        for (int i = 1; i <= c.limitedTimes; ++i)
            replies[i] = FakeFacebook::Reply::graphError(codes[(i - 1) % 4], "(#4) Application request limit reached", 403);
        fake->setPhotoReplies(replies);
        statuses.clear();
        ASSERT_TRUE(exportAndWait(ended)) << status().toStdString();
        EXPECT_EQ(fake->photosArrived(), c.arrivals);
        EXPECT_EQ(ended.last().at(0).toInt(), c.posted ? 1 : 0);
        // The waits double from the first (50 ms here, 2 s for users).
        EXPECT_TRUE(statuses.contains("Facebook asks to slow down; sending photo1.jpg again in 0.05 s"));
        EXPECT_TRUE(statuses.contains("Facebook asks to slow down; sending photo1.jpg again in 0.1 s"));
        if (!c.posted) {
            // Only the run that fails reaches the third wait, 0.2 s.
            EXPECT_TRUE(statuses.contains("Facebook asks to slow down; sending photo1.jpg again in 0.2 s"));
            EXPECT_EQ(status(), "1 of 1 photos failed (photo1.jpg: (#4) Application request limit reached)");
        }
    }
    // A file name is text, never a pattern that the wait fills in.
    for (const char* name : {"IMG%1.jpg", "100%2 sure.jpg", "%1%2%3.jpg"}) {
        // The names contain %1, %2 and %3. The status must show them unchanged, with 50 ms shown
        // as 0.05 s.
        tab->photoWaiting(QString::fromUtf8(name), 50);
        EXPECT_EQ(status().toStdString(), std::string("Facebook asks to slow down; sending ") + name + " again in 0.05 s");
    }
}

TEST_F(FacebookTest, ExpiredLoginIsDroppedOnAnyRequest)
{
    const char* kExpired = "Your Facebook login has expired. Log in again.";
    enum class Where { Me, Album, Photo };
    makePlugin(3);
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    QSignalSpy failed(tab, &CorvaneFacebook::failed);
    // The refusal comes in three places: the first /me request, the album request and the second
    // photo post. Each must drop the login in the same way.
    for (Where where : {Where::Me, Where::Album, Where::Photo}) {
        SCOPED_TRACE(int(where));
        fake->resetRecords();
        failed.clear();
        if (where == Where::Me) {
            // A token Facebook has revoked since it was cached.
            cacheToken("EAArevoked", std::nullopt);
            tab->loginAction(nullptr);
            ASSERT_TRUE(waitFor([&] { return failed.count() == 1; })) << status().toStdString();
        } else {
            loginWithCache();
            // expireTokens makes the album request itself get code 190, so no photo is posted. In
            // the Photo round, the second post is refused after the first went through.
            if (where == Where::Album)
                fake->expireTokens();
            else
                fake->setPhotoReplies({{2, FakeFacebook::Reply::graphError(190, "Error validating access token")}});
            ASSERT_TRUE(exportAndWait(ended)) << status().toStdString();
            // Only the Photo round sent a photo, the first one. Its refused second post is the
            // last request, and the third photo never goes.
            EXPECT_EQ(ended.last().at(0).toInt(), where == Where::Photo ? 1 : 0);
            EXPECT_EQ(fake->photosArrived(), where == Where::Photo ? 2 : 0) << "no post after the refusal";
        }
        EXPECT_EQ(status(), kExpired);
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), kExpired);
        // Afterwards the tab is logged out, its page list is empty and the cached token is gone.
        EXPECT_FALSE(tab->service->loggedIn());
        EXPECT_EQ(loginStatus(), "Not logged in");
        EXPECT_EQ(pages()->count(), 0);
        EXPECT_TRUE(Defaults::standardUserDefaults().stringForKey("FBAStoreccessToken").isNull());
    }
}

TEST_F(FacebookTest, FailedAlbumCreationSaysWhy)
{
    FakeFacebook::Reply never;
    never.never = true;
    auto reply = [](const std::string& body, const std::string& type = "application/json; charset=UTF-8") {
        FakeFacebook::Reply r;
        r.body = body;
        r.type = type;
        return r;
    };
    const FakeFacebook::Reply html = reply("<html>Sorry, something went wrong.</html>", "text/html");
    FakeFacebook::Reply trickle = reply(R"({"id":"777001"})");
    trickle.chunkBytes = 1;
    trickle.chunkEveryMs = 1500;
    const struct {
        const char* name;
        std::optional<FakeFacebook::Reply> reply;  // none: nobody listens
        const char* reason;
    } cases[] = {
        {"refused", FakeFacebook::Reply::graphError(200, "(#200) Permissions error", 403), "(#200) Permissions error"},
        {"HTML", html, "Facebook's reply was not JSON"},
        {"never answers", never, "the server stopped answering"},
        {"trickle", trickle, "the server stopped answering"},
        {"nobody listens", std::nullopt, "could not connect"},
        {"id that would steer the next request", reply(R"({"id":"777001/../../me?x="})"),
         "Facebook's reply held no usable id"},
    };
    makePlugin(1);
    loginWithCache();
    // Brackets and quotes in the album name must reach the failure text unchanged.
    tab->findChild<QLineEdit*>("albumName")->setText("Trip [2024] \"best\"");
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    const QByteArray graph = qgetenv("LUMORA_GRAPH_URL");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->resetRecords();
        if (c.reply) {
            fake->setReply(FakeFacebook::Route::Albums, *c.reply);
        } else {
            // The second server's Graph address goes into the environment. An export started after
            // the block ends reaches no server there, and fails with "could not connect".
            FakeFacebook gone;
            qputenv("LUMORA_GRAPH_URL", QByteArray::fromStdString(gone.graphBase()));
        }  // its port is closed from here on
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(exportAndWait(ended, (kStallSeconds + 15) * 1000)) << status().toStdString();
        EXPECT_LT(clock.elapsed(), (kStallSeconds + 10) * 1000);
        // The suite's address is restored right after the export, so the next case reaches the
        // suite's server.
        qputenv("LUMORA_GRAPH_URL", graph);
        EXPECT_EQ(ended.last().at(0).toInt(), 0);
        EXPECT_EQ(status(), QString("Could not create the album \"Trip [2024] \"best\"\": %1").arg(c.reason));
        // A failed album ends the export before any photo is posted.
        EXPECT_TRUE(fake->photos().empty());
    }
}

TEST_F(FacebookTest, RefusedAlbumOrEmptyExportPostsNothing)
{
    makePlugin(0);
    loginWithCache();
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    // With no photos the export ends within clickExport, and no album is made.
    manager.clickExport();
    ASSERT_EQ(ended.count(), 1);
    EXPECT_TRUE(fake->albums().empty());

    // The image path and the source path name the same file. It is written before the export,
    // which reads it only then.
    manager.setPhotos({PhotoRecord{dir.filePath("x.jpg"), dir.filePath("x.jpg"), {}, {}, {}}});
    ASSERT_TRUE(TestPhotos::writeJpeg(dir.filePath("x.jpg")));
    fake->setReply(FakeFacebook::Route::Albums, FakeFacebook::Reply::graphError(200, "Permissions error"));
    ASSERT_TRUE(exportAndWait(ended));
    // The album request reaches the server and is recorded, but it is refused, so no photo
    // follows.
    EXPECT_EQ(fake->albums().size(), 1u);
    EXPECT_TRUE(fake->photos().empty());

    // Logged out, the page chosen before is not used.
    fake->setReply(FakeFacebook::Route::Albums, std::nullopt);
    // After logout, Export ends at once, the third end so far, and no album is asked for even
    // though a page was chosen before.
    tab->logout(nullptr);
    manager.clickExport();
    ASSERT_EQ(ended.count(), 3);
    EXPECT_EQ(fake->albums().size(), 1u);
}

TEST_F(FacebookTest, GoingAwayWithARequestInFlightEndsItQuietly)
{
    FakeFacebook::Reply never;
    never.never = true;
    // Each round makes a fresh plug-in; the previous round deleted its controller and set the
    // pointer to null.
    for (bool photo : {false, true}) {
        SCOPED_TRACE(photo ? "photo post" : "Graph request");
        fake->resetRecords();
        makePlugin(2);
        if (photo) {
            loginWithCache();
            // The first photo's reply is held, so its post is in flight when the controller goes.
            fake->holdPhoto(1);
            manager.clickExport();
            ASSERT_TRUE(waitFor([&] { return fake->photosArrived() == 1; }));
        } else {
            // /me never answers, so the login's first Graph request is still open when the
            // controller goes.
            fake->setReply(FakeFacebook::Route::Me, never);
            cacheToken(FakeFacebook::kUserToken, std::nullopt);
            tab->loginAction(nullptr);
            ASSERT_TRUE(waitFor([&] { return fake->meTokens().size() == 1; }));
        }
        QElapsedTimer clock;
        clock.start();
        // Deleting the controller with a request open must return within 3 s, without waiting for
        // a reply.
        delete controller;  // the host going away
        controller = nullptr;
        EXPECT_LT(clock.elapsed(), 3000);
        // Releasing lets the held server threads answer connections whose other end is gone.
        fake->release();
        QTest::qWait(300);  // a late reply would land here
    }
}

namespace {
struct OutcomeRecorder : ExportObserver {
    // Each finished export's outcome is appended, in order.
    void exportFinished(const ExportOutcome& outcome) override { outcomes << outcome; }
    QList<ExportOutcome> outcomes;
};
}  // namespace

TEST_F(FacebookTest, HostsDriveTheExportThroughTheAutomationSeam)
{
    makePlugin(2);
    ExportAutomation* seam = controller->automation();
    OutcomeRecorder recorder;
    seam->setObserver(&recorder);
    QString error;
    ASSERT_TRUE(seam->chooseTab("facebook", &error)) << error.toStdString();
    // The seam selects the tab by name and lists the three settings it takes; a page given as a
    // word is refused.
    EXPECT_EQ(seam->settingNames(), QStringList({"page", "album", "retry-failed"}));
    EXPECT_FALSE(seam->setSetting("page", "second", &error));

    // No window opens without a host's user: only a cached token will do.
    EXPECT_FALSE(seam->prepareExport(&error));
    EXPECT_EQ(error, "Not logged in");

    cacheToken(FakeFacebook::kUserToken, std::nullopt);
    // The page setting counts from 0 in the listed pages, so 1 is the second page, 202.
    ASSERT_TRUE(seam->setSetting("page", "1", &error));
    ASSERT_TRUE(seam->setSetting("album", "Through the seam", &error));
    ASSERT_TRUE(seam->prepareExport(&error)) << error.toStdString();
    EXPECT_EQ(tab->pageId(), "202");
    // Preparing with the cached token opens no window.
    EXPECT_EQ(shows.shows, 0);

    // The second photo's post is refused with a final code, so the outcome is Failed, with the
    // first photo sent.
    fake->setPhotoReplies({{2, FakeFacebook::Reply::graphError(324, "(#324) Requires upload file")}});
    seam->startExport();
    EXPECT_TRUE(recorder.outcomes.isEmpty()) << "the export goes on after the action returns";
    ASSERT_TRUE(waitFor([&] { return recorder.outcomes.size() == 1; })) << status().toStdString();
    const ExportOutcome outcome = recorder.outcomes.at(0);
    // The outcome reports each photo: the first sent, the second not sent and carrying Facebook's
    // reason.
    EXPECT_EQ(outcome.result, ExportOutcome::Result::Failed);
    EXPECT_EQ(outcome.message, "1 of 2 photos failed (photo2.jpg: (#324) Requires upload file)");
    ASSERT_EQ(outcome.photos.size(), 2);
    EXPECT_TRUE(outcome.photos[0].sent);
    EXPECT_FALSE(outcome.photos[1].sent);
    EXPECT_EQ(outcome.photos[1].message, "(#324) Requires upload file");
    ASSERT_EQ(fake->albums().size(), 1u);
    EXPECT_EQ(fake->albums()[0].page, "202");
    EXPECT_EQ(fake->albums()[0].params.at("name"), "Through the seam");

    // Stopped while Facebook asks to wait.
    fake->resetRecords();
    // The rate-limit wait is made a minute long so the export is still waiting when stopExport is
    // called. The saved value goes back afterwards.
    const QByteArray saved = qgetenv("LUMORA_RATE_LIMIT_WAIT_MS");
    qputenv("LUMORA_RATE_LIMIT_WAIT_MS", "60000");
    fake->setPhotoReplies({{1, FakeFacebook::Reply::graphError(17, "User request limit reached")}});
    seam->startExport();
    ASSERT_TRUE(waitFor([&] { return status().startsWith("Facebook asks to slow down"); })) << status().toStdString();
    seam->stopExport();
    ASSERT_TRUE(waitFor([&] { return recorder.outcomes.size() == 2; }, 5000));
    qputenv("LUMORA_RATE_LIMIT_WAIT_MS", saved);
    EXPECT_EQ(recorder.outcomes.at(1).result, ExportOutcome::Result::Stopped);
    // A stopped export still lists both photos in its outcome.
    EXPECT_EQ(recorder.outcomes.at(1).photos.size(), 2);

    // An album Facebook refuses ends the export with its reason.
    fake->resetRecords();
    fake->setReply(FakeFacebook::Route::Albums, FakeFacebook::Reply::graphError(200, "(#200) Permissions error"));
    seam->startExport();
    ASSERT_TRUE(waitFor([&] { return recorder.outcomes.size() == 3; }));
    EXPECT_EQ(recorder.outcomes.at(2).result, ExportOutcome::Result::Failed);
    EXPECT_EQ(recorder.outcomes.at(2).message, "Could not create the album \"Through the seam\": (#200) Permissions error");
    // The observer is cleared because recorder lives on this function's stack.
    seam->setObserver(nullptr);
}

TEST_F(FacebookTest, TypedSettingsAreWhatTheTabShowsAndUses)
{
    makePlugin(1);
    ExportAutomation* seam = controller->automation();
    QString error;
    ASSERT_TRUE(seam->chooseTab("facebook", &error)) << error.toStdString();
    FacebookSettings wanted;
    wanted.page = 1;
    wanted.album = "Typed [album] \"1\"";
    wanted.photo.longEdge = 1600;
    wanted.photo.stripLocation = true;
    // applySettings puts each typed value into the tab, such as the album into its field, and
    // settings() reads them back.
    ASSERT_TRUE(seam->applySettings(wanted, &error)) << error.toStdString();
    EXPECT_EQ(tab->findChild<QLineEdit*>("albumName")->text(), wanted.album);
    auto shown = std::get<FacebookSettings>(seam->settings());
    EXPECT_EQ(shown.page, 1);
    EXPECT_EQ(shown.album, wanted.album);
    EXPECT_EQ(shown.photo, wanted.photo);
    // What the user types is what the seam reads; the text settings agree.
    tab->findChild<QLineEdit*>("albumName")->setText("Typed by hand");
    ASSERT_TRUE(seam->setSetting("retry-failed", "yes", &error));
    shown = std::get<FacebookSettings>(seam->settings());
    // What is typed into the field is what settings() reads next. Setting retry-failed by text
    // leaves the photo options as they were.
    EXPECT_EQ(shown.album, "Typed by hand");
    EXPECT_TRUE(shown.retryFailed);
    EXPECT_EQ(shown.photo, wanted.photo) << "a text setting dropped the others";

    FacebookSettings badPage;
    badPage.page = -2;
    // A page below 0, another tab's settings and an empty variant are each refused, and the album
    // stays as it was.
    EXPECT_FALSE(seam->applySettings(badPage, &error));
    EXPECT_FALSE(seam->applySettings(FtpSettings{}, &error));
    EXPECT_FALSE(seam->applySettings(std::monostate{}, &error));
    EXPECT_EQ(std::get<FacebookSettings>(seam->settings()).album, "Typed by hand");

    // The typed page is the page prepared.
    shown.retryFailed = false;
    ASSERT_TRUE(seam->applySettings(shown, &error));
    cacheToken(FakeFacebook::kUserToken, std::nullopt);
    ASSERT_TRUE(seam->prepareExport(&error)) << error.toStdString();
    // Page 1 from the typed settings is the page prepared, and the tab is then ready.
    EXPECT_EQ(tab->pageId(), "202");
    EXPECT_TRUE(tab->ready());
    // With the list there, a typed page is chosen as in the pop-up.
    shown.page = 0;
    // With the list already loaded, page 0 sets the pop-up's current item and leads to page 201,
    // as a user's pick would.
    ASSERT_TRUE(seam->applySettings(shown, &error));
    EXPECT_EQ(pages()->currentIndex(), 0);
    ASSERT_TRUE(waitFor([this] { return pageStatus() == "Page ID 201 selected"; })) << status().toStdString();
    EXPECT_EQ(tab->pageId(), "201");
}

namespace {

struct CliRun {
    // The exit code stays -1 when the run crashed, or was killed after two minutes.
    int exitCode = -1;
    QString out, err;
    qint64 ms = 0;
};

CliRun runExport(const QStringList& args)
{
    QProcess p;
    // systemEnvironment() reads this process's current environment, so the LUMORA_* values set for
    // the suite reach the child as well.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":new_delete_type_mismatch=0");
    p.setProcessEnvironment(env);
    // lumora-export is looked for in the test binary's own directory.
    p.setProgram(QCoreApplication::applicationDirPath() + "/lumora-export");
    p.setArguments(args);
    QElapsedTimer clock;
    clock.start();
    p.start();
    CliRun run;
    // After two minutes the child is killed and an empty result is returned, with ms left at 0.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.ms = clock.elapsed();
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

}  // namespace

TEST_F(FacebookTest, CommandLineExportUsesTheCachedTokenOnly)
{
    QStringList files;
    ASSERT_NO_FATAL_FAILURE(files = commandLinePhotos("cli", 2));
    // With no cached token, the command line opens no window; it ends with exit code 1 and makes
    // no album.
    CliRun run = runExport(QStringList{"--tab", "facebook"} + files);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("Not logged in")) << run.err.toStdString();
    EXPECT_TRUE(fake->albums().empty());

    // A token of the old permissions cannot post today.
    cacheToken(FakeFacebook::kUserToken, std::nullopt, "photo_upload,publish_actions,manage_pages");
    // synchronize() writes the settings file, so the child, a separate process, reads the new
    // token.
    ASSERT_TRUE(Defaults::standardUserDefaults().synchronize());
    run = runExport(QStringList{"--tab", "facebook"} + files);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("Not logged in")) << run.err.toStdString();

    cacheToken(FakeFacebook::kUserToken, std::nullopt);
    ASSERT_TRUE(Defaults::standardUserDefaults().synchronize());
    // --page 1 picks the second page, 202, and --album names the album.
    run = runExport(QStringList{"--tab", "facebook", "--page", "1", "--album", "From the shell"} + files);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // Status lines go to standard output with a "Status: " prefix.
    EXPECT_TRUE(run.out.contains("Status: Sending cli2.jpg")) << run.out.toStdString();
    const auto albums = fake->albums();
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_EQ(albums[0].page, "202");
    EXPECT_EQ(albums[0].params.at("name"), "From the shell");
    EXPECT_EQ(fake->photos().size(), 2u);
}

TEST_F(FacebookTest, CommandLineExportEndsWithTheReasonWhenFacebookFails)
{
    QStringList files;
    ASSERT_NO_FATAL_FAILURE(files = commandLinePhotos("cli", 2));
    FakeFacebook::Reply never;
    never.never = true;
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* message;
    } cases[] = {
        // Every try of the first photo: it fails once the tries are spent.
        {"photo refused",
         [] {
             // Reply's first three fields in order are status 500, a plain-text body and its type.
             // Four such replies cover the first try and three more.
             const FakeFacebook::Reply error{500, "Internal error", "text/plain"};
             fake->setPhotoReplies({{1, error}, {2, error}, {3, error}, {4, error}});
         },
         "1 of 2 photos failed (cli1.jpg: Facebook's reply was not JSON)"},
        {"album never answered", [&] { fake->setReply(FakeFacebook::Route::Albums, never); },
         "Could not create the album \"cli1\": the server stopped answering"},
        {"login expired", [] { fake->expireTokens(); }, "Your Facebook login has expired. Log in again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->resetRecords();
        cacheToken(FakeFacebook::kUserToken, std::nullopt);
        ASSERT_TRUE(Defaults::standardUserDefaults().synchronize());
        c.arrange();
        const CliRun run = runExport(QStringList{"--tab", "facebook", "--album", "cli1"} + files);
        // Released after the run so a held album request does not keep a server thread waiting.
        fake->release();
        EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
        // As a status line, or as the reason it could not start.
        EXPECT_TRUE(run.out.contains(QString("Status: ") + c.message) || run.err.contains(c.message))
            << run.out.toStdString() << run.err.toStdString();
        // Each case must end within 22 s; the held album request has to end through the child's 2
        // s stall limit.
        EXPECT_LT(run.ms, (kStallSeconds + 20) * 1000);
    }
}

TEST_F(FacebookTest, CommandLineExportInterruptedBeforeItsPhotosEndsAtOnceAndSendsNone)
{
    using Route = FakeFacebook::Route;
    const struct {
        const char* name;
        Route silent;  // Facebook's answer here comes only after Ctrl-C, if at all
        std::function<bool()> asked;
    } cases[] = {
        {"while the page list is awaited", Route::Me, [] { return fake->meTokens().size() == 1; }},
        {"while the album is made", Route::Albums, [] { return fake->albums().size() == 1; }},
    };
    QStringList files;
    ASSERT_NO_FATAL_FAILURE(files = commandLinePhotos("cli", 2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->resetRecords();
        cacheToken(FakeFacebook::kUserToken, std::nullopt);
        ASSERT_TRUE(Defaults::standardUserDefaults().synchronize());
        FakeFacebook::Reply late;
        late.body = R"({"id":"777555"})";
        late.never = true;
        // The silent route's reply is held; once released, it carries an album id.
        fake->setReply(c.silent, late);
        const auto undo = qScopeGuard([&] {
            fake->setReply(c.silent, std::nullopt);
            fake->release();
        });

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":new_delete_type_mismatch=0");
        // Facebook's own pace: a wait for it may take minutes.
        env.insert("LUMORA_STALL_SECONDS", "60");
        // With a 60 s stall limit the held request cannot end by itself in the time allowed, so
        // only Ctrl-C can end the run early.
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationDirPath() + "/lumora-export", QStringList{"--tab", "facebook"} + files);
        ASSERT_TRUE(p.waitForStarted());
        // SIGINT is sent only after the silent request has reached the server.
        ASSERT_TRUE(waitFor(c.asked, 60000));
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(p.processId()), SIGINT);
        // Facebook answers after all, a moment later.
        QTest::qWait(500);
        // The release comes 500 ms after SIGINT; an answer arriving after the interrupt must not
        // lead to any post.
        fake->release();
        // The child may already be gone. Otherwise up to a minute is allowed, and a child still
        // running is then killed so none is left behind.
        const bool ended = p.state() == QProcess::NotRunning || p.waitForFinished(60000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        ASSERT_TRUE(ended) << "Ctrl-C did not end the run within a minute";
        EXPECT_LT(clock.elapsed(), 30000);
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        // 130 is the shell convention for an end by SIGINT, 128 + 2.
        EXPECT_EQ(p.exitCode(), 130) << p.readAllStandardError().toStdString();
        EXPECT_EQ(fake->photosArrived(), 0) << "photos were sent after Ctrl-C";
        // Interrupted before the page list came, the run never reached the album request.
        if (c.silent == Route::Me) {
            EXPECT_TRUE(fake->albums().empty());
        }
    }
}

TEST_F(FacebookTest, PassingFailuresArePostedAgainWithinTheExport)
{
    using Reply = FakeFacebook::Reply;
    // A 400 with code 100 would be final, but is_transient makes it a passing failure.
    Reply transient;
    transient.status = 400;
    transient.body = R"({"error":{"message":"Please retry this request later.","type":"OAuthException","code":100,)"
                     R"("is_transient":true}})";
    const struct {
        const char* name;
        Reply reply;
        int failures;  // of the first photo's posts, one after another
        const char* reason;
    } cases[] = {
        {"server error", Reply{500, "Internal Server Error", "text/plain"}, 1, "Facebook's reply was not JSON"},
        {"is_transient", transient, 2, "Please retry this request later."},
        {"service unavailable", Reply::graphError(2, "Service temporarily unavailable", 503), 3,
         "Service temporarily unavailable"},
        // Three tries again, then the photo counts as failed.
        {"never better", Reply{500, "Internal Server Error", "text/plain"}, 4, "Facebook's reply was not JSON"},
    };
    makePlugin(2);
    loginWithCache();
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    QStringList statuses;
    QObject::connect(box->statusText(), &QLineEdit::textChanged, &scope, [&](const QString& t) { statuses << t; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->resetRecords();
        std::map<int, Reply> replies;
        // The first `failures` posts of the export are answered with the failing reply.
        for (int i = 1; i <= c.failures; ++i)
            replies[i] = c.reply;
        fake->setPhotoReplies(replies);
        statuses.clear();
        ASSERT_TRUE(exportAndWait(ended)) << status().toStdString();
        // Up to three failures the photo is posted on the next try; a fourth failure means the
        // tries are spent.
        const bool posted = c.failures <= 3;
        EXPECT_EQ(ended.last().at(0).toInt(), posted ? 2 : 1);
        EXPECT_EQ(ended.last().at(1).toInt(), posted ? 0 : 1);
        // The posts are the first photo's failures plus its successful post, or 4 when it fails,
        // plus one for photo2. For example, 2 failures give 3 + 1 = 4.
        EXPECT_EQ(fake->photosArrived(), (posted ? c.failures + 1 : 4) + 1);
        // Each photo is in the album once: no post that failed went through.
        const auto photos = fake->photos();
        int firstPosted = 0;
        for (const auto& p : photos) {
            EXPECT_EQ(p.album, fake->albums().at(0).id);
            // This counts the first photo's posts that were answered with an id: exactly one when
            // posted, none when it failed.
            firstPosted += !p.id.empty() && p.part("source")->filename == "photo1.jpg";
        }
        EXPECT_EQ(firstPosted, posted ? 1 : 0);
        EXPECT_EQ(fake->albums().size(), 1u);
        // Waits of 1, 2 and 4 times the base delay (50 ms here, 1 s for users).
        const char* waits[] = {"0.05", "0.1", "0.2"};
        // There is one status per wait, up to three: 0.05, 0.1 and 0.2 s.
        for (int i = 0; i < std::min(c.failures, 3); ++i)
            EXPECT_TRUE(statuses.contains(QString("Sending photo1.jpg again in %1 s (%2)").arg(waits[i], c.reason)))
                << statuses.join('|').toStdString();
        if (!posted) {
            EXPECT_EQ(status(), QString("1 of 2 photos failed (photo1.jpg: %1)").arg(c.reason));
        }
    }
}

// Waiting to send a photo again, for a rate limit or after a passing
// failure: Stop ends the wait at once.
TEST_F(FacebookTest, StopEndsTheWaitForTheRateLimitAtOnce)
{
    // 613 is a rate-limit code, so the status shows the rate-limit wait.
    stopEndsTheWaitAtOnce("LUMORA_RATE_LIMIT_WAIT_MS",
                          FakeFacebook::Reply::graphError(613, "Calls to this api have exceeded the rate limit."),
                          "Facebook asks to slow down");
}

TEST_F(FacebookTest, StopEndsTheWaitToSendAgainAtOnce)
{
    // A 503 with a plain-text body is a passing failure; with 60000 ms the status names a 60 s
    // wait.
    stopEndsTheWaitAtOnce("LUMORA_RETRY_DELAY_MS", FakeFacebook::Reply{503, "Service Unavailable", "text/plain"},
                          "Sending photo1.jpg again in 60 s");
}

TEST_F(FacebookTest, RefusedPhotoIsKeptAndRetriedIntoTheSameAlbumOnly)
{
    makePlugin(3);
    loginWithCache();
    OutcomeRecorder recorder;
    controller->automation()->setObserver(&recorder);
    const auto detach = qScopeGuard([&] { controller->automation()->setObserver(nullptr); });
    // The second post is refused with code 324, which is final, so that photo is not tried again
    // within the export.
    fake->setPhotoReplies({{2, FakeFacebook::Reply::graphError(324, "(#324) Requires upload file")}});
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    ASSERT_TRUE(exportAndWait(ended)) << status().toStdString();
    EXPECT_EQ(status(), "1 of 3 photos failed (photo2.jpg: (#324) Requires upload file)");
    // Three posts were made: photo1, the refused photo2 and photo3.
    EXPECT_EQ(fake->photosArrived(), 3) << "a refused photo is not sent again by itself";
    ASSERT_EQ(fake->albums().size(), 1u);
    const QString album = QString::fromStdString(fake->albums()[0].id);
    ASSERT_EQ(recorder.outcomes.size(), 1);
    EXPECT_EQ(recorder.outcomes[0].result, ExportOutcome::Result::Failed);

    // The journal holds each photo's outcome under the page and the album.
    const QString photo2 = manager.photos()[1].sourcePath;
    {
        ExportJournal journal;
        ASSERT_TRUE(journal.isOpen());
        const ExportJournal::Destination page{"facebook", "201", 0, "100", QString()};
        ExportJournal::Destination inAlbum = page;
        inAlbum.folder = album;
        // The page's last album is the one just made, and in it only photo2 is listed as failed.
        EXPECT_EQ(journal.lastAlbum(page), album);
        EXPECT_EQ(journal.failedInLastExport(inAlbum), QStringList{photo2});
        ExportJournal::Entry entry;
        ASSERT_TRUE(journal.find(inAlbum, "photo2.jpg", &entry));
        EXPECT_EQ(entry.state, ExportJournal::State::Failed);
        EXPECT_EQ(entry.reason, "(#324) Requires upload file");
        ASSERT_TRUE(journal.find(inAlbum, "photo3.jpg", &entry));
        EXPECT_EQ(entry.state, ExportJournal::State::Sent);
    }

    // The panel offers the failed one; its button sends only that, into
    // the same album.
    QPushButton* retry = tab->corvanePanel()->retryButton();
    // isVisible() needs the whole window to be shown; !isHidden() also accepts a button not hidden
    // itself while its window is not on screen.
    ASSERT_TRUE(retry->isVisible() || !retry->isHidden());
    EXPECT_EQ(retry->text(), "Retry failed (1)");
    retry->click();
    ASSERT_TRUE(waitFor([&] { return ended.count() == 2; })) << status().toStdString();
    QTest::qWait(300);  // a second export, had the click started one, would show here
    EXPECT_EQ(ended.count(), 2);
    EXPECT_EQ(fake->albums().size(), 1u) << "a retry made a new album";
    ASSERT_EQ(fake->photosArrived(), 4);
    const FakeFacebook::Photo last = fake->photos().back();
    EXPECT_EQ(last.part("source")->filename, "photo2.jpg");
    EXPECT_EQ(last.album, album.toStdString());
    EXPECT_EQ(last.part("aid")->content, album.toStdString());
    EXPECT_FALSE(last.id.empty());
    // The retry sends one photo and fails none, and the status names the album it went into.
    EXPECT_EQ(ended.last().at(0).toInt(), 1);
    EXPECT_EQ(ended.last().at(1).toInt(), 0);
    EXPECT_EQ(status(), QString("1 photos sent again into album %1").arg(album));
    ASSERT_EQ(recorder.outcomes.size(), 2);
    const ExportOutcome& again = recorder.outcomes[1];
    EXPECT_EQ(again.result, ExportOutcome::Result::Succeeded);
    ASSERT_EQ(again.photos.size(), 1);
    EXPECT_EQ(again.photos[0].path, photo2);
    EXPECT_TRUE(again.photos[0].sent);
    EXPECT_EQ(again.photos[0].message, QString("in album %1").arg(album));
    {
        ExportJournal journal;
        // After the retry, the journal lists no failures for that album.
        EXPECT_TRUE(journal.failedInLastExport({"facebook", "201", 0, "100", album}).isEmpty());
    }

    // Through the seam, with nothing left to send: nothing is posted.
    QString error;
    // retry-failed set through the seam with nothing failed gives a Succeeded outcome with no
    // photos. Nothing is posted and no album is made.
    ASSERT_TRUE(controller->automation()->setSetting("retry-failed", "1", &error));
    controller->automation()->startExport();
    ASSERT_TRUE(waitFor([&] { return recorder.outcomes.size() == 3; }));
    EXPECT_EQ(recorder.outcomes[2].result, ExportOutcome::Result::Succeeded);
    EXPECT_TRUE(recorder.outcomes[2].photos.isEmpty());
    EXPECT_EQ(fake->photosArrived(), 4);
    EXPECT_EQ(fake->albums().size(), 1u);
}

TEST_F(FacebookTest, CommandLineRetryFailedSendsTheFailedFilesIntoTheLastAlbum)
{
    QStringList files;
    ASSERT_NO_FATAL_FAILURE(files = commandLinePhotos("again", 3));
    cacheToken(FakeFacebook::kUserToken, std::nullopt);
    ASSERT_TRUE(Defaults::standardUserDefaults().synchronize());
    fake->setPhotoReplies({{2, FakeFacebook::Reply::graphError(324, "(#324) Requires upload file")}});
    // The second file is refused, so the first run exits with 1 after one album and three posts.
    CliRun run = runExport(QStringList{"--tab", "facebook", "--page", "1"} + files);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    ASSERT_EQ(fake->albums().size(), 1u);
    ASSERT_EQ(fake->photosArrived(), 3);

    // --retry-failed sends only again2.jpg, the file that failed, and exits with 0.
    run = runExport(QStringList{"--tab", "facebook", "--page", "1", "--retry-failed"} + files);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const std::string album = fake->albums()[0].id;
    EXPECT_EQ(fake->albums().size(), 1u) << "a retry made a new album";
    ASSERT_EQ(fake->photosArrived(), 4);
    EXPECT_EQ(fake->photos().back().part("source")->filename, "again2.jpg");
    // The resent photo lands in the album of the first run, and no new album is made.
    EXPECT_EQ(fake->photos().back().album, album);
    EXPECT_TRUE(run.out.contains(QString::fromStdString("Status: 1 photos sent again into album " + album)))
        << run.out.toStdString();
}
