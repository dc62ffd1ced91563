// The Facebook client, login window, service and tab against a Facebook of
// our own on 127.0.0.1, with the real web view and the whole plug-in.
#include "FakeFacebook.h"

#include "Tabs/Facebook/CorvFacebook.h"
#include "Tabs/Facebook/CorvaneFacebook.h"
#include "Tabs/Facebook/FacebookGlobals.h"
#include "Tabs/Facebook/VoAuthenticationToken.h"
#include "Tabs/Facebook/VoFacebook.h"
#include "Tabs/Facebook/VoFacebookAuthenticationDelegate.h"
#include "Tabs/Facebook/VoFacebookUIDelegate.h"
#include "Tabs/Facebook/VoWebViewController.h"
#include "RecordingPresenter.h"
#include "TestPhotos.h"
#include "host/PhotoExportManager.h"
#include "platform/Defaults.h"
#include "platform/ProgressIndicator.h"
#include "plugin/PIExportController.h"
#include "plugin/PIExportPluginBox.h"
#include "plugin/TabView.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cmath>
#include <gtest/gtest.h>

// The web engine's own code frees some objects through a base type of
// another size (seen in Qt 6.4's Chromium as the page is destroyed); that
// is not ours to fix, and every other check stays on.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

namespace {

const QString kPermissions = QStringLiteral("photo_upload,publish_actions,manage_pages");

// Polls the event loop until the condition holds or the time is up.
template <typename Condition>
bool waitFor(Condition condition, int timeoutMs = 30000)
{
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
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

FakeFacebook* fake = nullptr;

class FacebookTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fake = new FakeFacebook;
        const QByteArray base = QByteArray::fromStdString(fake->base());
        qputenv("LUMORA_GRAPH_URL", base + "/");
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
        fake->resetRecords();
        Defaults::standardUserDefaults().removeObjectForKey("FBAStoreccessToken");
        Defaults::standardUserDefaults().removeObjectForKey("FBStoreTokenExpiry");
        Defaults::standardUserDefaults().removeObjectForKey("FBStoreAccessPermissions");
        Defaults::standardUserDefaults().synchronize();
    }

    void TearDown() override
    {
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
            ASSERT_TRUE(TestPhotos::writeJpeg(r.sourcePath, 64 + i, 48, QColor(10 * i, 120, 40)));
            r.comments = QStringLiteral("Caption %1 é").arg(i + 1);
            r.album = QStringLiteral("Summer walks");
            records << r;
        }
        manager.setPhotos(records);
        controller = new PIExportController;
        controller->initWithExportImageObj(&manager);
        manager.setExportHandler([this] { controller->startExport(QString()); });
        box = controller->mSettingsBox();
        tab = box->findChild<CorvaneFacebook*>();
        ASSERT_NE(tab, nullptr);
        box->corvaneTabView->setCurrentWidget(tab);
        client = tab->fb->fb2;
        loginWindow = client->webViewController;
        loginWindow->window()->installEventFilter(&shows);
    }

    QString status() const { return box->statusText()->text(); }
    QComboBox* pages() const { return tab->findChild<QComboBox*>("fbpageNames"); }
    QString pageStatus() const { return tab->findChild<QLabel*>("fbpageStatus")->text(); }
    QString loginStatus() const { return tab->findChild<QLabel*>("fbloginStatus")->text(); }

    void cacheToken(const QString& token, std::optional<QDateTime> expiry, const QString& perms = kPermissions)
    {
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
        QObject::connect(view, &QWebEngineView::loadFinished, &scope, [view](bool ok) {
            if (ok && view->url().path() == "/login.php")
                view->page()->runJavaScript(
                    "document.forms[0].email.value='ada@example.com';"
                    "document.forms[0].pass.value='secret';document.forms[0].submit();");
        });
        if (cancelInstead) {
            auto* poll = new QTimer(&scope);
            QObject::connect(poll, &QTimer::timeout, &scope, [this] {
                if (loginWindow->window()->isVisible())
                    loginWindow->cancelButton()->click();
            });
            poll->start(50);
        }
        QTimer::singleShot(60000, &scope, [this] {
            if (loginWindow->isShowingUI())
                loginWindow->cancelButton()->click();
        });
    }

    void loginWithCache()
    {
        cacheToken(FakeFacebook::kUserToken, std::nullopt);
        tab->loginAction(nullptr);
        ASSERT_TRUE(waitFor([this] { return pageStatus().startsWith("Page ID"); })) << status().toStdString();
    }

    QTemporaryDir dir;
    PhotoExportManager manager;
    PIExportController* controller = nullptr;
    PIExportPluginBox* box = nullptr;
    CorvaneFacebook* tab = nullptr;
    VoFacebook* client = nullptr;
    VoWebViewController* loginWindow = nullptr;
    ShowCounter shows;
    QObject scope;
    RecordingPresenter presenter;
};

}  // namespace

TEST(FacebookUnits, ExtractParameterTakesTheTextUpToTheNextAmpersand)
{
    const QString page = "http://127.0.0.1/connect/login_success.html#access_token=AAA.b-c%2D&expires_in=3600";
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
    EXPECT_TRUE(VoWebViewController::addressMatchesPage(page + "#access_token=x", page));
    EXPECT_TRUE(VoWebViewController::addressMatchesPage("https://WWW.facebook.com/connect/login_success.html?a=1", page));
    EXPECT_FALSE(VoWebViewController::addressMatchesPage("http://www.facebook.com/connect/", page));
    EXPECT_FALSE(VoWebViewController::addressMatchesPage("http://www.facebook.com/login.php", page));
}

TEST(FacebookUnits, TokenExpiry)
{
    for (double seconds : {0.0, -5.0, std::nan("")})
        EXPECT_FALSE(VoAuthenticationToken("t", seconds, "p").expiry().has_value()) << seconds;
    const QDateTime before = QDateTime::currentDateTimeUtc();
    VoAuthenticationToken hour("t", 3600, "p");
    ASSERT_TRUE(hour.expiry().has_value());
    EXPECT_NEAR(double(before.secsTo(*hour.expiry())), 3600.0, 2.0);
}

TEST(FacebookUnits, PostBodyWithOneTextValue)
{
    const QByteArray body = VoFacebook::generatePostBody({{"name", "Äpfel"}});
    const QByteArray b = VoFacebook::kBoundary;
    EXPECT_EQ(body, "--" + b + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\n" +
                        QString("Äpfel").toUtf8() + "\r\n--" + b + "--\r\n");
}

TEST(FacebookUnits, FormEncoding)
{
    EXPECT_EQ(VoFacebook::formEncode("a b&c=d/é*-._"), "a+b%26c%3Dd%2F%C3%A9*-._");
}

namespace {
struct RequiredOnlyDelegate : VoFacebookDelegate {
    void tokenResult(const QVariantMap&) override { ++tokenResults; }
    void requestResult(const QVariantMap&) override {}
    int tokenResults = 0;
};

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
    client.getAccessTokenForPermissions(QStringList{"photo_upload", "manage_pages"}, false);
    ASSERT_EQ(full.asked.size(), 2) << "the delegate was asked to run the login";
    EXPECT_TRUE(full.asked[0].contains("oauth/authorize?client_id=123456789012&redirect_uri="));
    EXPECT_TRUE(full.asked[0].endsWith("&scope=photo_upload,manage_pages&type=user_agent&display=popup"));
    EXPECT_EQ(full.asked[1], "photo_upload,manage_pages");
    EXPECT_EQ(full.tokenResults, 0);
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
    bare.performProgress(10, 5);
    QCoreApplication::processEvents();
    EXPECT_EQ(plain.tokenResults, 0);
}

TEST_F(FacebookTest, WebLoginFillsCacheAndListsOnlyPagesThatTakeContent)
{
    makePlugin(1);
    QTRY_COMPARE_WITH_TIMEOUT(loginStatus(), QString("Not logged in"), 5000);
    actAsUser();
    tab->loginAction(nullptr);  // returns when the login window's loop ends
    EXPECT_EQ(fake->loginFormPosts(), 1);
    EXPECT_EQ(shows.shows, 1);
    EXPECT_FALSE(loginWindow->window()->isVisible());
    EXPECT_FALSE(loginWindow->isShowingUI());
    EXPECT_EQ(client->accessToken(), FakeFacebook::kUserToken);

    Defaults& d = Defaults::standardUserDefaults();
    EXPECT_EQ(d.stringForKey("FBAStoreccessToken"), FakeFacebook::kUserToken);
    EXPECT_EQ(d.stringForKey("FBStoreAccessPermissions"), kPermissions);
    ASSERT_TRUE(d.dateForKey("FBStoreTokenExpiry").has_value());
    EXPECT_NEAR(double(QDateTime::currentDateTimeUtc().secsTo(*d.dateForKey("FBStoreTokenExpiry"))), 5183999.0, 30.0);

    ASSERT_TRUE(waitFor([this] { return pageStatus() == "Page ID 201 selected"; })) << status().toStdString();
    EXPECT_EQ(loginStatus(), "Logged in as ada.lumora");
    ASSERT_EQ(pages()->count(), 2);
    EXPECT_EQ(pages()->itemText(0), "Corner Bakery - Local business");
    EXPECT_EQ(pages()->itemText(1), "Lumora Photos - Photographer");
    EXPECT_TRUE(pages()->isEnabled());
    EXPECT_EQ(facebookPages.size(), 2);
    EXPECT_EQ(tab->findChild<QPushButton*>("fbpageLink")->text(), "https://www.facebook.com/201");
    EXPECT_EQ(status(), "Corner Bakery");
    // Each GET carried the user's token, the one from the address fragment.
    for (const std::string& t : fake->meTokens())
        EXPECT_EQ(t, FakeFacebook::kUserToken);

    // The second item selects the second listed page.
    pages()->setCurrentIndex(1);
    emit pages()->activated(1);
    EXPECT_EQ(pageStatus(), "Page ID 202 selected");
    EXPECT_EQ(tab->fbpageID, "202");
    EXPECT_EQ(fbpageInfo.value("name").toString(), "Lumora Photos");
    EXPECT_EQ(fbpageToken, "PAGE202token");
}

TEST_F(FacebookTest, CachedLoginOpensNoWindowAndExpiredCacheDoes)
{
    makePlugin(1);
    cacheToken(FakeFacebook::kUserToken, QDateTime::currentDateTimeUtc().addDays(1), kPermissions.toUpper());
    tab->loginAction(nullptr);
    EXPECT_TRUE(tab->fb->loggedIn());
    ASSERT_TRUE(waitFor([this] { return pageStatus().startsWith("Page ID"); }));
    EXPECT_EQ(shows.shows, 0);

    // An expired token is not used: the window opens; cancelling leaves the
    // cache as it was and the client without a token.
    tab->logout(nullptr);
    EXPECT_EQ(loginStatus(), "Not logged in");
    const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-60);
    cacheToken("EXPIRED", past);
    actAsUser(/*cancelInstead=*/true);
    tab->loginAction(nullptr);
    EXPECT_EQ(shows.shows, 1);
    EXPECT_FALSE(loginWindow->window()->isVisible());
    EXPECT_FALSE(tab->fb->loggedIn());
    EXPECT_EQ(Defaults::standardUserDefaults().stringForKey("FBAStoreccessToken"), "EXPIRED");
}

TEST_F(FacebookTest, PermissionsInAnotherOrderAreNotTheCachedToken)
{
    makePlugin(1);
    cacheToken(FakeFacebook::kUserToken, std::nullopt, "manage_pages,photo_upload,publish_actions");
    actAsUser(/*cancelInstead=*/true);
    tab->loginAction(nullptr);
    EXPECT_EQ(shows.shows, 1);
    EXPECT_FALSE(tab->fb->loggedIn());
}

TEST_F(FacebookTest, RefusedLoginShowsTheError)
{
    makePlugin(1);
    fake->setRefuseLogin(true);
    actAsUser();
    tab->loginAction(nullptr);
    EXPECT_FALSE(loginWindow->window()->isVisible());
    EXPECT_EQ(status(), QString("Error: {The+user+denied+your+request.}"));
    EXPECT_FALSE(tab->fb->loggedIn());
    EXPECT_TRUE(Defaults::standardUserDefaults().stringForKey("FBAStoreccessToken").isNull());
}

TEST_F(FacebookTest, NoPageTakesContent)
{
    makePlugin(1);
    fake->setPagesJson(R"([{"id":"9","name":"X","category":"Y","access_token":"T","perms":["MODERATE_CONTENT"]}])");
    cacheToken(FakeFacebook::kUserToken, std::nullopt);
    tab->loginAction(nullptr);
    ASSERT_TRUE(waitFor([this] { return pageStatus() == "You don't manage any Facebook pages"; }));
    EXPECT_EQ(pages()->count(), 0);
    EXPECT_TRUE(facebookPages.isEmpty());
}

TEST_F(FacebookTest, ExportOfThreePhotosCreatesOneAlbumAndPostsInOrder)
{
    makePlugin(3);
    loginWithCache();
    tab->findChild<QLineEdit*>("albumName")->setText("Harbour at dawn");
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    manager.clickExport();
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; })) << status().toStdString();
    EXPECT_EQ(ended.at(0).at(0).toInt(), 3);
    EXPECT_EQ(ended.at(0).at(1).toInt(), 0);

    const auto albums = fake->albums();
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_EQ(albums[0].page, "201");
    EXPECT_EQ(albums[0].params.at("name"), "Harbour at dawn");
    EXPECT_EQ(albums[0].params.at("message"), "");
    EXPECT_EQ(albums[0].params.at("access_token"), "PAGE201token");
    EXPECT_EQ(fbAlbumID.toStdString(), albums[0].id);
    EXPECT_TRUE(tab->findChild<QLineEdit*>("fbAlbumLink")->text().startsWith("https://lum.link/"));

    const auto photos = fake->photos();
    ASSERT_EQ(photos.size(), 3u);
    for (size_t i = 0; i < photos.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& p = photos[i];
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
        EXPECT_EQ(p.part("source")->content, file.readAll().toStdString());
        EXPECT_EQ(p.part("source")->filename, QStringLiteral("photo%1.jpg").arg(i + 1).toStdString());
        EXPECT_EQ(QString::fromStdString(p.part("message")->content), QStringLiteral("Caption %1 é").arg(i + 1));
        EXPECT_EQ(p.part("aid")->content, albums[0].id);
    }
    CorvanePanel* panel = tab->corvanePanel();
    ASSERT_TRUE(waitFor([&] { return panel->corvaneProgress()->doubleValue() == 3; }));
    EXPECT_EQ(panel->corvaneProgress()->maxValue(), 3);
    EXPECT_EQ(panel->fileProgress()->doubleValue(), 100);
    EXPECT_EQ(status(), "Sending photo3.jpg");
    EXPECT_EQ(controller->fbThread(), nullptr);
}

TEST_F(FacebookTest, AbortDuringTheSecondOfFiveFinishesItAndSendsNoMore)
{
    makePlugin(5);
    loginWithCache();
    fake->holdPhoto(2);
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    manager.clickExport();
    ASSERT_TRUE(waitFor([&] {
        return fake->photosArrived() == 2 && tab->corvanePanel()->corvaneProgress()->doubleValue() == 1;
    }));
    box->stopButton()->click();
    fake->release();
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
    EXPECT_EQ(ended.at(0).at(0).toInt(), 2);
    EXPECT_EQ(fake->photos().size(), 2u);
    EXPECT_FALSE(tab->corvanePanel()->abortFlag());  // cleared by the client
    QTest::qWait(200);
    EXPECT_EQ(fake->photos().size(), 2u);
    EXPECT_EQ(tab->corvanePanel()->corvaneProgress()->doubleValue(), 0);
}

TEST_F(FacebookTest, FailedPostsAreCountedAndTheLoopGoesOn)
{
    makePlugin(5);
    loginWithCache();
    fake->failPhotosWithStatus({2});
    fake->failPhotosWithError({4});
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    manager.clickExport();
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
    EXPECT_EQ(ended.at(0).at(0).toInt(), 3);
    EXPECT_EQ(ended.at(0).at(1).toInt(), 2);
    EXPECT_EQ(fake->photos().size(), 5u);
    ASSERT_TRUE(waitFor([&] { return status() == "2 of 5 photos failed"; })) << status().toStdString();
}

TEST_F(FacebookTest, RefusedAlbumOrEmptyExportPostsNothing)
{
    makePlugin(0);
    loginWithCache();
    QSignalSpy ended(tab, &CorvaneFacebook::uploadEnded);
    manager.clickExport();
    ASSERT_EQ(ended.count(), 1);
    EXPECT_TRUE(fake->albums().empty());

    manager.setPhotos({PhotoRecord{dir.filePath("x.jpg"), dir.filePath("x.jpg"), {}, {}, {}}});
    ASSERT_TRUE(TestPhotos::writeJpeg(dir.filePath("x.jpg")));
    fake->setAlbumRefused(true);
    manager.clickExport();
    ASSERT_TRUE(waitFor([&] { return ended.count() == 2; }));
    EXPECT_EQ(fake->albums().size(), 1u);
    EXPECT_TRUE(fake->photos().empty());

    // Logged out, the page chosen before is not used.
    fake->setAlbumRefused(false);
    tab->logout(nullptr);
    manager.clickExport();
    ASSERT_EQ(ended.count(), 3);
    EXPECT_EQ(fake->albums().size(), 1u);
}

namespace {

struct CliRun {
    int exitCode = -1;
    QString out, err;
};

CliRun runExport(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":new_delete_type_mismatch=0");
    p.setProcessEnvironment(env);
    p.setProgram(QCoreApplication::applicationDirPath() + "/lumora-export");
    p.setArguments(args);
    p.start();
    CliRun run;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

}  // namespace

TEST_F(FacebookTest, CommandLineExportUsesTheCachedTokenOnly)
{
    QStringList files;
    for (int i = 1; i <= 2; ++i) {
        files << dir.filePath(QStringLiteral("cli%1.jpg").arg(i));
        ASSERT_TRUE(TestPhotos::writeJpeg(files.last()));
    }
    CliRun run = runExport(QStringList{"--tab", "facebook"} + files);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("Not logged in")) << run.err.toStdString();
    EXPECT_TRUE(fake->albums().empty());

    cacheToken(FakeFacebook::kUserToken, std::nullopt);
    ASSERT_TRUE(Defaults::standardUserDefaults().synchronize());
    run = runExport(QStringList{"--tab", "facebook", "--page", "1", "--album", "From the shell"} + files);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Status: Sending cli2.jpg")) << run.out.toStdString();
    const auto albums = fake->albums();
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_EQ(albums[0].page, "202");
    EXPECT_EQ(albums[0].params.at("name"), "From the shell");
    EXPECT_EQ(fake->photos().size(), 2u);

    fake->failPhotosWithStatus({fake->photosArrived() + 1});
    run = runExport(QStringList{"--tab", "facebook"} + files);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Status: 1 of 2 photos failed")) << run.out.toStdString();
}
