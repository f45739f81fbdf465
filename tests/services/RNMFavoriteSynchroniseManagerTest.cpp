/*
 * Runs the favourites synchroniser against a fake HTTP server and checks what it sends, which
 * replies count as success and when a new synchronisation is due. A request test sets the server's
 * answer, starts an operation with callbacks that write into a FavSyncOutcome, and then drives the
 * test run loop until the outcome or the request count changes. The timestamps in RNMDefaults
 * carry over from step to step inside a test, so the order of the operations matters: a later
 * request sends what an earlier reply stored. The clock override makes the local timestamp
 * predictable.
 */
#include "services/remote/RNMFavoriteSynchroniseManager.h"
#include "services/remote/RNMLoginManager.h"

#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVDataProviderSettings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/CredentialStore.h"
#include "services/settings/RNMDefaults.h"
#include "services/settings/RNVDeviceInfo.h"
#include "data/wrappers/KolmPodcastEpisode.h"
#include "data/wrappers/KolmTop.h"
#include "services/remote/RNVAppEventsManager.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/services/FakeServices.h"
#include "tests/services/ServiceTestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::UserDefaults;
using testsupport::FakeServices;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFavSyncPath = "/api/v1/pelmar/favorites/";

// Collects what the callbacks of one operation report. The callbacks hold a reference to it, so it
// has to outlive the operation it is passed to.
struct FavSyncOutcome {
    int successes = 0;
    int errors = 0;
    nlohmann::json favorites;
    nlohmann::json failedBody;
    bool done() const { return successes + errors > 0; }
};

class FavoriteSync : public servicetest::ServiceTest {
public:
    FavoriteSync() : ServiceTest("favoritesync", "Token favsync-test-token") {}
    void SetUp() override {
        ServiceTest::SetUp();
        // A fatal failure in the base set-up ends just that function, not this one, so it has to
        // be asked for here before the services are used.
        if (HasFatalFailure()) return;
        servicetest::storeDeviceToken("tok-fav");
        services.setAnswer("/api/v1/pelmar/statistics/", servicetest::answerOf(R"({"objects": {"error": true}})"));
        // This code name comes back as "app_codename" in the request bodies compared below.
        RNVAppEventsManager::sharedWithServerAppCodeName("quorvel_mac_oas");
    }
    // The loop runs a little longer first, so that work still queued is handled while the
    // fixture's services exist. The clock override is set through a static call and would carry
    // over into the next test if it were not reset.
    void TearDown() override {
        loop->runFor(50ms);
        RNMFavoriteSynchroniseManager::setClockForTesting(nullptr);
        ServiceTest::TearDown();
    }
    RNMFavoriteSynchroniseManager::Success success(FavSyncOutcome& outcome) {
        return [&outcome](const nlohmann::json& favorites) {
            ++outcome.successes;
            outcome.favorites = favorites;
        };
    }
    // The JSON kept here is the body of the request that failed, as the custom operation further
    // down shows; the error itself is dropped.
    RNMFavoriteSynchroniseManager::Failure failure(FavSyncOutcome& outcome) {
        return [&outcome](const nlohmann::json& body, const platform::Error&) {
            ++outcome.errors;
            outcome.failedBody = body;
        };
    }
    // Works in two steps: advance moves past the 0.1 s delay before sending, then runUntil turns
    // the loop until the reply has reached a callback. It suits just those operations that end in
    // a callback; tests of silent replies wait for something else.
    bool finish(const FavSyncOutcome& outcome) {
        loop->advance(100ms);
        return loop->runUntil([&] { return outcome.done(); });
    }
    // Gives a null JSON value when no request has arrived, so a comparison fails plainly instead
    // of back() being called on an empty list.
    nlohmann::json lastBody() const {
        auto requests = services.requestsTo(kFavSyncPath);
        return requests.empty() ? nlohmann::json() : nlohmann::json::parse(requests.back().body);
    }

};

}  // namespace


// The bodies of the three actions, and a reply that stores both timestamps.
TEST_F(FavoriteSync, BodiesAndTimestamps) {
    env.set("LC_ALL", "de_CH.UTF-8");  // the device's country: CH
    RNMDefaults::setLoginUserToken(std::string("acct-7"));
    // The first request has to send this 55, because the reply's 77 is stored later.
    RNMDefaults::setFavoritesTimestampService(55);
    // A fixed clock lets the stored local timestamp be compared exactly.
    RNMFavoriteSynchroniseManager::setClockForTesting([] { return int64_t{1000000}; });
    services.setAnswer(kFavSyncPath,
                       servicetest::answerOf(R"({"error_code": 0, "favorites_timestamp": 77, "favorites": [1, 2]})"));

    auto music = KolmMusic::create();
    music->setObjectID(42);
    music->setCountryCode(std::string("fr"));
    FavSyncOutcome add;
    RNMFavoriteSynchroniseManager::addFavoriteToService("music_id", music, success(add), failure(add));
    loop->runFor(30ms);
    EXPECT_EQ(services.requestCount(kFavSyncPath), 0u);  // not before 0.1 s
    ASSERT_TRUE(finish(add));
    EXPECT_EQ(services.requestsTo(kFavSyncPath)[0].method, "POST");
    // Comparing whole objects also catches surplus keys; the order of the keys does not matter.
    EXPECT_EQ(lastBody(), (nlohmann::json{{"action", "add"},
                                          {"user_token", "acct-7"},
                                          {"app_codename", "quorvel_mac_oas"},
                                          {"favorites_timestamp", 55},
                                          {"element", {{"music_id", 42}, {"country_code", "fr"}}}}));
    EXPECT_EQ(add.favorites, nlohmann::json::array({1, 2}));
    // The two timestamps have different sources: the service one is copied from the reply (77),
    // the local one is read from the clock (1000000).
    EXPECT_EQ(RNMDefaults::favoritesTimestampService(), 77);
    EXPECT_EQ(RNMDefaults::favoritesTimestampLocal(), 1000000);

    // The episode has a parent ID but no country. The 9 goes out as "podcast_id", and the device's
    // CH is both sent and written back to the object.
    auto episode = KolmPodcastEpisode::create();
    episode->setParentID(9);
    FavSyncOutcome podcast;
    RNMFavoriteSynchroniseManager::addFavoriteToService("podcast_id", episode, success(podcast), failure(podcast));
    ASSERT_TRUE(finish(podcast));
    EXPECT_EQ(episode->country_code(), "CH") << "set on the episode";
    EXPECT_EQ(lastBody()["element"], (nlohmann::json{{"podcast_id", 9}, {"country_code", "CH"}}));
    // The 77 stored from the previous reply has replaced the initial 55.
    EXPECT_EQ(lastBody()["favorites_timestamp"], 77);

    // A plain streamable object sends its ID alone, without the country that music and episodes
    // carry.
    auto station = KolmStreamableObject::create();
    station->setObjectID(5);
    FavSyncOutcome other;
    RNMFavoriteSynchroniseManager::addFavoriteToService("radio_id", station, success(other), failure(other));
    ASSERT_TRUE(finish(other));
    EXPECT_EQ(lastBody()["element"], (nlohmann::json{{"radio_id", 5}}));

    // The remove body is logged without the account token.
    FavSyncOutcome remove;
    {
        platform::Log::Capture capture;
        RNMFavoriteSynchroniseManager::removeFavoriteFromService("radio_id", 5, success(remove), failure(remove));
        ASSERT_TRUE(finish(remove));
        const std::string logged = capture.text();
        // These two finds prove that the body was logged at all; with an empty log the check for
        // the missing token would pass without meaning anything.
        EXPECT_NE(logged.find("kkvra->"), std::string::npos) << logged;
        EXPECT_NE(logged.find("\"remove\""), std::string::npos) << logged;
        EXPECT_EQ(logged.find("acct-7"), std::string::npos) << logged;
    }
    EXPECT_EQ(lastBody()["action"], "remove");
    EXPECT_EQ(lastBody()["user_token"], "acct-7");
    EXPECT_EQ(lastBody()["element"], (nlohmann::json{{"radio_id", 5}}));

    FavSyncOutcome get;
    RNMFavoriteSynchroniseManager::getFavoritesFromService(success(get), failure(get));
    ASSERT_TRUE(finish(get));
    // A get has no "element", and the exact comparison would reject one.
    EXPECT_EQ(lastBody(), (nlohmann::json{{"action", "get"},
                                          {"user_token", "acct-7"},
                                          {"app_codename", "quorvel_mac_oas"},
                                          {"favorites_timestamp", 77}}));
}

// Replies other than code 0 call nothing and store nothing; an HTTP error hands back the body.
TEST_F(FavoriteSync, RepliesThatAreNotSuccess) {
    RNMFavoriteSynchroniseManager::setClockForTesting([] { return int64_t{5000}; });
    struct Case {
        const char* name;
        FakeServices::Answer answer;
    };
    const Case cases[] = {
        {"error code 2", servicetest::answerOf(R"({"error_code": 2, "favorites_timestamp": 9, "favorites": []})")},
        {"no error code", servicetest::answerOf(R"({"favorites_timestamp": 9, "favorites": []})")},
        {"not JSON", servicetest::answerOf("<html></html>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.setAnswer(kFavSyncPath, c.answer);
        // Requests add up over the cases, so each case waits for one more than it started with.
        const auto before = services.requestCount(kFavSyncPath);
        FavSyncOutcome outcome;
        RNMFavoriteSynchroniseManager::getFavoritesFromService(success(outcome), failure(outcome));
        // No callback is expected, so finish() would wait in vain. The test waits until the
        // request has arrived, then runs 150 ms more to give a wrong callback time to show up.
        loop->advance(100ms);
        ASSERT_TRUE(loop->runUntil([&] { return services.requestCount(kFavSyncPath) == before + 1; }));
        loop->runFor(150ms);
        EXPECT_FALSE(outcome.done());
        // An unset timestamp and 0 both pass; a stored one would be the clock's 5000.
        EXPECT_FALSE(RNMDefaults::favoritesTimestampLocal().value_or(0));
    }
    services.setAnswer(kFavSyncPath, servicetest::answerOf("{}", 500));
    FavSyncOutcome failed;
    // The operation comes back exactly as it was passed in, not as the server's "{}".
    RNMFavoriteSynchroniseManager::sendOperation(nlohmann::json{{"action", "custom"}}, success(failed),
                                                 failure(failed));
    ASSERT_TRUE(finish(failed));
    EXPECT_EQ(failed.errors, 1);
    EXPECT_EQ(failed.failedBody, (nlohmann::json{{"action", "custom"}}));

    // A reply without "favorites" stores the timestamps but calls no block.
    services.setAnswer(kFavSyncPath, servicetest::answerOf(R"({"error_code": 0, "favorites_timestamp": 3})"));
    FavSyncOutcome quiet;
    RNMFavoriteSynchroniseManager::getFavoritesFromService(success(quiet), failure(quiet));
    loop->advance(100ms);
    // The stored local timestamp is the sign that the reply was handled, as no callback will tell.
    ASSERT_TRUE(loop->runUntil([&] { return RNMDefaults::favoritesTimestampLocal().value_or(0) == 5000; }));
    EXPECT_EQ(RNMDefaults::favoritesTimestampService(), 3);
    EXPECT_FALSE(quiet.done());
}

// A service code means success exactly when it is the number 0, however the number is written;
// a reply is a success when its "error_code" is such a code.
TEST(ServiceCodes, SuccessIsTheNumberZero) {
    // The JSON library keeps signed, unsigned and floating-point numbers as separate types, so
    // zero appears once in each of them. Text, false and null have to be refused although they may
    // look like zero.
    struct Case {
        const char* name;
        nlohmann::json code;
        bool success;
    } cases[] = {
        {"0", 0, true},
        {"0.0", 0.0, true},
        {"unsigned 0", nlohmann::json(0u), true},
        {"3", 3, false},
        {"-1", -1, false},
        {"0.5", 0.5, false},
        {"the text 0", "0", false},
        {"false", false, false},
        {"null", nullptr, false},
        {"an array holding 0", nlohmann::json::array({0}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Despite its name, errorCode returns true for success.
        EXPECT_EQ(RNMLoginManager::errorCode(c.code), c.success);
        // The null "favorites" shows that the list plays no part in this decision.
        EXPECT_EQ(RNMFavoriteSynchroniseManager::checkErrorCode({{"error_code", c.code}, {"favorites", nullptr}}),
                  c.success);
    }
    EXPECT_FALSE(RNMFavoriteSynchroniseManager::checkErrorCode(nlohmann::json::object())) << "no code";
    // A value that is not an object has to give false, not an exception from looking up a key in
    // it.
    EXPECT_FALSE(RNMFavoriteSynchroniseManager::checkErrorCode(nlohmann::json::array({0}))) << "not an object";
}

// A synchronisation is due when more than 7200 clock units have passed. With the clock at 100000
// and the last one at 92800 the difference is exactly 7200, which is not enough; one unit later it
// is 7201 and the answer changes.
TEST_F(FavoriteSync, SynchroniseRule) {
    int64_t now = 100000;
    // The clock captures the variable by reference, so raising it below moves the time.
    RNMFavoriteSynchroniseManager::setClockForTesting([&] { return now; });
    EXPECT_TRUE(RNMFavoriteSynchroniseManager::shouldDoSynchronise());  // never synchronised
    RNMDefaults::setFavoritesTimestampLocal(now - 7200);
    EXPECT_FALSE(RNMFavoriteSynchroniseManager::shouldDoSynchronise());
    now += 1;
    EXPECT_TRUE(RNMFavoriteSynchroniseManager::shouldDoSynchronise());
    // A value other than 0 is set first, so that the reset of the service timestamp can be seen;
    // the local one still holds 92800.
    RNMDefaults::setFavoritesTimestampService(8);
    RNMFavoriteSynchroniseManager::cleanFavoriteTimestamps();
    EXPECT_EQ(RNMDefaults::favoritesTimestampService(), 0);
    EXPECT_EQ(RNMDefaults::favoritesTimestampLocal(), 0);
}
