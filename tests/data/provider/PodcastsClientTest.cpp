/*
 * Drives the podcasts client against fake HTTP services and checks both what it sends and how it
 * reports the answers. A test sets the body or status for a path, makes a client, and passes it
 * callbacks that record lists and errors in a Calls object. It then pumps the run loop until the
 * recorded count is reached and compares the records. Clients get separate cache folders, so an
 * answer stored by one client is not reused by the next.
 */
#include "data/provider/RNMPodcastsDataProvider.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/services/FakeServices.h"
#include "platform/foundation/Log.h"
#include "tests/support/HostileJson.h"
#include "tests/support/services/ServiceClientTest.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::Error;
using platform::MainQueue;
using testsupport::FakeServices;

namespace {

constexpr auto kWait = 30s;
const std::string kPodcasts = "/api/getPodcasts.json";
const std::string kEpisodes = "/api/getEpisodes.json";
const std::string kInfo = "/api/getPodcastInfo.json";

// Records what a request reports. The two callbacks capture this object by address, so it has to
// stay in place until the request has answered or been dropped.
struct Calls {
    std::vector<RNMPodcastsDataProvider::EpisodeList> lists;
    std::vector<Error> errors;
    // Once a callback has run off the main thread this stays false, because later calls are
    // combined with it by "and".
    bool allOnMain = true;

    RNMPodcastsDataProvider::Completion completion() {
        return [this](const RNMPodcastsDataProvider::EpisodeList& list) {
            allOnMain = allOnMain && MainQueue::isMainThread();
            lists.push_back(list);
        };
    }
    RNMPodcastsDataProvider::ErrorBlock onError() {
        return [this](const Error& error) {
            allOnMain = allOnMain && MainQueue::isMainThread();
            errors.push_back(error);
        };
    }
    // Lists and errors count alike, so a wait ends on either outcome and the checks after it tell
    // which one came.
    std::size_t count() const { return lists.size() + errors.size(); }
};

// The fields of a podcast or episode, for comparing whole objects.
struct Fields {
    // The defaulted comparison covers all nine members, so a field that is set where nullopt is
    // expected fails the test too.
    std::optional<std::string> title, subTitle, imageURL, streamURL, parentTitle, parentSubtitle, country_code;
    std::optional<int64_t> objectID, parentID;
    bool operator==(const Fields&) const = default;
};

// The values fill Fields by position. Seven of them are texts, so two swapped accessors would
// still compile and only show up as wrong comparisons.
Fields fields(const KolmPodcastEpisode& e) {
    return {e.title(),       e.subTitle(),       e.imageURL(), e.streamURL(), e.parentTitle(),
            e.parentSubtitle(), e.country_code(), e.objectID(), e.parentID()};
}

std::vector<Fields> fields(const RNMPodcastsDataProvider::EpisodeList& list) {
    std::vector<Fields> out;
    for (const auto& e : list) out.push_back(fields(*e));
    return out;
}

// Adds numbered cache folders and a counting wait to the shared service fixture, which supplies
// the fake services and the run loop used here.
class PodcastsClientTest : public testsupport::ServiceClientTest {
protected:
    PodcastsClientTest() : ServiceClientTest("podcasts-client") {}

    // A client with a response cache of its own.
    std::shared_ptr<RNMPodcastsDataProvider> makeClient() {
        // The counter is raised before use, so the first client gets "cache-1" and the next
        // "cache-2". Without it a client made in a later round could be answered from what an
        // earlier one had stored.
        PodcastsServiceSettings settings;
        settings.host = serviceHost();
        settings.scheme = "http";
        return RNMPodcastsDataProvider::create(settings, cacheFolder("cache-" + std::to_string(++clients)));
    }

    // Returns false when 30 seconds pass first. The test is "at least", so an extra callback does
    // not hang the wait; the tests compare the exact contents afterwards.
    bool waitFor(const Calls& calls, std::size_t count) {
        return loop->runUntil([&] { return calls.count() >= count; }, kWait);
    }

    int clients = 0;
};

}  // namespace

// The three requests go under "api" with their queries and no token; each answer becomes its list.
TEST_F(PodcastsClientTest, RequestsAndTheirLists) {
    const std::string morningImage = "http://images.quorvel.test/pod/7001/400x400bb.jpg";
    auto client = makeClient();
    Calls podcasts, episodes, info;
    // The requests are awaited one at a time, so that the server records them in the order of the
    // expected table below.
    client->podcastsForCountry("ES", podcasts.completion(), podcasts.onError());
    ASSERT_TRUE(waitFor(podcasts, 1));
    client->episodesForPodcast(7001, episodes.completion(), episodes.onError());
    ASSERT_TRUE(waitFor(episodes, 1));
    client->podcastById(7001, "ES", info.completion(), info.onError());
    ASSERT_TRUE(waitFor(info, 1));

    // The country "ES" is passed to two of the calls: the podcast list sends it in lower case, the
    // lookup of one podcast sends it as given.
    struct Expected {
        std::string path, query;
    } expected[] = {{kPodcasts, "country=es"}, {kEpisodes, "podcast_id=7001"}, {kInfo, "podcast_id=7001&country=ES"}};
    auto requests = services.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].path, expected[i].path);
        EXPECT_EQ(requests[i].query, expected[i].query);
        EXPECT_EQ(requests[i].headers.count("Authorization"), 0u);
        EXPECT_NE(requests[i].headers.find("Accept-Encoding")->second.find("gzip"), std::string::npos);
    }

    for (const Calls* calls : {&podcasts, &episodes, &info}) {
        EXPECT_TRUE(calls->errors.empty());
        EXPECT_TRUE(calls->allOnMain);
        ASSERT_EQ(calls->lists.size(), 1u);
    }
    // An empty brace means nullopt. A podcast from the country list carries its own id, but no
    // parent, stream or country.
    EXPECT_EQ(fields(podcasts.lists[0]),
              (std::vector<Fields>{
                  {"Morning Briefing", "Radio Norte", morningImage, {}, {}, {}, {}, 7001, {}},
                  {"Jazz Notes", "Costa Jazz", "http://images.quorvel.test/pod/7002/cover.jpg", {}, {}, {}, {}, 7002, {}},
              }));
    // Episodes come back with a title and a stream address only; neither their own id nor the
    // podcast's is filled in.
    EXPECT_EQ(fields(episodes.lists[0]),
              (std::vector<Fields>{
                  {"Episode 12: Harbour sounds", {}, {}, "http://media.quorvel.test/pod/7001/ep12.mp3", {}, {}, {}, {}, {}},
                  {"Episode 11: Night trains", {}, {}, "http://media.quorvel.test/pod/7001/ep11.mp3", {}, {}, {}, {}, {}},
              }));
    // A single podcast describes itself as its own parent: title, subtitle and id 7001 appear both
    // as its own and as the parent's.
    EXPECT_EQ(fields(info.lists[0]),
              (std::vector<Fields>{{"Morning Briefing", "Radio Norte", morningImage, {}, "Morning Briefing",
                                    "Radio Norte", "ES", 7001, 7001}}))
        << "the requested country code replaces the answer's";
}

// Hostile podcast lists: deep nesting is refused by the reader, a 16 MiB flood by the answer cap;
// the list is then empty (the "EmptyData" error) or the cap's error, with one log line saying why.
TEST_F(PodcastsClientTest, HostileAnswersAreRefusedWithALogLine) {
    for (const auto& shape : testsupport::hostileShapes("[", "]")) {
        SCOPED_TRACE(shape.name);
        // 2u << 20 is 2 MiB. The 16 MiB shape lies above it and counts as the flood; a shape at or
        // below it is expected to fail on its nesting.
        const bool flood = shape.text.size() > (2u << 20);
        FakeServices::Answer a;
        a.body = shape.text;
        services.setAnswer(kPodcasts, a);
        auto client = makeClient();
        // Capturing starts after the client is made, so the single expected line belongs to the
        // request and not to the setup.
        platform::Log::Capture log;
        Calls podcasts;
        client->podcastsForCountry("es", podcasts.completion(), podcasts.onError());
        ASSERT_TRUE(waitFor(podcasts, 1));
        EXPECT_TRUE(podcasts.lists.empty());
        ASSERT_EQ(podcasts.errors.size(), 1u);
        EXPECT_EQ(podcasts.errors[0].domain, flood ? "Network" : "EmptyData");
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        // rfind with start position 0 can match only at the beginning, so this checks that the
        // line starts with the address and the word "refused".
        EXPECT_EQ(log.lines()[0].rfind("Answer of " + services.url(kPodcasts) + " refused: ", 0), 0u) << log.lines()[0];
        EXPECT_NE(log.lines()[0].find(flood ? "larger than" : "nested deeper than 256 levels"), std::string::npos);
    }
}

// An answer that is not a list counts as an empty one: an "EmptyData" error for podcasts and
// episodes, an empty list for one podcast. A failed request is dropped for one podcast.
TEST_F(PodcastsClientTest, AnswersThatAreNoListsAreEmpty) {
    EXPECT_EQ(RNMPodcastsDataProvider::emptyDataError("x"), (Error{"EmptyData", 199, "x"}));
    // The three bodies are a JSON object where a list is expected, a valid list without items, and
    // text that is no JSON. They must be indistinguishable to the caller.
    for (const char* answer : {R"({"id": 7001, "name": "Morning Briefing"})", "[]", "not json"}) {
        SCOPED_TRACE(answer);
        FakeServices::Answer a;
        a.body = answer;
        for (const auto& path : {kPodcasts, kEpisodes, kInfo}) services.setAnswer(path, a);
        auto client = makeClient();
        Calls podcasts, episodes, info;
        client->podcastsForCountry("es", podcasts.completion(), podcasts.onError());
        client->episodesForPodcast(7001, episodes.completion(), episodes.onError());
        client->podcastById(7001, "es", info.completion(), info.onError());
        ASSERT_TRUE(waitFor(podcasts, 1));
        ASSERT_TRUE(waitFor(episodes, 1));
        ASSERT_TRUE(waitFor(info, 1));
        EXPECT_EQ(podcasts.errors,
                  (std::vector<Error>{{"EmptyData", 199, "There are no Podcasts available for this country"}}));
        EXPECT_EQ(episodes.errors,
                  (std::vector<Error>{{"EmptyData", 199, "There is no Podcasts available podcast for this country"}}));
        EXPECT_TRUE(podcasts.lists.empty());
        EXPECT_TRUE(episodes.lists.empty());
        // Here the empty result goes to the completion block as one empty list, and the error
        // block stays unused, unlike for the two calls above.
        ASSERT_EQ(info.lists.size(), 1u);
        EXPECT_TRUE(info.lists[0].empty());
        EXPECT_TRUE(info.errors.empty());
        EXPECT_TRUE(podcasts.allOnMain && episodes.allOnMain && info.allOnMain);
    }

    FakeServices::Answer failing;
    failing.status = 503;
    for (const auto& path : {kEpisodes, kInfo}) services.setAnswer(path, failing);
    auto client = makeClient();
    Calls episodes, info;
    // The request whose failure is dropped goes out first. The episodes request, which does report
    // its 503, then gives the test something to wait for.
    client->podcastById(7001, "es", info.completion(), info.onError());
    client->episodesForPodcast(7001, episodes.completion(), episodes.onError());
    ASSERT_TRUE(waitFor(episodes, 1));
    EXPECT_EQ(episodes.errors, (std::vector<Error>{{"HTTP", 503, "HTTP status 503"}}));
    // A callback that must not come cannot be awaited, so the loop runs another 300 ms to let a
    // late one arrive before the count is checked.
    loop->runFor(300ms);
    EXPECT_EQ(info.count(), 0u);
}
