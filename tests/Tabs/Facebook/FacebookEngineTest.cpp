// The Graph client and the export engine on their own, without a widget,
// against the loopback Facebook: replies that lie, stall, rate-limit and
// expire.
#include "FakeFacebook.h"

#include "Tabs/Facebook/FacebookExportRun.h"
#include "Tabs/Facebook/GraphClient.h"
#include "Tabs/Facebook/GraphRequestThread.h"
#include "Tabs/Facebook/PageDirectory.h"
#include "TestPhotos.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Reply = FakeFacebook::Reply;
using Route = FakeFacebook::Route;
using PhotoState = FacebookExportResult::PhotoState;

// Written into LUMORA_STALL_SECONDS by SetUp; stalled-reply cases are bounded below by
// kStallSeconds + 5, i.e. 7 seconds.
constexpr int kStallSeconds = 2;

// Each test gets a temporary folder for photos and its own FakeFacebook; SetUp points the engine's
// environment at the fake and shortens its waits, TearDown puts the earlier values back.
class FacebookEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The old values are saved before any is overwritten so TearDown can restore them in the
        // same pass.
        for (const char* name : {"LUMORA_GRAPH_URL", "LUMORA_STALL_SECONDS", "LUMORA_RETRY_DELAY_MS",
                                 "LUMORA_RATE_LIMIT_WAIT_MS", "LUMORA_SHORTENER_URL"})
            saved.emplace_back(name, qgetenv(name));
        // Both the Graph requests and the link shortener go to the fake, so every reply a test
        // checks is one it set.
        qputenv("LUMORA_GRAPH_URL", QByteArray::fromStdString(fake.graphBase()));
        qputenv("LUMORA_STALL_SECONDS", QByteArray::number(kStallSeconds));
        // With 50 ms as the first wait, the rate-limited run below logs "wait 0 50" and then "wait
        // 0 100".
        qputenv("LUMORA_RETRY_DELAY_MS", "50");
        qputenv("LUMORA_RATE_LIMIT_WAIT_MS", "50");
        qputenv("LUMORA_SHORTENER_URL", QByteArray::fromStdString(fake.base()));
    }
    void TearDown() override
    {
        fake.release();
        for (const auto& [name, value] : saved)
            qputenv(name, value);
    }

    // Photo n is photoN.jpg, 64+n by 48 pixels, so photo1 is 65x48 and no two photos share bytes;
    // EXPECT rather than ASSERT lets a failed write be reported while the path is still returned.
    QString photo(int n)
    {
        const QString path = dir.filePath(QStringLiteral("photo%1.jpg").arg(n));
        EXPECT_TRUE(TestPhotos::writeJpeg(path, 64 + n, 48));
        return path;
    }
    // A job for page 201 with its page token and the fake's user token, album "Harbour", and
    // photos 1 to n captioned "Caption 1" and on; albumId and copy options stay default.
    FacebookExportJob job(int photos)
    {
        FacebookExportJob job;
        job.pageId = "201";
        job.pageToken = "PAGE201token";
        job.userToken = FakeFacebook::kUserToken;
        job.albumName = "Harbour";
        for (int i = 1; i <= photos; ++i)
            job.photos.append({photo(i), QStringLiteral("Caption %1").arg(i)});
        return job;
    }

    QTemporaryDir dir;
    FakeFacebook fake;
    std::vector<std::pair<const char*, QByteArray>> saved;
};

// Each kind of request against one reply: why it gives nothing (empty when
// it gives what was asked), and whether the login has expired.
struct Answer {
    // Empty when the request got what it asked for.
    QString problem;
    bool expired = false;
};
// Works for any reply type with an optional problem; expired is set only when the problem carries
// a Graph error that reports an expired login.
template <class Reply>
Answer answerOf(const Reply& reply)
{
    if (!reply.problem)
        return {};
    return {reply.problem->text, reply.problem->graph && reply.problem->graph->loginExpired()};
}

// Every request kind is sent once against the fake's normal reply and once against a bad one on
// its route; after each bad case the route is reset and the fake released, so the next case starts
// clean.
TEST_F(FacebookEngine, EachGraphRequestReadsItsOwnReply)
{
    using Send = std::function<Answer(GraphClient&)>;
    const Send user = [](GraphClient& c) { return answerOf(c.send(GraphClient::UserRequest{FakeFacebook::kUserToken})); };
    const Send pages = [](GraphClient& c) { return answerOf(c.send(GraphClient::PagesRequest{FakeFacebook::kUserToken})); };
    const Send page = [](GraphClient& c) { return answerOf(c.send(GraphClient::PageRequest{"201", "PAGE201token"})); };
    const Send album = [](GraphClient& c) {
        return answerOf(c.send(GraphClient::NewAlbumRequest{"201", "PAGE201token", "Trip [1] \"x\" & y"}));
    };
    const Send reopen = [](GraphClient& c) {
        return answerOf(c.send(GraphClient::AlbumRequest{"777001", FakeFacebook::kUserToken}));
    };
    // never holds the reply back for good; html is a non-JSON page; steering gives an id holding
    // "/" and "?", which must not be taken as an id; trickle sends one byte every 3 s, longer than
    // the 2 s stall limit, so it must end as a stall.
    Reply never;
    never.never = true;
    Reply html{200, "<html>Maintenance</html>", "text/html"};
    Reply steering{200, R"({"id":"201/albums?x=","link":"https://www.facebook.com/201"})"};
    Reply trickle{200, std::string(400, ' ') + R"({"id":"100","name":"Ada"})"};
    trickle.chunkBytes = 1;
    trickle.chunkEveryMs = 3000;
    const struct {
        const char* name;
        Send send;
        // Empty means the route keeps the fake's own reply.
        std::optional<std::pair<Route, Reply>> reply;  // none: the fake's own
        Answer expected;
    } cases[] = {
        {"user", user, std::nullopt, {}},
        {"pages", pages, std::nullopt, {}},
        {"page", page, std::nullopt, {}},
        {"new album", album, std::nullopt, {}},
        {"album", reopen, std::nullopt, {}},
        {"user, expired", user, std::pair{Route::Me, Reply::graphError(190, "Error validating access token")},
         {"Error validating access token", true}},
        {"pages, not JSON", pages, std::pair{Route::Accounts, html}, {"Facebook's reply was not JSON"}},
        {"page, an id that steers", page, std::pair{Route::Node, steering}, {"Facebook's reply held no usable id"}},
        {"new album, rate-limited", album, std::pair{Route::Albums, Reply::graphError(4, "(#4) limit reached", 403)},
         {"(#4) limit reached"}},
        {"album, never answers", reopen, std::pair{Route::Node, never}, {"the server stopped answering"}},
        {"user, trickles", user, std::pair{Route::Me, trickle}, {"the server stopped answering"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply)
            fake.setReply(c.reply->first, c.reply->second);
        GraphClient client;
        QElapsedTimer clock;
        clock.start();
        const Answer got = c.send(client);
        // Each case, the stalled ones included, must end within 7 seconds.
        EXPECT_LT(clock.elapsed(), (kStallSeconds + 5) * 1000);
        EXPECT_EQ(got.problem.toStdString(), c.expected.problem.toStdString());
        EXPECT_EQ(got.expired, c.expected.expired);
        if (c.reply) {
            fake.setReply(c.reply->first, std::nullopt);
            fake.release();
        }
    }
    // The album's name went as form data, never as part of the request.
    ASSERT_FALSE(fake.albums().empty());
    // The first album recorded comes from the "new album" case; its name arrived as a form field
    // with brackets, quotes and the ampersand intact.
    EXPECT_EQ(fake.albums().front().params.at("name"), "Trip [1] \"x\" & y");
}

// A photo post sends token, caption, album id and the file, reports progress, and leaves out the
// message part when there is no caption.
TEST_F(FacebookEngine, PhotoPostCarriesItsTokenCaptionAndAlbum)
{
    const QString file = photo(1);
    GraphClient client;
    qint64 lastSent = -1, total = -1;
    const GraphReply::PhotoPost posted =
        client.send(GraphClient::PhotoRequest{"777001", "PAGE201token", file, QStringLiteral("Ünïcode & <b>"), QString()},
                    [&](qint64 sent, qint64 of) {
                        lastSent = sent;
                        total = of;
                    });
    ASSERT_TRUE(posted.posted()) << posted.problem->text.toStdString();
    // The total covers the whole request body, the other fields included, so it exceeds the file's
    // own size.
    EXPECT_GT(total, QFileInfo(file).size());
    // The last progress call reports every byte sent.
    EXPECT_EQ(lastSent, total);
    // No caption: no message part at all.
    ASSERT_TRUE(client.send(GraphClient::PhotoRequest{"777001", "PAGE201token", file, std::nullopt, QString()}).posted());
    const auto photos = fake.photos();
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_EQ(photos[0].album, "777001");
    EXPECT_EQ(photos[0].part("access_token")->content, "PAGE201token");
    EXPECT_EQ(photos[0].part("message")->content, "Ünïcode & <b>");
    EXPECT_EQ(photos[0].part("aid")->content, "777001");
    EXPECT_EQ(photos[0].part("source")->size, size_t(QFileInfo(file).size()));
    EXPECT_EQ(photos[1].part("message"), nullptr);

    // A file that cannot be read is not posted.
    const GraphReply::PhotoPost missing =
        client.send(GraphClient::PhotoRequest{"777001", "PAGE201token", dir.filePath("gone.jpg"), std::nullopt, QString()});
    EXPECT_FALSE(missing.posted());
    EXPECT_EQ(fake.photos().size(), 2u);
}

// holdPhoto keeps the fake from answering the first photo; a second thread waits until that photo
// has arrived, then sets the cancel flag the client was built with.
TEST_F(FacebookEngine, CancelCutsAPostUnderWayShort)
{
    std::atomic<bool> cancel{false};
    GraphClient client(&cancel);
    fake.holdPhoto(1);
    const QString file = photo(1);
    std::thread canceller([&] {
        while (fake.photosArrived() < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel = true;
    });
    QElapsedTimer clock;
    clock.start();
    const GraphReply::PhotoPost post = client.send(GraphClient::PhotoRequest{"777001", "PAGE201token", file, std::nullopt, QString()});
    canceller.join();
    EXPECT_FALSE(post.posted());
    // A cancelled post must not be classed as transient, or it would be retried.
    EXPECT_FALSE(GraphReply::isTransient(post)) << "a cancelled post is not tried again";
    // Well before the reply's own stall limit would end it.
    EXPECT_LT(clock.elapsed(), 1500);
}

// Completions run for their own request's reply; dropped requests and a destroyed thread run none.
TEST_F(FacebookEngine, RequestThreadHandsEachReplyToItsOwnCompletion)
{
    QObject owner;
    auto requests = std::make_unique<GraphRequestThread>(&owner);
    QStringList heard;
    requests->send(GraphClient::UserRequest{FakeFacebook::kUserToken},
                   [&](const GraphReply::User& user) { heard << "user " + user.displayName(); });
    requests->send(GraphClient::PagesRequest{FakeFacebook::kUserToken},
                   [&](const GraphReply::PageList& list) { heard << QStringLiteral("pages %1").arg(list.pages.size()); });
    // Both completions must have run within 10 seconds; their order is checked next.
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() == 2; }, 10000));
    EXPECT_EQ(heard, QStringList({"user Ada Lumora", "pages 2"}));

    // Dropped: a reply still on its way reaches nobody.
    Reply never;
    never.never = true;
    fake.setReply(Route::Me, never);
    requests->send(GraphClient::UserRequest{FakeFacebook::kUserToken}, [&](const GraphReply::User&) { heard << "late"; });
    // The fake has now seen two /me requests, the first one and this held one, so the drop hits a
    // request already under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.meTokens().size() == 2; }, 10000));
    requests->dropAll();
    fake.release();
    // After the fake releases the held reply, 300 ms leaves room for a completion that should
    // never run.
    QTest::qWait(300);
    EXPECT_EQ(heard.size(), 2);

    // Going away with a request under way ends it at once.
    requests->send(GraphClient::UserRequest{FakeFacebook::kUserToken}, [&](const GraphReply::User&) { heard << "gone"; });
    // The third /me request is held as well; destroying the thread must not wait for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.meTokens().size() == 3; }, 10000));
    QElapsedTimer clock;
    clock.start();
    requests.reset();
    EXPECT_LT(clock.elapsed(), 1500);
    fake.release();
    QTest::qWait(100);
    EXPECT_EQ(heard.size(), 2);
    // The route goes back to the fake's own reply only after the held request is released.
    fake.setReply(Route::Me, std::nullopt);
}

// The directory lists the user's pages and opens the first; each case checks the state it settles
// in, the page open, the pages listed and the failure or expiry it reported.
TEST_F(FacebookEngine, PageDirectoryKeepsWhereTheUserMayPostAsState)
{
    using State = PageDirectory::State;
    Reply never;
    never.never = true;
    const struct {
        const char* name;
        std::optional<std::pair<Route, Reply>> reply;
        State state;
        QString pageId;
        int pages;
        QString failure;  // empty: none
        bool expired = false;
    } cases[] = {
        {"the first page opens", std::nullopt, State::Ready, "201", 2, {}},
        {"no user: the pages still come", std::pair{Route::Me, Reply{500, "oops", "text/plain"}}, State::Ready, "201", 2, {}},
        {"pages that lie", std::pair{Route::Accounts, Reply{200, "[1,2]"}}, State::NoPages, {}, 0,
         "Could not list your Facebook pages: Facebook's reply was not JSON"},
        {"page never answers", std::pair{Route::Node, never}, State::Failed, {}, 2,
         "Could not open the page \"Corner Bakery\": the server stopped answering"},
        {"token expired", std::pair{Route::Accounts, Reply::graphError(190, "Session has expired")}, State::LoggedOut, {},
         0, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply)
            fake.setReply(c.reply->first, c.reply->second);
        PageDirectory directory;
        QSignalSpy failed(&directory, &PageDirectory::failed);
        QSignalSpy expired(&directory, &PageDirectory::loginExpired);
        directory.start(FakeFacebook::kUserToken);
        // start returns at once, before any reply, with the state still Listing.
        EXPECT_EQ(directory.state(), State::Listing) << "the main thread does not wait";
        // Listing and Opening are the two states still waiting; the limit leaves room for the
        // stall case.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return directory.state() != State::Listing && directory.state() != State::Opening;
            },
            (kStallSeconds + 10) * 1000));
        EXPECT_EQ(directory.state(), c.state);
        EXPECT_EQ(directory.pageId(), c.pageId);
        EXPECT_EQ(directory.pages().size(), c.pages);
        EXPECT_EQ(failed.isEmpty() ? QString() : failed.first().first().toString(), c.failure);
        EXPECT_EQ(expired.count(), c.expired ? 1 : 0);
        if (c.state == State::Ready) {
            EXPECT_EQ(directory.pageToken(), "PAGE201token");
            // No such page: the one open stays open.
            directory.select(7);
            EXPECT_EQ(directory.state(), State::Ready);
            EXPECT_EQ(directory.pageId(), "201");
            // Index 1 is the second page, 202, opened in the background, so the test waits for its
            // id.
            directory.select(1);
            ASSERT_TRUE(QTest::qWaitFor([&] { return directory.pageId() == "202"; }, 10000));
            EXPECT_EQ(directory.pageLink(), "https://www.facebook.com/202");
        }
        if (c.reply) {
            fake.setReply(c.reply->first, std::nullopt);
            fake.release();
        }
    }
}

// What a run told, in order.
struct Heard {
    // Each signal is logged as a short string, such as "start 1", "wait 0 50 why" or "failed 2
    // why"; the run is the context object, so the slots go away with the run.
    explicit Heard(FacebookExportRun& run)
    {
        QObject::connect(&run, &FacebookExportRun::albumReady, &run,
                         [this](const QString& id, const QString& link, const QString&) {
                             events << "album " + id;
                             this->link = link;
                         });
        QObject::connect(&run, &FacebookExportRun::photoStarted, &run,
                         [this](int i, const QString&) { events << QStringLiteral("start %1").arg(i); });
        QObject::connect(&run, &FacebookExportRun::photoWaiting, &run, [this](int i, int ms, const QString& why) {
            events << QStringLiteral("wait %1 %2%3").arg(i).arg(ms).arg(why.isEmpty() ? "" : " " + why);
        });
        QObject::connect(&run, &FacebookExportRun::photoFinished, &run, [this](int i, bool sent, const QString& why) {
            events << QStringLiteral("%1 %2%3").arg(sent ? "sent" : "failed").arg(i).arg(why.isEmpty() ? "" : " " + why);
        });
        QObject::connect(&run, &FacebookExportRun::finished, &run, [this](const FacebookExportResult& r) {
            result = r;
            done = true;
        });
    }
    QStringList events;
    QString link;
    FacebookExportResult result;
    bool done = false;
};

// The photo replies are keyed by the fake's count of photo requests, retries included: with {1:
// limited, 2: limited} photo 0 waits 50 then 100 ms and is sent on the third try, and with {1:
// refused, 3: lie} photo 0 fails, photo 1 is sent and photo 2 fails.
TEST_F(FacebookEngine, RunPostsEveryPhotoAndReportsEachOutcome)
{
    using Outcome = FacebookExportResult::Outcome;
    const Reply limited = Reply::graphError(613, "Calls to this api have exceeded the rate limit.");
    const Reply refused = Reply::graphError(324, "(#324) Requires upload file");
    const Reply expired = Reply::graphError(190, "Error validating access token");
    const Reply lie{200, R"({"success":true})"};
    const struct {
        const char* name;
        std::map<int, Reply> photoReplies;
        std::optional<std::pair<Route, Reply>> reply;
        QString albumId;  // set: a retry into this album
        Outcome outcome;
        QStringList events;
        QList<PhotoState> states;
        QString reason = {};
        // In "expired on the second" the run ends at once, so photo 2 stays NotSent and
        // loginExpired is set.
        bool loginExpired = false;
    } cases[] = {
        {"all sent", {}, std::nullopt, {}, Outcome::Succeeded,
         {"album ?", "start 0", "sent 0", "start 1", "sent 1", "start 2", "sent 2"},
         {PhotoState::Sent, PhotoState::Sent, PhotoState::Sent}},
        {"rate-limited twice", {{1, limited}, {2, limited}}, std::nullopt, {}, Outcome::Succeeded,
         {"album ?", "start 0", "wait 0 50", "wait 0 100", "sent 0", "start 1", "sent 1", "start 2", "sent 2"},
         {PhotoState::Sent, PhotoState::Sent, PhotoState::Sent}},
        {"refused and a lie", {{1, refused}, {3, lie}}, std::nullopt, {}, Outcome::Failed,
         {"album ?", "start 0", "failed 0 (#324) Requires upload file", "start 1", "sent 1", "start 2",
          "failed 2 Facebook's reply held no id"},
         {PhotoState::Failed, PhotoState::Sent, PhotoState::Failed}},
        {"expired on the second", {{2, expired}}, std::nullopt, {}, Outcome::Failed,
         {"album ?", "start 0", "sent 0", "start 1", "failed 1 Error validating access token"},
         {PhotoState::Sent, PhotoState::Failed, PhotoState::NotSent}, {}, true},
        {"album refused", {}, std::pair{Route::Albums, Reply::graphError(200, "(#200) Permissions error", 403)}, {},
         Outcome::Failed, {}, {PhotoState::NotSent, PhotoState::NotSent, PhotoState::NotSent},
         "Could not create the album \"Harbour\": (#200) Permissions error"},
        {"album expired", {}, std::pair{Route::Albums, expired}, {}, Outcome::Failed, {},
         {PhotoState::NotSent, PhotoState::NotSent, PhotoState::NotSent}, {}, true},
        {"retry into an album gone", {}, std::pair{Route::Node, Reply::graphError(100, "Unsupported get request.")},
         "777123", Outcome::Failed, {}, {PhotoState::NotSent, PhotoState::NotSent, PhotoState::NotSent},
         "Could not open the album 777123 of the last export: Unsupported get request."},
        {"retry into the last album", {}, std::nullopt, "777123", Outcome::Succeeded,
         {"album 777123", "start 0", "sent 0", "start 1", "sent 1", "start 2", "sent 2"},
         {PhotoState::Sent, PhotoState::Sent, PhotoState::Sent}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Records from earlier cases would otherwise count towards albums and photos here.
        fake.resetRecords();
        fake.setPhotoReplies(c.photoReplies);
        if (c.reply)
            fake.setReply(c.reply->first, c.reply->second);
        FacebookExportJob work = job(3);
        work.albumId = c.albumId;
        FacebookExportRun run(work);
        Heard heard(run);
        run.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return heard.done; }, 30000));
        EXPECT_FALSE(run.isRunning());
        EXPECT_EQ(heard.result.outcome, c.outcome);
        // The album made for this run, or the one it was sent back to.
        const QString album = !c.albumId.isEmpty() ? c.albumId
                              : fake.albums().empty() ? QString()
                                                      : QString::fromStdString(fake.albums().back().id);
        EXPECT_EQ(heard.events.join(" | ").toStdString(),
                  c.events.join(" | ").replace("album ?", "album " + album).toStdString());
        ASSERT_EQ(heard.result.photos.size(), c.states.size());
        for (int i = 0; i < c.states.size(); ++i)
            EXPECT_EQ(heard.result.photos[i].state, c.states[i]) << i;
        EXPECT_EQ(heard.result.reason.toStdString(), c.reason.toStdString());
        EXPECT_EQ(heard.result.loginExpired, c.loginExpired);
        if (!c.events.isEmpty()) {
            // When the album was made, its link went through the shortener, and each photo the
            // fake received went into the result's album.
            EXPECT_TRUE(heard.link.startsWith("https://lum.link/")) << heard.link.toStdString();
            for (const auto& p : fake.photos())
                EXPECT_EQ(p.album, heard.result.albumId.toStdString());
        } else {
            // When the album step fails, no photo is sent.
            EXPECT_EQ(fake.photosArrived(), 0);
        }
        if (c.reply)
            fake.setReply(c.reply->first, std::nullopt);
    }
}

// Stop, at three points of a run, or destroying the run mid-post, must end it within 1.5 s and
// send nothing more.
TEST_F(FacebookEngine, StopAndGoingAwayEndTheRunAtOnce)
{
    using Outcome = FacebookExportResult::Outcome;
    Reply never;
    never.never = true;
    enum class When { MakingTheAlbum, WaitingForTheRateLimit, PostingAndGoingAway };
    for (When when : {When::MakingTheAlbum, When::WaitingForTheRateLimit, When::PostingAndGoingAway}) {
        SCOPED_TRACE(int(when));
        fake.resetRecords();
        fake.setPhotoReplies({});
        // A 60 s rate-limit wait keeps the run in its wait until Stop; the 50 ms value is put back
        // at the end of each pass.
        qputenv("LUMORA_RATE_LIMIT_WAIT_MS", "60000");
        if (when == When::MakingTheAlbum)
            fake.setReply(Route::Albums, never);
        if (when == When::WaitingForTheRateLimit)
            fake.setPhotoReplies({{1, Reply::graphError(4, "(#4) Application request limit reached", 403)}});
        if (when == When::PostingAndGoingAway)
            fake.holdPhoto(1);
        auto run = std::make_unique<FacebookExportRun>(job(2));
        Heard heard(*run);
        run->start();
        // Each point is reached when the fake has the album request, the run logged its 60 s wait,
        // or the first photo arrived and is held.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return when == When::MakingTheAlbum ? fake.albums().size() == 1
                       : when == When::WaitingForTheRateLimit ? heard.events.contains("wait 0 60000")
                                                              : fake.photosArrived() == 1;
            },
            10000));
        QElapsedTimer clock;
        clock.start();
        if (when == When::PostingAndGoingAway) {
            // Destroying the run while the fake holds its photo must not wait for the reply.
            run.reset();
            EXPECT_LT(clock.elapsed(), 1500);
        } else {
            EXPECT_TRUE(run->makingAlbum() == (when == When::MakingTheAlbum));
            run->stop();
            ASSERT_TRUE(QTest::qWaitFor([&] { return heard.done; }, 5000));
            EXPECT_LT(clock.elapsed(), 1500);
            EXPECT_EQ(heard.result.outcome, Outcome::Stopped);
            EXPECT_EQ(heard.result.count(PhotoState::Sent), 0);
        }
        fake.release();
        QTest::qWait(200);
        // After release, only the photo that arrived before Stop was received; while making the
        // album, none was.
        EXPECT_EQ(fake.photosArrived(), when == When::MakingTheAlbum ? 0 : 1) << "a photo went after Stop";
        fake.setReply(Route::Albums, std::nullopt);
        qputenv("LUMORA_RATE_LIMIT_WAIT_MS", "50");
    }
}

}  // namespace

// With a size or a removal chosen, each photo is posted as a copy made for
// the export, under its own name as a JPEG; a photo that cannot be made
// fails alone, and the files themselves are never changed.
TEST_F(FacebookEngine, CopiesArePostedInThePhotosPlaceAndADamagedOneFailsAlone)
{
    // The second photo becomes a short file that is not a valid image, so only its copy can fail.
    FacebookExportJob work = job(3);
    const QString damaged = dir.filePath("damaged.jpg");
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromHex("ffd8ffe0") + " not a photo");
    }
    work.photos[1].path = damaged;
    // A long edge of 32 and location removal make the run post copies rather than the files.
    work.copy.longEdge = 32;
    work.copy.stripLocation = true;
    // The original bytes, kept to show after the run that no file was changed.
    QList<QByteArray> before;
    for (const FacebookExportJob::Photo& p : work.photos) {
        QFile f(p.path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        before << f.readAll();
    }
    FacebookExportRun run(work);
    Heard heard(run);
    run.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.done; }, 30000));
    EXPECT_EQ(heard.result.outcome, FacebookExportResult::Outcome::Failed);
    ASSERT_EQ(heard.result.photos.size(), 3);
    EXPECT_EQ(heard.result.photos[0].state, PhotoState::Sent);
    EXPECT_EQ(heard.result.photos[1].state, PhotoState::Failed);
    EXPECT_TRUE(heard.result.photos[1].error.contains("could not be read")) << heard.result.photos[1].error.toStdString();
    EXPECT_EQ(heard.result.photos[2].state, PhotoState::Sent);
    // Only the two readable photos reached the fake.
    ASSERT_EQ(fake.photos().size(), 2u);
    for (const auto& posted : fake.photos()) {
        const auto* source = posted.part("source");
        ASSERT_NE(source, nullptr);
        // Each posted source decodes as a JPEG of at most 32 pixels on its longer side and keeps
        // its photo's file name.
        const QImage image = QImage::fromData(QByteArray::fromStdString(source->content), "JPEG");
        ASSERT_FALSE(image.isNull());
        EXPECT_LE(std::max(image.width(), image.height()), 32);
        EXPECT_TRUE(source->filename == "photo1.jpg" || source->filename == "photo3.jpg") << source->filename;
    }
    // Each file, the damaged one included, holds the same bytes as before the run.
    for (int i = 0; i < work.photos.size(); ++i) {
        QFile f(work.photos[i].path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before[i]) << i;
    }
}
