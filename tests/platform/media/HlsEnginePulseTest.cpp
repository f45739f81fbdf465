// The engine heard through a private sound server. Built once the test sound server support is
// in the tree.
#if __has_include("tests/support/pulse/PulseDaemon.h")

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

// What was heard in [from, until), over the 10 ms windows that carry sound: a loaded machine (or a
// sanitizer build) may drop some of the output, which must not count as a lower level.
struct Heard {
    double level = 0;      // RMS over the windows with sound
    double frequency = 0;  // dominant frequency of those windows
    double fraction = 0;   // share of windows with sound
};

Heard heard(const SinkCapture& capture, testsupport::Clock::time_point from, testsupport::Clock::time_point until) {
    auto samples = capture.mono(capture.frameAt(from), capture.frameAt(until));
    const std::size_t window = capture.sampleRate() / 100;
    std::vector<float> sounding;
    std::size_t windows = 0, withSound = 0;
    for (std::size_t at = 0; at + window <= samples.size(); at += window, ++windows) {
        std::vector<float> part(samples.begin() + at, samples.begin() + at + window);
        if (testsupport::Rms(part) < 0.005) continue;
        ++withSound;
        sounding.insert(sounding.end(), part.begin(), part.end());
    }
    Heard out;
    if (windows == 0 || sounding.empty()) return out;
    out.level = testsupport::Rms(sounding);
    out.frequency = testsupport::DominantFrequency(sounding, capture.sampleRate());
    out.fraction = static_cast<double>(withSound) / windows;
    return out;
}

// Twenty seconds of a 660 Hz tone over HLS, played through pulsesink into the test sound server.
class HlsEnginePulseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media = new testsupport::TempDir("quorvel-hls-pulse");
        made = testsupport::HlsMedia::make(media->path() / "tone", 660, 20.0, 1.0);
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
    // Runs the main queue until the capture has heard `span` of sound without a gap after `since`;
    // returns when that stretch began. A loaded machine (or a sanitizer build) may drop output
    // for a while after a start or a move.
    std::optional<testsupport::Clock::time_point> steadySound(const SinkCapture& capture, testsupport::Clock::time_point since,
                                                              std::chrono::milliseconds span = 500ms) {
        std::optional<testsupport::Clock::time_point> found;
        loop->runUntil([&] {
            auto samples = capture.mono(capture.frameAt(since), capture.frameCount());
            const std::size_t window = capture.sampleRate() / 100, needed = span / 10ms;
            std::size_t run = 0;
            for (std::size_t at = 0; at + window <= samples.size(); at += window) {
                std::vector<float> part(samples.begin() + at, samples.begin() + at + window);
                run = testsupport::Rms(part) >= 0.005 ? run + 1 : 0;
                if (run == needed) {
                    found = capture.timeOfFrame(capture.frameAt(since) + at + window - needed * window);
                    return true;
                }
            }
            return false;
        }, 20s);
        return found;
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
    auto playing = steadySound(sinkA, started);
    ASSERT_TRUE(playing) << "no sound on " << PulseDaemon::kSinkA;
    const auto full = heard(sinkA, *playing, *playing + 500ms);
    EXPECT_NEAR(full.level, 0.0884, 0.02);  // ffmpeg's sine has an amplitude of 1/8
    EXPECT_NEAR(full.frequency, 660, 10);
    EXPECT_EQ(heard(sinkB, *playing, *playing + 500ms).fraction, 0);

    // Linear volume: a quarter of the amplitude.
    engine->setVolume(0.25);
    auto quieter = testsupport::Clock::now() + 600ms;  // past the output's latency
    listen(sinkA, 1600ms);
    EXPECT_NEAR(heard(sinkA, quieter, quieter + 1000ms).level / full.level, 0.25, 0.05);

    // Moving to another sink while playing, and back to the default one.
    engine->setVolume(1.0);
    engine->setDevice(std::string(PulseDaemon::kSinkB));
    auto onB = steadySound(sinkB, testsupport::Clock::now());
    ASSERT_TRUE(onB) << "the sound did not move to " << PulseDaemon::kSinkB;
    EXPECT_NEAR(heard(sinkB, *onB, *onB + 500ms).frequency, 660, 10);
    listen(sinkA, 900ms);  // the old sink's capture trails a little behind
    EXPECT_EQ(heard(sinkA, *onB + 300ms, *onB + 800ms).fraction, 0);
    engine->setDevice(std::nullopt);
    auto back = steadySound(sinkA, testsupport::Clock::now());
    ASSERT_TRUE(back) << "the sound did not come back to the default sink";
    listen(sinkB, 900ms);
    EXPECT_EQ(heard(sinkB, *back + 300ms, *back + 800ms).fraction, 0);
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
    auto playing = steadySound(sinkB, started);
    ASSERT_TRUE(playing);
    EXPECT_NEAR(heard(sinkB, *playing, *playing + 500ms).level, 0.5 * 0.0884, 0.015);  // half the sine's RMS
    EXPECT_EQ(heard(sinkA, *playing, *playing + 500ms).fraction, 0);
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

#endif
