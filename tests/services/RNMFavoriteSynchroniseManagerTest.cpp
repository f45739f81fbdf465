#include "services/RNMFavoriteSynchroniseManager.h"

#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVDataProviderSettings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/CredentialStore.h"
#include "services/RNMDefaults.h"
#include "services/RNVDeviceInfo.h"
#include "data/wrappers/KolmPodcastEpisode.h"
#include "data/wrappers/KolmTop.h"
#include "services/RNVAppEventsManager.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/services/FakeServices.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::UserDefaults;
using testsupport::FakeServices;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFavSyncPath = "/api/v1/pelmar/favorites/";

struct FavSyncServiceItem : RNVDataProviderSettingsItem {
    std::string hostValue;
    std::string host() const override { return hostValue; }
    std::string baseURLPath() const override { return "/api/v1/pelmar/"; }
    std::string authenticationToken() const override { return "Token favsync-test-token"; }
    std::optional<std::string> databaseInitScriptFilePath() const override { return std::nullopt; }
    std::string scheme() const override { return "http"; }
};

FakeServices::Answer favSyncAnswer(std::string body, int status = 200) {
    FakeServices::Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

struct FavSyncOutcome {
    int successes = 0;
    int errors = 0;
    nlohmann::json favorites;
    nlohmann::json failedBody;
    bool done() const { return successes + errors > 0; }
};

class FavoriteSync : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_GT(services.start(), 0);
        previousItem = RNVDataProviderSettings::sharedInstance()->setSettingsItem();
        env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
        env.set("XDG_DATA_HOME", (dir.path() / "data").string());
        env.set("XDG_CACHE_HOME", (dir.path() / "cache").string());
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-test-bus");
        UserDefaults::setStandardUserDefaults(nullptr);
        platform::CredentialStore::setShared(std::make_shared<platform::CredentialStore>());
        auto item = std::make_shared<FavSyncServiceItem>();
        item->hostValue = "127.0.0.1:" + std::to_string(services.port());
        RNVDataProviderSettings::setSettingsItem(item);
        fs::create_directories(dir.path() / "working");
        fs::create_directories(dir.path() / "resources");
        RNVDataProviderTestPeer::setWorkingDirectory(dir.path() / "working");
        RNVDataProviderTestPeer::setResourceDirectory(dir.path() / "resources");
        RNVDataProviderTestPeer::setStartupErrorHandler([](const std::string& message) { FAIL() << message; });
        makeCatalogueDb(RNVDataProvider::databaseFilePath());
        ASSERT_TRUE(RNVDataProvider::sharedInstance()->dbController());
        loop = platform::TestRunLoop::install(platform::TestRunLoop::Clock::Virtual);
        auto defaults = UserDefaults::standardUserDefaults();
        defaults->set(RNVAppEventsManager::kUDKeyDeviceToken, platform::PlistValue("tok-fav"));
        defaults->synchronize();
        services.setAnswer("/api/v1/pelmar/statistics/", favSyncAnswer(R"({"objects": {"error": true}})"));
        RNVAppEventsManager::sharedWithServerAppCodeName("quorvel_mac_oas");
    }
    void TearDown() override {
        loop->runFor(50ms);
        RNVAppEventsManager::discardSharedInstance();
        RNMFavoriteSynchroniseManager::setClockForTesting(nullptr);
        services.stop();
        platform::MainQueue::install(nullptr);
        loop.reset();
        RNVDataProviderTestPeer::reset();
        RNVDataProviderSettings::setSettingsItem(previousItem);
        UserDefaults::setStandardUserDefaults(nullptr);
        platform::CredentialStore::setShared(nullptr);
    }
    RNMFavoriteSynchroniseManager::Success success(FavSyncOutcome& outcome) {
        return [&outcome](const nlohmann::json& favorites) {
            ++outcome.successes;
            outcome.favorites = favorites;
        };
    }
    RNMFavoriteSynchroniseManager::Failure failure(FavSyncOutcome& outcome) {
        return [&outcome](const nlohmann::json& body, const platform::Error&) {
            ++outcome.errors;
            outcome.failedBody = body;
        };
    }
    bool finish(const FavSyncOutcome& outcome) {
        loop->advance(100ms);
        return loop->runUntil([&] { return outcome.done(); });
    }
    nlohmann::json lastBody() const {
        auto requests = services.requestsTo(kFavSyncPath);
        return requests.empty() ? nlohmann::json() : nlohmann::json::parse(requests.back().body);
    }

    FakeServices services;
    testsupport::TempDir dir{"favoritesync"};
    EnvGuard env;
    std::shared_ptr<RNVDataProviderSettingsItem> previousItem;
    std::shared_ptr<platform::TestRunLoop> loop;
};

}  // namespace


// The bodies of the three actions, and a reply that stores both timestamps.
TEST_F(FavoriteSync, BodiesAndTimestamps) {
    RNMDefaults::setLoginUserToken(std::string("acct-7"));
    RNMDefaults::setFavoritesTimestampService(55);
    RNMFavoriteSynchroniseManager::setClockForTesting([] { return int64_t{1000000}; });
    services.setAnswer(kFavSyncPath,
                       favSyncAnswer(R"({"error_code": 0, "favorites_timestamp": 77, "favorites": [1, 2]})"));

    auto music = KolmMusic::create();
    music->setObjectID(42);
    music->setCountryCode(std::string("fr"));
    FavSyncOutcome add;
    RNMFavoriteSynchroniseManager::addFavoriteToService("music_id", music, success(add), failure(add));
    loop->runFor(30ms);
    EXPECT_EQ(services.requestCount(kFavSyncPath), 0u);  // not before 0.1 s
    ASSERT_TRUE(finish(add));
    EXPECT_EQ(services.requestsTo(kFavSyncPath)[0].method, "POST");
    EXPECT_EQ(lastBody(), (nlohmann::json{{"action", "add"},
                                          {"user_token", "acct-7"},
                                          {"app_codename", "quorvel_mac_oas"},
                                          {"favorites_timestamp", 55},
                                          {"element", {{"music_id", 42}, {"country_code", "fr"}}}}));
    EXPECT_EQ(add.favorites, nlohmann::json::array({1, 2}));
    EXPECT_EQ(RNMDefaults::favoritesTimestampService(), 77);
    EXPECT_EQ(RNMDefaults::favoritesTimestampLocal(), 1000000);

    auto episode = KolmPodcastEpisode::create();
    episode->setParentID(9);
    FavSyncOutcome podcast;
    RNMFavoriteSynchroniseManager::addFavoriteToService("podcast_id", episode, success(podcast), failure(podcast));
    ASSERT_TRUE(finish(podcast));
    const auto country = RNMDeviceInfo::currentCountryCode();
    EXPECT_EQ(episode->country_code(), country);
    EXPECT_EQ(lastBody()["element"]["podcast_id"], 9);
    EXPECT_EQ(lastBody()["element"]["country_code"], country ? nlohmann::json(*country) : nlohmann::json());
    EXPECT_EQ(lastBody()["favorites_timestamp"], 77);

    auto station = KolmStreamableObject::create();
    station->setObjectID(5);
    FavSyncOutcome other;
    RNMFavoriteSynchroniseManager::addFavoriteToService("radio_id", station, success(other), failure(other));
    ASSERT_TRUE(finish(other));
    EXPECT_EQ(lastBody()["element"], (nlohmann::json{{"radio_id", 5}}));

    FavSyncOutcome remove;
    RNMFavoriteSynchroniseManager::removeFavoriteFromService("radio_id", 5, success(remove), failure(remove));
    ASSERT_TRUE(finish(remove));
    EXPECT_EQ(lastBody()["action"], "remove");
    EXPECT_EQ(lastBody()["element"], (nlohmann::json{{"radio_id", 5}}));

    FavSyncOutcome get;
    RNMFavoriteSynchroniseManager::getFavoritesFromService(success(get), failure(get));
    ASSERT_TRUE(finish(get));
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
        {"error code 2", favSyncAnswer(R"({"error_code": 2, "favorites_timestamp": 9, "favorites": []})")},
        {"no error code", favSyncAnswer(R"({"favorites_timestamp": 9, "favorites": []})")},
        {"not JSON", favSyncAnswer("<html></html>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.setAnswer(kFavSyncPath, c.answer);
        const auto before = services.requestCount(kFavSyncPath);
        FavSyncOutcome outcome;
        RNMFavoriteSynchroniseManager::getFavoritesFromService(success(outcome), failure(outcome));
        loop->advance(100ms);
        ASSERT_TRUE(loop->runUntil([&] { return services.requestCount(kFavSyncPath) == before + 1; }));
        loop->runFor(150ms);
        EXPECT_FALSE(outcome.done());
        EXPECT_FALSE(RNMDefaults::favoritesTimestampLocal().value_or(0));
    }
    services.setAnswer(kFavSyncPath, favSyncAnswer("{}", 500));
    FavSyncOutcome failed;
    RNMFavoriteSynchroniseManager::sendOperation(nlohmann::json{{"action", "custom"}}, success(failed),
                                                 failure(failed));
    ASSERT_TRUE(finish(failed));
    EXPECT_EQ(failed.errors, 1);
    EXPECT_EQ(failed.failedBody, (nlohmann::json{{"action", "custom"}}));

    // A reply without "favorites" stores the timestamps but calls no block.
    services.setAnswer(kFavSyncPath, favSyncAnswer(R"({"error_code": 0, "favorites_timestamp": 3})"));
    FavSyncOutcome quiet;
    RNMFavoriteSynchroniseManager::getFavoritesFromService(success(quiet), failure(quiet));
    loop->advance(100ms);
    ASSERT_TRUE(loop->runUntil([&] { return RNMDefaults::favoritesTimestampLocal().value_or(0) == 5000; }));
    EXPECT_EQ(RNMDefaults::favoritesTimestampService(), 3);
    EXPECT_FALSE(quiet.done());
}

TEST_F(FavoriteSync, SynchroniseRule) {
    int64_t now = 100000;
    RNMFavoriteSynchroniseManager::setClockForTesting([&] { return now; });
    EXPECT_TRUE(RNMFavoriteSynchroniseManager::shouldDoSynchronise());  // never synchronised
    RNMDefaults::setFavoritesTimestampLocal(now - 7200);
    EXPECT_FALSE(RNMFavoriteSynchroniseManager::shouldDoSynchronise());
    now += 1;
    EXPECT_TRUE(RNMFavoriteSynchroniseManager::shouldDoSynchronise());
    RNMDefaults::setFavoritesTimestampService(8);
    RNMFavoriteSynchroniseManager::cleanFavoriteTimestamps();
    EXPECT_EQ(RNMDefaults::favoritesTimestampService(), 0);
    EXPECT_EQ(RNMDefaults::favoritesTimestampLocal(), 0);
}
