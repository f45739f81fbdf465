// The engine heard through a private sound server.
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/media/HlsEngine.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/hls/HlsMedia.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::HlsEngine;
using platform::MainQueue;
using platform::TestRunLoop;
using testsupport::PulseDaemon;
using testsupport::SinkCapture;
using Kind = HlsEngine::EventKind;

namespace {

using Heard = testsupport::HeardSound;
// Below this a 10 ms window counts as silence.
constexpr double kSoundFloor = 0.005;

// Forty seconds of a 660 Hz tone over HLS, played through pulsesink into the test sound server.
class HlsEnginePulseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media = new testsupport::TempDir("quorvel-hls-pulse");
        made = testsupport::HlsMedia::make(media->path() / "tone", 660, 40.0, 1.0);
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(made);
        loop = TestRunLoop::install();
        testsupport::HlsMedia::serveVod(server, "/vod", media->path() / "tone");
        server.start();
    }
    void TearDown() override {
        if (engine) engine->destroy();
        engine.reset();
        server.stop();
        MainQueue::install(nullptr);
    }

    // Makes the engine, waits until it is ready and starts it; returns when it was started.
    testsupport::Clock::time_point start(HlsEngine::Options options) {
        platform::Error error;
        engine = HlsEngine::create(*platform::Url::parse(server.url("/vod/master.m3u8")),
                                   [this](const HlsEngine::Event& e) { events.push_back(e); }, options, &error);
        EXPECT_TRUE(engine) << error.description;
        if (!engine) return {};
        EXPECT_TRUE(loop->runUntil([&] { return has(Kind::Ready) || has(Kind::Error); }, 20s));
        EXPECT_FALSE(has(Kind::Error));
        auto started = std::chrono::steady_clock::now();
        engine->play();
        return started;
    }
    bool has(Kind kind) const {
        return std::any_of(events.begin(), events.end(), [&](auto& e) { return e.kind == kind; });
    }
    // Runs the main queue until the capture has heard `amount` of sound (10 ms windows whose
    // level lies in [kSoundFloor, ceiling)) after `since`; returns what was heard up to there.
    Heard collect(const SinkCapture& capture, testsupport::Clock::time_point since, double ceiling = 1.0,
                  std::chrono::milliseconds amount = 300ms) {
        std::optional<Heard> out;
        loop->runUntil(
            [&] { return (out = testsupport::SoundHeardFor(capture, since, amount, kSoundFloor, ceiling)).has_value(); },
            40s);
        return out.value_or(Heard{});
    }
    // Runs the main queue until the capture has heard up to now + span.
    void listen(SinkCapture& capture, std::chrono::milliseconds span) {
        auto until = testsupport::Clock::now() + span;
        loop->runUntil([&] { return testsupport::Clock::now() >= until; }, span + 5s);
        capture.waitUntilRecorded(until);
    }

    static inline testsupport::TempDir* media = nullptr;
    static inline bool made = false;
    PulseDaemon pulse;
    std::shared_ptr<TestRunLoop> loop;
    testsupport::FixtureHttpServer server;
    std::shared_ptr<HlsEngine> engine;
    std::vector<HlsEngine::Event> events;
};

}  // namespace

TEST_F(HlsEnginePulseTest, TheToneIsHeardOnTheChosenSinkAtTheChosenVolume) {
    SinkCapture sinkA(PulseDaemon::kSinkA);  // the default sink
    SinkCapture sinkB(PulseDaemon::kSinkB);
    auto started = start({});
    ASSERT_TRUE(engine);
    // Silent while only prerolled; the level rises once playing.
    EXPECT_LT(sinkA.level(started - 300ms, started), 0.005);
    const auto full = collect(sinkA, started);
    ASSERT_GT(full.fraction, 0) << "no sound on " << PulseDaemon::kSinkA;
    EXPECT_NEAR(full.level, 0.0884, 0.02);  // ffmpeg's sine has an amplitude of 1/8
    EXPECT_NEAR(full.frequency, 660, 10);
    EXPECT_EQ(testsupport::SoundHeard(sinkB, started, full.until, kSoundFloor).fraction, 0);

    // Linear volume: a quarter of the amplitude.
    engine->setVolume(0.25);
    const auto quarter = collect(sinkA, testsupport::Clock::now(), full.level * 0.6);
    ASSERT_GT(quarter.fraction, 0) << "the level did not fall";
    EXPECT_NEAR(quarter.level / full.level, 0.25, 0.05);

    // Moving to another sink while playing, and back to the default one.
    engine->setVolume(1.0);
    engine->setDevice(std::string(PulseDaemon::kSinkB));
    const auto onB = collect(sinkB, testsupport::Clock::now());
    ASSERT_GT(onB.fraction, 0) << "the sound did not move to " << PulseDaemon::kSinkB;
    EXPECT_NEAR(onB.frequency, 660, 10);
    listen(sinkA, 300ms);
    EXPECT_EQ(testsupport::SoundHeard(sinkA, onB.until, onB.until + 300ms, kSoundFloor).fraction, 0);
    engine->setDevice(std::nullopt);
    const auto back = collect(sinkA, testsupport::Clock::now());
    ASSERT_GT(back.fraction, 0) << "the sound did not come back to the default sink";
    listen(sinkB, 300ms);
    EXPECT_EQ(testsupport::SoundHeard(sinkB, back.until, back.until + 300ms, kSoundFloor).fraction, 0);
    EXPECT_FALSE(has(Kind::Error));
}

TEST_F(HlsEnginePulseTest, AnEngineMadeForASinkPlaysThere) {
    SinkCapture sinkA(PulseDaemon::kSinkA);
    SinkCapture sinkB(PulseDaemon::kSinkB);
    HlsEngine::Options options;
    options.device = PulseDaemon::kSinkB;
    options.volume = 0.5;
    auto started = start(options);
    ASSERT_TRUE(engine);
    const auto onB = collect(sinkB, started);
    ASSERT_GT(onB.fraction, 0);
    EXPECT_NEAR(onB.level, 0.5 * 0.0884, 0.015);  // half the sine's RMS
    EXPECT_EQ(testsupport::SoundHeard(sinkA, started, onB.until, kSoundFloor).fraction, 0);
}

// The engine's sink goes away while it plays, or is already gone when it starts: the sound plays
// where the server puts it (the default sink) and returns to the engine's sink once that is
// there again.
TEST_F(HlsEnginePulseTest, TheSoundReturnsToItsSinkWhenItComesBack) {
    SinkCapture sinkA(PulseDaemon::kSinkA);
    HlsEngine::Options options;
    options.device = PulseDaemon::kSinkB;
    for (const auto& c : testsupport::kSinkAwayCases) {
        SCOPED_TRACE(c.name);
        if (c.goneBeforeStart) {
            pulse.removeSink(PulseDaemon::kSinkB);
            ASSERT_TRUE(start(options).time_since_epoch().count());
        } else {
            SinkCapture sinkB(PulseDaemon::kSinkB);
            auto started = start(options);
            ASSERT_TRUE(engine);
            ASSERT_GT(collect(sinkB, started).fraction, 0);
            sinkB.stop();
            pulse.removeSink(PulseDaemon::kSinkB);
        }
        ASSERT_GT(collect(sinkA, testsupport::Clock::now()).fraction, 0) << "no sound while the sink is away";

        pulse.addSink(PulseDaemon::kSinkB);
        SinkCapture sinkB(PulseDaemon::kSinkB);
        const auto onB = collect(sinkB, testsupport::Clock::now());
        ASSERT_GT(onB.fraction, 0) << "the sound did not return to " << PulseDaemon::kSinkB;
        EXPECT_NEAR(onB.frequency, 660, 10);
        listen(sinkA, 300ms);
        EXPECT_EQ(testsupport::SoundHeard(sinkA, onB.until, onB.until + 300ms, kSoundFloor).fraction, 0);
        EXPECT_FALSE(has(Kind::Error));
        engine->destroy();
        engine.reset();
        events.clear();
    }
}

TEST_F(HlsEnginePulseTest, WithoutASoundServerTheEngineCannotBeMade) {
    pulse.stop();
    platform::Error error;
    auto created = HlsEngine::create(*platform::Url::parse(server.url("/vod/master.m3u8")),
                                     [](const HlsEngine::Event&) {}, {}, &error);
    EXPECT_FALSE(created);
    EXPECT_EQ(error.domain, HlsEngine::kErrorDomain);
    EXPECT_EQ(error.code, HlsEngine::OutputUnavailable);
}
