/*
 * Drives refreshes through the fixture and checks what reached the service, the database and the
 * observers. A typical test sets an answer, calls doNWRequestIfNeeded, lets sendAndWait run the
 * request and reads the results back. A recent request holds back the next one, so tests that
 * refresh more than once first move now on by 4000 seconds. Other tests stop at the decision
 * whether a request is due, or call the request methods directly and look at their callbacks.
 */
#include "data/extractors/JSONExtractor.h"
#include "platform/foundation/Log.h"
#include "tests/data/provider/RefreshFixture.h"

#include <algorithm>
#include <set>

using namespace RNVDataProviderKeys;
using Failure = testsupport::FakeServices::Failure;
using Answer = testsupport::FakeServices::Answer;

namespace {

// A set ignores row order, and comparing it whole reveals leftover streams as well as missing
// ones.
std::set<int64_t> streamIds(DatabaseController& db, int64_t radio) {
    std::set<int64_t> ids;
    for (const auto& stream : db.allStreamsOfRadio(radio)) ids.insert(stream.id);
    return ids;
}

// A missing header reads as an empty string, so the expectation fails with a message instead of
// dereferencing the end iterator.
std::string header(const testsupport::FakeServices::Request& request, const std::string& name) {
    auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
}

}  // namespace

TEST_F(RefreshFixture, RefreshEndToEndWritesTheFeedAndItsTimestamp) {
    makeWorkingDb();
    startProvider();
    provider->doNWRequestIfNeededWithServerAppCodename("quorvel_mac_oas");
    // The request time is stored by the call itself, before anything is sent, so a further call in
    // the meantime is not due.
    EXPECT_EQ(setting(kLastRequested), std::to_string(kNow));
    // Sent one second later, not before.
    loop->advance(std::chrono::milliseconds(999));
    // At 999 ms the timer is still waiting; sendAndWait adds another second and so passes the 1000
    // ms mark.
    EXPECT_EQ(loop->pendingTimers(), 1u);
    ASSERT_TRUE(sendAndWait());

    auto requests = services.requestsTo(kRadiosPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The timestamp 100 comes from makeWorkingDb and the version 2.1 from startProvider.
    EXPECT_EQ(requests[0].query, "timestamp=100&app_codename=quorvel_mac_oas&app_version=2.1&format=json");
    EXPECT_EQ(header(requests[0], "Authorization"), "Token refresh-test-token");
    EXPECT_NE(header(requests[0], "Accept-Encoding").find("gzip"), std::string::npos);

    // Radio 1: only its new streams and links.
    EXPECT_EQ(streamIds(db(), 1), (std::set<int64_t>{101, 102}));
    auto frequencies = db().allFrequenciesOfRadio(1);
    ASSERT_EQ(frequencies.size(), 1u);
    EXPECT_EQ(frequencies[0].city, 5);
    // Radio 2 was disabled: gone with its last-open URL.
    EXPECT_FALSE(db().radioWithID(2));
    EXPECT_TRUE(db().lastOpenURLs(2).empty());
    ASSERT_TRUE(db().radioWithID(3));
    EXPECT_EQ(db().radioWithID(3)->name, "Onda Nueva");
    auto four = db().radioWithID(4);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->ord, 1);
    // The feed's global operations hide radio 4; TimestampRules shows that they apply even when no
    // radio is rewritten.
    EXPECT_TRUE(four->hidden);
    EXPECT_EQ(db().currentTimestamp(), "200");
    EXPECT_EQ(setting(kLastReceived), std::to_string(kNow));
    EXPECT_EQ(notifications.load(), 1);
}

TEST_F(RefreshFixture, WithoutCodeNameTheShortQueryIsSent) {
    makeWorkingDb();
    startProvider();
    provider->doNWRequestIfNeeded();
    ASSERT_TRUE(sendAndWait());
    auto requests = services.requestsTo(kRadiosPath);
    ASSERT_EQ(requests.size(), 1u);
    // Without a code name app_version is left out too, not just app_codename.
    EXPECT_EQ(requests[0].query, "timestamp=100&format=json");
}

// Query values are escaped: a stored timestamp cannot add query items.
TEST_F(RefreshFixture, QueryValuesAreEscaped) {
    makeWorkingDb();
    startProvider();
    // Unescaped, the & would end the timestamp item and the rest would become a second format
    // item.
    ASSERT_TRUE(db().setCurrentTimestamp("1&format=xml"));
    provider->doNWRequestIfNeededWithServerAppCodename("a b");
    ASSERT_TRUE(sendAndWait());
    auto requests = services.requestsTo(kRadiosPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "timestamp=1%26format%3Dxml&app_codename=a%20b&app_version=2.1&format=json");
}

// Every bad answer leaves the database as it was: no radio, no timestamp, no last_received.
TEST_F(RefreshFixture, BadAnswersWriteNothing) {
    // The trigger refuses just the row with id 666. In SQLite, ABORT undoes the failing statement
    // but keeps earlier changes of the same transaction, so an unchanged file shows that the
    // refresh also took back what it had written before that row.
    makeWorkingDb("CREATE TRIGGER refuse_666 BEFORE INSERT ON radio WHEN NEW.id = 666 "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    startProvider(64 << 10);
    const std::string feed = testsupport::FakeServices::fixture("pelmar/radios.json");
    auto failingFeed = nlohmann::json::parse(feed);
    auto& radios = failingFeed["objects"]["radios"];
    // Inserted at index 1, so one radio comes before the refused one and has something to roll
    // back.
    radios.insert(radios.begin() + 1, nlohmann::json{{"id", 666}, {"enabled", true}, {"name", "Refused"}});
    failingFeed["objects"]["timestamp"] = 300;
    // The pad alone is 100 << 10 = 102,400 bytes, above the cap of 64 << 10 = 65,536. The text is
    // otherwise valid JSON with a newer timestamp, so only its size can make it fail.
    std::string overCap = R"({"objects":{"timestamp":300,"radios":[],"pad":")" + std::string(100 << 10, 'x') + "\"}}";

    struct Case {
        const char* name;
        Answer answer;
        int notifications;
    };
    auto body = [](int status, std::string text, std::string type = "application/json") {
        Answer a;
        a.status = status;
        a.body = std::move(text);
        a.contentType = std::move(type);
        return a;
    };
    Answer truncatedGzip;
    truncatedGzip.failure = Failure::TruncatedGzip;
    truncatedGzip.keepBytes = 60;
    // The HTTP 500 row carries the good feed, so the status alone has to stop it. The last column
    // is the number of notifications expected for that answer.
    const Case cases[] = {
        {"HTTP 500", body(500, feed), 0},
        {"empty body", body(200, ""), 0},
        {"HTML", body(200, "<html><body>Maintenance</body></html>", "text/html"), 0},
        {"truncated gzip", truncatedGzip, 0},
        {"over the cap", body(200, overCap), 0},
        {"{}", body(200, "{}"), 0},
        {"objects without timestamp", body(200, R"({"objects":{"radios":[{"id":9,"enabled":true}]}})"), 0},
        // Parsed: observers are told, but nothing was written.
        {"failing radio in the middle", body(200, failingFeed.dump()), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.setAnswer(kRadiosPath, c.answer);
        now += 4000;  // due again
        const int notificationsBefore = notifications.load();
        provider->doNWRequestIfNeeded();
        const std::string requested = setting(kLastRequested);
        ASSERT_EQ(requested, std::to_string(now.load()));
        // Taken after the call above, which itself writes last_requested; an earlier copy would
        // differ even if the refresh wrote nothing.
        const std::string before = fileBytes();
        ASSERT_TRUE(sendAndWait());
        // Compared inside EXPECT_TRUE so that a failure does not print two whole binary databases.
        EXPECT_TRUE(fileBytes() == before);
        EXPECT_EQ(db().currentTimestamp(), "100");
        EXPECT_EQ(setting(kLastReceived), "");
        EXPECT_EQ(streamIds(db(), 1), (std::set<int64_t>{11, 12}));
        EXPECT_EQ(notifications.load() - notificationsBefore, c.notifications);
    }
    // One request for each case, so no case passed merely because nothing was asked.
    EXPECT_EQ(services.requestCount(kRadiosPath), std::size(cases));
}

// An answer with the stored timestamp rewrites no radio but applies the global operations; with
// sync off, new radios are written and the stored timestamp stays.
TEST_F(RefreshFixture, TimestampRules) {
    makeWorkingDb();
    startProvider();
    auto sameTimestamp = nlohmann::json::parse(testsupport::FakeServices::fixture("pelmar/radios.json"));
    // Equal to the stored timestamp 100. Radio 1 therefore keeps streams 11 and 12 and radio 3
    // does not appear, while radio 4 is still hidden.
    sameTimestamp["objects"]["timestamp"] = 100;
    Answer same;
    same.body = sameTimestamp.dump();
    services.setAnswer(kRadiosPath, same);
    provider->doNWRequestIfNeeded();
    ASSERT_TRUE(sendAndWait());
    EXPECT_EQ(streamIds(db(), 1), (std::set<int64_t>{11, 12}));
    EXPECT_FALSE(db().radioWithID(3));
    ASSERT_TRUE(db().radioWithID(4));
    EXPECT_TRUE(db().radioWithID(4)->hidden);
    EXPECT_EQ(notifications.load(), 1);
    EXPECT_EQ(setting(kLastReceived), std::to_string(kNow));

    ASSERT_TRUE(db().setTimestampSyncEnabled(false));
    // The service goes back to its standard feed, whose timestamp 200 is newer than the stored
    // 100. With sync off, radio 3 arrives but 200 is not stored.
    services.clearAnswer(kRadiosPath);
    now += 4000;
    provider->doNWRequestIfNeeded();
    ASSERT_TRUE(sendAndWait());
    EXPECT_TRUE(db().radioWithID(3));
    EXPECT_EQ(db().currentTimestamp(), "100");
    EXPECT_EQ(setting(kLastReceived), std::to_string(kNow + 4000));
    EXPECT_EQ(notifications.load(), 2);
}

// Two limits must both be met: the last request lies at least 120 seconds back, and the last
// answer at least nine tenths of the interval. For 3600 that is 3240 seconds, so 3240 is due and
// 3239 is not. An empty interval turns due at 12960, which is nine tenths of 14400. The rows with
// a clock set back fit the same limits applied to the distance: 3600 seconds ahead is due, while a
// request 100 ahead or an answer 3000 ahead is not.
TEST_F(RefreshFixture, WhenARequestIsDue) {
    makeWorkingDb();
    startProvider();
    struct Case {
        const char* name;
        // Negative values place the stored time in the future: -100 stores kNow + 100.
        int64_t lastRequestedAgo;  // now - lastRequested
        // Without a value an empty setting is stored, which counts as never received.
        std::optional<int64_t> lastReceivedAgo;
        const char* interval;
        bool due;
    };
    const Case cases[] = {
        {"requested 100 s ago, data old", 100, 100000, "3600", false},
        {"requested 120 s ago, data old", 120, 100000, "3600", true},
        {"requested 120 s ago, data fresh", 120, 60, "3600", false},
        {"interval 3600, received 3240 s ago", 5000, 3240, "3600", true},
        {"interval 3600, received 3239 s ago", 5000, 3239, "3600", false},
        {"empty interval, received 12960 s ago", 20000, 12960, "", true},
        {"empty interval, received 12959 s ago", 20000, 12959, "", false},
        {"interval not a number", 20000, 12959, "soon", false},
        {"never received", 20000, std::nullopt, "3600", true},
        // The clock moved back an hour: both times lie in the future.
        {"clock back an hour", -3600, -3600, "3600", true},
        {"clock back, request 100 s ahead", -100, -3600, "3600", false},
        {"clock back, answer 3000 s ahead", -3600, -3000, "3600", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loop = platform::TestRunLoop::install(platform::TestRunLoop::Clock::Virtual);  // drops a pending request
        const std::string lastRequested = std::to_string(kNow - c.lastRequestedAgo);
        ASSERT_TRUE(db().setSetting(kLastRequested, lastRequested));
        ASSERT_TRUE(db().setSetting(kLastReceived, c.lastReceivedAgo ? std::to_string(kNow - *c.lastReceivedAgo) : ""));
        ASSERT_TRUE(db().setSetting(kTimeInterval, c.interval));
        provider->doNWRequestIfNeeded();
        // A call that is not due must leave the old request time alone, or repeated calls would
        // keep pushing the next request back.
        EXPECT_EQ(setting(kLastRequested), c.due ? std::to_string(kNow) : lastRequested);
        EXPECT_EQ(loop->pendingTimers(), c.due ? 1u : 0u);
    }
    // The loops are never advanced here, so even the due requests stay timers and nothing reaches
    // the service.
    EXPECT_EQ(services.requestCount(kRadiosPath), 0u);
}

TEST_F(RefreshFixture, RequestMethodsReportErrorsOfTheDomain) {
    makeWorkingDb();
    startProvider();
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool parse;
        std::string domain;
        int64_t code;
        std::string description;
    };
    // The 404 row has a body that would parse, so its error must come from the status. An empty
    // description means that the text is not compared.
    const Case cases[] = {
        {"empty", 200, "", true, "RNVDataProvider", 0, "Empty response!"},
        {"empty, text", 200, "", false, "RNVDataProvider", 0, "Empty response!"},
        {"not JSON", 200, "<html></html>", true, "RNVDataProvider", 0, "Unexpected data!"},
        {"HTTP 404", 404, "{}", true, "HTTP", 404, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer;
        answer.status = c.status;
        answer.body = c.body;
        services.setAnswer("/api/v1/pelmar/genres/", answer);
        std::optional<platform::Error> error;
        int successes = 0;
        auto onError = [&](const platform::HttpResponse&, const platform::Error& e) { error = e; };
        if (c.parse)
            provider->performRequestWithPath("genres/", {{"format", "json"}},
                                             [&](JSONExtractor&, bool) { ++successes; }, onError);
        else
            provider->performRequestWithPathOnSuccess_String(
                "genres/", {{"format", "json"}}, [&](const std::string&, bool) { ++successes; }, onError);
        // Only an error ends the wait, so a call that wrongly succeeds fails here by running into
        // the time limit.
        ASSERT_TRUE(loop->runUntil([&] { return error.has_value(); }, std::chrono::seconds(30)));
        EXPECT_EQ(successes, 0);
        EXPECT_EQ(error->domain, c.domain);
        EXPECT_EQ(error->code, c.code);
        if (!c.description.empty()) {
            EXPECT_EQ(error->description, c.description);
        }
    }
    std::optional<std::string> text;
    services.clearAnswer("/api/v1/pelmar/genres/");
    provider->performRequestWithPathOnSuccess_String(
        "genres/", {{"format", "json"}}, [&](const std::string& t, bool fromCache) {
            EXPECT_FALSE(fromCache);
            text = t;
        },
        {});
    ASSERT_TRUE(loop->runUntil([&] { return text.has_value(); }, std::chrono::seconds(30)));
    // The text method hands over the body unparsed, equal to the fixture byte for byte.
    EXPECT_EQ(*text, testsupport::FakeServices::fixture("pelmar/genres.json"));
}

// Unconfigured (no catalogue host): nothing is asked, not even a request bound to fail. A due
// refresh stays due for when a host is set; a table request hears of the missing host as of a
// failed request, later, as it would of one.
TEST_F(RefreshFixture, WithoutAHostNoRequestIsStarted) {
    // This item never gets a hostValue, and it replaces the one from SetUp before the provider is
    // started.
    RNVDataProviderSettings::setSettingsItem(std::make_shared<ServiceItem>());
    makeWorkingDb();
    startProvider();
    platform::Log::Capture log;
    provider->doNWRequestIfNeeded();
    std::optional<platform::Error> error;
    provider->performRequestWithPath(
        "genres/", {{"format", "json"}}, [](JSONExtractor&, bool) { ADD_FAILURE() << "an answer"; },
        [&](const platform::HttpResponse&, const platform::Error& e) { error = e; });
    // The error must not arrive inside the call itself, so callers meet the same order of events
    // as with a failed request.
    EXPECT_FALSE(error.has_value()) << "told at once";
    loop->advance(std::chrono::seconds(1));
    ASSERT_TRUE(loop->runUntil([&] { return error.has_value(); }, std::chrono::seconds(30)));
    // Leaves a little more time in which a refresh started by mistake would show up in ended.
    loop->runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(error->description, "no catalogue host configured");
    // No request time is stored, which is what keeps the refresh due.
    EXPECT_EQ(setting(kLastRequested), "");
    EXPECT_EQ(ended.load(), 0) << "a refresh ran";
    EXPECT_EQ(log.text().find("No host"), std::string::npos) << log.text();
}

namespace {
struct Feedback : RNVDataProviderFeedBack {
    std::atomic<int> calls{0};
    // Starts at -1, so the check for at least 0 proves that a duration was reported.
    std::atomic<double> seconds{-1};
    void sendReportDataBaseUpdate(double s) override {
        // Stored before calls is raised, so whoever sees the new count also sees its duration.
        seconds = s;
        ++calls;
    }
};
}  // namespace

TEST_F(RefreshFixture, FeedbackDelegateIsToldAndHeldWeakly) {
    makeWorkingDb();
    startProvider();
    auto feedback = std::make_shared<Feedback>();
    provider->setFeedBackDelegate(feedback);
    provider->doNWRequestIfNeeded();
    ASSERT_TRUE(sendAndWait());
    EXPECT_EQ(feedback->calls.load(), 1);
    EXPECT_GE(feedback->seconds.load(), 0.0);

    std::weak_ptr<Feedback> weak = feedback;
    // This is the test's only strong reference, so the pointer expires here unless the provider
    // holds one of its own.
    feedback.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(provider->feedBackDelegate());
    now += 4000;
    provider->doNWRequestIfNeeded();
    ASSERT_TRUE(sendAndWait());
    // A refresh completes and stores its time with the delegate gone.
    EXPECT_EQ(setting(kLastReceived), std::to_string(kNow + 4000));
}

// The log names the answer's status and size and shows at most its first 256 bytes.
TEST_F(RefreshFixture, LogShowsOnlyTheStartOfTheAnswer) {
    makeWorkingDb();
    startProvider();
    auto feed = nlohmann::json::parse(testsupport::FakeServices::fixture("pelmar/radios.json"));
    // The default nlohmann::json object sorts its keys, so zz_tail is written at the end of
    // objects, and the 4000 filler characters push the marker far beyond the first 256 bytes.
    feed["objects"]["zz_tail"] = std::string(4000, 'y') + "TAIL-MARKER";
    Answer answer;
    answer.body = feed.dump();
    services.setAnswer(kRadiosPath, answer);
    provider->doNWRequestIfNeeded();
    platform::Log::Capture capture;
    const bool done = sendAndWait();
    const std::string log = capture.text();
    ASSERT_TRUE(done);
    EXPECT_NE(log.find("status 200, " + std::to_string(answer.body->size()) + " bytes"), std::string::npos) << log;
    EXPECT_EQ(log.find("TAIL-MARKER"), std::string::npos);
    // The first 40 bytes lie within the 256 that may be shown, so the start of the answer must
    // appear in the log.
    EXPECT_NE(log.find(answer.body->substr(0, 40)), std::string::npos);
}
