/*
 * Tests how pings are assembled, escaped, sent, kept and retried, and how replies are read. The
 * bridge tests run a bridge on m_queue against a local server, a closed port or no host, wait with
 * waitFor or waitIdle, and compare the pending list in memory, pendingPings.plist and the replies
 * the delegate recorded. A ping leaves the pending list once an HTTP answer arrives, whatever its
 * status, and stays when the connection fails. The last tests give hostile JSON straight to the
 * reply reader and bound the memory it takes.
 */
#include "crosspromo/CVCrossSelling2AttributesMatrixImp.h"
#include "crosspromo/CVCrossSelling2Ping.h"
#include "crosspromo/CVCrossSelling2ServerBridgeImp.h"
#include "tests/crosspromo/CacheFolder.h"
#include "crosspromo/CVCrossSelling2Files.h"
#include "crosspromo/CVCrossSelling2Log.h"
#include "platform/foundation/Log.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/HostileJson.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using platform::PlistDictionary;
using platform::PlistValue;
using testsupport::FixtureHttpServer;

namespace {

using BridgeKeys = std::vector<std::string>;

// Keeps the dictionary's own order, so the list it is compared with has to be sorted by key.
BridgeKeys bridgeKeysOf(const PlistDictionary& dictionary) {
    BridgeKeys keys;
    for (const auto& [key, value] : dictionary) keys.push_back(key);
    return keys;
}

// Records what the bridge hands to its delegate; read from the test thread.
class RecordingBridgeDelegate : public CVCrossSelling2ServerBridgeDelegate {
public:
    void receivedResponseFromServer(const std::optional<PlistDictionary>& response) override {
        std::lock_guard lock(m_mutex);
        // An empty optional is recorded as an entry of its own, so a call with nothing can be told
        // from no call.
        m_replies.push_back(response);
    }
    std::vector<std::optional<PlistDictionary>> replies() const {
        // Returns a copy made under the lock, so a test can look through it while further replies
        // come in.
        std::lock_guard lock(m_mutex);
        return m_replies;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::optional<PlistDictionary>> m_replies;
};

// The serial "n" tells pings apart on the wire: ("pi", 1) is sent as "n=1&p=pi".
std::shared_ptr<CVCrossSelling2Ping> bridgeTestPing(const std::string& code, int64_t serial) {
    return std::make_shared<CVCrossSelling2Ping>(code, PlistDictionary{{"n", serial}, {"p", code}});
}

}  // namespace

class ServerBridgeTest : public CrossPromoCacheFolder {
protected:
    // The bridge is built on its queue, like the later calls to it. It loads the pending pings of
    // the folder while being built, so a file meant for it has to be written before this.
    std::shared_ptr<CVCrossSelling2ServerBridgeImp> makeBridge(const std::string& baseUrl) {
        std::shared_ptr<CVCrossSelling2ServerBridgeImp> bridge;
        m_queue->sync([&] { bridge = CVCrossSelling2ServerBridgeImp::serverBridgeWithDelegate(m_delegate, baseUrl, m_queue); });
        return bridge;
    }
    void send(const std::shared_ptr<CVCrossSelling2ServerBridgeImp>& bridge, std::shared_ptr<CVCrossSelling2Ping> ping) {
        // Expects the ping to be accepted, so tests of a bridge without a host call sendPing
        // themselves.
        m_queue->sync([&] { EXPECT_TRUE(bridge->sendPing(ping)); });
    }
    // The predicate runs on the queue and can read the bridge directly. It should not use
    // pendingOf, which would enter the same serial queue again from inside.
    template <class Predicate>
    bool waitFor(Predicate predicate) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            bool done = false;
            m_queue->sync([&] { done = predicate(); });
            if (done) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits until the bridge has no connection running.
    bool waitIdle(const std::shared_ptr<CVCrossSelling2ServerBridgeImp>& bridge) {
        // A bridge that has sent nothing is idle too, so this says something only after a send.
        // Idle does not mean settled: a failed ping is still pending then.
        return waitFor([&] { return bridge->connectionsInFlight() == 0; });
    }
    std::size_t pendingOf(const std::shared_ptr<CVCrossSelling2ServerBridgeImp>& bridge) {
        std::size_t count = 0;
        m_queue->sync([&] { count = bridge->pendingPings().size(); });
        return count;
    }
    // Reads the file with an archive of its own, so the count shows what is on disk and not what
    // the bridge holds in memory. A missing file counts as 0.
    std::size_t pendingInFile() const {
        platform::KeyedArchive archive;
        archive.registerClass(CVCrossSelling2Ping::kClassName);
        return archive.readListFile(libraryFile("pendingPings.plist")).size();
    }
    // A base URL where nothing listens.
    static std::string closedBaseUrl() {
        // Starting and stopping a server yields a port that was free a moment ago, so a connection
        // to it is refused at once instead of running into a timeout.
        FixtureHttpServer server;
        server.start();
        std::string url = server.url("");
        server.stop();
        return url;
    }

    std::shared_ptr<platform::SerialQueue> m_queue = platform::SerialQueue::create("com.corvanta.cs2.test");
    std::shared_ptr<RecordingBridgeDelegate> m_delegate = std::make_shared<RecordingBridgeDelegate>();
};

TEST(CrossPromoPingTest, AssemblyFollowsTheMatrixAndFillsTheGaps) {
    auto matrix = CVCrossSelling2AttributesMatrixImp::create();
    // "ai" and "g" are absent although a goal ping wants them, and "q" is present although it does
    // not. The result should fill the first two with null and leave out the third.
    PlistDictionary gathered{{"a", 1234}, {"s", 41}, {"ts", 1700000000}, {"k", 1040501}, {"gi", 9},
                             {"at", "x"}, {"c", "US"}, {"dm", "m"}, {"l", "en"}, {"lc", "en_US"},
                             {"i", PlistValue::Null{}}, {"dt", PlistValue::Null{}}, {"q", "not for goals"}};
    auto ping = CVCrossSelling2Ping::pingFromType(CVCrossSelling2PingTypeGoal, gathered, *matrix);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->identifier(), "pg");
    EXPECT_EQ(ping->description(), "Ping pg");
    EXPECT_EQ(bridgeKeysOf(ping->attributes()),
              (BridgeKeys{"a", "ai", "at", "c", "dm", "dt", "g", "gi", "i", "k", "l", "lc", "p", "s", "ts"}));
    EXPECT_TRUE(ping->attributes().find("ai")->isNull());
    EXPECT_TRUE(ping->attributes().find("g")->isNull());
    EXPECT_EQ(*ping->attributes().find("gi"), PlistValue(9));
    // The identifier is not among the gathered attributes; it comes from the type.
    EXPECT_EQ(*ping->attributes().find("p"), PlistValue("pg"));

    // Types 0 and 7 name no ping, so no object is returned.
    EXPECT_FALSE(CVCrossSelling2Ping::pingFromType(0, gathered, *matrix));
    EXPECT_FALSE(CVCrossSelling2Ping::pingFromType(7, gathered, *matrix));
    EXPECT_EQ(CVCrossSelling2Ping::identifierFromType(4), "pt");
}

// Keys and values are escaped outside the unreserved set, so a server-supplied value cannot add or
// split parameters; "at" arrives escaped once already and goes out escaped again.
TEST(CrossPromoPingTest, QueryEscapesEverythingOutsideTheUnreservedSet) {
    // Worked values: "1&p=pi" would read as two parameters if left alone and becomes "1%26p%3Dpi".
    // A null keeps its key with nothing after the equals sign, true is written as 1, and the two
    // UTF-8 bytes of a non-ASCII letter are escaped one by one.
    struct Case {
        const char* name;
        PlistDictionary attributes;
        const char* query;
    } cases[] = {
        {"blank", {{"dm", "a b"}}, "?dm=a%20b"},
        {"ampersand and equals", {{"m", "1&p=pi"}}, "?m=1%26p%3Dpi"},
        {"null value", {{"i", PlistValue::Null{}}, {"p", "ps"}}, "?i=&p=ps"},
        {"at escaped twice", {{"at", "a%2Fb"}}, "?at=a%252Fb"},
        {"numbers and booleans", {{"ts", 1700000000}, {"b", true}}, "?ts=1700000000&b=1"},
        {"non-ASCII", {{"c", "\xC3\xA9"}}, "?c=%C3%A9"},
        {"unreserved kept", {{"k", "A-z_0.9~"}}, "?k=A-z_0.9~"},
        {"key escaped", {{"a b", "1"}}, "?a%20b=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CVCrossSelling2ServerBridgeImp::addQueryStringToUrlString("https://h/tap/tap.php", c.attributes),
                  std::string("https://h/tap/tap.php") + c.query)
            << c.name;
    }
}

TEST_F(ServerBridgeTest, AnswerSettlesThePingAndTheReplyReachesTheDelegate) {
    FixtureHttpServer server;
    server.serve("/tap/tap.php", R"({"success": true, "i": 123, "dm": "abc", "dt": 2})", "application/json");
    server.raw().set_keep_alive_max_count(1);
    server.start();
    auto bridge = makeBridge(server.url(""));
    send(bridge, bridgeTestPing("pi", 1));
    // Waits for both effects, because the ping being settled and the delegate being called need
    // not become visible at the same moment.
    ASSERT_TRUE(waitFor([&] { return bridge->pendingPings().empty() && !m_delegate->replies().empty(); }));
    ASSERT_EQ(server.requests().size(), 1u);
    // The query follows the key order of the dictionary, so "n" comes before "p".
    EXPECT_EQ(server.requests()[0].query, "n=1&p=pi");
    auto replies = m_delegate->replies();
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_TRUE(replies[0]);
    EXPECT_EQ(*replies[0]->find("i"), PlistValue(123));
    EXPECT_EQ(pendingInFile(), 0u);
}

// The server is down: the ping stays, also in the file, across a new bridge on the same folder.
// With the server up, the next accepted ping takes the old one along and the file empties.
// No host configured ("https://" alone): nothing is asked of anybody, and no ping is kept (it
// could never leave; the file would grow at every start).
TEST_F(ServerBridgeTest, WithoutAHostNoPingIsSentOrKept) {
    auto bridge = makeBridge("https://");
    m_queue->sync([&] { EXPECT_FALSE(bridge->sendPing(bridgeTestPing("pi", 1))); });
    // Starts at 1 so that the check below fails if the block never wrote to it.
    std::size_t inFlight = 1;
    m_queue->sync([&] { inFlight = bridge->connectionsInFlight(); });
    EXPECT_EQ(inFlight, 0u);
    EXPECT_EQ(pendingOf(bridge), 0u);
    // Not even an empty file is made.
    EXPECT_FALSE(std::filesystem::exists(libraryFile("pendingPings.plist")));
    EXPECT_TRUE(m_delegate->replies().empty());
}

TEST_F(ServerBridgeTest, PendingPingsSurviveARestart) {
    {
        // This bridge lives in a block of its own and is gone before the second one opens the same
        // folder.
        auto bridge = makeBridge(closedBaseUrl());
        send(bridge, bridgeTestPing("pi", 1));
        ASSERT_TRUE(waitIdle(bridge));
        EXPECT_EQ(pendingOf(bridge), 1u);
        EXPECT_EQ(pendingInFile(), 1u);
    }
    FixtureHttpServer server;
    server.serve("/tap/tap.php", R"({"success": true})", "application/json");
    server.raw().set_keep_alive_max_count(1);
    server.start();
    auto bridge = makeBridge(server.url(""));
    EXPECT_EQ(pendingOf(bridge), 1u);
    EXPECT_EQ(server.requests().size(), 0u);  // loaded pings wait for the first new one
    send(bridge, bridgeTestPing("ps", 2));
    // An empty list shows that both pings were answered; the wait for idle after it lets the
    // connections finish before the requests are read.
    ASSERT_TRUE(waitFor([&] { return bridge->pendingPings().empty(); }));
    ASSERT_TRUE(waitIdle(bridge));
    std::vector<std::string> queries;
    for (const auto& request : server.requests()) queries.push_back(request.query);
    // The two pings may travel at the same time and arrive in either order.
    std::sort(queries.begin(), queries.end());
    EXPECT_EQ(queries, (std::vector<std::string>{"n=1&p=pi", "n=2&p=ps"}));
    EXPECT_EQ(pendingInFile(), 0u);
}

// What each kind of answer does to the ping and to the delegate.
TEST_F(ServerBridgeTest, AnswersOfEveryShape) {
    // Each case here settles the ping, so an answer of any status or shape counts as delivered.
    // The delegate is left alone for an empty body, gets an empty optional for a body that is not
    // a JSON object, and gets a dictionary otherwise.
    struct Case {
        const char* name;
        std::function<void(const httplib::Request&, httplib::Response&)> handler;
        bool settled;
        int repliesSeen;      // calls of the delegate
        bool replyIsObject;   // the first call carried a dictionary
    } cases[] = {
        {"500 with an empty body settles without a reply",
         [](const httplib::Request&, httplib::Response& res) { res.status = 500; }, true, 0, false},
        {"500 with a JSON body is still read",
         [](const httplib::Request&, httplib::Response& res) {
             res.status = 500;
             res.set_content(R"({"success": false})", "application/json");
         },
         true, 1, true},
        {"not JSON reaches the delegate as nothing",
         [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); }, true, 1,
         false},
        {"a JSON array is not a reply",
         [](const httplib::Request&, httplib::Response& res) { res.set_content("[1,2]", "application/json"); }, true,
         1, false},
        {"a reply nested 100,000 levels deep reaches the delegate as nothing",
         [](const httplib::Request&, httplib::Response& res) {
             // Far beyond the 256 levels the reply reader accepts, inside a reply that otherwise
             // starts like a good one.
             res.set_content(R"({"success": true, "iam": )" + testsupport::nestedObjects(100000) + "}",
                             "application/json");
         },
         true, 1, false},
        {"a reply in three chunks is read whole",
         [](const httplib::Request&, httplib::Response& res) {
             // The cuts fall inside a key and between a key and its colon, so reading any single
             // chunk as JSON would fail. Joined, they give {"success": true, "i": 7}.
             res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
                 const char* parts[] = {R"({"succ)", R"(ess": true, "i")", R"(: 7})"};
                 (void)offset;
                 // All parts are written in the first call, which is why the offset plays no part.
                 // The pauses make it likely that the client reads them one at a time.
                 for (const char* part : parts) {
                     sink.write(part, std::strlen(part));
                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                 }
                 sink.done();
                 return true;
             });
         },
         true, 1, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers of the case before would be loaded by the new bridge and change the counts.
        std::filesystem::remove(libraryFile("pendingPings.plist"));
        auto delegate = std::make_shared<RecordingBridgeDelegate>();
        // A new delegate for each case starts its list of replies from zero.
        m_delegate = delegate;
        FixtureHttpServer server;
        server.get("/tap/tap.php", c.handler);
        server.raw().set_keep_alive_max_count(1);
        server.start();
        auto bridge = makeBridge(server.url(""));
        send(bridge, bridgeTestPing("ps", 1));
        ASSERT_TRUE(waitIdle(bridge));
        EXPECT_EQ(pendingOf(bridge), c.settled ? 0u : 1u);
        EXPECT_EQ(pendingInFile(), c.settled ? 0u : 1u);
        auto replies = delegate->replies();
        ASSERT_EQ(replies.size(), size_t(c.repliesSeen));
        // The first entry exists only when a call was expected, so it is looked at under this
        // condition.
        if (c.repliesSeen) {
            EXPECT_EQ(replies[0].has_value(), c.replyIsObject);
        }
    }
}

namespace {

// Answers each ping by its "n": held until release() and then answered, reset without an answer,
// or answered at once. Counts the requests per "n".
class ScriptedPingListener {
public:
    enum class Way { Answer, Hold, Reset };

    // One thread accepts and each client gets a thread of its own, so a held ping does not keep
    // others from being answered. The socket and port are set before the acceptor starts, and
    // later methods only read them.
    explicit ScriptedPingListener(std::function<Way(int n)> way) : m_way(std::move(way)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // The port was left at 0, so the system picked a free one. It is read back here and turned
        // into host byte order for baseUrl().
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_fd, 8);
        m_acceptor = std::thread([this] {
            for (;;) {
                int client = ::accept(m_fd, nullptr, nullptr);
                // Accepting fails once the destructor shuts the socket down, which ends this
                // thread.
                if (client < 0) return;
                std::lock_guard lock(m_mutex);
                m_clients.emplace_back([this, client] { serve(client); });
            }
        });
    }
    ~ScriptedPingListener() {
        // The order matters: held clients are let go first, or their joins would never return. The
        // shutdown then wakes the acceptor, and it is joined before the client list is walked, so
        // nothing can be added to the list meanwhile.
        release();
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_acceptor.join();
        for (auto& client : m_clients) client.join();
    }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    void release() {
        std::lock_guard lock(m_mutex);
        // The flag stays set, so a ping to be held that arrives after this is answered without
        // waiting.
        m_released = true;
        m_changed.notify_all();
    }
    int requests(int n) const {
        std::lock_guard lock(m_mutex);
        // A number that was never asked for counts as 0.
        return m_counts.count(n) ? m_counts.at(n) : 0;
    }

private:
    void serve(int client) {
        char buffer[4096] = {};
        // A single read is taken as enough, as the query stands in the first line of the request.
        const ssize_t got = ::recv(client, buffer, sizeof buffer - 1, 0);
        const std::string request(buffer, got > 0 ? std::size_t(got) : 0);
        const auto at = request.find("n=");
        // From "?n=2&p=pg" the conversion stops at the "&" and gives 2. A request without "n=" is
        // counted under -1.
        const int n = at == std::string::npos ? -1 : std::atoi(request.c_str() + at + 2);
        const Way way = m_way(n);
        {
            std::unique_lock lock(m_mutex);
            // Counted before any waiting, so a test can see that a held ping has arrived.
            ++m_counts[n];
            // The wait gives up the mutex, so other clients go on meanwhile. Checking the flag
            // also covers a release that came first.
            if (way == Way::Hold) m_changed.wait(lock, [&] { return m_released; });
        }
        if (way == Way::Reset) {
            // Lingering switched on with a time of zero makes the close send a reset instead of an
            // orderly end, so the client sees a broken connection and not an empty answer.
            linger reset{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        } else {
            // The length is taken from the body, so the two cannot drift apart when the text
            // changes. The send flag below keeps a client that has already gone from raising
            // SIGPIPE in the test process.
            const std::string body = R"({"success": true})";
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        ::close(client);
    }

    std::function<Way(int)> m_way;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable m_changed;
    bool m_released = false;
    std::map<int, int> m_counts;
    std::vector<std::thread> m_clients;
};

}  // namespace

TEST_F(ServerBridgeTest, ConnectionResetKeepsThePing) {
    ScriptedPingListener listener([](int) { return ScriptedPingListener::Way::Reset; });
    auto bridge = makeBridge(listener.baseUrl());
    send(bridge, bridgeTestPing("ps", 1));
    // The bridge is idle because the attempt is over, yet the ping is still held in memory and in
    // the file, and the delegate hears nothing of it.
    ASSERT_TRUE(waitIdle(bridge));
    EXPECT_EQ(pendingOf(bridge), 1u);
    EXPECT_EQ(pendingInFile(), 1u);
    EXPECT_TRUE(m_delegate->replies().empty());
}

// After an outage 200 pings are pending: never more than the cap in flight, and all are settled.
TEST_F(ServerBridgeTest, ManyPendingPingsAreBoundedAndGoOutAFewAtATime) {
    {
        // Writes the file as a long outage would leave it, with "n" from 0 to 199, the oldest
        // first.
        platform::KeyedArchive archive;
        archive.registerClass(CVCrossSelling2Ping::kClassName);
        std::vector<platform::ArchivedItem> items;
        for (int64_t i = 0; i < 200; ++i) items.emplace_back(bridgeTestPing("pt", i)->encode());
        cvcs2::libraryFolder();
        ASSERT_TRUE(archive.writeListFile(libraryFile("pendingPings.plist"), items));
    }
    // Counts the handlers running at once on the server's threads, and the highest number seen.
    std::atomic<int> inFlight{0}, mostInFlight{0};
    FixtureHttpServer server;
    server.get("/tap/tap.php", [&](const httplib::Request&, httplib::Response& res) {
        int now = ++inFlight;
        int seen = mostInFlight.load();
        // Raises the maximum without a lock. A failed exchange reloads "seen", so the loop ends
        // once this value is stored or another thread has stored one at least as high.
        while (now > seen && !mostInFlight.compare_exchange_weak(seen, now)) {
        }
        // Keeps each request open a little so that parallel ones overlap and are counted together.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Lowered before the answer leaves, so a ping the bridge starts on receiving it is not
        // counted together with this one.
        --inFlight;
        res.set_content(R"({"success": true})", "application/json");
    });
    server.raw().set_keep_alive_max_count(1);
    server.start();
    auto bridge = makeBridge(server.url(""));
    // Only the newest are kept, and the file is cut to them at once.
    ASSERT_EQ(pendingOf(bridge), CVCrossSelling2ServerBridgeImp::kMaxPendingPings);
    m_queue->sync([&] {
        // The list runs from oldest to newest, so keeping K of the 200 leaves 200 - K at the
        // front: a cap of 50, for example, would leave 150 to 199.
        EXPECT_EQ(*bridge->pendingPings().front()->attributes().find("n"),
                  PlistValue(200 - int64_t(CVCrossSelling2ServerBridgeImp::kMaxPendingPings)));
    });
    EXPECT_EQ(pendingInFile(), CVCrossSelling2ServerBridgeImp::kMaxPendingPings);
    std::size_t mostConnections = 0;
    // The list is already full, so this ping pushes out the oldest one. That is why the server
    // sees as many requests as the cap below, and not one more.
    send(bridge, bridgeTestPing("ps", 200));
    ASSERT_TRUE(waitFor([&] {
        // Sampled on the queue at each poll, which can miss a short peak; the server's own count
        // covers the other side.
        mostConnections = std::max(mostConnections, bridge->connectionsInFlight());
        return bridge->pendingPings().empty();
    }));
    EXPECT_LE(mostConnections, CVCrossSelling2ServerBridgeImp::kMaxPingsInFlight);
    EXPECT_LE(mostInFlight.load(), int(CVCrossSelling2ServerBridgeImp::kMaxPingsInFlight));
    EXPECT_EQ(server.requestCount("/tap/tap.php"), CVCrossSelling2ServerBridgeImp::kMaxPendingPings);
    EXPECT_EQ(pendingInFile(), 0u);
}

// A failed ping goes out again with the next accepted ping, not when another ping is answered.
TEST_F(ServerBridgeTest, AFailedPingWaitsForTheNextAcceptedPing) {
    using Way = ScriptedPingListener::Way;
    // Ping 1 is held so that its answer comes after ping 2 has failed, ping 2 is reset at every
    // attempt, and later ones are answered at once.
    ScriptedPingListener listener([](int n) { return n == 1 ? Way::Hold : n == 2 ? Way::Reset : Way::Answer; });
    auto bridge = makeBridge(listener.baseUrl());
    send(bridge, bridgeTestPing("ps", 1));  // in flight, its answer held
    send(bridge, bridgeTestPing("pg", 2));  // fails
    // Both requests must have reached the listener first, or the count of one connection checked
    // next could mean that one of them had not arrived yet.
    ASSERT_TRUE(waitFor([&] { return listener.requests(1) == 1 && listener.requests(2) == 1; }));
    ASSERT_TRUE(waitFor([&] { return bridge->connectionsInFlight() == 1; })) << "the failure was seen";

    listener.release();  // ping 1 is answered
    ASSERT_TRUE(waitIdle(bridge));
    // The reply to ping 1 is the only one; the reset of ping 2 was not passed on as a reply.
    ASSERT_EQ(m_delegate->replies().size(), 1u);
    EXPECT_EQ(pendingOf(bridge), 1u) << "the failed ping is still pending";
    EXPECT_EQ(listener.requests(2), 1) << "the answer to another ping sent the failed one again";

    send(bridge, bridgeTestPing("pt", 3));  // accepted: the failed ping goes out with it
    // The second request for ping 2 is the retry that the accepted ping 3 brought along.
    ASSERT_TRUE(waitFor([&] { return listener.requests(3) == 1 && listener.requests(2) == 2; }));
    ASSERT_TRUE(waitIdle(bridge));
    EXPECT_EQ(pendingOf(bridge), 1u) << "ping 2 failed again, ping 3 was answered";
}

TEST_F(ServerBridgeTest, PendingPingsKeepToTheirAgeAndNoneAreKeptWithoutAHost) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    const int64_t maxAge = std::chrono::duration_cast<std::chrono::seconds>(
                               CVCrossSelling2ServerBridgeImp::kMaxPendingPingAge).count();
    // Puts the given time in "ts", the value from which the age of a pending ping is judged.
    auto stamped = [](const char* code, int64_t ts) {
        return std::make_shared<CVCrossSelling2Ping>(code, PlistDictionary{{"ts", ts}, {"p", code}});
    };
    struct Case {
        const char* name;
        std::string baseUrl;
        std::size_t keptAtStart;
        bool sendAccepted;
    } cases[] = {
        {"a host: the ping past the age goes, the others stay", closedBaseUrl(), 2, true},
        {"no host: nothing is kept and the file goes", "https://", 0, false},
        {"no host, no scheme: the same", "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            platform::KeyedArchive archive;
            archive.registerClass(CVCrossSelling2Ping::kClassName);
            std::vector<platform::ArchivedItem> items;
            // One ping is a minute past the limit, the next an hour short of it and the last brand
            // new. These margins keep the result the same when the test itself takes some seconds.
            items.emplace_back(stamped("pi", now - maxAge - 60)->encode());
            items.emplace_back(stamped("pg", now - maxAge + 3600)->encode());
            items.emplace_back(stamped("ps", now)->encode());
            cvcs2::libraryFolder();
            ASSERT_TRUE(archive.writeListFile(libraryFile("pendingPings.plist"), items));
        }
        auto bridge = makeBridge(c.baseUrl);
        EXPECT_EQ(pendingOf(bridge), c.keptAtStart);
        EXPECT_EQ(pendingInFile(), c.keptAtStart);
        // When nothing is kept, the file is removed and not just emptied.
        EXPECT_EQ(std::filesystem::exists(libraryFile("pendingPings.plist")), c.keptAtStart > 0);
        bool accepted = false;
        // Calls sendPing directly because the send helper would fail where a refusal is expected.
        m_queue->sync([&] { accepted = bridge->sendPing(stamped("ps", now)); });
        EXPECT_EQ(accepted, c.sendAccepted);
        // With a host 2 + 1 = 3, since the new ping is stored and cannot be delivered to the
        // closed port. Without one it stays 0 + 0.
        EXPECT_EQ(pendingInFile(), c.keptAtStart + (c.sendAccepted ? 1 : 0));
        // Lets the attempts end before the bridge is released on its queue.
        waitIdle(bridge);
        m_queue->sync([&] { bridge.reset(); });
    }
}

namespace {
// Puts each hostile shape into the "iam" array of an otherwise normal reply, so the text begins
// like something worth reading.
std::vector<testsupport::HostileShape> replyShapes() {
    return testsupport::hostileShapes(R"({"success": true, "iam": [)", "]}");
}
}  // namespace

// The reply reader refuses every hostile shape before converting it (the conversion recurses once
// per level); with the library's logging on it says why in one line.
TEST(CrossPromoReplyReader, RefusesHostileReplies) {
    cvcs2::setLogEnabled(true);
    const auto shapes = replyShapes();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(shapes[i].name);
        // A new capture for each shape, so the single line expected below belongs to this shape
        // alone.
        platform::Log::Capture log;
        EXPECT_FALSE(cvcs2::plistFromJsonText(shapes[i].text));
        ASSERT_EQ(log.lines().size(), 1u);
        // The first four shapes are refused for their depth and the rest for their number of
        // values. A shape added to the shared list has to keep that order, or this bound must move
        // with it.
        EXPECT_EQ(log.lines()[0], std::string("CVCS2: server answer refused: ") +
                                      (i < 4 ? "nested deeper than 256 levels" : "more than 1048576 values"));
    }
    // Switched off again so that later tests in the process do not inherit it, and for the check
    // below: the text is refused just the same, but silently.
    cvcs2::setLogEnabled(false);
    platform::Log::Capture quiet;
    EXPECT_FALSE(cvcs2::plistFromJsonText(shapes[1].text));
    EXPECT_TRUE(quiet.lines().empty()) << "nothing is written while the library's logging is off";
}

// Run alone by the memory test: makes every shape and, when asked, reads the one named.
TEST(CrossPromoReplyReader, PeakMemoryProbe) {
    // Empty in a normal run, where this test skips itself.
    auto probe = testsupport::peakProbe();
    if (!probe) GTEST_SKIP() << "runs as the child of the memory test";
    // Built whether or not a read follows, so runs with and without it differ only by the reading.
    const auto shapes = replyShapes();
    if (probe->read) cvcs2::plistFromJsonText(shapes.at(probe->shape).text);
}

TEST(CrossPromoReplyReader, PeakMemoryStaysWithinTheBound) {
    // The child is chosen by this text, so renaming the probe test means changing it here as well.
    testsupport::expectReadingWithinBound("CrossPromoReplyReader.PeakMemoryProbe", replyShapes());
}
