/*
 * Checks the requests of RNMEntitiesManager and what it makes of the answers, with FakeServices in
 * place of the server. A test sets the answer for a path, starts a request with blocks that record
 * into an EntOutcome, and moves the loop on until one of them has been called. It then compares
 * the outcome, and often the recorded request too. The radio ids in the answers are looked up in
 * the local catalogue, so the fixture stores two radios first. An EntOutcome must live until its
 * request has ended, as the blocks hold a reference to it.
 */
#include "services/remote/RNMEntitiesManager.h"

#include "data/controllers/DatabaseController.h"
#include "data/model/DataModel.h"
#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVDataProviderSettings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/CredentialStore.h"
#include "services/settings/RNMDefaults.h"
#include "services/remote/RNVAppEventsManager.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/services/FakeServices.h"
#include "tests/services/ServiceTestEnvironment.h"
#include "tests/support/HostileJson.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::UserDefaults;
using testsupport::FakeServices;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Answers are set and requests are found by path alone; the query is recorded apart from it.
constexpr const char* kEntRadioListPath = "/api/v1/pelmar/radiolist/";
constexpr const char* kEntRecommendedPath = "/api/v1/pelmar/recommended/";
constexpr const char* kEntSuggestPath = "/api/v1/pelmar/suggest_radio/";
constexpr const char* kEntAdSettingsPath = "/api/v1/pelmar/adsettings/";

// What the blocks of one request reported. Calls are counted and not just flagged, so a block that
// runs twice shows as 2. As done() stays true after the first call, each request needs a new
// object.
struct EntOutcome {
    int successes = 0;
    int errors = 0;
    // Says whether the failure block was given an error. It stays false for failures reported with
    // none, such as an answer without known radios.
    bool httpError = false;
    std::vector<int64_t> radios;
    bool done() const { return successes + errors > 0; }
};

class EntitiesManager : public servicetest::ServiceTest {
public:
    EntitiesManager() : ServiceTest("entitiesmanager", "Token ent-test-token") {}
    void SetUp() override {
        ServiceTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, and the lines below
        // would go on without the provider they need.
        if (HasFatalFailure()) return;
        // Radios 11 and 12 are the ones the tests expect to be found; 998 and 999 in the answers
        // stand for ids the catalogue lacks.
        ASSERT_TRUE(RNVDataProvider::sharedInstance()->dbController()->updateRadios(
            {RNV::Data::Radio(11, 1, "Eleven FM", "", "", 0, true, false, false, ""),
             RNV::Data::Radio(12, 2, "Twelve FM", "", "", 0, true, false, false, "")}));
        // With a stored token the requests need no registration first, and their bodies carry
        // exactly this text.
        servicetest::storeDeviceToken("tok-ent");
        // Prepared before the events manager is created, so that statistics it may send find an
        // answer.
        services.setAnswer("/api/v1/pelmar/statistics/", servicetest::answerOf(R"({"objects": {"error": true}})"));
        // The suggestion request takes no code name as an argument, yet its body is expected to
        // carry this one.
        RNVAppEventsManager::sharedWithServerAppCodeName("quorvel_mac_oas");
    }
    void TearDown() override {
        // Gives work still waiting on the loop time to run while the fixture's services exist.
        loop->runFor(50ms);
        ServiceTest::TearDown();
    }
    RNMEntitiesManager::RadiosBlock radios(EntOutcome& outcome) {
        return [&outcome](const RNMEntitiesManager::Radios& list) {
            ++outcome.successes;
            // Keeps the order in which the radios are handed over. One without an id is recorded
            // as -1, which matches no expected list.
            for (const auto& radio : list) outcome.radios.push_back(radio->objectID().value_or(-1));
        };
    }
    RNMEntitiesManager::Success success(EntOutcome& outcome) {
        return [&outcome] { ++outcome.successes; };
    }
    RNMEntitiesManager::Failure failure(EntOutcome& outcome) {
        return [&outcome](const std::optional<platform::Error>& error) {
            ++outcome.errors;
            outcome.httpError = error.has_value();
        };
    }
    // Moves the loop's clock first, as the list requests are not done without it (1s in the
    // tests), while a suggestion needs no delay. The result is false if neither block was called.
    bool finish(const EntOutcome& outcome, std::chrono::milliseconds delay) {
        loop->advance(delay);
        return loop->runUntil([&] { return outcome.done(); });
    }

};

}  // namespace


// "radiolist/": GET with the list name; unknown ids are skipped; none known is an error.
TEST_F(EntitiesManager, YouMayLike) {
    struct Case {
        const char* name;
        FakeServices::Answer answer;
        // The ids are expected in the order of the answer, not sorted: [12, 999, 11] becomes {12,
        // 11}.
        std::vector<int64_t> radios;  // empty: the error block
        // True only for the status 500, whose body names the known radio 11: the status decides
        // before the body is used.
        bool httpError;
    };
    const Case cases[] = {
        {"known and unknown ids", servicetest::answerOf(R"({"objects": {"radios": [12, 999, 11]}})"), {12, 11}, false},
        {"only unknown ids", servicetest::answerOf(R"({"objects": {"radios": [998, 999]}})"), {}, false},
        {"no radios", servicetest::answerOf(R"({"objects": {}})"), {}, false},
        {"status 500", servicetest::answerOf(R"({"objects": {"radios": [11]}})", 500), {}, true},
    };
    auto manager = RNMEntitiesManager::sharedInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.setAnswer(kEntRadioListPath, c.answer);
        EntOutcome outcome;
        manager->requestYouMayLike("top", radios(outcome), failure(outcome));
        ASSERT_TRUE(finish(outcome, 1s));
        EXPECT_EQ(outcome.radios, c.radios);
        EXPECT_EQ(outcome.errors, c.radios.empty() ? 1 : 0);
        EXPECT_EQ(outcome.httpError, c.httpError);
    }
    // The last request, from the row with status 500. What is checked is the same for all rows, as
    // they ask for the same list.
    const auto request = services.requestsTo(kEntRadioListPath).back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_NE(request.query.find("list=top"), std::string::npos);
    EXPECT_NE(request.query.find("format=json"), std::string::npos);
}

TEST_F(EntitiesManager, RecommendedAndSuggestBodies) {
    services.setAnswer(kEntRecommendedPath, servicetest::answerOf(R"({"objects": {"radios": [11]}})"));
    EntOutcome recommended;
    RNMEntitiesManager::sharedInstance()->requestRecommendedRadios("quorvel_mac_oas", radios(recommended),
                                                                   failure(recommended));
    ASSERT_TRUE(finish(recommended, 1s));
    EXPECT_EQ(recommended.radios, (std::vector<int64_t>{11}));
    const auto request = services.requestsTo(kEntRecommendedPath).at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_NE(request.query.find("format=json"), std::string::npos);
    // Compared as parsed JSON, so the order of the keys does not matter but an extra or missing
    // key fails. Without a login the account token is sent as an empty string and not left out.
    EXPECT_EQ(nlohmann::json::parse(request.body),
              (nlohmann::json{{"user_token", ""},
                              {"device_token", "tok-ent"},
                              {"country_code", RNMDefaults::defaultCountryCode()},
                              {"app_codename", "quorvel_mac_oas"}}));

    struct Case {
        const char* name;
        FakeServices::Answer answer;
        bool success;
    };
    // A good status is not enough: the "refused" row differs from the accepted one only in its
    // error flag and must end in the failure block.
    const Case cases[] = {
        {"accepted", servicetest::answerOf(R"({"objects": {"error": false}})"), true},
        {"refused", servicetest::answerOf(R"({"objects": {"error": true}})"), false},
        {"status 500", servicetest::answerOf("{}", 500), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.setAnswer(kEntSuggestPath, c.answer);
        EntOutcome outcome;
        RNMEntitiesManager::sharedInstance()->sendSuggestedRadioWithName("Radio X", "http://x.test", "http://x.test/s",
                                                                         success(outcome), failure(outcome));
        // Waits without moving the clock, since a suggestion is sent without the delay of the list
        // requests.
        ASSERT_TRUE(loop->runUntil([&] { return outcome.done(); }));
        // done() is already true here, so zero successes means that the failure block was called.
        EXPECT_EQ(outcome.successes, c.success ? 1 : 0);
    }
    const auto suggestion = services.requestsTo(kEntSuggestPath).at(0);
    EXPECT_EQ(suggestion.method, "POST");
    EXPECT_EQ(suggestion.query, "format=json");
    EXPECT_EQ(nlohmann::json::parse(suggestion.body),
              (nlohmann::json{{"name", "Radio X"},
                              {"website", "http://x.test"},
                              {"stream_url", "http://x.test/s"},
                              {"app_codename", "quorvel_mac_oas"},
                              {"user_token", ""},
                              {"device_token", "tok-ent"}}));
}

TEST_F(EntitiesManager, AdSettingsHandsOverObjects) {
    services.setAnswer(kEntAdSettingsPath, servicetest::answerOf(R"({"objects": {"ad": {"title": "T"}}})"));
    // This request has no failure block, so an empty value is the only sign that no answer has
    // come yet.
    std::optional<nlohmann::json> objects;
    RNMEntitiesManager::sharedInstance()->requestAdSettings("quorvel_mac_oas", "de_DE",
                                                            [&](const nlohmann::json& o) { objects = o; });
    loop->advance(100ms);
    ASSERT_TRUE(loop->runUntil([&] { return objects.has_value(); }));
    // The block gets the content of "objects" and not the whole answer, so "ad" is found at the
    // top level.
    EXPECT_EQ((*objects)["ad"]["title"], "T");
    const auto request = services.requestsTo(kEntAdSettingsPath).at(0);
    EXPECT_EQ(request.method, "GET");
    // The whole query is compared here, so the order of its parameters counts too.
    EXPECT_EQ(request.query, "app_codename=quorvel_mac_oas&locale=de_DE&format=json");
}

// Without a device token (none stored, the registration fails) both requests that need one end in
// the error block without reaching the service.
TEST_F(EntitiesManager, NoDeviceTokenIsAnError) {
    auto defaults = UserDefaults::standardUserDefaults();
    // Takes away the token stored in SetUp; the answer with status 500 below then keeps a new one
    // from being obtained.
    defaults->remove(RNVAppEventsManager::kUDKeyDeviceToken);
    defaults->synchronize();
    services.setAnswer("/api/v1/pelmar/register_device/", servicetest::answerOf("{}", 500));
    struct Case {
        const char* name;
        std::function<void(EntOutcome&)> call;
        std::chrono::milliseconds delay;
    };
    const Case cases[] = {
        {"recommended", [this](EntOutcome& o) {
             RNMEntitiesManager::sharedInstance()->requestRecommendedRadios("quorvel_mac_oas", radios(o), failure(o));
         }, 1s},
        {"suggestion", [this](EntOutcome& o) {
             RNMEntitiesManager::sharedInstance()->sendSuggestedRadioWithName("Radio X", "http://x.test",
                                                                              "http://x.test/s", success(o), failure(o));
         }, 0s},
    };
    // Goes up by one with each case, 1 and then 2: a failed registration is not remembered, and
    // the next request tries again.
    std::size_t registrations = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EntOutcome outcome;
        c.call(outcome);
        ASSERT_TRUE(finish(outcome, c.delay));
        EXPECT_EQ(outcome.errors, 1);
        EXPECT_EQ(outcome.successes, 0);
        // The status 500 of the registration is not passed on; the caller's failure block gets no
        // error.
        EXPECT_FALSE(outcome.httpError);
        EXPECT_EQ(services.requestCount("/api/v1/pelmar/register_device/"), ++registrations);
    }
    EXPECT_EQ(services.requestCount(kEntRecommendedPath) + services.requestCount(kEntSuggestPath), 0u);
}

// The recommendation request and reply are logged, without the device or the account token.
TEST_F(EntitiesManager, RecommendationLogLeavesTokensOut) {
    RNMDefaults::setLoginUserToken(std::string("acct-secret-3"));
    servicetest::storeDeviceToken("device-secret-7");
    services.setAnswer(kEntRecommendedPath, servicetest::answerOf(R"({"objects": {"radios": [12]}})"));
    // Starts before the request and is read after the reply, so both of their log lines fall into
    // it.
    platform::Log::Capture capture;
    EntOutcome outcome;
    RNMEntitiesManager::sharedInstance()->requestRecommendedRadios("quorvel_mac_oas", radios(outcome),
                                                                   failure(outcome));
    ASSERT_TRUE(finish(outcome, 1s));
    ASSERT_EQ(outcome.radios, (std::vector<int64_t>{12}));
    const auto body = nlohmann::json::parse(services.requestsTo(kEntRecommendedPath).at(0).body);
    // Both tokens do go out in the body. Their absence from the log therefore comes from the
    // logging and not from a request without them.
    EXPECT_EQ(body["user_token"], "acct-secret-3");
    EXPECT_EQ(body["device_token"], "device-secret-7");

    std::vector<std::string> kkvra;
    for (const auto& line : capture.lines())
        if (line.find("kkvra->") != std::string::npos) kkvra.push_back(line);
    // One line for the request and one for the reply, in that order: the first has the code name,
    // the second the radio id.
    ASSERT_EQ(kkvra.size(), 2u) << capture.text();
    EXPECT_NE(kkvra[0].find("quorvel_mac_oas"), std::string::npos) << kkvra[0];
    EXPECT_NE(kkvra[1].find("12"), std::string::npos) << kkvra[1];
    // Searches all captured lines and not only the marked ones, as a token could also be logged
    // elsewhere along the way.
    const std::string logged = capture.text();
    EXPECT_EQ(logged.find("acct-secret-3"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("device-secret-7"), std::string::npos) << logged;
}
// Hostile answers to the recommendation: deep nesting is refused before anything walks it (the
// reply's log line included), a 16 MiB flood by the answer cap; each says so in one log line, and
// the caller hears of a failure or of no radios, never a crash.
TEST_F(EntitiesManager, RecommendationSurvivesHostileAnswers) {
    const auto shapes = testsupport::hostileShapes(R"({"objects": {"radios": [)", "]}}");
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // 1u << 20 is 1 MiB, which the 16 MiB flood exceeds; the other shapes are taken to be the
        // nested ones.
        const bool flood = shape.text.size() > (1u << 20);
        // The flood is already a whole answer, while a nested shape is only a value and is put
        // under "objects" here.
        services.setAnswer(kEntRecommendedPath,
                           servicetest::answerOf(flood ? shape.text : R"({"objects": )" + shape.text + "}"));
        platform::Log::Capture capture;
        EntOutcome outcome;
        RNMEntitiesManager::sharedInstance()->requestRecommendedRadios("quorvel_mac_oas", radios(outcome),
                                                                       failure(outcome));
        ASSERT_TRUE(finish(outcome, 1s));
        // Either block may have been called: a failure records no ids, and a success may only have
        // handed over an empty list.
        EXPECT_TRUE(outcome.radios.empty());
        std::vector<std::string> refused;
        for (const auto& line : capture.lines())
            if (line.find("Answer of " + services.url(kEntRecommendedPath) + " refused: ") == 0) refused.push_back(line);
        // Exactly one, so a refusal is neither silent nor logged again by a later step.
        ASSERT_EQ(refused.size(), 1u) << capture.text();
        EXPECT_NE(refused[0].find(flood ? "larger than" : "nested deeper than 256 levels"), std::string::npos)
            << refused[0];
    }
}
