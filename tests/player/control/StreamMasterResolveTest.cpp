/*
 * Runs a stream master against a fixture HTTP server and compares the candidates it ends up with.
 * Routes are registered, the server starts, and resolve fetches the URL away from the main thread;
 * its completion comes back through the test's run loop. A readable playlist yields candidates
 * from its entries, while any failure tested here yields scheme variants of the master's own URL.
 * Two tests go around resolve: one calls requestPlaylist to see the error itself, the other plants
 * links directly to race consumption against removal.
 */
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/Log.h"
#include "player/control/RNVKolmPlayerStreamMaster.h"
#include "player/playlists/RNVPlaylists.h"
#include "tests/player/control/StreamMasterTestPeer.h"
#include "tests/player/playlists/PlaylistRoutes.h"
#include "tests/support/FixtureHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

using namespace mastertest;
using testsupport::FixtureHttpServer;

namespace {

const std::string kPls = "[playlist]\nNumberOfEntries=2\nFile1=http://h/1\nTitle1=One\nFile2=rtsp://h/2\n";
// The http entry becomes three candidates (http, mmsh, mmst) that share group 1, and the rtsp
// entry stays single in group 2. Titles are empty although the PLS text names its first entry, so
// a table row using this list also checks that no title leaks through.
const std::vector<Candidate> kPlsCandidates = variantsOf("http://h/1", 1) + std::vector<Candidate>{{"rtsp://h/2", 2, ""}};
const std::string kRssItems =
    "<item><title>One</title><enclosure url=\"http://h/1\" type=\"audio/mpeg\"/></item>"
    "<item><title>Two</title><enclosure url=\"http://h/2\" type=\"audio/mpeg\"/></item>";

// Repeats eight characters 8192 times to reach exactly 65536 bytes. Tags open but never close and
// the quotes are out of step, so a parser has to get through the whole body without finding an
// entry.
std::string junk64k() {
    std::string junk;
    for (std::size_t i = 0; junk.size() < 0x10000; ++i) junk += "<r\"e =f#"[i % 8];
    return junk;
}

class StreamMasterResolve : public testing::Test {
protected:
    void SetUp() override {
        // The parsers have to be registered before a master resolves, since a playlist type
        // without one ends in an error.
        RNV::Player::Playlists::InitializeParsers();
        loop = platform::TestRunLoop::install();
    }
    void TearDown() override {
        // The server stops while the main queue is still installed, so a request that is ending
        // does not find its queue gone.
        server.stop();
        platform::MainQueue::install(nullptr);
    }

    // The final true makes a master that still has to be resolved; with false it would be ready at
    // once and play this URL itself.
    std::shared_ptr<RNVKolmPlayerStreamMaster> master(const std::string& pathAndQuery) {
        return RNVKolmPlayerStreamMaster::playerStreamWithID(3, 4, platform::Url::parse(server.url(pathAndQuery)),
                                                             int64_t{0}, true);
    }

    // Resolves one URL to the end and returns its candidates. Callers start the server first.
    // Plain bools are enough for the flags because the completion is expected on the thread that
    // runs the loop, which is what onMain checks.
    std::vector<Candidate> resolved(const std::string& pathAndQuery) {
        auto m = master(pathAndQuery);
        bool done = false;
        bool onMain = false;
        m->resolve([&] {
            done = true;
            onMain = platform::MainQueue::isMainThread();
        });
        // The limit is this long because a trickling body ends only at the resolution's own
        // deadline. The path in the message tells which table row timed out.
        EXPECT_TRUE(loop->runUntil([&] { return done; }, std::chrono::seconds(90))) << pathAndQuery;
        EXPECT_TRUE(onMain);
        return candidatesOf(*m);
    }

    std::shared_ptr<platform::TestRunLoop> loop;
    FixtureHttpServer server;
};

TEST_F(StreamMasterResolve, PlaylistTable) {
    struct Case {
        const char* name;
        std::string path;  // with the query the master URL has
        // Registers whatever the row needs on the shared server, so paths must differ between
        // rows.
        std::function<void(FixtureHttpServer&)> route;
        std::vector<Candidate> expected;  // empty: the master URL and its variants
    };
    using S = FixtureHttpServer&;
    // The rows with an expected list cover formats and ways of recognising them: by content type,
    // with or without a charset parameter, or by the .pls name when no type is sent. The rows with
    // an empty list are the failures, each of which has to end in the fallback.
    const std::vector<Case> cases = {
        {"PLS", "/radio.pls", [](S s) { s.serve("/radio.pls", kPls, "audio/x-scpls"); }, kPlsCandidates},
        {"M3UExtinfCrlf", "/list",
         [](S s) {
             // Lines end in CRLF; a carriage return left on an entry would become part of its URL
             // and break the comparison.
             s.serve("/list", "#EXTM3U\r\n#EXTINF:-1,One\r\nhttp://h/1\r\n#EXTINF:-1,Two\r\nrtsp://h/2\r\n",
                     "audio/x-mpegurl");
         },
         kPlsCandidates},
        {"ASXUpperCase", "/asx",
         [](S s) {
             // Element and attribute names are in capitals, so matching them has to ignore case.
             s.serve("/asx", "<ASX VERSION=\"3.0\"><ENTRY><REF HREF=\"http://h/1\"/></ENTRY>"
                             "<ENTRY><REF HREF=\"rtsp://h/2\"/></ENTRY></ASX>", "video/x-ms-asf");
         },
         kPlsCandidates},
        {"ASXIniForm", "/ini",
         [](S s) { s.serve("/ini", "[Reference]\r\nRef1=http://h/1\r\nRef2=rtsp://h/2\r\n", "video/x-ms-asf"); },
         kPlsCandidates},
        {"XSPF", "/xspf",
         [](S s) {
             s.serve("/xspf", "<?xml version=\"1.0\"?>\n<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
                              "<trackList>\n<track><location>http://h/1</location></track>\n"
                              "<track><location>rtsp://h/2</location></track>\n</trackList>\n</playlist>\n",
                     "application/xspf+xml");
         },
         kPlsCandidates},
        {"RSSThreeItemsThreeTitles", "/rss3",
         [](S s) {
             // Three items with three titles: just the first item becomes candidates, and it
             // carries its title "One".
             s.serve("/rss3", "<rss><channel>" + kRssItems +
                                  "<item><title>Three</title><enclosure url=\"http://h/3\"/></item></channel></rss>",
                     "application/rss+xml");
         },
         variantsOf("http://h/1", 1, "One")},
        {"RSSThreeItemsTwoTitles", "/rss2",
         [](S s) {
             // With one title missing among three items, the first item loses its title too,
             // although its own is present. Titles count only when there is one for each item.
             s.serve("/rss2", "<rss><channel>" + kRssItems + "<item><enclosure url=\"http://h/3\"/></item></channel></rss>",
                     "application/rss+xml");
         },
         variantsOf("http://h/1", 1)},
        {"SMIL", "/smil",
         [](S s) {
             s.serve("/smil", "<smil><body><seq><audio href=\"http://h/1\"/><audio href=\"rtsp://h/2\"/></seq></body></smil>",
                     "application/smil");
         },
         kPlsCandidates},
        {"RAM", "/ram", [](S s) { s.serve("/ram", "http://h/1\nrtsp://h/2\n", "audio/x-pn-realaudio"); }, kPlsCandidates},
        {"CharsetParameter", "/charset",
         [](S s) { s.serve("/charset", "http://h/1\r\nrtsp://h/2\r\n", "audio/x-mpegurl; charset=utf-8"); },
         kPlsCandidates},
        {"NoContentTypePlsName", "/noct/radio.pls?x=1",
         [](S s) { playlisttest::serveWithoutContentType(s, "/noct/radio.pls", kPls); }, kPlsCandidates},
        {"UriList", "/uris", [](S s) { s.serve("/uris", "http://h/1\n", "text/uri-list"); }, {}},
        {"NotFound", "/missing.pls", [](S s) { s.serve("/missing.pls", kPls, "audio/x-scpls", 404); }, {}},
        {"Empty200", "/empty.pls", [](S s) { s.serve("/empty.pls", "", "audio/x-scpls"); }, {}},
        {"ServesAudio", "/stream", [](S s) { s.serve("/stream", std::string(4096, '\xff'), "audio/mpeg"); }, {}},
        {"NoContentTypeOtherName", "/noct/stream",
         [](S s) { playlisttest::serveWithoutContentType(s, "/noct/stream", kPls); }, {}},
        {"Junk64K", "/junk", [](S s) { s.serve("/junk", junk64k(), "video/x-ms-asf"); }, {}},
        {"EntriesNotURLs", "/bad.pls",
         [](S s) { s.serve("/bad.pls", "[playlist]\nFile1=http://h/a b\nFile2=rtsp://[::1\n", "audio/x-scpls"); }, {}},
        {"RedirectChain", "/r1",
         [](S s) {
             // Two hops lead to the playlist. Neither /r1 nor /r2 has a playlist name, so the type
             // has to come from the final response.
             playlisttest::serveRedirect(s, "/r1", "/r2");
             playlisttest::serveRedirect(s, "/r2", "/target.pls");
             s.serve("/target.pls", kPls, "audio/x-scpls");
         },
         kPlsCandidates},
        {"RedirectLoop", "/loop", [](S s) { playlisttest::serveRedirect(s, "/loop", "/loop"); }, {}},
        {"Gzip", "/zipped", [](S s) { playlisttest::serveGzip(s, "/zipped", kPls, "audio/x-scpls"); }, kPlsCandidates},
    };
    // All routes go in before the start, and the one server then answers every row.
    for (const auto& c : cases) c.route(server);
    server.start();
    for (const auto& c : cases) {
        platform::Log::Capture capture;
        const auto candidates = resolved(c.path);
        // An empty list stands for the fallback, so a row cannot express that no candidates are
        // expected. The fallback is built from the same server URL that the master was given.
        const auto expected = c.expected.empty() ? variantsOf(server.url(c.path)) : c.expected;
        EXPECT_EQ(candidates, expected) << c.name;
    }
}

// With the connection refused, the scheme alone decides: mms turns into mmsh, http and mmst and is
// not kept itself, http gives http, mmsh and mmst, and rtsp stays as it is. All variants share
// group 1, since they are ways to reach one stream.
TEST_F(StreamMasterResolve, SchemeVariantsWhenNothingAnswers) {
    server.start();
    const std::string hostPort = "127.0.0.1:" + std::to_string(testsupport::refusedPort());
    const std::vector<std::pair<std::string, std::vector<Candidate>>> cases = {
        {"mms://" + hostPort + "/live",
         {{"mmsh://" + hostPort + "/live", 1, ""}, {"http://" + hostPort + "/live", 1, ""},
          {"mmst://" + hostPort + "/live", 1, ""}}},
        {"http://" + hostPort + "/live", variantsOf("http://" + hostPort + "/live")},
        {"rtsp://" + hostPort + "/live", {{"rtsp://" + hostPort + "/live", 1, ""}}},
    };
    for (const auto& [url, expected] : cases) {
        auto m = RNVKolmPlayerStreamMaster::playerStreamWithID(1, 2, platform::Url::parse(url), {}, true);
        bool done = false;
        m->resolve([&] { done = true; });
        ASSERT_TRUE(loop->runUntil([&] { return done; }, std::chrono::seconds(60)));
        EXPECT_EQ(candidatesOf(*m), expected) << url;
    }
}

TEST_F(StreamMasterResolve, CappedLargePlaylist) {
    // Each line is 16 bytes with its newline, so the full megabyte would hold 65536 entries. An
    // rtsp entry has no variants, which makes one candidate per line.
    playlisttest::serveLarge(server, "/large.m3u", 1 << 20, "audio/x-mpegurl", "rtsp://h/stream\n");
    server.start();
    const auto candidates = resolved("/large.m3u");
    EXPECT_GE(candidates.size(), 65536u / 16);
    // Reading has to stop between 65536 and 81920 bytes, which is 4096 to 5120 entries. The slack
    // allows for a last block that passes the limit.
    EXPECT_LE(candidates.size(), (65536u + 16384u) / 16);
    // Checking each entry also covers the cut: a line broken off at the limit must not appear as a
    // shortened URL. Groups count up from 1 in playlist order.
    for (std::size_t i = 0; i < candidates.size(); ++i)
        EXPECT_EQ(candidates[i], (Candidate{"rtsp://h/stream", static_cast<int64_t>(i + 1), ""}));
}

// A body that trickles in forever is given up (at the resolution's deadline), and the URL's
// variants are tried instead.
TEST_F(StreamMasterResolve, TricklingPlaylistGivesUp) {
    playlisttest::serveTrickle(server, "/trickle.m3u", "audio/x-mpegurl");
    server.start();
    EXPECT_EQ(resolved("/trickle.m3u"), variantsOf(server.url("/trickle.m3u")));
}

// Calls requestPlaylist directly, because resolve answers these same failures with variants and
// the reason would not show in the candidates.
TEST_F(StreamMasterResolve, RequestErrors) {
    server.serve("/missing.pls", kPls, "audio/x-scpls", 404);
    server.serve("/empty.pls", "", "audio/x-scpls");
    server.serve("/stream", "xx", "audio/mpeg");
    server.serve("/uris", "http://h/1\n", "text/uri-list");
    playlisttest::serveWithoutContentType(server, "/noct/stream", "xx");
    server.start();
    // Only the HTTP status failure has a code of its own. An empty body passes the content type
    // check and fails in the parser, while text/uri-list is a known type for which no parser is
    // registered.
    const std::vector<std::tuple<std::string, int64_t, std::string>> cases = {
        {"/missing.pls", 14, "Invalid network response code: 404"},
        {"/empty.pls", 0, "Unable to parse playlist with type: PlaylistType_PLS\n"},
        {"/stream", 0, "Unsupported contentType audio/mpeg"},
        {"/noct/stream", 0, "Unsupported contentType "},
        {"/uris", 0, "Missing parser for playlist type: PlaylistType_RA\n"},
    };
    for (const auto& [path, code, message] : cases) {
        std::optional<platform::Error> error;
        bool linksArrived = false;
        // The temporary master is released when this statement ends, so the request has to deliver
        // its callback without the caller holding on to it.
        master(path)->requestPlaylist([&](const auto&) { linksArrived = true; },
                                      [&](const platform::Error& e) { error = e; });
        // Waiting for either callback lets an unexpected success fail at the next line instead of
        // running into the timeout.
        ASSERT_TRUE(loop->runUntil([&] { return error || linksArrived; }));
        ASSERT_TRUE(error) << path;
        EXPECT_EQ(error->domain, "Playlists") << path;
        EXPECT_EQ(error->code, code) << path;
        // Compares only the beginning, so text that follows the expected message does not matter.
        EXPECT_EQ(error->description.substr(0, message.size()), message) << path;
    }
}

// The request runs off the main thread: the main loop keeps serving tasks while the server holds
// the playlist back.
TEST_F(StreamMasterResolve, MainQueueRunsWhileFetching) {
    // Atomic because the handler runs on a server thread while the test thread reads and sets
    // them.
    std::atomic<bool> entered{false}, release{false};
    server.get("/slow.pls", [&](const httplib::Request&, httplib::Response& res) {
        entered = true;
        while (!release && !server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        res.set_content(kPls, "audio/x-scpls");
    });
    server.start();
    auto m = master("/slow.pls");
    bool done = false;
    m->resolve([&] { done = true; });
    int ticks = 0;
    // Queues itself again every 5 ms until the resolution is done, so the count grows only while
    // the main loop is being served.
    std::function<void()> tick = [&] {
        ++ticks;
        if (!done) platform::MainQueue::after(std::chrono::milliseconds(5), tick);
    };
    platform::MainQueue::async(tick);
    // Needs both: the request has reached the handler, and the loop has run 20 ticks. Without the
    // first, the ticks could all come from before the fetch.
    ASSERT_TRUE(loop->runUntil([&] { return entered && ticks >= 20; }));
    EXPECT_FALSE(done);
    release = true;
    ASSERT_TRUE(loop->runUntil([&] { return done; }));
    EXPECT_EQ(candidatesOf(*m), kPlsCandidates);
    // A last tick may still be waiting on its timer, and it refers to locals of this test; it has
    // to run before they go out of scope.
    loop->runUntil([&] { return loop->pendingTimers() == 0; });
}

// The stream manager drops a group on the decode queue while the player consumes on the main
// thread: no candidate comes out twice or after its group was dropped.
TEST_F(StreamMasterResolve, RemoveWhileConsuming) {
    // This URL is never fetched; the links below are planted as the result.
    auto m = master("/x");
    RNVKolmPlayerStreamMaster::Links links;
    for (int i = 0; i < 2000; ++i) {
        auto link = KolmPlaylistLink::create();
        link->setUrl(platform::Url::parse("rtsp://h/" + std::to_string(i)));
        // Every link has its own group and an rtsp URL, so each group holds exactly one candidate
        // and a repeated group number means a candidate came out twice.
        link->setReplacedStreamID(i);
        links.push_back(link);
    }
    RNVKolmPlayerStreamMasterTestPeer::resolveWithLinks(*m, links);
    // Holds the remover back until the consumer is ready, so that the two loops overlap.
    std::atomic<bool> go{false};
    std::thread remover([&] {
        while (!go) std::this_thread::yield();
        for (int g = 2; g <= 2000; g += 2) m->removeReplacedStreamsByID(g);
    });
    go = true;
    std::set<int64_t> consumed;
    while (auto s = m->consumeNextStream()) EXPECT_TRUE(consumed.insert(*s->replacedStreamID()).second);
    // After the join nothing changes the list any more, and a second pass into the same set still
    // catches a repeat.
    remover.join();
    while (auto s = m->consumeNextStream()) EXPECT_TRUE(consumed.insert(*s->replacedStreamID()).second);
    // Only odd groups are certain to come out. An even one may have been consumed before its
    // removal or dropped first, and both are right.
    for (int64_t g = 1; g <= 2000; g += 2) EXPECT_TRUE(consumed.count(g)) << g;
    EXPECT_FALSE(m->hasStreamsToConsume());
}

}  // namespace
