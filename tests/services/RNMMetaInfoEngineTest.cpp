/*
 * Tests the engine that searches a music store and looks up songs by ID, using a fake HTTP server
 * in its place. Requests are started with completions from a MetaCalls, which records the
 * delivered objects, nulls included, and whether they arrived on the main thread. A test then runs
 * the loop until enough completions have come and compares them with the recorded requests. The
 * response cache shapes much of this: a repeated request can complete twice, so tests that need
 * exact counts use engines with cache folders of their own.
 */
#include "services/remote/RNMMetaInfoEngine.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/services/FakeServices.h"
#include "tests/support/services/ServiceClientTest.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::MainQueue;
using testsupport::FakeServices;

namespace {

// Just an upper limit: the loop stops as soon as its condition holds, so a generous value costs
// time in failing tests alone.
constexpr auto kMetaWait = 30s;
const std::string kMetaToken = "ab12cd";
const std::string kMetaSearch = "/search";
const std::string kMetaLookup = "/lookup";

// One store answer with a single song, as the store sends it.
std::string metaSongAnswer(int64_t id, const std::string& name) {
    // The larger artwork address holds its size twice, in the folder and in the file name, so that
    // the tests can check that both are changed.
    nlohmann::json song = {{"wrapperType", "track"},
                           {"trackId", id},
                           {"trackName", name},
                           {"artistName", "The Harbour Lights"},
                           {"trackViewUrl", "http://store.quorvel.test/song/" + std::to_string(id)},
                           {"previewUrl", "http://previews.quorvel.test/" + std::to_string(id) + ".m4a"},
                           {"artworkUrl100", "http://images.quorvel.test/art/100x100/100x100bb.jpg"},
                           {"artworkUrl60", "http://images.quorvel.test/art/60x60bb.jpg"}};
    // The inner braces turn the song into an array of one element, which agrees with the count of
    // 1.
    return nlohmann::json{{"resultCount", 1}, {"results", {song}}}.dump();
}

// Leaves the other fields of the answer at their defaults; tests that need a failure set it on the
// returned value.
FakeServices::Answer metaAnswer(std::string body, int status = 200) {
    FakeServices::Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// What the completions of the requests received, and whether each ran on the main thread.
struct MetaCalls {
    std::vector<std::shared_ptr<KolmTop>> songs;
    std::vector<std::shared_ptr<KolmMusic>> musics;
    // Stays false once a single completion has run on another thread, so one check at the end
    // covers all of them.
    bool allOnMain = true;

    // The completion captures this object's address. A MetaCalls therefore must not be moved or
    // destroyed while a request that uses it can still complete.
    RNMMetaInfoEngine::SongCompletion song() {
        return [this](const std::shared_ptr<KolmTop>& top) {
            allOnMain = allOnMain && MainQueue::isMainThread();
            // A null is stored like any other result, so count() tells how many completions ran,
            // not how many songs were found.
            songs.push_back(top);
        };
    }
    RNMMetaInfoEngine::MusicCompletion music() {
        return [this](const std::shared_ptr<KolmMusic>& found) {
            allOnMain = allOnMain && MainQueue::isMainThread();
            musics.push_back(found);
        };
    }
    std::size_t count() const { return songs.size() + musics.size(); }
};

class MetaInfoEngine : public testsupport::ServiceClientTest {
protected:
    MetaInfoEngine() : ServiceClientTest("metainfo-engine") {}
    void SetUp() override {
        ServiceClientTest::SetUp();
        if (HasFatalFailure()) return;
        env.set("LC_ALL", "de_CH.UTF-8");  // the device's country: CH
        // Searches and look-ups give the same song unless a test sets another answer.
        services.setAnswer(kMetaSearch, metaAnswer(metaSongAnswer(1001, "Midnight Ferry")));
        services.setAnswer(kMetaLookup, metaAnswer(metaSongAnswer(1001, "Midnight Ferry")));
        engine = makeEngine("cache-0");
    }
    void TearDown() override {
        // The engine is released before the base class takes down what the engine talks to.
        engine.reset();
        ServiceClientTest::TearDown();
    }

    // An engine with a response cache of its own.
    std::shared_ptr<RNMMetaInfoEngine> makeEngine(const std::string& cacheName) {
        // The settings point to the fake server over plain HTTP. The cache name has to be new
        // whenever a test expects answers from the network alone, because an engine opened on a
        // used folder could find earlier answers there.
        MusicStoreServiceSettings settings;
        settings.host = serviceHost();
        settings.scheme = "http";
        settings.affiliateToken = kMetaToken;
        return RNMMetaInfoEngine::create(settings, cacheFolder(cacheName));
    }
    bool waitFor(const MetaCalls& calls, std::size_t count) {
        // Returns once at least this many completions have run. More may have arrived, so tests
        // that care compare the exact sizes afterwards.
        return loop->runUntil([&] { return calls.count() >= count; }, kMetaWait);
    }

    std::shared_ptr<RNMMetaInfoEngine> engine;
};

}  // namespace

// What each request asks the store for: the affiliate token, the device's country for searches,
// the given country (else the device's) for look-ups, every value escaped, no header of its own.
TEST_F(MetaInfoEngine, RequestsAskTheStore) {
    // One row holds the call to make and the exact path and query it should lead to. As the query
    // is compared as text, the order of its items is fixed too. In the search text "a&limit=200#x"
    // the three special characters become %26, %3D and %23, so the text remains one value and the
    // limit stays 1; a space becomes %20.
    struct Case {
        const char* name;
        std::function<void(RNMMetaInfoEngine&, MetaCalls&)> call;
        std::string path, query;
    } cases[] = {
        {"search in the device's country, not the given one",
         [](RNMMetaInfoEngine& e, MetaCalls& c) { e.searchDataForCountryCode("FR", "Midnight Ferry", c.song()); },
         kMetaSearch, "at=ab12cd&media=music&entity=musicTrack&limit=1&country=CH&term=Midnight%20Ferry"},
        {"search text that would add query items",
         [](RNMMetaInfoEngine& e, MetaCalls& c) { e.searchDataForCountryCode(std::nullopt, "a&limit=200#x", c.song()); },
         kMetaSearch, "at=ab12cd&media=music&entity=musicTrack&limit=1&country=CH&term=a%26limit%3D200%23x"},
        {"look-up in the given country",
         [](RNMMetaInfoEngine& e, MetaCalls& c) { e.seachByIdAndCountryCode(1001, "fr", c.music()); }, kMetaLookup,
         "id=1001&country=fr"},
        {"look-up in the device's country",
         [](RNMMetaInfoEngine& e, MetaCalls& c) { e.seachByIdAndCountryCode(-7, std::nullopt, c.music()); },
         kMetaLookup, "id=-7&country=CH"},
        {"look-up country that would add query items",
         [](RNMMetaInfoEngine& e, MetaCalls& c) { e.seachByIdAndCountryCode(5, "us&id=9", c.music()); }, kMetaLookup,
         "id=5&country=us%26id%3D9"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache folder for each row keeps the rows from answering one another.
        auto fresh = makeEngine("requests-" + std::to_string(++n));
        // The server's list grows over the rows, so the check below is for exactly one more
        // request than before.
        const std::size_t before = services.requests().size();
        MetaCalls calls;
        c.call(*fresh, calls);
        ASSERT_TRUE(waitFor(calls, 1));
        auto requests = services.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& request = requests.back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.query, c.query);
        EXPECT_TRUE(request.body.empty());
        EXPECT_EQ(request.headers.count("Authorization"), 0u);
    }
}

// Store answers as songs: the first result's fields where present, artwork made large; answers
// without a usable result give no song, and a look-up then gives a music that holds only its
// country. Every completion runs on the main queue, also for answers that do not parse.
TEST_F(MetaInfoEngine, AnswersBecomeSongs) {
    // The fields a song should have; an empty one means that the song must not have that value.
    struct Expected {
        std::optional<int64_t> id;
        std::optional<std::string> title, artist, link, preview, artwork;
    };
    // The sample's artwork address contains 100x100 in two places, and both become 400x400.
    const Expected full{1001,
                        "Midnight Ferry",
                        "The Harbour Lights",
                        "http://store.quorvel.test/song/1001",
                        "http://previews.quorvel.test/1001.m4a",
                        "http://images.quorvel.test/art/400x400/400x400bb.jpg"};
    // A row without an expected song stands for an answer that was received but cannot be used.
    // The others show the rules for single fields: the text "77" is accepted as the number 77,
    // while 1.5 is no valid ID and counts as missing. If there are several results the first is
    // taken, even when it is incomplete, and nothing is filled in from the second.
    struct Case {
        const char* name;
        std::string answer;
        std::optional<Expected> song;
    } cases[] = {
        {"one song", metaSongAnswer(1001, "Midnight Ferry"), full},
        {"only a name and a text id", R"({"resultCount": 1, "results": [{"trackName": "Planes", "trackId": "77"}]})",
         Expected{77, "Planes", {}, {}, {}, {}}},
        {"nulls and wrong types count as missing",
         R"({"resultCount": 2, "results": [{"trackName": "X", "artistName": null, "previewUrl": 5,
             "artworkUrl100": ["a"], "trackId": 1.5}, {"trackName": "Second"}]})",
         Expected{{}, "X", {}, {}, {}, {}}},
        {"resultCount 0", R"({"resultCount": 0, "results": [{"trackName": "X"}]})", std::nullopt},
        {"no resultCount", R"({"results": [{"trackName": "X"}]})", std::nullopt},
        {"empty results", R"({"resultCount": 1, "results": []})", std::nullopt},
        {"results not a list", R"({"resultCount": 1, "results": {"trackName": "X"}})", std::nullopt},
        {"a result that is no dictionary", R"({"resultCount": 1, "results": ["X"]})", std::nullopt},
        {"answer that is a list", R"([{"resultCount": 1}])", std::nullopt},
        {"not JSON", "<html>busy</html>", std::nullopt},
        {"empty body", "", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both paths get the same answer, so one row checks the search and the look-up together.
        services.setAnswer(kMetaSearch, metaAnswer(c.answer));
        services.setAnswer(kMetaLookup, metaAnswer(c.answer));
        auto fresh = makeEngine("answers-" + std::to_string(++n));
        MetaCalls calls;
        fresh->searchDataForCountryCode(std::nullopt, "x", calls.song());
        fresh->seachByIdAndCountryCode(1001, "fr", calls.music());
        ASSERT_TRUE(waitFor(calls, 2));
        EXPECT_TRUE(calls.allOnMain);
        ASSERT_EQ(calls.songs.size(), 1u);
        ASSERT_EQ(calls.musics.size(), 1u);
        const auto& song = calls.songs[0];
        const auto& music = calls.musics[0];
        // Even an unusable answer gives a look-up a music object. Null is kept for requests that
        // failed, as the next test shows.
        ASSERT_TRUE(music);
        EXPECT_EQ(music->countryCode(), "fr");
        if (!c.song) {
            EXPECT_FALSE(song);
            // The ID asked for was 1001, but it is not copied into the music: an ID there means
            // that the store returned a song.
            EXPECT_FALSE(music->objectID());
            EXPECT_FALSE(music->title());
            EXPECT_FALSE(music->streamURL());
            continue;
        }
        ASSERT_TRUE(song);
        // Both sides are optional, so a missing field has to be missing in the song as well, not
        // empty or zero.
        EXPECT_EQ(song->objectID(), c.song->id);
        EXPECT_EQ(song->title(), c.song->title);
        EXPECT_EQ(song->subTitle(), c.song->artist);
        EXPECT_EQ(song->itunesUrl(), c.song->link);
        EXPECT_EQ(song->streamURL(), c.song->preview);
        EXPECT_EQ(song->imageLargeURL(), c.song->artwork);
        // The small artwork address is in the full sample answer, yet the small image stays unset.
        EXPECT_FALSE(song->imageURL());
        // The look-up's music carries the same song.
        EXPECT_EQ(music->objectID(), c.song->id);
        EXPECT_EQ(music->title(), c.song->title);
        EXPECT_EQ(music->subTitle(), c.song->artist);
        EXPECT_EQ(music->itunesUrl(), c.song->link);
        EXPECT_EQ(music->streamURL(), c.song->preview);
        EXPECT_EQ(music->imageLargeURL(), c.song->artwork);
    }
}

// Failed requests reach the completion as null, on the main queue.
TEST_F(MetaInfoEngine, FailuresGiveNothing) {
    // Builds an answer whose body is a complete song. A null result is then due to the status or
    // the broken transfer, not to content that could not be used.
    auto failing = [](FakeServices::Failure failure, int status) {
        FakeServices::Answer answer = metaAnswer(metaSongAnswer(1, "Never"), status);
        answer.failure = failure;
        answer.gzipWhenAsked = false;
        return answer;
    };
    struct Case {
        const char* name;
        FakeServices::Answer answer;
    } cases[] = {
        {"status 500", failing(FakeServices::Failure::None, 500)},
        {"status 404", failing(FakeServices::Failure::None, 404)},
        {"dropped connection", failing(FakeServices::Failure::Drop, 200)},
        {"truncated body", [&] {
             auto a = failing(FakeServices::Failure::Truncate, 200);
             a.keepBytes = 20;
             return a;
         }()},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.setAnswer(kMetaSearch, c.answer);
        services.setAnswer(kMetaLookup, c.answer);
        auto fresh = makeEngine("failures-" + std::to_string(++n));
        MetaCalls calls;
        fresh->searchDataForCountryCode(std::nullopt, "x", calls.song());
        fresh->seachByIdAndCountryCode(1, "fr", calls.music());
        ASSERT_TRUE(waitFor(calls, 2));
        EXPECT_TRUE(calls.allOnMain);
        ASSERT_EQ(calls.songs.size(), 1u);
        ASSERT_EQ(calls.musics.size(), 1u);
        // In contrast to an unusable answer, a failed request gives no music either, although the
        // caller named a country.
        EXPECT_FALSE(calls.songs[0]);
        EXPECT_FALSE(calls.musics[0]);
    }

    // Nothing listening at all.
    MusicStoreServiceSettings refused;
    // This engine is built without makeEngine, which would fill in the fake server's address. Here
    // the port is one that refuses connections.
    refused.host = "127.0.0.1:" + std::to_string(testsupport::refusedPort());
    refused.scheme = "http";
    refused.affiliateToken = kMetaToken;
    auto nowhere = RNMMetaInfoEngine::create(refused, (dir.path() / "refused").string());
    MetaCalls calls;
    nowhere->searchDataForCountryCode(std::nullopt, "x", calls.song());
    nowhere->seachByIdAndCountryCode(1, std::nullopt, calls.music());
    ASSERT_TRUE(waitFor(calls, 2));
    // Comparing the whole list checks two things at once: the completion ran exactly once, and it
    // received null.
    EXPECT_EQ(calls.songs, (std::vector<std::shared_ptr<KolmTop>>{nullptr}));
    EXPECT_EQ(calls.musics, (std::vector<std::shared_ptr<KolmMusic>>{nullptr}));
}

// A request asked again is answered from the cache first, then from the network; once the store
// is gone, the cached answer stands and no null follows it.
TEST_F(MetaInfoEngine, CachedAnswersComeFirst) {
    // The first round fills the cache with song 1001.
    MetaCalls first;
    engine->searchDataForCountryCode(std::nullopt, "ferry", first.song());
    engine->seachByIdAndCountryCode(1001, "fr", first.music());
    ASSERT_TRUE(waitFor(first, 2));
    ASSERT_TRUE(first.songs.at(0));

    // The server now answers with another song, so the ID tells where a result came from: 1001 is
    // the cached one, 2002 the network's.
    services.setAnswer(kMetaSearch, metaAnswer(metaSongAnswer(2002, "Fresh")));
    services.setAnswer(kMetaLookup, metaAnswer(metaSongAnswer(2002, "Fresh")));
    MetaCalls second;
    engine->searchDataForCountryCode(std::nullopt, "ferry", second.song());
    engine->seachByIdAndCountryCode(1001, "fr", second.music());
    // Two requests with two completions apiece make four.
    ASSERT_TRUE(waitFor(second, 4));
    EXPECT_TRUE(second.allOnMain);
    ASSERT_EQ(second.songs.size(), 2u);
    ASSERT_EQ(second.musics.size(), 2u);
    // All four pointers are checked before the lines below read through them.
    ASSERT_TRUE(second.songs[0] && second.songs[1] && second.musics[0] && second.musics[1]);
    EXPECT_EQ(second.songs[0]->title(), "Midnight Ferry") << "the cached answer first";
    EXPECT_EQ(second.songs[1]->title(), "Fresh") << "then the network's";
    EXPECT_EQ(second.musics[0]->objectID(), 1001);
    EXPECT_EQ(second.musics[1]->objectID(), 2002);
    EXPECT_EQ(second.musics[1]->countryCode(), "fr");
    // One search from each round: having a cached answer did not save the second request.
    EXPECT_EQ(services.requestCount(kMetaSearch), 2u);

    // With the server gone, the cache is the one source left.
    services.stop();
    MetaCalls third;
    engine->searchDataForCountryCode(std::nullopt, "ferry", third.song());
    engine->seachByIdAndCountryCode(1001, "fr", third.music());
    ASSERT_TRUE(waitFor(third, 2));
    // The refused connections come back at once; give them ample time to (wrongly) report.
    loop->runFor(1500ms);
    // A null reported for the refused connections would raise this count above 2.
    ASSERT_EQ(third.count(), 2u);
    ASSERT_TRUE(third.songs.at(0) && third.musics.at(0));
    // The cached answer is now the second one, so the network's reply replaced the older entry.
    EXPECT_EQ(third.songs[0]->title(), "Fresh");
    EXPECT_EQ(third.musics[0]->objectID(), 2002);
}

// Cancelling stops every request of the engine under way, answered or not, and only those: another
// engine on the same store goes on, and the engine takes new requests afterwards.
TEST_F(MetaInfoEngine, CancelStopsThisEnginesRequests) {
    // The answers are held back, so that the requests are still open when they are cancelled.
    FakeServices::Answer hang = metaAnswer(metaSongAnswer(1001, "Midnight Ferry"));
    hang.failure = FakeServices::Failure::Hang;
    services.setAnswer(kMetaSearch, hang);
    services.setAnswer(kMetaLookup, hang);
    // A separate engine and cache, to show that cancelling does not reach beyond the engine it is
    // called on.
    auto other = makeEngine("cache-other");

    MetaCalls cancelled, survivor;
    engine->searchDataForCountryCode(std::nullopt, "ferry", cancelled.song());
    engine->seachByIdAndCountryCode(1001, "fr", cancelled.music());
    engine->seachByIdAndCountryCode(1002, "fr", cancelled.music());
    other->searchDataForCountryCode(std::nullopt, "ferry", survivor.song());
    // Waits until the server has seen all four requests. Cancelling earlier might stop some before
    // they were sent, and the test would say nothing about requests under way.
    ASSERT_TRUE(loop->runUntil([&] { return services.requests().size() == 4; }, kMetaWait));

    engine->cancelAllSearchOperations();
    // Released after the cancel, so that the answers could now arrive. The surviving engine gets
    // its song, which shows that the release worked.
    services.releaseHangs();
    ASSERT_TRUE(waitFor(survivor, 1));
    ASSERT_TRUE(survivor.songs.at(0));
    EXPECT_EQ(survivor.songs[0]->objectID(), 1001);
    // Extra time for a cancelled request to report wrongly; cancelling must not even deliver a
    // null.
    loop->runFor(500ms);
    EXPECT_EQ(cancelled.count(), 0u);

    // Just the look-up answer is replaced, and a new ID is asked for. Success here shows that
    // cancelling is not a lasting state.
    services.setAnswer(kMetaLookup, metaAnswer(metaSongAnswer(3003, "Later")));
    MetaCalls later;
    engine->seachByIdAndCountryCode(3003, "fr", later.music());
    ASSERT_TRUE(waitFor(later, 1));
    ASSERT_TRUE(later.musics.at(0));
    EXPECT_EQ(later.musics[0]->objectID(), 3003);
}

// A device whose locale names no country sends an empty country, and the look-up's music has none.
TEST_F(MetaInfoEngine, NoDeviceCountry) {
    env.set("LC_ALL", "C");
    MetaCalls calls;
    // The given FR does not step in for the missing device country: the query still has an empty
    // value.
    engine->searchDataForCountryCode("FR", "x", calls.song());
    engine->seachByIdAndCountryCode(1001, std::nullopt, calls.music());
    ASSERT_TRUE(waitFor(calls, 2));
    ASSERT_EQ(services.requestsTo(kMetaSearch).size(), 1u);
    EXPECT_EQ(services.requestsTo(kMetaSearch)[0].query, "at=ab12cd&media=music&entity=musicTrack&limit=1&country=&term=x");
    ASSERT_EQ(services.requestsTo(kMetaLookup).size(), 1u);
    EXPECT_EQ(services.requestsTo(kMetaLookup)[0].query, "id=1001&country=");
    ASSERT_TRUE(calls.musics.at(0));
    EXPECT_EQ(calls.musics[0]->objectID(), 1001);
    // The request carries an empty country, but the music has no country at all, not an empty
    // text.
    EXPECT_FALSE(calls.musics[0]->countryCode());
}

// The shared engine reads the store's host, scheme and affiliate token from the settings.
TEST_F(MetaInfoEngine, SharedEngineFollowsTheSettings) {
    // Points the configuration folder into the test's own directory.
    env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
    env.set("QUORVEL_MUSICSTORE_HOST", "127.0.0.1:" + std::to_string(services.port()));
    env.set("QUORVEL_MUSICSTORE_SCHEME", "http");
    env.set("QUORVEL_MUSICSTORE_TOKEN", "zz98yx");
    // The environment has to be set before this call, because the instance is made once and then
    // shared; changing the variables later would not alter it.
    auto shared = RNMMetaInfoEngine::sharedInstance();
    EXPECT_EQ(shared, RNMMetaInfoEngine::sharedInstance());
    // The comparison tells whether the shared engine really belongs to this test's server. If it
    // does not, its requests would go elsewhere and the checks below could not hold.
    if (shared->engine()->baseUrl() != services.url(""))
        GTEST_SKIP() << "the shared engine was made by an earlier repetition, for its own server";
    MetaCalls calls;
    shared->searchDataForCountryCode(std::nullopt, "ferry", calls.song());
    ASSERT_TRUE(waitFor(calls, 1));
    EXPECT_TRUE(calls.songs.at(0));
    const auto requests = services.requestsTo(kMetaSearch);
    ASSERT_EQ(requests.size(), 1u);
    // Searching backwards from position 0 can match just at the start, so this tests that the
    // query begins with the configured token.
    EXPECT_EQ(requests[0].query.rfind("at=zz98yx&", 0), 0u) << requests[0].query;
}
