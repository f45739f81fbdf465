/*
 * Drives the chart client over HTTP against a local fake service and checks both the requests it
 * sends and what its blocks receive. A test sets the answer of a path, starts a request with
 * blocks taken from a Calls object, and runs the main loop until enough of them have been called.
 * The client answers from a response cache before the network, so tests that vary the answer of
 * one URL give each client a new cache name.
 */
#include "data/provider/RNVTopsDataProvider.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/services/FakeServices.h"
#include "platform/foundation/Log.h"
#include "tests/support/HostileJson.h"
#include "tests/support/services/ServiceClientTest.h"

#include <gtest/gtest.h>

using namespace std::chrono;
using namespace std::chrono_literals;
using platform::Error;
using platform::MainQueue;
using testsupport::FakeServices;

namespace {

constexpr auto kWait = 30s;
const std::string kToken = "0123456789abcdef0123456789abcdef01234567";
const std::string kSongs = "/api/v1/tops/trending_songs/";
const std::string kAlbums = "/api/v1/tops/trending_albums/";
const std::string kSongDetail = "/api/v1/detail/song_detail/";
const std::string kAlbumDetail = "/api/v1/detail/album_detail/";

// What the blocks of the requests received, and whether each ran on the main thread.
struct Calls {
    std::vector<RNVTopsDataProvider::TopList> lists;
    std::vector<std::shared_ptr<KolmTop>> tops;
    std::vector<Error> errors;
    // Each block ands its own thread check into this, so a single call off the main thread leaves
    // it false for good. It is also true when nothing was called, so it means something only after
    // a wait for a call.
    bool allOnMain = true;

    // The blocks made here and below capture this, so a Calls object must stay alive and in place
    // until its last block has run.
    RNVTopsDataProvider::Completion completion() {
        return [this](const RNVTopsDataProvider::TopList& list) {
            allOnMain = allOnMain && MainQueue::isMainThread();
            lists.push_back(list);
        };
    }
    RNVTopsDataProvider::TopCompletion topCompletion() {
        return [this](const std::shared_ptr<KolmTop>& top) {
            allOnMain = allOnMain && MainQueue::isMainThread();
            tops.push_back(top);
        };
    }
    RNVTopsDataProvider::ErrorBlock onError() {
        return [this](const Error& error) {
            allOnMain = allOnMain && MainQueue::isMainThread();
            errors.push_back(error);
        };
    }
    // Adds up successes and errors, so a wait for one call ends on either outcome. The tests then
    // check which of the lists was filled.
    std::size_t count() const { return lists.size() + tops.size() + errors.size(); }
};

// An item without an id shows up as -1, so it fails the comparison with the expected ids instead
// of vanishing from the result.
std::vector<int64_t> ids(const RNVTopsDataProvider::TopList& list) {
    std::vector<int64_t> out;
    for (const auto& top : list) out.push_back(top->objectID().value_or(-1));
    return out;
}

FakeServices::Answer body(std::string text) {
    FakeServices::Answer answer;
    answer.body = std::move(text);
    return answer;
}

// Gives each test a client with the cache "cache-0", built on the service and folders that the
// base class prepares. Tests that need an empty cache call makeClient with another name.
class ChartsClientTest : public testsupport::ServiceClientTest {
protected:
    ChartsClientTest() : ServiceClientTest("charts-client") {}
    void SetUp() override {
        ServiceClientTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so without this check the
        // client would be built on a half-prepared fixture.
        if (HasFatalFailure()) return;
        client = makeClient("cache-0");
    }
    void TearDown() override {
        // The client goes first, before the base class takes down the things it was built on.
        client.reset();
        ServiceClientTest::TearDown();
    }

    // A client with a response cache of its own.
    std::shared_ptr<RNVTopsDataProvider> makeClient(const std::string& cacheName) {
        ChartsServiceSettings settings;
        settings.host = serviceHost();
        settings.scheme = "http";
        settings.token = kToken;
        return RNVTopsDataProvider::create(settings, cacheFolder(cacheName));
    }

    // Accepts more calls than asked for, so the tests check the exact sizes afterwards. A call
    // that comes later still is seen only if the loop runs on.
    bool waitFor(const Calls& calls, std::size_t count) {
        return loop->runUntil([&] { return calls.count() >= count; }, kWait);
    }

    std::shared_ptr<RNVTopsDataProvider> client;
};

}  // namespace

// The request says what it asks for in an escaped query, carries the token and takes gzip; the
// answer's items become chart songs, nameless items left out and small artwork made large.
TEST_F(ChartsClientTest, ChartRequestsAndTheirSongs) {
    // The second case shows the country being lower-cased and the range being a start and a
    // length: {50, 10} becomes offset=50&limit=10, not an end of 10. In the third the country
    // itself holds "&", "=" and a space; escaped as es%26genre%3D9%20x it stays one value and
    // cannot add a second genre parameter.
    struct Case {
        std::string country;
        int genre;
        bool albums;
        RNVTopsDataProvider::Range range;
        std::string path, query;
        std::vector<int64_t> ids;
    } cases[] = {
        {"ES", 0, false, {0, 25}, kSongs, "country_code=es&genre=0&offset=0&limit=25&format=json", {1001, 1003}},
        {"Gb", 14, true, {50, 10}, kAlbums, "country_code=gb&genre=14&offset=50&limit=10&format=json", {501, 503}},
        {"es&genre=9 x", -1, false, {0, 25}, kSongs,
         "country_code=es%26genre%3D9%20x&genre=-1&offset=0&limit=25&format=json", {1001, 1003}},
    };
    // Kept for the field checks after the loop, where index 0 is the song chart and index 1 the
    // album chart.
    std::vector<RNVTopsDataProvider::TopList> results;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.country);
        Calls calls;
        // The service counts requests over the whole test, so the check below compares with this
        // number: one call must cause exactly one request.
        const std::size_t before = services.requests().size();
        client->weeklyChangesForCountry(c.country, c.genre, c.albums, c.range, calls.completion(), calls.onError());
        ASSERT_TRUE(waitFor(calls, 1));
        ASSERT_EQ(calls.lists.size(), 1u) << (calls.errors.empty() ? "" : calls.errors[0].domain + " " + calls.errors[0].description);
        EXPECT_TRUE(calls.errors.empty());
        EXPECT_TRUE(calls.allOnMain);
        EXPECT_EQ(ids(calls.lists[0]), c.ids);
        results.push_back(calls.lists[0]);

        auto requests = services.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& request = requests.back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.query, c.query);
        EXPECT_EQ(request.headers.find("Authorization")->second, "Token " + kToken);
        // Fatal on purpose, since the next line dereferences the result of find.
        ASSERT_EQ(request.headers.count("Accept-Encoding"), 1u);
        EXPECT_NE(request.headers.find("Accept-Encoding")->second.find("gzip"), std::string::npos);
    }

    const KolmTop& ferry = *results[0][0];
    EXPECT_EQ(ferry.title(), "Midnight Ferry");
    EXPECT_EQ(ferry.subTitle(), "The Harbour Lights");
    EXPECT_EQ(ferry.imageURL(), "http://images.quorvel.test/art/1001/400x400bb-400x400.jpg");
    EXPECT_EQ(ferry.streamURL(), "http://previews.quorvel.test/1001.m4a");
    EXPECT_EQ(ferry.itunesUrl(), "http://store.quorvel.test/song/1001");
    const KolmTop& planes = *results[0][1];
    // The size is not the same for each picture: this one is expected at 600x600, the one before
    // at 400x400.
    EXPECT_EQ(planes.imageURL(), "http://images.quorvel.test/art/1003/600x600bb.jpg");
    EXPECT_FALSE(planes.itunesUrl()) << "null counts as missing";

    const KolmTop& harbour = *results[1][0];
    EXPECT_EQ(harbour.title(), "Harbour Nights");
    EXPECT_EQ(harbour.imageURL(), "http://images.quorvel.test/art/501/400x400bb.jpg");
    EXPECT_FALSE(harbour.streamURL());
}

// An answer without usable items is the "Empty data" error, on the main queue also when the
// answer does not parse; a failed request passes its own error on.
TEST_F(ChartsClientTest, AnswersWithoutSongsAreErrorsOnTheMainQueue) {
    // The case with only nameless items holds an empty name, a missing name, a null name and a
    // bare number. Each is skipped, and the list that remains is reported as an error, not
    // delivered empty. In the last case the body is valid JSON, but the status 500 decides.
    struct Case {
        const char* name;
        FakeServices::Answer answer;
        Error expected;
    } cases[] = {
        {"empty trending", body(R"({"objects": {"trending": []}})"), RNVTopsDataProvider::emptyDataError()},
        {"no trending", body(R"({"objects": {}})"), RNVTopsDataProvider::emptyDataError()},
        {"trending not a list", body(R"({"objects": {"trending": {"name": "x"}}})"),
         RNVTopsDataProvider::emptyDataError()},
        {"only nameless items", body(R"({"objects": {"trending": [{"name": ""}, {"song_id": 3}, {"name": null}, 7]}})"),
         RNVTopsDataProvider::emptyDataError()},
        {"not JSON", body("<html>busy</html>"), RNVTopsDataProvider::emptyDataError()},
        {"empty body", body(""), RNVTopsDataProvider::emptyDataError()},
        {"server error", [] { auto a = body("{}"); a.status = 500; return a; }(), Error{"HTTP", 500, ""}},
    };
    // Pinned to literal values here, because the cases take their expectation from
    // emptyDataError() itself and would agree with whatever it returned.
    EXPECT_EQ(RNVTopsDataProvider::emptyDataError().domain, "Empty data");
    EXPECT_EQ(RNVTopsDataProvider::emptyDataError().code, 299);
    EXPECT_EQ(RNVTopsDataProvider::emptyDataError().description, "No itunes Info");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.setAnswer(kSongs, c.answer);
        // All cases ask for the same URL, so with a common cache an answer stored by one case
        // could be delivered in the next.
        auto fresh = makeClient("cache-" + std::to_string(++n));
        Calls calls;
        fresh->weeklyChangesForCountry("ES", 0, false, {0, 25}, calls.completion(), calls.onError());
        ASSERT_TRUE(waitFor(calls, 1));
        EXPECT_TRUE(calls.lists.empty());
        ASSERT_EQ(calls.errors.size(), 1u);
        EXPECT_EQ(calls.errors[0].domain, c.expected.domain);
        EXPECT_EQ(calls.errors[0].code, c.expected.code);
        // An empty expected description means that the text is not compared, as in the server
        // error case.
        if (!c.expected.description.empty()) {
            EXPECT_EQ(calls.errors[0].description, c.expected.description);
        }
        EXPECT_TRUE(calls.allOnMain);
    }
}

// Hostile charts: deep nesting is refused by the reader, a 16 MiB flood by the answer cap; either
// way the chart is the "Empty data" or the cap's error, with one log line saying why.
TEST_F(ChartsClientTest, HostileAnswersAreRefusedWithALogLine) {
    const auto shapes = testsupport::hostileShapes(R"({"objects": {"trending": [)", "]}}");
    int n = 0;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // The size tells the two kinds apart: a text above 1 MiB (1 << 20 bytes) is the flood and
        // is sent as it stands. A shorter one becomes the value of "trending", so the nesting sits
        // where the client looks for the songs.
        const bool flood = shape.text.size() > (1u << 20);
        services.setAnswer(kSongs, body(flood ? shape.text : R"({"objects": {"trending": )" + shape.text + "}}"));
        auto fresh = makeClient("hostile-" + std::to_string(++n));
        // Opened right before the request, so that nothing logged while the client was made counts
        // towards the single line expected below.
        platform::Log::Capture log;
        Calls calls;
        fresh->weeklyChangesForCountry("ES", 0, false, {0, 25}, calls.completion(), calls.onError());
        ASSERT_TRUE(waitFor(calls, 1));
        EXPECT_TRUE(calls.lists.empty());
        ASSERT_EQ(calls.errors.size(), 1u);
        // The domain shows where the answer was stopped: the flood fails as a network error, while
        // the nested text arrives but yields no songs.
        EXPECT_EQ(calls.errors[0].domain, flood ? "Network" : "Empty data");
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_EQ(log.lines()[0].rfind("Answer of " + services.url(kSongs) + " refused: ", 0), 0u) << log.lines()[0];
        EXPECT_NE(log.lines()[0].find(flood ? "larger than" : "nested deeper than 256 levels"), std::string::npos);
    }
}

// A chart asked for again is answered from the cache, then from the network; once the server is
// gone, the cached answer stands and no error follows.
TEST_F(ChartsClientTest, CachedChartsAnswerFirstAndHideLaterFailures) {
    // This first request fills the cache. The whole test keeps to one client, as a new one with
    // another cache name would start empty.
    Calls first;
    client->weeklyChangesForCountry("ES", 0, false, {0, 25}, first.completion(), first.onError());
    ASSERT_TRUE(waitFor(first, 1));
    ASSERT_EQ(first.lists.size(), 1u);

    services.setAnswer(kSongs, body(R"({"objects": {"trending": [{"song_id": 9, "name": "Fresh"}]}})"));
    Calls second;
    client->weeklyChangesForCountry("ES", 0, false, {0, 25}, second.completion(), second.onError());
    // One request makes two completion calls here, so the wait is for two. The request count of 2
    // below, one for first and one for second, proves that the cached list caused no request of
    // its own.
    ASSERT_TRUE(waitFor(second, 2));
    ASSERT_EQ(second.lists.size(), 2u);
    EXPECT_EQ(ids(second.lists[0]), (std::vector<int64_t>{1001, 1003})) << "the cached answer first";
    EXPECT_EQ(ids(second.lists[1]), (std::vector<int64_t>{9})) << "then the network's";
    EXPECT_TRUE(second.errors.empty());
    EXPECT_EQ(services.requestCount(kSongs), 2u);

    // From here on only the cache can answer. Getting {9} and not {1001, 1003} shows that the
    // second network answer replaced the first in the cache.
    services.stop();
    Calls third;
    client->weeklyChangesForCountry("ES", 0, false, {0, 25}, third.completion(), third.onError());
    ASSERT_TRUE(waitFor(third, 1));
    ASSERT_EQ(third.lists.size(), 1u);
    EXPECT_EQ(ids(third.lists[0]), (std::vector<int64_t>{9}));
    // The refused connection comes back at once; give it ample time to (wrongly) report.
    loop->runFor(1500ms);
    EXPECT_TRUE(third.errors.empty());
    EXPECT_EQ(third.count(), 1u);

    // Without a cached answer the same failure is reported.
    Calls other;
    // No earlier request asked for this country, so its URL has no stored answer that could hide
    // the failure.
    client->weeklyChangesForCountry("FR", 0, false, {0, 25}, other.completion(), other.onError());
    ASSERT_TRUE(waitFor(other, 1));
    ASSERT_EQ(other.errors.size(), 1u);
    EXPECT_EQ(other.errors[0].domain, "Network");
}

// Requests cancelled by a text of their URL call neither block, whatever their answer; the
// others go on.
TEST_F(ChartsClientTest, CancelledRequestsCallNothing) {
    // Makes an answer that the service holds back until releaseHangs(), so the requests are still
    // open when they are cancelled. The statuses differ so that silence is checked for a good
    // answer as well as for a failed one.
    auto hang = [](int status) {
        FakeServices::Answer answer;
        answer.status = status;
        answer.failure = FakeServices::Failure::Hang;
        return answer;
    };
    services.setAnswer(kSongs, hang(200));
    services.setAnswer(kSongDetail, hang(500));
    services.setAnswer(kAlbums, hang(200));

    Calls songs, detail, albums;
    client->weeklyChangesForCountry("ES", 0, false, {0, 25}, songs.completion(), songs.onError());
    auto top = KolmTop::create();
    top->setObjectID(1001);
    client->getExtraInfoForContent(top, false, detail.topCompletion(), detail.onError());
    client->weeklyChangesForCountry("ES", 0, true, {0, 25}, albums.completion(), albums.onError());
    // Waits until the service has seen all three, so that the cancelling below meets requests
    // under way and not ones still to be sent.
    ASSERT_TRUE(loop->runUntil([&] { return services.requests().size() == 3; }, kWait));

    // The text may match any part of the URL: the first is a piece of the path, the second runs
    // from the path into the query and so picks out one song. The album request contains neither
    // and must finish.
    platform::HttpEngine::cancelRequestsContaining("trending_songs");
    platform::HttpEngine::cancelRequestsContaining("song_detail/?song_id=1001");
    services.releaseHangs();
    ASSERT_TRUE(waitFor(albums, 1));
    EXPECT_EQ(albums.lists.size(), 1u);
    // The album answer proves that the held answers were let go. The extra time lets a cancelled
    // request show itself if it still calls a block.
    loop->runFor(500ms);
    EXPECT_EQ(songs.count(), 0u);
    EXPECT_EQ(detail.count(), 0u);
}

// Details complete the chart song: nationality as a display name, large artwork, store link and a
// release date read with a 24-hour clock in the local zone or the zone given.
TEST_F(ChartsClientTest, DetailsCompleteTheSong) {
    // In this notation the sign is reversed, so CET-1 is one hour ahead of UTC, with no summer
    // time. The locale fixes the language of the nationality, expected below as "Spanish".
    env.set("TZ", "CET-1");
    env.set("LC_ALL", "en_US.UTF-8");
    const auto may1st = sys_days{year{2020} / May / 1};
    // Set on each song beforehand, so that a date left alone can be told from one that was
    // replaced or cleared.
    const system_clock::time_point earlier = sys_days{year{1999} / January / 1};
    // The same clock time, 13:45, gives three instants: 12:45 UTC when read as local time, 11:45
    // with +02:00 and 13:45 with Z. The 12-hour text cannot be read and clears the earlier date.
    // Where the answer has no store link, the "store" set beforehand stays.
    struct Case {
        const char* name;
        bool albums;
        std::optional<std::string> answer;  // the fixture when unset
        std::string path, query;
        std::optional<system_clock::time_point> releaseDate;
        std::optional<std::string> store;
    } cases[] = {
        {"song fixture", false, std::nullopt, kSongDetail, "song_id=1001&format=json",
         sys_days{year{2015} / June / 23} + 17h + 30min, "http://store.quorvel.test/song/1001?ref=detail"},
        {"album fixture", true, std::nullopt, kAlbumDetail, "collection_id=1001&format=json",
         sys_days{year{2014} / November / 2} + 8h + 5min, "http://store.quorvel.test/album/501?ref=detail"},
        {"afternoon, local", false, R"({"objects": {"song": {"original_release_date": "2020-05-01 13:45:00"}}})",
         kSongDetail, "song_id=1001&format=json", may1st + 12h + 45min, "store"},
        {"zone given", false, R"({"objects": {"song": {"original_release_date": "2020-05-01T13:45:00+02:00"}}})",
         kSongDetail, "song_id=1001&format=json", may1st + 11h + 45min, "store"},
        {"UTC", false, R"({"objects": {"song": {"original_release_date": "2020-05-01T13:45:00Z"}}})", kSongDetail,
         "song_id=1001&format=json", may1st + 13h + 45min, "store"},
        {"12-hour text", false, R"({"objects": {"song": {"original_release_date": "2020-05-01 01:45:00 PM"}}})",
         kSongDetail, "song_id=1001&format=json", std::nullopt, "store"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An answer set for a path outlives the case that set it, so a case that wants the fixture
        // has to clear it.
        if (c.answer)
            services.setAnswer(c.path, body(*c.answer));
        else
            services.clearAnswer(c.path);
        auto fresh = makeClient("detail-" + std::to_string(++n));
        auto top = KolmTop::create();
        top->setObjectID(1001);
        top->setItunesUrl("store");
        top->setReleaseDate(earlier);
        Calls calls;
        fresh->getExtraInfoForContent(top, c.albums, calls.topCompletion(), calls.onError());
        ASSERT_TRUE(waitFor(calls, 1));
        ASSERT_EQ(calls.tops.size(), 1u);
        // Compares the pointers, not the contents: the caller's own object is filled in and handed
        // back.
        EXPECT_EQ(calls.tops[0], top) << "the same object, completed";
        EXPECT_TRUE(calls.allOnMain);
        EXPECT_EQ(top->releaseDate(), c.releaseDate);
        EXPECT_EQ(top->itunesUrl(), c.store);
        const auto request = services.requests().back();
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.query, c.query);
    }

    auto top = KolmTop::create();
    // Called directly, without a request or a cache. Only the large picture is filled in; imageURL
    // stays empty.
    RNVTopsDataProvider::completeTop(top, nlohmann::json::parse(FakeServices::fixture("charts/song_detail.json")));
    EXPECT_EQ(top->artistNationality(), "Spanish");
    EXPECT_EQ(top->imageLargeURL(), "http://images.quorvel.test/art/1001/400x400bb-400x400.jpg");
    EXPECT_FALSE(top->imageURL());

    // Answers without details hand the song back untouched, never as an error.
    for (const char* answer : {R"({"objects": {}})", "not json", R"({"objects": {"song": null}})"}) {
        SCOPED_TRACE(answer);
        services.setAnswer(kSongDetail, body(answer));
        // n carries on from the six cases above, so these caches are detail-7 to detail-9 and
        // start without a stored answer.
        auto fresh = makeClient("detail-" + std::to_string(++n));
        auto same = KolmTop::create();
        same->setReleaseDate(earlier);
        same->setItunesUrl("store");
        Calls calls;
        fresh->getExtraInfoForContent(same, false, calls.topCompletion(), calls.onError());
        ASSERT_TRUE(waitFor(calls, 1));
        ASSERT_EQ(calls.tops.size(), 1u);
        // Unlike an unreadable date in a song that was found, a missing song leaves the earlier
        // date in place.
        EXPECT_EQ(same->releaseDate(), earlier);
        EXPECT_EQ(same->itunesUrl(), "store");
        EXPECT_EQ(services.requests().back().query, "song_id=0&format=json") << "no id sends 0";
    }
}

// The shared client reads its host, scheme and token from the settings.
TEST_F(ChartsClientTest, SharedClientFollowsTheSettings) {
    // The settings folder moves into the test's own directory, so the user's settings play no
    // part. All of these variables are set before the first sharedInstance() call, so that the
    // client can pick them up.
    env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
    env.set("QUORVEL_CHARTS_HOST", "127.0.0.1:" + std::to_string(services.port()));
    env.set("QUORVEL_CHARTS_SCHEME", "http");
    env.set("QUORVEL_CHARTS_TOKEN", kToken);
    auto shared = RNVTopsDataProvider::sharedInstance();
    // Asking again must return the same object, not a second client with equal settings.
    EXPECT_EQ(shared, RNVTopsDataProvider::sharedInstance());
    Calls calls;
    shared->weeklyChangesForCountry("ES", 0, false, {0, 25}, calls.completion(), calls.onError());
    ASSERT_TRUE(waitFor(calls, 1));
    EXPECT_EQ(calls.lists.size(), 1u);
    EXPECT_EQ(services.requests().back().headers.find("Authorization")->second, "Token " + kToken);
}
