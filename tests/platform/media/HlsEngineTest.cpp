/*
 * Runs the HLS engine from creation to the end of the stream against a local HTTP server, with a
 * sink that needs no sound device. The engine reports through events that arrive on the main
 * queue, so a test sees them only while it runs the loop with runUntil or runFor. The listener
 * appends them to one list, and the tests judge both what is in it and in which order. Segments
 * are generated once and shared, while loop, server and engine are new for each test.
 */
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/media/HlsEngine.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/hls/HlsMedia.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using platform::HlsEngine;
using platform::MainQueue;
using platform::TestRunLoop;
using platform::Url;
using Kind = HlsEngine::EventKind;

namespace {

// Six seconds of a 440 Hz tone in 1 s segments, made once for the suite.
class HlsEngineTest : public ::testing::Test {
protected:
    // A failure to make the segments is only noted here; SetUp asserts it, so each test reports
    // the reason itself.
    static void SetUpTestSuite() {
        media = new testsupport::TempDir("quorvel-hls");
        made = testsupport::HlsMedia::make(media->path() / "tone", 440, 6.0, 1.0);
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(made) << "ffmpeg could not make the HLS segments";
        loop = TestRunLoop::install();
        // Every route is in place before the server starts: routes are not added while it serves.
        std::ostringstream bytes;
        // Read into memory now, and copied into the handler below, so the server's thread never
        // opens the file.
        bytes << std::ifstream(media->path() / "tone" / "seg3.ts", std::ios::binary).rdbuf();
        // Registered before the segments of /slow, so it wins over the route of the same segment.
        server.get("/slow/seg3.ts", [this, body = bytes.str()](const httplib::Request&, httplib::Response& res) {
            // Longer than the demuxer reads ahead, so playback has to wait for it.
            for (int i = 0; i < 120 && !server.stopping(); ++i) std::this_thread::sleep_for(50ms);
            // The loop above holds the fourth segment back for 120 × 50 ms = 6 s. It checks
            // stopping() at each step, so stopping the server in TearDown does not have to sit out
            // the rest.
            res.set_content(body, "video/mp2t");
        });
        testsupport::HlsMedia::serveVod(server, "/slow", media->path() / "tone");
        // A remote playlist naming a local file as its segment.
        server.serve("/local/master.m3u8",
                     "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nfile://" + (media->path() / "tone" / "seg0.ts").string() +
                         "\n#EXT-X-ENDLIST\n",
                     "application/vnd.apple.mpegurl");
        testsupport::HlsMedia::serveVod(server, "/vod", media->path() / "tone");
        testsupport::HlsMedia::serveLive(server, "/live", media->path() / "tone");
        server.serve("/missing/master.m3u8", "not here", "text/plain", 404);
        // The content type is right but the text is no playlist, so this has to fail on its
        // content, unlike the 404 above.
        server.serve("/garbage/master.m3u8", std::string(4096, 'x'), "application/vnd.apple.mpegurl");
        server.start();
    }
    // The engine goes first, while the server it reads from and the queue it reports to still
    // exist; its listener also points into this fixture.
    void TearDown() override {
        engine.reset();
        server.stop();
        MainQueue::install(nullptr);
    }

    // An engine on the test sink, recording its events (they arrive on the main thread).
    std::shared_ptr<HlsEngine> makeEngine(const std::string& url, HlsEngine::Options options = {}) {
        // The fakesink element discards the sound, so these tests run on machines without an audio
        // device. A test that names another sink keeps it.
        if (options.sinkFactoryForTests.empty()) options.sinkFactoryForTests = "fakesink";
        platform::Error error;
        auto parsed = Url::parse(url);
        EXPECT_TRUE(parsed);
        auto created = HlsEngine::create(*parsed, [this](const HlsEngine::Event& e) {
            EXPECT_TRUE(MainQueue::isMainThread());
            events.push_back(e);
        }, options, &error);
        EXPECT_TRUE(created) << error.description;
        return created;
    }

    // Looks at everything recorded since events was last cleared, so an event that came before the
    // call counts as well. Gives false when the time runs out.
    bool waitFor(Kind kind, std::chrono::milliseconds timeout = 20s) {
        return loop->runUntil([&] { return has(kind); }, timeout);
    }
    bool has(Kind kind) const {
        for (const auto& e : events)
            if (e.kind == kind) return true;
        return false;
    }

    static inline testsupport::TempDir* media = nullptr;
    static inline bool made = false;
    std::shared_ptr<TestRunLoop> loop;
    testsupport::FixtureHttpServer server;
    std::shared_ptr<HlsEngine> engine;
    // Filled by the listener on the main thread, the same one the tests read it from, so it needs
    // no lock.
    std::vector<HlsEngine::Event> events;
};

TEST_F(HlsEngineTest, VodBecomesReadyPlaysWithAdvancingPositionAndEnds) {
    engine = makeEngine(server.url("/vod/master.m3u8"));
    ASSERT_TRUE(engine);
    ASSERT_TRUE(waitFor(Kind::Ready));
    EXPECT_EQ(events.front().kind, Kind::Ready);
    auto duration = engine->duration();
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, 6.0, 0.5);

    engine->play();
    // An engine that has no position yet counts as 0 here, so the loop simply goes on waiting.
    ASSERT_TRUE(loop->runUntil([&] { return engine->position().value_or(0) > 1.0; }, 15s));
    double early = *engine->position();
    // With early just above 1 s, the position has to pass about 2 s of the 6 s tone. The end of
    // the stream is accepted too, in case it comes before the loop sees such a position.
    ASSERT_TRUE(loop->runUntil([&] { return engine->position().value_or(0) > early + 1.0 || has(Kind::EndOfStream); }, 15s));
    ASSERT_TRUE(waitFor(Kind::EndOfStream));
    EXPECT_FALSE(has(Kind::Error));
    EXPECT_EQ(events.back().kind, Kind::EndOfStream);
    // Ready comes once, before everything else.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.kind == Kind::Ready; }), 1);
}

// The segment for seconds 3 to 4 is held back for 6 s, so playback runs dry before it arrives. The
// engine should then report one value below 100 when it pauses and 100 when it resumes, with no
// steps in between.
TEST_F(HlsEngineTest, ASegmentThatComesLatePausesForBufferingAndResumes) {
    engine = makeEngine(server.url("/slow/master.m3u8"));
    ASSERT_TRUE(engine);
    ASSERT_TRUE(waitFor(Kind::Ready));
    engine->play();
    // Six seconds of tone and up to six of delay take about 12 s even on a fast machine, hence
    // more room than the default wait.
    ASSERT_TRUE(waitFor(Kind::EndOfStream, 30s));
    std::vector<int> buffering;
    for (const auto& e : events)
        if (e.kind == Kind::Buffering) buffering.push_back(e.percent);
    // Asserted, not just expected, because the next lines index both entries.
    ASSERT_EQ(buffering.size(), 2u);
    EXPECT_LT(buffering[0], 100);
    EXPECT_EQ(buffering[1], 100);
    EXPECT_EQ(events.back().kind, Kind::EndOfStream);
}

// The position may be missing at first, so the test waits for one and then measures progress from
// it. Progress of a second shows that the stream plays on, not just that it started.
TEST_F(HlsEngineTest, LivePlaylistHasNoDurationAndKeepsPlaying) {
    engine = makeEngine(server.url("/live/master.m3u8"));
    ASSERT_TRUE(engine);
    ASSERT_TRUE(waitFor(Kind::Ready));
    EXPECT_FALSE(engine->duration());
    engine->play();
    ASSERT_TRUE(loop->runUntil([&] { return engine->position().has_value(); }, 15s));
    double first = *engine->position();
    ASSERT_TRUE(loop->runUntil([&] { return engine->position().value_or(0) > first + 1.0; }, 15s));
    EXPECT_FALSE(has(Kind::EndOfStream));
    EXPECT_FALSE(has(Kind::Error));
    EXPECT_GT(server.requestCount("/live/index.m3u8"), 0u);
}

// For these addresses creation succeeds and the failure comes later as an event, in contrast to
// the cases that create refuses outright. The last one names a segment file that does exist, but a
// playlist from the network must not reach local files.
TEST_F(HlsEngineTest, StreamsThatCannotPlayReportAnError) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::refusedPort()) + "/master.m3u8";
    for (const std::string& url : {server.url("/missing/master.m3u8"), refused, server.url("/garbage/master.m3u8"),
                                   server.url("/local/master.m3u8")}) {
        SCOPED_TRACE(url);
        // The list outlives each pass, and an error left from the previous address would satisfy
        // the wait at once.
        events.clear();
        engine = makeEngine(url);
        ASSERT_TRUE(engine);
        // Play is called without waiting for Ready, which may never come for these streams.
        engine->play();
        ASSERT_TRUE(waitFor(Kind::Error));
        // The search cannot come up empty after the wait above. The reference points into events,
        // so it is used before the loop runs again: a further event could move the storage.
        const auto& error = std::find_if(events.begin(), events.end(), [](auto& e) { return e.kind == Kind::Error; })->error;
        EXPECT_FALSE(error.domain.empty());
        EXPECT_FALSE(error.description.empty());
        EXPECT_FALSE(has(Kind::EndOfStream));
        // Nothing follows an error.
        loop->runFor(300ms);
        EXPECT_EQ(events.back().kind, Kind::Error);
        engine->destroy();
    }
}

// Failures known at creation come back as a null engine and a filled error, so the listener stays
// empty. The last row has a good address, which leaves the sink name as the only cause.
TEST_F(HlsEngineTest, EnginesThatCannotBeMadeAreErrorsForTheCaller) {
    struct Case {
        std::string url;
        std::string sink;
        int code;
    };
    const Case cases[] = {
        {"file:///etc/passwd", "fakesink", HlsEngine::NotNetworkUrl},
        {"ftp://127.0.0.1/x.m3u8", "fakesink", HlsEngine::NotNetworkUrl},
        {server.url("/vod/master.m3u8"), "no_such_sink_element", HlsEngine::MediaFrameworkMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.sink);
        // New in each pass, so a code from the previous row cannot make this one pass.
        platform::Error error;
        HlsEngine::Options options;
        options.sinkFactoryForTests = c.sink;
        auto created = HlsEngine::create(*Url::parse(c.url), [](const HlsEngine::Event&) {}, options, &error);
        EXPECT_FALSE(created);
        EXPECT_EQ(error.domain, HlsEngine::kErrorDomain);
        EXPECT_EQ(error.code, c.code);
        EXPECT_FALSE(error.description.empty());
    }
}

// The counterpart of the /local route: file segments are refused in a playlist from the network
// but allowed in one the program opens by absolute path.
TEST_F(HlsEngineTest, ALocalFileIsPlayedOnlyWhenTheProgramHandsItOver) {
    platform::Error error;
    HlsEngine::Options options;
    options.sinkFactoryForTests = "fakesink";
    auto listener = [this](const HlsEngine::Event& e) { events.push_back(e); };
    EXPECT_FALSE(HlsEngine::createWithFile("tone/index.m3u8", listener, options, &error));  // not absolute
    EXPECT_EQ(error.code, HlsEngine::NotNetworkUrl);
    // The program's own playlist may name its segments as local files.
    engine = HlsEngine::createWithFile((media->path() / "tone" / "index.m3u8").string(), listener, options, &error);
    ASSERT_TRUE(engine) << error.description;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(engine->url().rfind("file:///", 0), 0u);
    ASSERT_TRUE(waitFor(Kind::Ready));
    EXPECT_NEAR(engine->duration().value_or(0), 6.0, 0.5);
    EXPECT_FALSE(has(Kind::Error));
}

TEST_F(HlsEngineTest, NothingIsDeliveredAfterDestroy) {
    engine = makeEngine(server.url("/vod/master.m3u8"));
    ASSERT_TRUE(engine);
    // No loop runs between play and destroy, so events queued in that gap are still waiting. They
    // have to be dropped when the loop runs below, not delivered late.
    engine->play();
    engine->destroy();
    EXPECT_TRUE(engine->isDestroyed());
    engine->destroy();  // twice is harmless
    loop->runFor(1s);
    EXPECT_TRUE(events.empty());
    // A destroyed engine gives no value at all, not the last one it knew.
    EXPECT_FALSE(engine->position());
    EXPECT_FALSE(engine->duration());
}

// The volume can be read and set right after creation, without waiting for Ready. Values outside 0
// to 1 are pulled to the nearer end: 1.7 becomes 1.0 and -1 becomes 0.0.
TEST_F(HlsEngineTest, VolumeIsLinearAndClamped) {
    HlsEngine::Options options;
    options.volume = 0.25;
    engine = makeEngine(server.url("/vod/master.m3u8"), options);
    ASSERT_TRUE(engine);
    EXPECT_DOUBLE_EQ(engine->volume(), 0.25);
    engine->setVolume(1.7);
    EXPECT_DOUBLE_EQ(engine->volume(), 1.0);
    engine->setVolume(-1);
    EXPECT_DOUBLE_EQ(engine->volume(), 0.0);
}

}  // namespace
