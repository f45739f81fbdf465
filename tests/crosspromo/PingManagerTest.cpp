/*
 * Drives a manager and its bridge against a local HTTP server and checks the query strings that
 * arrive there. A test queues replies with script(), works the manager on m_queue, lets settle()
 * wait for the traffic to end and then reads sent(). Replies are used up in the order the requests
 * arrive, so a script has to be in place before the ping it answers. The script and the recorded
 * queries are shared with the server's threads under m_mutex, while calls into the manager run
 * inside m_queue->sync.
 */
#include "crosspromo/CVCrossSelling2AttributesMatrixImp.h"
#include "crosspromo/CVCrossSelling2DeveloperInfoProviderImp.h"
#include "crosspromo/CVCrossSelling2LocalStorageImp.h"
#include "crosspromo/CVCrossSelling2Manager.h"
#include "tests/crosspromo/CacheFolder.h"
#include "tests/crosspromo/PingQuery.h"
#include "tests/support/FixtureHttpServer.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

using platform::PlistDictionary;
using platform::PlistValue;
using testsupport::FixtureHttpServer;

namespace {

using QueryMap = PingQuery;

// The map is sorted by key, so the expected lists in the tests are written in alphabetical order.
// A key sent twice would appear once.
std::vector<std::string> pingQueryKeys(const QueryMap& pairs) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : pairs) keys.push_back(key);
    return keys;
}

// Supplies fixed attributes so that the queries are predictable. Only the country can differ,
// which lets a test change the user between two starts.
class FixedUserInfo : public CVCrossSelling2UserInfo {
public:
    explicit FixedUserInfo(std::string country = "US") : m_country(std::move(country)) {}
    PlistDictionary userSettings() override {
        return {{"at", "x%2Fy"}, {"dm", "Model"}, {"c", m_country}, {"l", "en"}, {"lc", "en_US"}, {"ot", 1}};
    }

private:
    std::string m_country;
};

}  // namespace

// A manager, its bridge and a fake cross-promotion server that answers from a script ({"success":
// true} once the script is used up).
class PingManagerTest : public CrossPromoCacheFolder {
protected:
    PingManagerTest() {
        m_server.get("/tap/tap.php", [this](const httplib::Request& req, httplib::Response& res) {
            std::string body = R"({"success": true})";
            {
                // One lock covers recording the query and taking the reply, so the n-th recorded
                // query is the one that got the n-th scripted reply, even when requests come in on
                // several threads.
                std::lock_guard lock(m_mutex);
                std::size_t question = req.target.find('?');
                // The raw target is kept instead of the parsed parameters because the tests
                // compare the escapes themselves. A request without a query is recorded as an
                // empty string and still counts.
                m_rawQueries.push_back(question == std::string::npos ? "" : req.target.substr(question + 1));
                if (!m_script.empty()) {
                    body = m_script.front();
                    m_script.pop_front();
                }
            }
            res.set_content(body, "application/json");
        });
        // Each connection ends after one answer, so no server thread stays busy waiting on an idle
        // client.
        m_server.raw().set_keep_alive_max_count(1);
        m_server.start();
        startManager();
    }
    // Also plays a restart: after m_manager.reset() a second call builds a manager with a new
    // state object, so what that one knows of earlier replies comes from the cache folder.
    void startManager(std::string country = "US") {
        m_queue->sync([&] {
            auto state = CVCrossSelling2State::create();
            state->setAttributesMatrix(CVCrossSelling2AttributesMatrixImp::create());
            m_manager = CVCrossSelling2Manager::create(
                {std::make_shared<FixedUserInfo>(country), CVCrossSelling2DeveloperInfoProviderImp::create(),
                 CVCrossSelling2LocalStorageImp::create(), state},
                m_server.url(""), m_queue);
            m_manager->setAppID(1234);
        });
    }
    void script(std::string reply) {
        std::lock_guard lock(m_mutex);
        m_script.push_back(std::move(reply));
    }
    // Sends and waits until every ping is answered and every follow-up went out.
    void sendAndSettle(int64_t type, std::optional<PlistDictionary> extra = std::nullopt) {
        // This returns once the manager has taken the ping, not once it is answered, hence the
        // settle() that follows.
        m_queue->sync([&] { m_manager->sendPingWithType(type, extra); });
        settle();
    }
    // Polls every 10 ms for at most 60 seconds. On a timeout the ASSERT leaves only this method,
    // so the calling test runs on and its own checks see whatever was sent by then.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            bool idle = false;
            // Both values are read in one block, so nothing else on the queue runs between them. A
            // ping whose connection failed stays pending with nothing in flight and would hold
            // this loop until the deadline, so the tests using it need a server that answers.
            m_queue->sync([&] {
                idle = m_manager->serverBridge()->pendingPings().empty() &&
                       m_manager->serverBridge()->connectionsInFlight() == 0;
            });
            if (idle) return;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "pings never settled";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The queries as they went over the wire, still escaped.
    std::vector<QueryMap> sent() {
        // Parses everything recorded since the fixture was built, so the counts in a test add up
        // across its sends and across a restarted manager.
        std::lock_guard lock(m_mutex);
        std::vector<QueryMap> queries;
        for (const auto& query : m_rawQueries) queries.push_back(pingQueryMap(query));
        return queries;
    }

    std::shared_ptr<platform::SerialQueue> m_queue = platform::SerialQueue::create("com.corvanta.cs2.test");
    std::mutex m_mutex;  // guards m_script and m_rawQueries (the server's threads use them)
    std::deque<std::string> m_script;
    std::vector<std::string> m_rawQueries;
    // Declared after the mutex, the script and the queries so that it is destroyed before them,
    // since its handler uses all three.
    FixtureHttpServer m_server;
    std::shared_ptr<CVCrossSelling2Manager> m_manager;
};

TEST_F(PingManagerTest, InitialPingThenTheServerIdsComeBackWithASessionPing) {
    script(R"({"success": true, "i": 123, "dm": "abc", "dt": 2})");
    sendAndSettle(CVCrossSelling2PingTypeInitial);
    auto queries = sent();
    // One send gives two queries: the ids in the reply set off the second ping by themselves.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(pingQueryKeys(queries[0]),
              (std::vector<std::string>{"a", "ai", "at", "c", "dm", "dp", "dt", "g", "i", "k", "l", "lc", "oi", "ot",
                                        "ou", "p", "q", "s", "to", "ts", "u"}));
    EXPECT_EQ(queries[0]["p"], "pi");
    EXPECT_EQ(queries[0]["a"], "1234");
    EXPECT_EQ(queries[0]["s"], "41");
    EXPECT_EQ(queries[0]["k"], "1040501");
    // No id is known yet, but the key is still sent, with an empty value.
    EXPECT_EQ(queries[0]["i"], "");
    EXPECT_EQ(queries[0]["dm"], "Model");
    EXPECT_EQ(queries[0]["at"], "x%252Fy");  // escaped once by the user info, once more on the way out
    EXPECT_FALSE(queries[0]["ts"].empty());
    EXPECT_EQ(queries[1]["p"], "ps");
    EXPECT_EQ(queries[1]["i"], "123");
    // The server's "abc" replaces the "Model" of the user info from the reply on.
    EXPECT_EQ(queries[1]["dm"], "abc");
    EXPECT_EQ(queries[1]["dt"], "2");
}

// The ping of the start: "pi" until the server ids are known, then "ps" through the session hint,
// or "pu" when the user attributes changed since the last ping.
TEST_F(PingManagerTest, StartSendsInitialThenSessionOrUpdate) {
    // Only the first request gets ids. The later ones get the default reply, which carries none
    // and so sets off no further ping.
    script(R"({"success": true, "i": 123, "dm": "abc", "dt": 2})");
    m_queue->sync([&] { m_manager->start(); });
    settle();
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(pingQueryKeys(sent()[0]),
              (std::vector<std::string>{"a", "ai", "at", "c", "dm", "dp", "dt", "g", "i", "k", "l", "lc", "oi", "ot",
                                        "ou", "p", "q", "s", "to", "ts", "u"}));
    EXPECT_EQ(sent()[0]["p"], "pi");
    EXPECT_EQ(sent()[1]["p"], "ps");

    // The old manager is dropped first, so the "123" expected below can only come from what was
    // stored.
    m_manager.reset();
    startManager();  // the same attributes as sent last
    m_queue->sync([&] { m_manager->start(); });
    settle();
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[2]["p"], "ps");
    EXPECT_EQ(sent()[2]["i"], "123");

    m_manager.reset();
    startManager("DE");  // the country changed
    m_queue->sync([&] { m_manager->start(); });
    settle();
    // One more query, not two: the update takes the place of the session ping.
    ASSERT_EQ(sent().size(), 4u);
    EXPECT_EQ(sent()[3]["p"], "pu");
    EXPECT_EQ(sent()[3]["c"], "DE");
}

// One hinted "ps" per 900 s (strictly more must pass); a clock set back counts as passed.
TEST_F(PingManagerTest, SessionHintThrottle) {
    // A double of this size still resolves steps below a microsecond, so the 0.001 in the table is
    // not lost in the addition.
    const double base = 1.7e9;
    // Traced: base sends and sets the mark; 900 s later is not strictly more; 900.001 sends and
    // moves the mark; 1000 is only 99.999 s after it. An hour before base lies behind the mark, so
    // it sends and moves the mark back, and -3000 is 600 s after that new mark.
    const struct {
        double now;
        bool sends;
    } hints[] = {{base, true}, {base + 900.0, false}, {base + 900.001, true}, {base + 1000.0, false},
                 {base - 3600.0, true}, {base - 3000.0, false}};
    std::size_t expected = 0;
    for (const auto& hint : hints) {
        m_queue->sync([&] {
            m_manager->setClock([now = hint.now] { return now; });
            m_manager->hintSession();
        });
        // Settling after each hint makes a ping sent by mistake show up at its own table row.
        settle();
        if (hint.sends) ++expected;
        ASSERT_EQ(sent().size(), expected) << "hint at " << std::fixed << hint.now - base;
        if (hint.sends) {
            EXPECT_EQ(sent().back()["p"], "ps");
        }
    }
}

TEST_F(PingManagerTest, ServerMatrixNarrowsTheNextPings) {
    // The matrix has a row for "ps" only, allowing "a" and "p".
    script(R"({"success": true, "mx": {"id": 7, "data": [{"ps": {"a": 1, "p": 1}}]}})");
    sendAndSettle(CVCrossSelling2PingTypeInitial);
    ASSERT_EQ(sent().size(), 1u);  // a matrix and no ids: no session ping follows
    sendAndSettle(CVCrossSelling2PingTypeSession);
    sendAndSettle(CVCrossSelling2PingTypeSession);
    sendAndSettle(CVCrossSelling2PingTypeGoal, PlistDictionary{{"gi", 3}});
    auto queries = sent();
    ASSERT_EQ(queries.size(), 4u);
    // The id of the new matrix goes along as "mx" with the first ping after it arrived and is left
    // out of the next one.
    EXPECT_EQ(queries[1], (QueryMap{{"a", "1234"}, {"p", "ps"}, {"mx", "7"}}));
    EXPECT_EQ(queries[2], (QueryMap{{"a", "1234"}, {"p", "ps"}}));
    // There is no row for "pg", so just the identifier is sent and even the extra "gi" is dropped.
    EXPECT_EQ(queries[3], (QueryMap{{"p", "pg"}}));

    m_manager.reset();
    startManager();  // matrix.plist reloads
    sendAndSettle(CVCrossSelling2PingTypeSession);
    ASSERT_EQ(sent().size(), 5u);
    // The narrowing outlives the restart, and "mx" is not reported again.
    EXPECT_EQ(sent()[4], (QueryMap{{"a", "1234"}, {"p", "ps"}}));
}

TEST_F(PingManagerTest, UnsuccessfulReplyResendsTheLastPingOnce) {
    // Both the ping and its resend are refused; without the resent flag the second refusal would
    // start an endless loop.
    script(R"({"success": false})");
    script(R"({"success": false})");
    sendAndSettle(CVCrossSelling2PingTypeUpdate);
    auto queries = sent();
    ASSERT_EQ(queries.size(), 2u);  // the ping and its one resend; the second failure sends nothing
    EXPECT_EQ(queries[1]["p"], "pu");
    EXPECT_FALSE(queries[1]["ts"].empty());
    bool resent = false;
    m_queue->sync([&] { resent = m_manager->alreadyResentLastPing(); });
    EXPECT_TRUE(resent);

    // A success clears the flag, so the next failure may resend again.
    sendAndSettle(CVCrossSelling2PingTypeSession);  // answered with success
    m_queue->sync([&] { resent = m_manager->alreadyResentLastPing(); });
    EXPECT_FALSE(resent);
    // A body that cannot be parsed counts as a failure too: two queries so far, one session ping,
    // then the goal ping and its resend make five.
    script("not json");
    sendAndSettle(CVCrossSelling2PingTypeGoal, PlistDictionary{{"gi", 5}});
    queries = sent();
    ASSERT_EQ(queries.size(), 5u);
    EXPECT_EQ(queries[4]["p"], "pg");
    EXPECT_EQ(queries[4]["gi"], "5");  // the extra attributes go along again
}

// Values of a wrong shape are not stored and start no session ping.
TEST_F(PingManagerTest, WrongShapedRepliesChangeNothing) {
    script(R"({"success": true, "i": [], "dm": {"x": 1}, "dt": null, "iam": [], "rm": "abc"})");
    sendAndSettle(CVCrossSelling2PingTypeInitial);
    sendAndSettle(CVCrossSelling2PingTypeSession);
    auto queries = sent();
    // Stored ids would have added a session ping after the first send and made this three.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[1]["i"], "");
    EXPECT_EQ(queries[1]["dm"], "Model");
    EXPECT_EQ(queries[1]["dt"], "");
}

TEST_F(PingManagerTest, TrackingPingCarriesTheActionAndItsButtonEscaped) {
    bool sentWithoutButton = true;
    // Without a button the call returns false and sends nothing, which the count of one query
    // below confirms.
    m_queue->sync([&] { sentWithoutButton = m_manager->actionDidFinish(3, PlistValue(17), std::nullopt, 3); });
    EXPECT_FALSE(sentWithoutButton);
    bool sentTracking = false;
    // Sent unescaped, this value would end "m" at 17 and add a "p" parameter of its own.
    m_queue->sync([&] { sentTracking = m_manager->actionDidFinish(3, PlistValue("17&p=pi"), PlistValue("b 1"), 3); });
    EXPECT_TRUE(sentTracking);
    settle();
    auto queries = sent();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0]["p"], "pt");
    EXPECT_EQ(queries[0]["mt"], "3");
    EXPECT_EQ(queries[0]["m"], "17%26p%3Dpi");
    EXPECT_EQ(queries[0]["mb"], "b%201");
    EXPECT_EQ(queries[0]["tt"], "3");
}

namespace {

// Stands in for the alert: keeps the shown action until the test closes it.
class HeldActionPresenter : public CVCrossSelling2ActionPresenter {
public:
    void present(const std::shared_ptr<CVCrossSelling2Action>& action) override { shown.push_back(action); }
    std::vector<std::shared_ptr<CVCrossSelling2Action>> shown;
};

}  // namespace

// A reply's action is shown, and its close goes back to the server as a tracking ping.
TEST_F(PingManagerTest, ActionFromAReplyIsShownAndItsCloseIsTracked) {
    auto presenter = std::make_shared<HeldActionPresenter>();
    std::shared_ptr<CVCrossSelling2ActionManagerImp> actions;
    m_queue->sync([&] {
        actions = CVCrossSelling2ActionManagerImp::actionManagerWithDelegate(
            m_manager, presenter, CVCrossSelling2ActionManagerImp::schedulerOnQueue(m_queue));
        std::weak_ptr<CVCrossSelling2ActionManagerImp> weakActions = actions;
        // The manager keeps this parser. A strong capture would keep the action manager alive past
        // the reset at the end of the test.
        m_manager->setActionsParser([weakActions](const PlistDictionary& reply) {
            if (auto strong = weakActions.lock()) strong->parseActionsFromServerResponse(reply);
        });
        actions->start();
    });
    script(R"({"success": true, "iam": {"type": 4, "id": 31, "trigger_type": 1, "title": "Hi", "message": "M"}})");
    sendAndSettle(CVCrossSelling2PingTypeSession);
    std::shared_ptr<CVCrossSelling2Action> shown;
    m_queue->sync([&] {
        ASSERT_EQ(presenter->shown.size(), 1u);
        shown = presenter->shown[0];
        // Plays the user closing the alert: the action is marked as finished, then the action
        // manager hears which button was pressed.
        shown->finishedExecuting();
        actions->actionFinishedWithButtonIdentifier(shown, "b 2");
    });
    settle();
    auto queries = sent();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[1]["p"], "pt");
    // The tracking ping carries 1 here, not the reply's type 4, and the reply's id 31 goes back as
    // "m".
    EXPECT_EQ(queries[1]["mt"], "1");
    EXPECT_EQ(queries[1]["m"], "31");
    EXPECT_EQ(queries[1]["mb"], "b%202");
    EXPECT_EQ(queries[1]["tt"], "1");
    m_queue->sync([&] { EXPECT_TRUE(actions->unfinishedActions().empty()); });
    // Released on the queue, where the calls to it ran as well.
    m_queue->sync([&] { actions.reset(); });
}

// Linux has no push service: the registration point is asked after each successful reply only
// when the start request asked for push notifications (types 7), never otherwise.
TEST_F(PingManagerTest, PushRegistrationOnlyWhenAskedFor) {
    class RecordingPushRegistration : public CVCrossSelling2PushRegistration {
    public:
        void registerForRemoteNotificationTypes(uint64_t types) override { asked.push_back(types); }
        std::vector<uint64_t> asked;
    };
    auto registration = std::make_shared<RecordingPushRegistration>();
    m_queue->sync([&] { m_manager->setPushRegistration(registration); });
    sendAndSettle(CVCrossSelling2PingTypeSession);
    m_queue->sync([&] { EXPECT_TRUE(registration->asked.empty()); });

    m_queue->sync([&] { m_manager->setRemoteNotificationType(7); });
    script(R"({"success": false})");
    sendAndSettle(CVCrossSelling2PingTypeSession);  // the failure, then the resend's success
    // Exactly one entry: the refused reply did not ask, the successful answer to the resend did.
    m_queue->sync([&] { EXPECT_EQ(registration->asked, std::vector<uint64_t>{7}); });
}
