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

// What was heard in [from, until), over the 10 ms windows that carry sound: a loaded machine (or a
// sanitizer build) may drop some of the output, which must not count as a lower level.
struct Heard {
    double level = 0;      // RMS over the windows with sound
    double frequency = 0;  // dominant frequency of those windows
    double fraction = 0;   // share of windows with sound
    testsupport::Clock::time_point until{};  // collect(): when enough had been heard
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
    // level lies in [0.005, ceiling)) after `since`; returns what was heard up to there. Gaps are
    // skipped: a loaded machine (or a sanitizer build) may drop some output.
    Heard collect(const SinkCapture& capture, testsupport::Clock::time_point since, double ceiling = 1.0,
                  std::chrono::milliseconds amount = 300ms) {
        Heard out;
        std::vector<float> sounding;
        loop->runUntil([&] {
            const std::size_t first = capture.frameAt(since), window = capture.sampleRate() / 100;
            auto samples = capture.mono(first, capture.frameCount());
            sounding.clear();
            std::size_t windows = 0;
            for (std::size_t at = 0; at + window <= samples.size(); at += window, ++windows) {
                std::vector<float> part(samples.begin() + at, samples.begin() + at + window);
                const double level = testsupport::Rms(part);
                if (level < 0.005 || level >= ceiling) continue;
                sounding.insert(sounding.end(), part.begin(), part.end());
                if (sounding.size() >= window * static_cast<std::size_t>(amount / 10ms)) {
                    out.until = capture.timeOfFrame(first + at + window);
                    out.fraction = static_cast<double>(sounding.size() / window) / (windows + 1);
                    return true;
                }
            }
            return false;
        }, 40s);
        if (out.fraction > 0) {
            out.level = testsupport::Rms(sounding);
            out.frequency = testsupport::DominantFrequency(sounding, capture.sampleRate());
        }
        return out;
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
    EXPECT_EQ(heard(sinkB, started, full.until).fraction, 0);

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
    EXPECT_EQ(heard(sinkA, onB.until, onB.until + 300ms).fraction, 0);
    engine->setDevice(std::nullopt);
    const auto back = collect(sinkA, testsupport::Clock::now());
    ASSERT_GT(back.fraction, 0) << "the sound did not come back to the default sink";
    listen(sinkB, 300ms);
    EXPECT_EQ(heard(sinkB, back.until, back.until + 300ms).fraction, 0);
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
    EXPECT_EQ(heard(sinkA, started, onB.until).fraction, 0);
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
