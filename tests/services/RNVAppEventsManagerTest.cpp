/*
 * Runs the usage-events manager against a fake HTTP service, a temporary catalogue database and a
 * virtual clock. Plays, searches, sessions and songs are stored as rows; a timer tick registers
 * the device if no token is stored, uploads the rows and deletes the sent ones once the service
 * accepts them. The tests hold, refuse or cancel replies at chosen moments and then look at the
 * requests, the remaining rows and the stored preferences. Goals reach a delegate that is held
 * weakly. Session recovery needs a process that really ends, so those tests start this same
 * program again as a child on the same folders.
 */
#include "services/remote/RNVAppEventsManager.h"

#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVDataProviderSettings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/CredentialStore.h"
#include "services/settings/RNMDefaults.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/services/FakeServices.h"
#include "tests/services/ServiceTestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <strings.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using platform::UserDefaults;
using testsupport::FakeServices;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kStatisticsPath = "/api/v1/pelmar/statistics/";
constexpr const char* kRegisterPath = "/api/v1/pelmar/register_device/";
// Carries the mode and the root folder to the child process as one value, joined by a vertical
// bar. When it is not set, the child test skips itself.
constexpr const char* kChildEnv = "QUORVEL_APP_EVENTS_CHILD";

// HTTP header names do not depend on case, so the comparison ignores it. A missing header gives an
// empty string.
std::string eventsHeader(const httplib::Headers& headers, const std::string& name) {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
}

// Collects goals in the order they are reported. The manager holds its delegate weakly, so the
// fixture's shared pointer is what keeps this object alive.
struct GoalRecorder : RNVAppEventsDelegate {
    std::vector<std::string> goals;
    void reachedGoal(const std::string& goal) override { goals.push_back(goal); }
};

// Preferences, a catalogue database and the service settings under one folder; the main queue on
// a virtual clock. Used by the test process and by the child processes it starts.
void prepareEventsEnvironment(const fs::path& root, EnvGuard& env, const std::string& host) {
    servicetest::prepareServiceEnvironment(root, env, host, "Token events-test-token");
}

class AppEvents : public servicetest::ServiceTest {
public:
    AppEvents() : ServiceTest("appevents", "Token events-test-token") {}
    void SetUp() override {
        ServiceTest::SetUp();
        delegate = std::make_shared<GoalRecorder>();
    }
    void TearDown() override {
        // Asking without a code name creates nothing: it gives null if the test never made a
        // manager. Open requests get up to 5 s to finish before the base class takes the
        // environment down.
        if (auto manager = RNVAppEventsManager::sharedWithServerAppCodeName(std::nullopt))
            loop->runUntil([&] { return !manager->uploadInFlight() && !manager->registrationInFlight(); }, 5s);
        ServiceTest::TearDown();
    }

    // The code name counts on the first call of a test; later calls return the same manager and
    // just set the delegate again.
    std::shared_ptr<RNVAppEventsManager> makeManager(const std::string& codename = "quorvel_mac_oas") {
        auto manager = RNVAppEventsManager::sharedWithServerAppCodeName(codename);
        manager->setDelegate(delegate);
        return manager;
    }
    static void storeToken(const std::string& token) { servicetest::storeDeviceToken(token); }
    static std::optional<std::string> storedString(const char* key) {
        return UserDefaults::standardUserDefaults()->stringForKey(key);
    }
    // Writes straight to the data provider, past the manager, so neither the listening total nor a
    // goal changes. The stream is tested 5 s before the end and plays for the last 3 s.
    static void storePlay(uint64_t radio, uint64_t stream, bool success, RNV::Data::DateTime end) {
        RNVDataProvider::addAppPlaybackEventForRadioID(radio, end - 5s, end - 3s, end, success, stream,
                                                       "http://127.0.0.1:9/s" + std::to_string(stream), false,
                                                       std::nullopt);
    }
    // The provider may return no list at all; that counts as zero rows here.
    static std::size_t count(const auto& list) { return list ? list->size() : 0; }
    static std::size_t playCount() { return count(RNVDataProvider::allAppPlaybackEvents()); }
    static std::size_t searchCount() { return count(RNVDataProvider::allAppSearchEvents()); }
    static std::size_t usageCount() { return count(RNVDataProvider::allAppUsageEvents()); }
    static std::size_t songCount() { return count(RNVDataProvider::allAppSongEvents()); }
    static FakeServices::Answer jsonAnswer(std::string body, int status = 200) {
        FakeServices::Answer answer;
        answer.status = status;
        answer.body = std::move(body);
        return answer;
    }
    // Waits for the manager's own state, not for the service's request count, which already rises
    // while the reply is still on its way. False means the wait ran out.
    bool waitIdle(const std::shared_ptr<RNVAppEventsManager>& manager) {
        return loop->runUntil([&] { return !manager->uploadInFlight() && !manager->registrationInFlight(); });
    }
    static nlohmann::json bodyOf(const FakeServices::Request& request) { return nlohmann::json::parse(request.body); }

    std::shared_ptr<GoalRecorder> delegate;
};

}  // namespace

// Register, then one upload held open while more events arrive: the service accepts it once, only
// the rows that went out are removed, and the later rows go with the next tick on the stored token.
TEST_F(AppEvents, UploadIsAcceptedOnceAndKeepsEventsRecordedMeanwhile) {
    // Set before the manager is created, so that its timer starts with 600 s instead of the
    // default.
    RNVDataProvider::setSettingWithKey(RNVAppEventsManager::kDispatchIntervalSetting, "600");
    const auto end = std::chrono::system_clock::now() - 1h;
    storePlay(7, 70, false, end);  // failed, then its successful twin: one play, at this position
    storePlay(8, 80, true, end);
    storePlay(7, 70, true, end);
    storePlay(8, 80, false, end);  // a failed twin after a successful one is dropped
    RNVDataProvider::addAppSearchEventWithSearchTerm("rock", "radios", "es");
    RNVDataProvider::addAppEventsWithSessionId("OLD-SESSION", "2026-01-01T10:00:00+0000", "2026-01-01T11:00:00+0000");
    RNVDataProvider::sharedInstance()->addAppSongEventsWithRadioID(8, 0, end - 60s, end, false, "Artist - Title");

    services.setAnswer(kRegisterPath, jsonAnswer(R"({"objects": {"device_token": "tok-42"}})"));
    auto held = jsonAnswer(R"({"objects": {"error": false}})");
    // The service takes the request but holds the accepting reply, which keeps the upload open
    // while the test stores more events.
    held.failure = FakeServices::Failure::Hang;
    services.setAnswer(kStatisticsPath, held);

    auto manager = makeManager();
    // The first upload is due 2 s after creation. As no token is stored, this tick registers first
    // and uploads once the token has come.
    loop->advance(2s);
    ASSERT_TRUE(loop->runUntil([&] { return services.requestCount(kStatisticsPath) == 1; }));
    // Recorded while the upload is under way.
    storePlay(9, 90, true, std::chrono::system_clock::now());
    RNVDataProvider::addAppSearchEventWithSearchTerm("news", "radios", "es");
    manager->dispatchEvents();  // a tick meanwhile does nothing
    services.releaseHangs();
    ASSERT_TRUE(waitIdle(manager));

    ASSERT_EQ(services.requestCount(kRegisterPath), 1u);
    const auto registration = bodyOf(services.requestsTo(kRegisterPath)[0]);
    EXPECT_EQ(registration["device_type"], "mac");
    EXPECT_EQ(registration["app_codename"], "quorvel_mac_oas");
    EXPECT_TRUE(registration["screen_width"].is_number());
    EXPECT_TRUE(registration["screen_height"].is_number());
    EXPECT_TRUE(registration["locale"].is_string());
    EXPECT_TRUE(registration["country_code"].is_string());
    EXPECT_TRUE(registration["app_version"].is_string());
    // The list names the fields that may be sent, not those that must be: a field such as
    // serial_number can be missing, but one outside the list fails.
    for (const auto& [key, value] : registration.items())
        EXPECT_TRUE(std::set<std::string>({"screen_width", "screen_height", "serial_number", "device_type",
                                           "os_version", "locale", "hardware_model", "country_code", "app_codename",
                                           "app_version"})
                        .count(key))
            << key;
    EXPECT_EQ(storedString(RNVAppEventsManager::kUDKeyDeviceToken), "tok-42");

    ASSERT_EQ(services.requestCount(kStatisticsPath), 1u);
    const auto first = services.requestsTo(kStatisticsPath)[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(eventsHeader(first.headers, "Authorization"), "Token events-test-token");
    const auto upload = bodyOf(first);
    std::set<std::string> keys;
    for (const auto& [key, value] : upload.items()) keys.insert(key);
    // The whole key set is compared, so a missing key and an additional one both fail.
    EXPECT_EQ(keys, (std::set<std::string>{"plays", "searches", "app_usage", "songs", "device_token", "app_codename",
                                           "user_token", "app_version"}));
    EXPECT_EQ(upload["device_token"], "tok-42");
    EXPECT_EQ(upload["app_codename"], "quorvel_mac_oas");
    EXPECT_EQ(upload["user_token"], "");
    // Four stored plays give two in the upload: each failed play is merged with the successful one
    // of the same radio and stream. Radio 7 keeps the first place although its success came third.
    ASSERT_EQ(upload["plays"].size(), 2u);
    EXPECT_EQ(upload["plays"][0]["radio_id"], 7);
    EXPECT_EQ(upload["plays"][0]["success"], true);
    EXPECT_EQ(upload["plays"][1]["radio_id"], 8);
    EXPECT_EQ(upload["plays"][1]["success"], true);
    ASSERT_EQ(upload["searches"].size(), 1u);
    EXPECT_EQ(upload["searches"][0]["search_terms"], "rock");
    ASSERT_EQ(upload["app_usage"].size(), 1u);
    // The start row and the end row of a session go out as one element with both dates, and the
    // session identifier is not sent.
    EXPECT_EQ(upload["app_usage"][0],
              (nlohmann::json{{"start_date", "2026-01-01T10:00:00+0000"}, {"end_date", "2026-01-01T11:00:00+0000"}}));
    ASSERT_EQ(upload["songs"].size(), 1u);
    EXPECT_EQ(upload["songs"][0]["metadata"], "Artist - Title");

    // The sent rows are gone, the two later ones stay.
    EXPECT_EQ(playCount(), 1u);
    // One play (radio 9) and one search (news) are left. Deleting whole tables on acceptance
    // instead of the sent rows would lose them.
    EXPECT_EQ(searchCount(), 1u);
    EXPECT_EQ(usageCount(), 0u);
    EXPECT_EQ(songCount(), 0u);

    services.setAnswer(kStatisticsPath, jsonAnswer(R"({"objects": {"error": false}})"));
    // The interval counts from creation, so at 602 s the tick of 600 s has come due.
    loop->advance(600s);
    ASSERT_TRUE(loop->runUntil([&] { return services.requestCount(kStatisticsPath) == 2; }));
    ASSERT_TRUE(waitIdle(manager));
    EXPECT_EQ(services.requestCount(kRegisterPath), 1u);  // the stored token is reused
    const auto second = bodyOf(services.requestsTo(kStatisticsPath)[1]);
    EXPECT_EQ(second["device_token"], "tok-42");
    ASSERT_EQ(second["plays"].size(), 1u);
    EXPECT_EQ(second["plays"][0]["radio_id"], 9);
    ASSERT_EQ(second["searches"].size(), 1u);
    EXPECT_EQ(second["searches"][0]["search_terms"], "news");
    // A kind without events is sent as an empty array and not left out.
    EXPECT_EQ(second["app_usage"], nlohmann::json::array());
    EXPECT_EQ(playCount() + searchCount(), 0u);
}

// Replies that must leave every stored event in place.
TEST_F(AppEvents, RejectedUploadsDeleteNothing) {
    // With a token at hand dispatchEvents goes straight to the upload, so registration plays no
    // part in these cases.
    storeToken("tok-1");
    const auto end = std::chrono::system_clock::now() - 1h;
    storePlay(1, 10, true, end);
    RNVDataProvider::addAppSearchEventWithSearchTerm("jazz", "radios", "de");
    // The empty end date stands for a session without a known end. The call stores two rows, a
    // start and an end, hence the usage count of 2 below.
    RNVDataProvider::addAppEventsWithSessionId("S", "2026-01-01T10:00:00+0000", "");
    RNVDataProvider::sharedInstance()->addAppSongEventsWithRadioID(1, 0, end - 60s, end, false, "A - B");
    auto manager = makeManager();

    struct Case {
        const char* name;
        std::optional<FakeServices::Answer> answer;  // none: the service is gone (connection refused)
    };
    // This is what a network sign-in page looks like to the program: status 200, but a body that
    // is no JSON.
    FakeServices::Answer html = jsonAnswer("<html><body>Sign in to the network</body></html>");
    html.contentType = "text/html";
    const Case cases[] = {
        {"objects.error true", jsonAnswer(R"({"objects": {"error": true}})")},
        {"status 500", jsonAnswer(R"({"objects": {"error": false}})", 500)},
        {"status 200 with an HTML page", html},
        {"JSON that is not an object", jsonAnswer(R"([{"objects": {"error": false}}])")},
        {"connection refused", std::nullopt},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.answer) {
            services.setAnswer(kStatisticsPath, *c.answer);
        } else {
            // The service is not started again, so this case has to stay the last one in the
            // table.
            services.stop();
        }
        manager->dispatchEvents();
        // The flag is already set when dispatchEvents returns. Without this check waitIdle could
        // succeed at once because no upload had begun.
        ASSERT_TRUE(manager->uploadInFlight());
        ASSERT_TRUE(waitIdle(manager));
        if (c.answer) {
            // A stopped service receives nothing, so the count is compared for the cases with an
            // answer.
            EXPECT_EQ(services.requestCount(kStatisticsPath), ++sent);
        }
        EXPECT_EQ(playCount(), 1u);
        EXPECT_EQ(searchCount(), 1u);
        EXPECT_EQ(usageCount(), 2u);
        EXPECT_EQ(songCount(), 1u);
    }
}

// Checks the acceptance rule by itself, without the network. A reply is accepted when its status
// is 200 or 201 and its body is a JSON object that reports no error. A missing error counts as
// none, even when "objects" is missing too, while the string "yes" is refused like true. The text
// null parses as JSON but is no object, so it is refused.
TEST_F(AppEvents, AcceptanceNeedsTheServicesObject) {
    struct Case {
        const char* body;
        long status;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"objects": {"error": false}})", 200, true},
        {R"({"objects": {}})", 200, true},
        {R"({"ok": 1})", 201, true},
        {R"({"objects": {"error": true}})", 200, false},
        {R"({"objects": {"error": "yes"}})", 200, false},
        {R"({"objects": {"error": false}})", 503, false},
        {"<html></html>", 200, false},
        {"", 200, false},
        {"null", 200, false},
    };
    for (const auto& c : cases) {
        platform::HttpResponse reply;
        reply.status = c.status;
        reply.body = c.body;
        EXPECT_EQ(RNVAppEventsManager::uploadAccepted(reply), c.accepted) << c.body << " " << c.status;
    }
}

// A good reply without a device_token ends the attempt: nothing is uploaded, since an upload needs
// the token, and the event stays stored. The next attempt waits for the next timer tick, so the
// two registrations come from the tick at 2 s and the one at 300 s.
TEST_F(AppEvents, RegistrationWithoutTokenSendsNothingAndRetriesNextTick) {
    RNVDataProvider::setSettingWithKey(RNVAppEventsManager::kDispatchIntervalSetting, "300");
    RNVDataProvider::addAppSearchEventWithSearchTerm("rock", "radios", "es");
    services.setAnswer(kRegisterPath, jsonAnswer(R"({"objects": {"status": "ok"}})"));
    services.setAnswer(kStatisticsPath, jsonAnswer(R"({"objects": {"error": false}})"));
    auto manager = makeManager();
    loop->advance(2s);
    ASSERT_TRUE(loop->runUntil([&] { return services.requestCount(kRegisterPath) == 1; }));
    ASSERT_TRUE(waitIdle(manager));
    loop->advance(300s);
    ASSERT_TRUE(loop->runUntil([&] { return services.requestCount(kRegisterPath) == 2; }));
    ASSERT_TRUE(waitIdle(manager));
    EXPECT_EQ(services.requestCount(kStatisticsPath), 0u);
    EXPECT_FALSE(storedString(RNVAppEventsManager::kUDKeyDeviceToken));
    EXPECT_EQ(searchCount(), 1u);
}

// A token is stored only when it looks like one: short, of letters, digits and a few marks.
TEST_F(AppEvents, OnlyTokenLikeDeviceTokensAreStored) {
    // 256 characters are still accepted and 257 are not; the entry of 4 << 20 characters is a 4
    // MiB reply. The others are short enough and fail because of a character.
    const struct {
        std::string token;
        bool stored;
    } cases[] = {{"tok-42_a.b", true},
                 {std::string(256, 'a'), true},
                 {std::string(257, 'a'), false},
                 {std::string(4 << 20, 'a'), false},
                 {"line\nbreak", false},
                 {"<key>x</key>", false},
                 {"blank inside", false}};
    for (const auto& c : cases) {
        // Cut to 20 characters so that the 4 MiB token does not fill the failure message.
        SCOPED_TRACE(c.token.substr(0, 20));
        // A token left by an earlier case would be reused without a request, and the new reply
        // would never be looked at.
        UserDefaults::standardUserDefaults()->remove(RNVAppEventsManager::kUDKeyDeviceToken);
        // dump() escapes the line break, so the reply is valid JSON and the token reaches the
        // manager with the break in it.
        services.setAnswer(kRegisterPath, jsonAnswer(nlohmann::json{{"objects", {{"device_token", c.token}}}}.dump()));
        auto manager = makeManager();
        // The marker tells a callback that has not run yet from one that ran with no token, which
        // arrives as nullopt.
        std::optional<std::string> got = "unset";
        manager->requestDeviceTokenIfNeeded([&](const std::optional<std::string>& token) { got = token; });
        ASSERT_TRUE(loop->runUntil([&] { return got != std::optional<std::string>("unset"); }));
        EXPECT_EQ(got.has_value(), c.stored);
        EXPECT_EQ(storedString(RNVAppEventsManager::kUDKeyDeviceToken).has_value(), c.stored);
    }
}

// A registration cancelled on its way (another part of the program cancelling by URL) frees the
// way for the next one: the in-flight state is the request's own.
TEST_F(AppEvents, ACancelledRegistrationIsNoLongerInFlight) {
    auto held = jsonAnswer(R"({"objects": {"device_token": "tok-7"}})");
    held.failure = FakeServices::Failure::Hang;
    services.setAnswer(kRegisterPath, held);
    auto manager = makeManager();
    manager->requestDeviceTokenIfNeeded([](const std::optional<std::string>&) {});
    ASSERT_TRUE(loop->runUntil([&] { return services.requestCount(kRegisterPath) == 1; }));
    EXPECT_TRUE(manager->registrationInFlight());
    // Cancels by a piece of the URL, without going through the manager. The check below follows
    // directly, with no turn of the loop in between, so the state must not depend on a later
    // callback.
    platform::HttpEngine::cancelRequestsContaining("register_device");
    EXPECT_FALSE(manager->registrationInFlight());
    // Lets the fake service finish the request it still holds.
    services.releaseHangs();
}

// Three more callers arrive while a registration is open: a second dispatch, the timed tick and a
// direct request. None of them may start another one. The first dispatch still goes on to its
// upload after the token arrives, so the test ends with one registration, one upload and no stored
// search.
TEST_F(AppEvents, OneRegistrationAtATime) {
    RNVDataProvider::addAppSearchEventWithSearchTerm("rock", "radios", "es");
    auto held = jsonAnswer(R"({"objects": {"device_token": "tok-7"}})");
    held.failure = FakeServices::Failure::Hang;
    services.setAnswer(kRegisterPath, held);
    services.setAnswer(kStatisticsPath, jsonAnswer(R"({"objects": {"error": false}})"));
    auto manager = makeManager();
    manager->dispatchEvents();
    ASSERT_TRUE(loop->runUntil([&] { return services.requestCount(kRegisterPath) == 1; }));
    manager->dispatchEvents();
    loop->advance(2s);  // the first upload's tick comes while the registration is open
    std::optional<std::string> direct = "unset";
    manager->requestDeviceTokenIfNeeded([&](const std::optional<std::string>& token) { direct = token; });
    // The answer has come before the loop runs again: a caller who finds a registration open gets
    // no token at once and is not queued behind it.
    EXPECT_EQ(direct, std::nullopt);
    // Gives a second registration, if one had been started by mistake, time to reach the service
    // before the held one is released.
    loop->runFor(100ms);
    services.releaseHangs();
    ASSERT_TRUE(loop->runUntil([&] { return services.requestCount(kStatisticsPath) == 1; }));
    ASSERT_TRUE(waitIdle(manager));
    EXPECT_EQ(services.requestCount(kRegisterPath), 1u);
    EXPECT_EQ(services.requestCount(kStatisticsPath), 1u);
    EXPECT_EQ(searchCount(), 0u);
}

TEST_F(AppEvents, NothingStoredSendsNothing) {
    // With the token stored, the lack of events is the one reason left for sending nothing.
    storeToken("tok-1");
    auto manager = makeManager();
    manager->dispatchEvents();
    EXPECT_FALSE(manager->uploadInFlight());
    loop->runFor(100ms);
    EXPECT_EQ(services.requestCount(kStatisticsPath), 0u);
}

TEST_F(AppEvents, WithoutAHostNothingIsSentAndNothingLost) {
    auto item = std::make_shared<servicetest::ServiceItem>();
    // The new item has no host set and replaces the fixture's settings. This has to come before
    // the manager is created, which then has no engine.
    RNVDataProviderSettings::setSettingsItem(item);
    RNVDataProvider::addAppSearchEventWithSearchTerm("rock", "radios", "es");
    auto manager = makeManager();
    EXPECT_FALSE(manager->engine());
    loop->advance(2s);
    loop->runFor(100ms);
    // The tick above ran without a token and would have had to register; from here on a token
    // exists and the upload itself is tried. Both ways must cope with the missing engine.
    storeToken("tok-1");
    manager->dispatchEvents();
    ASSERT_TRUE(waitIdle(manager));
    bool failed = false;
    // Even without an engine the failure handler is called, so a caller is not left waiting. The
    // fields are spelled out as HttpFields to pick the GET form of the method.
    manager->engineWithPath("entities/", platform::HttpFields{}, nullptr,
                            [&](const platform::HttpResponse&, const platform::Error&) { failed = true; });
    ASSERT_TRUE(loop->runUntil([&] { return failed; }));
    EXPECT_TRUE(services.requests().empty());
    EXPECT_EQ(searchCount(), 1u);
}

TEST_F(AppEvents, RequestMethodsUseTheCatalogueHostAndBasePath) {
    auto manager = makeManager();
    services.setAnswer("/api/v1/pelmar/entities/", jsonAnswer(R"({"objects": []})"));
    services.setAnswer("/api/v1/pelmar/ads/", jsonAnswer(R"({"objects": {}})"));
    int done = 0;
    // The type of the second argument chooses the request: HttpFields become the query of a GET, a
    // JSON value becomes the body of a POST. The relative path is put behind /api/v1/pelmar/.
    manager->engineWithPath("entities/", platform::HttpFields{{"q", "a b&c"}},
                            [&](const platform::HttpResponse& r) { done += r.json() ? 1 : 0; }, nullptr);
    manager->engineWithPath("ads/", nlohmann::json{{"n", 1}},
                            [&](const platform::HttpResponse& r) { done += r.json() ? 1 : 0; }, nullptr);
    ASSERT_TRUE(loop->runUntil([&] { return done == 2; }));
    const auto get = services.requestsTo("/api/v1/pelmar/entities/");
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(get[0].method, "GET");
    // A space becomes %20 and not a plus sign, and the ampersand becomes %26; left bare it would
    // start a second field.
    EXPECT_EQ(get[0].query, "q=a%20b%26c");
    EXPECT_EQ(eventsHeader(get[0].headers, "Authorization"), "Token events-test-token");
    const auto post = services.requestsTo("/api/v1/pelmar/ads/");
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(post[0].method, "POST");
    EXPECT_EQ(nlohmann::json::parse(post[0].body), (nlohmann::json{{"n", 1}}));
}

TEST_F(AppEvents, SharedInstanceKeepsTheFirstCodeName) {
    // Without a code name the call is a mere lookup: before the first creation it gives null,
    // afterwards the existing manager.
    EXPECT_FALSE(RNVAppEventsManager::sharedWithServerAppCodeName(std::nullopt));
    auto first = RNVAppEventsManager::sharedWithServerAppCodeName(std::string("first"));
    auto second = RNVAppEventsManager::sharedWithServerAppCodeName(std::string("second"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, RNVAppEventsManager::sharedWithServerAppCodeName(std::nullopt));
    EXPECT_EQ(first->serverAppCodename(), "first");
    // A new upper-case session identifier, stored with its start.
    const auto id = first->sessiondID();
    // 36 characters is the length of a UUID in text form: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);
    // Comparing with an upper-case copy fails on any lower-case letter and does not mind digits
    // and hyphens.
    EXPECT_EQ(id, [&] { std::string up = id; for (auto& ch : up) ch = static_cast<char>(std::toupper(ch)); return up; }());
    EXPECT_EQ(storedString(RNVAppEventsManager::kUDKeySessionIdentifier), id);
    const auto start = storedString(RNVAppEventsManager::kUDKeySessionStartDate);
    ASSERT_TRUE(start);
    EXPECT_TRUE(RNV::Data::dateFromISO8601(*start));
}

// The listening total and its goals: (previous total, seconds played) -> goals reported.
TEST_F(AppEvents, ListeningGoals) {
    auto manager = makeManager();
    struct Case {
        const char* name;
        float previous;
        double seconds;
        bool success;
        bool withDelegate;
        std::vector<std::string> goals;
        double expectedTotal;
    };
    const std::string g10 = RNVAppEventsManager::kGoalListenedTo10H;
    const std::string g100 = RNVAppEventsManager::kGoalListenedTo100H;
    const Case cases[] = {
        {"35999 + 1 reaches 10 h", 35999, 1, true, true, {g10}, 36000},
        {"exactly 36000 + 0 reports 10 h again", 36000, 0, true, true, {g10}, 36000},
        {"30000 + 400000 reports 10 h only", 30000, 400000, true, true, {g10}, 430000},
        {"359999 + 2 reaches 100 h", 359999, 2, true, true, {g100}, 360001},
        {"a failed stream adds nothing", 35999, 100, false, true, {}, 35999},
        {"no delegate: no goal, the total still grows", 35999, 1, true, false, {}, 36000},
        {"below every goal", 100, 50, true, true, {}, 150},
        {"a play date after the end counts nothing", 100, -50, true, true, {}, 100},
    };
    // Each play is stored whether or not it succeeds, counts or reaches a goal, so this number
    // goes up by one per case.
    std::size_t events = playCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RNMDefaults::setPlayTime(c.previous);
        delegate->goals.clear();
        // An empty weak pointer stands for no delegate. The total must grow all the same, as it
        // does not depend on anyone listening.
        manager->setDelegate(c.withDelegate ? std::weak_ptr<RNVAppEventsDelegate>(delegate)
                                            : std::weak_ptr<RNVAppEventsDelegate>());
        const auto end = std::chrono::system_clock::now();
        // The play date is worked out back from the end, so the case with -50 s puts it 50 s after
        // the end. The total then stays at 100 and does not drop to 50.
        const auto play = end - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(c.seconds));
        RNVAppEventsManager::addAppPlaybackEventForRadioID(3, play - 2s, play, end, c.success, 30,
                                                           "http://127.0.0.1:9/s", true, std::nullopt);
        EXPECT_EQ(delegate->goals, c.goals);
        // The total goes through floating-point values, so it is compared with half a second of
        // tolerance.
        EXPECT_NEAR(RNMDefaults::playTime(), c.expectedTotal, 0.5);
        EXPECT_EQ(playCount(), ++events);
    }
    // A stream that played but has no play date counts nothing, and is stored with its test start.
    RNMDefaults::setPlayTime(10);
    RNVAppEventsManager::addAppPlaybackEventForRadioID(4, std::chrono::system_clock::now() - 1h, std::nullopt,
                                                       std::nullopt, true, 40, "http://127.0.0.1:9/t", false,
                                                       platform::Error{"Playback", 3, "gone"});
    EXPECT_NEAR(RNMDefaults::playTime(), 10, 0.01);
    const auto plays = RNVDataProvider::allAppPlaybackEvents();
    ASSERT_TRUE(plays);
    EXPECT_EQ(plays->back()->playDate(), plays->back()->startDate());
    EXPECT_EQ(plays->back()->errorDomain(), "Playback");
}

// Each search reports the general goal first and then, if the term fits, a special one. The whole
// term has to match and case is ignored: JAZZ fits, jazz music does not. A search without a term
// still counts as use and is stored.
TEST_F(AppEvents, SearchGoals) {
    auto manager = makeManager();
    const std::string used = RNVAppEventsManager::kGoalUsedSearch;
    struct Case {
        std::optional<std::string> term;
        std::vector<std::string> goals;
    };
    const Case cases[] = {
        {"JAZZ", {used, RNVAppEventsManager::kGoalSearchedForJazz}},
        {"jazz music", {used}},
        {"News", {used, RNVAppEventsManager::kGoalSearchedForNews}},
        {std::nullopt, {used}},
    };
    for (const auto& c : cases) {
        delegate->goals.clear();
        manager->registerSearchEventWithTerm(c.term, "radios", "es");
        EXPECT_EQ(delegate->goals, c.goals) << c.term.value_or("(none)");
    }
    EXPECT_EQ(searchCount(), 4u);
    // This drops the last strong reference. The manager must notice that the delegate is gone and
    // still store the event.
    delegate.reset();  // held weakly: a gone delegate is no delegate
    manager->registerSearchEventWithTerm("jazz", "radios", "es");
    EXPECT_EQ(searchCount(), 5u);
}

// Text that is not wholly a number, zero and negative values give the default of 3600 s; positive
// values below 60 are raised to 60. So 12x gives 3600: its leading 12 is not used, which would
// have led to 60.
TEST_F(AppEvents, DispatchInterval) {
    struct Case {
        const char* setting;
        int64_t seconds;
    };
    const Case cases[] = {{"", 3600}, {"0", 3600}, {"-20", 3600}, {"abc", 3600}, {"12x", 3600},
                          {"1", 60},  {"59", 60},  {"60", 60},    {"900", 900}};
    for (const auto& c : cases)
        EXPECT_EQ(RNVAppEventsManager::dispatchIntervalFromSetting(c.setting), c.seconds) << c.setting;
}

// On the test loop's virtual clock: the first upload 2 s after creation, then one per interval.
TEST_F(AppEvents, TimersFollowTheVirtualClock) {
    RNVDataProvider::setSettingWithKey(RNVAppEventsManager::kDispatchIntervalSetting, "120");
    storeToken("tok-1");
    services.setAnswer(kStatisticsPath, jsonAnswer(R"({"objects": {"error": false}})"));
    auto manager = makeManager();
    EXPECT_EQ(manager->eventsDispatchTimer()->interval(), std::chrono::seconds(120));
    // Stores a search first, because a tick with nothing stored sends nothing and could not be
    // seen. The short wait may run out when no upload is due, so its result is ignored. The return
    // value is the total number of uploads so far.
    auto uploadsAfter = [&](platform::Duration step) {
        RNVDataProvider::addAppSearchEventWithSearchTerm("x", "radios", "es");
        loop->advance(step);
        loop->runUntil([&] { return manager->uploadInFlight(); }, 200ms);
        EXPECT_TRUE(waitIdle(manager));
        return services.requestCount(kStatisticsPath);
    };
    EXPECT_EQ(uploadsAfter(1900ms), 0u);
    EXPECT_EQ(uploadsAfter(100ms), 1u);   // t = 2 s
    // The interval runs from creation and not from the first upload at 2 s. The second upload
    // therefore comes at 120 s, not at 122 s, and the third at 240 s.
    EXPECT_EQ(uploadsAfter(117s), 1u);    // t = 119 s
    EXPECT_EQ(uploadsAfter(1s), 2u);      // t = 120 s
    EXPECT_EQ(uploadsAfter(119s), 2u);
    EXPECT_EQ(uploadsAfter(1s), 3u);      // t = 240 s
}

// A zero interval must not reach the timer. The setting is replaced by the default hour, and the
// timer goes on repeating.
TEST_F(AppEvents, ZeroIntervalGivesTheDefault) {
    RNVDataProvider::setSettingWithKey(RNVAppEventsManager::kDispatchIntervalSetting, "0");
    auto manager = makeManager();
    EXPECT_EQ(manager->eventsDispatchTimer()->interval(), std::chrono::seconds(3600));
    EXPECT_TRUE(manager->eventsDispatchTimer()->repeats());
}

// Sessions across processes: each child is this test program, running only the child test below
// on the same folders.
class AppEventsSessions : public AppEvents {
public:
    // Starts this program again through the shell, with mode and folder in one environment
    // variable, for example crash|/tmp/x. The filter picks the child test alone, as the other
    // tests would otherwise run again in the child. Returns the child's exit code, or -1 if the
    // command did not exit normally.
    int runChild(const std::string& mode) {
        const std::string command = "env " + std::string(kChildEnv) + "='" + mode + "|" + dir.path().string() +
                                    "' '" + fs::read_symlink("/proc/self/exe").string() + "' --gtest_filter=AppEventsChild.Run >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // The preferences object of this process was loaded before the child wrote its own values.
        // Dropping it makes the next access read the file again.
        UserDefaults::setStandardUserDefaults(nullptr);  // read what the child wrote
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // (session id, date, end row) of the stored usage rows.
    static std::vector<std::tuple<std::string, std::string, bool>> usageRows() {
        // The third value comes from startUp(), which is true on the row for the end of a session
        // and false on the row for its start. A row without a date shows a question mark, so it
        // differs from an end row whose date is stored as empty text.
        std::vector<std::tuple<std::string, std::string, bool>> rows;
        if (auto all = RNVDataProvider::allAppUsageEvents())
            for (const auto& e : *all) rows.emplace_back(e->sessionId().value_or(""), e->date().value_or("?"), e->startUp());
        return rows;
    }
};

TEST(AppEventsChild, Run) {
    const char* role = std::getenv(kChildEnv);
    // The test also belongs to the ordinary run of the program, where the variable is missing, and
    // skips there.
    if (!role) GTEST_SKIP() << "runs only as the child of the session tests";
    const std::string text(role);
    // Split at the first bar: crash|/tmp/x gives the mode crash and the root /tmp/x. A later bar
    // would stay in the path.
    const std::string mode = text.substr(0, text.find('|'));
    const fs::path root = text.substr(text.find('|') + 1);
    EnvGuard env;
    prepareEventsEnvironment(root, env, "");  // nothing is sent from the child
    // Installed before the manager, so that the manager's timers go on this loop and its virtual
    // clock.
    auto loop = platform::TestRunLoop::install(platform::TestRunLoop::Clock::Virtual);
    auto manager = RNVAppEventsManager::sharedWithServerAppCodeName(std::string("quorvel_mac_oas"));
    // _exit runs no destructors and no exit handlers, so the session identifier and start date
    // stay in the preferences as after a crash.
    if (mode == "crash") _exit(0);  // ends without a session end
    // How a Linux session ends: SIGTERM, turned into a call on the main loop.
    static int pipeFds[2];
    if (pipe(pipeFds) != 0) _exit(3);
    struct sigaction action {};
    // A signal handler may call very few functions; write is one of them. It therefore passes on a
    // single byte and leaves the session work to ordinary code. A handler cannot capture
    // variables, which is why the pipe is static.
    action.sa_handler = [](int) {
        const char byte = 1;
        [[maybe_unused]] auto n = write(pipeFds[1], &byte, 1);
    };
    sigaction(SIGTERM, &action, nullptr);
    // raise returns after the handler has run in this thread, so the byte is already in the pipe
    // and the read below does not block.
    raise(SIGTERM);
    char byte = 0;
    if (read(pipeFds[0], &byte, 1) != 1) _exit(4);
    platform::MainQueue::async([manager] { manager->registerSessionEnd(); });
    // The condition never holds, so the loop runs for the full 50 ms, and the queued session end
    // is carried out before the exit.
    loop->runUntil([] { return false; }, 50ms);
    _exit(0);
}

TEST_F(AppEventsSessions, SessionLeftOpenIsRecoveredAndUploaded) {
    ASSERT_EQ(runChild("crash"), 0);
    const auto oldId = storedString(RNVAppEventsManager::kUDKeySessionIdentifier);
    const auto oldStart = storedString(RNVAppEventsManager::kUDKeySessionStartDate);
    ASSERT_TRUE(oldId && oldStart);
    // A running session lives in the preferences only. Its rows are written when it ends or when a
    // later start finds it left open.
    EXPECT_TRUE(usageRows().empty());

    storeToken("tok-1");
    services.setAnswer(kStatisticsPath, jsonAnswer(R"({"objects": {"error": false}})"));
    auto manager = makeManager();
    EXPECT_NE(manager->sessiondID(), *oldId);
    EXPECT_EQ(storedString(RNVAppEventsManager::kUDKeySessionIdentifier), manager->sessiondID());
    using Row = std::tuple<std::string, std::string, bool>;
    // Recovery writes the end row first, with an empty date because the real end is unknown, and
    // then the start row with the stored date.
    EXPECT_EQ(usageRows(), (std::vector<Row>{Row{*oldId, "", true}, Row{*oldId, *oldStart, false}}) );

    loop->advance(2s);
    ASSERT_TRUE(loop->runUntil([&] { return services.requestCount(kStatisticsPath) == 1; }));
    ASSERT_TRUE(waitIdle(manager));
    const auto upload = bodyOf(services.requestsTo(kStatisticsPath)[0]);
    // The recovered session goes out as one element whose end date is empty text.
    EXPECT_EQ(upload["app_usage"], (nlohmann::json::array({{{"start_date", *oldStart}, {"end_date", ""}}})));
    EXPECT_TRUE(usageRows().empty());
}

TEST_F(AppEventsSessions, SigtermEndsTheSessionCleanly) {
    ASSERT_EQ(runChild("sigterm"), 0);
    // A clean end removes both preferences, which is how the next start can tell it from a crash.
    EXPECT_FALSE(storedString(RNVAppEventsManager::kUDKeySessionIdentifier));
    EXPECT_FALSE(storedString(RNVAppEventsManager::kUDKeySessionStartDate));
    const auto rows = usageRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::get<0>(rows[0]), std::get<0>(rows[1]));
    // Both dates can be read, unlike those of a recovered session, whose end date is empty.
    for (const auto& row : rows) EXPECT_TRUE(RNV::Data::dateFromISO8601(std::get<1>(row))) << std::get<1>(row);

    // The next run finds nothing to recover; a second end stores nothing more.
    auto manager = makeManager();
    EXPECT_EQ(usageRows().size(), 2u);
    // The two calls add the two rows of one session, so the child's 2 rows become 4 and not 6.
    manager->registerSessionEnd();
    manager->registerSessionEnd();
    EXPECT_EQ(usageRows().size(), 4u);
}
