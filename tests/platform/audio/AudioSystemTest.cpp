#include "platform/audio/AudioSystem.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using platform::AudioDeviceIdForName;
using platform::AudioSystem;
using platform::OutputStream;
using testsupport::Clock;
using testsupport::PulseDaemon;
using testsupport::SinkCapture;

namespace {

// Endless sine tone for a render function.
struct Tone {
    explicit Tone(double hz) : frequency(hz) {}
    double frequency;
    double phase = 0;
    void render(uint8_t* data, size_t bytes) {
        auto* s = reinterpret_cast<int16_t*>(data);
        for (size_t i = 0; i < bytes / 4; ++i) {
            auto v = static_cast<int16_t>(std::lround(0.5 * 32767 * std::sin(phase)));
            s[2 * i] = s[2 * i + 1] = v;
            phase += 2 * M_PI * frequency / 44100;
        }
    }
};

}  // namespace

// The fixed-point gain against the rounded float product, over every sample value: one step at
// most, exact at the ends, silence at 0, untouched at 1 and above.
TEST(ApplyGain, StaysWithinOneStepOfTheRoundedProduct) {
    std::vector<int16_t> all;
    for (int v = -32768; v <= 32767; ++v) all.push_back(static_cast<int16_t>(v));
    for (float gain : {0.0f, 1e-6f, 0.25f, 0.5f, 0.7f, 0.999f, 1.0f, 2.5f}) {
        SCOPED_TRACE(gain);
        auto samples = all;
        platform::ApplyGain(samples.data(), samples.size(), gain);
        const float g = std::min(gain, 1.0f);
        int worst = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            long expected = std::lround(all[i] * g);
            worst = std::max(worst, static_cast<int>(std::labs(samples[i] - expected)));
        }
        EXPECT_LE(worst, 1);
        if (gain == 0.0f) {
            EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; }));
        }
        if (gain >= 1.0f) {
            EXPECT_EQ(samples, all);
        }
    }
    auto samples = all;
    platform::ApplyGain(samples.data(), samples.size(), std::nanf(""));
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; }));
}

TEST(AudioDeviceId, IsANonZeroHashOfTheSinkName) {
    EXPECT_EQ(AudioDeviceIdForName("Sink_A"), AudioDeviceIdForName("Sink_A"));
    EXPECT_NE(AudioDeviceIdForName("Sink_A"), AudioDeviceIdForName("Sink_B"));
    for (const char* name : {"", "a", "alsa_output.pci-0000_00_1f.3.analog-stereo"}) {
        EXPECT_NE(AudioDeviceIdForName(name), 0u) << name;
        EXPECT_NE(AudioDeviceIdForName(name), 0xFFFFFFFFu) << name;
    }
    // FNV-1a of "a", fixed so that stored choices keep their meaning across builds.
    EXPECT_EQ(AudioDeviceIdForName("a"), 0xE40C292Cu);
}

TEST(AudioSystem, ListsTheSinksWithStableIdsAcrossServerRestarts) {
    PulseDaemon daemon;
    auto audio = AudioSystem::create();
    auto devices = audio->devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "Sink_A");
    EXPECT_EQ(devices[0].description, PulseDaemon::kSinkADescription);
    EXPECT_TRUE(devices[0].isDefault);
    EXPECT_EQ(devices[1].name, "Sink_B");
    EXPECT_EQ(devices[1].description, PulseDaemon::kSinkBDescription);
    EXPECT_EQ(devices[1].channels, 2u);
    EXPECT_EQ(audio->defaultDevice(), AudioDeviceIdForName("Sink_A"));

    // Indexes change when the server reloads; ids do not.
    daemon.pactl("unload-module module-null-sink");
    daemon.restart();
    auto again = audio->devices();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].id, devices[0].id);
    EXPECT_EQ(again[1].id, devices[1].id);
    EXPECT_EQ(audio->sinkName(devices[1].id), "Sink_B");
}

TEST(AudioSystem, ChannelVolumesAgreeWithTheServer) {
    PulseDaemon daemon;
    auto audio = AudioSystem::create();
    ASSERT_EQ(daemon.pactlStatus("set-sink-volume Sink_B 50% 25%"), 0);
    auto b = audio->device(AudioDeviceIdForName("Sink_B"));
    ASSERT_TRUE(b);
    ASSERT_EQ(b->volumes.size(), 2u);
    EXPECT_NEAR(b->volumes[0], 0.5, 0.001);
    EXPECT_NEAR(b->volumes[1], 0.25, 0.001);

    ASSERT_TRUE(audio->setChannelVolumes(b->id, {1.0f, 0.5f}));
    auto text = daemon.pactl("get-sink-volume Sink_B");
    EXPECT_NE(text.find("100%"), std::string::npos) << text;
    EXPECT_NE(text.find("50%"), std::string::npos) << text;
}

TEST(AudioSystem, WithoutAServerEverythingFailsWithAnError) {
    testsupport::TempDir dir;
    setenv("PULSE_SERVER", ("unix:" + dir.file("none")).c_str(), 1);
    auto audio = AudioSystem::create();
    platform::Error error;
    EXPECT_TRUE(audio->devices(&error).empty());
    EXPECT_FALSE(error.description.empty());
    EXPECT_FALSE(audio->defaultDevice());
    EXPECT_FALSE(audio->setChannelVolumes(1, {0.5f}));
    auto stream = audio->createStream({}, [](uint8_t* d, size_t n) { std::fill(d, d + n, 0); });
    platform::Error startError;
    EXPECT_FALSE(stream->start(&startError));
    EXPECT_NE(startError.code, 0);
    EXPECT_FALSE(stream->isStarted());
    unsetenv("PULSE_SERVER");
}

TEST(OutputStream, PlaysMovesAndFollowsTheDefaultDevice) {
    PulseDaemon daemon;
    auto audio = AudioSystem::create();
    auto tone = std::make_shared<Tone>(660);
    auto stream = audio->createStream({}, [tone](uint8_t* d, size_t n) { tone->render(d, n); });
    SinkCapture a("Sink_A"), b("Sink_B");
    auto t0 = Clock::now();
    ASSERT_TRUE(stream->start());
    auto heard = testsupport::WaitForSoundHeard(a, t0, 500ms);
    ASSERT_TRUE(heard);
    EXPECT_NEAR(heard->frequency, 660, 5);
    EXPECT_EQ(stream->currentDevice(), AudioDeviceIdForName("Sink_A"));

    auto t1 = Clock::now();
    ASSERT_TRUE(stream->setDevice(AudioDeviceIdForName("Sink_B")));
    auto onB = b.waitForSound(t1);
    ASSERT_TRUE(onB);
    EXPECT_LT(*onB - t1, 500ms);
    EXPECT_EQ(stream->currentDevice(), AudioDeviceIdForName("Sink_B"));

    // A failed switch keeps the current device.
    EXPECT_FALSE(stream->setDevice(12345));
    EXPECT_EQ(stream->chosenDevice(), AudioDeviceIdForName("Sink_B"));

    ASSERT_TRUE(stream->followDefaultDevice());
    auto t2 = Clock::now();
    auto backOnA = a.waitForSound(t2);
    ASSERT_TRUE(backOnA);
    ASSERT_EQ(daemon.pactlStatus("set-default-sink Sink_B"), 0);
    auto t3 = Clock::now();
    ASSERT_TRUE(b.waitForSound(t3));
    stream->stop();
    EXPECT_FALSE(stream->isStarted());
}

// A stream bound to a device that goes away plays on where the server puts it, and goes back to
// its device as soon as that is there again: whether it was taken away while playing or was
// already gone when the stream started. What each sink's monitor hears tells where it plays.
TEST(OutputStream, GoesBackToItsDeviceWhenItComesBack) {
    for (const auto& c : testsupport::kSinkAwayCases) {
        SCOPED_TRACE(c.name);
        PulseDaemon daemon;
        auto audio = AudioSystem::create();
        ASSERT_EQ(audio->devices().size(), 2u);  // the ids the server has now
        auto tone = std::make_shared<Tone>(660);
        auto stream = audio->createStream({}, [tone](uint8_t* d, size_t n) { tone->render(d, n); });
        SinkCapture a("Sink_A");
        const auto sinkB = AudioDeviceIdForName("Sink_B");
        if (c.goneBeforeStart) {
            daemon.removeSink("Sink_B");
            ASSERT_TRUE(stream->setDevice(sinkB));
            ASSERT_TRUE(stream->start());
        } else {
            ASSERT_TRUE(stream->setDevice(sinkB));
            ASSERT_TRUE(stream->start());
            SinkCapture b("Sink_B");
            ASSERT_TRUE(testsupport::WaitForSoundHeard(b, Clock::now(), 300ms));
            b.stop();
            daemon.removeSink("Sink_B");
        }
        // Meanwhile it plays on the default device.
        ASSERT_TRUE(testsupport::WaitForSoundHeard(a, Clock::now(), 300ms));
        EXPECT_EQ(stream->chosenDevice(), sinkB);

        daemon.addSink("Sink_B");
        SinkCapture b("Sink_B");
        const auto back = Clock::now();
        // Generous: a session manager under load moves streams late.
        auto onB = testsupport::WaitForSoundHeard(b, back, 500ms);
        ASSERT_TRUE(onB) << "still not on its device";
        EXPECT_NEAR(onB->frequency, 660, 5);
        EXPECT_EQ(stream->currentDevice(), sinkB);
        // And no longer on the default one.
        ASSERT_TRUE(a.waitUntilRecorded(onB->until + 500ms));
        EXPECT_FALSE(a.soundStarted(onB->until, onB->until + 500ms));
        stream->stop();
    }
}

TEST(OutputStream, GainScalesTheLevel) {
    PulseDaemon daemon;
    auto audio = AudioSystem::create();
    auto tone = std::make_shared<Tone>(440);
    auto stream = audio->createStream({}, [tone](uint8_t* d, size_t n) { tone->render(d, n); });
    SinkCapture a("Sink_A");
    ASSERT_TRUE(stream->start());
    auto heard = a.waitForSound(Clock::now());
    ASSERT_TRUE(heard);
    ASSERT_TRUE(a.waitUntilRecorded(*heard + 500ms));
    double full = a.level(*heard + 100ms, *heard + 500ms);
    stream->setGain(0.5f);
    // Heard once what was already buffered has played: 300 ms and the sink's own at first, more
    // where the server grew its buffer after a slow render (a loaded or sanitized build).
    const auto changed = Clock::now();
    double half = full;
    for (auto t = changed + 600ms; t < changed + 3s && std::abs(half / full - 0.5) > 0.025; t += 200ms) {
        ASSERT_TRUE(a.waitUntilRecorded(t + 400ms));
        half = a.level(t, t + 400ms);
    }
    EXPECT_NEAR(half / full, 0.5, 0.025);
    stream->setGain(3.0f);
    EXPECT_EQ(stream->gain(), 1.0f);
}

TEST(OutputStream, ReportsAServerThatWentAway) {
    PulseDaemon daemon;
    auto audio = AudioSystem::create();
    std::mutex m;
    std::condition_variable cv;
    std::optional<platform::Error> failure;
    auto stream = audio->createStream(
        {}, [](uint8_t* d, size_t n) { std::fill(d, d + n, 0); },
        [&](const platform::Error& e) {
            std::lock_guard lock(m);
            failure = e;
            cv.notify_all();
        });
    ASSERT_TRUE(stream->start());
    daemon.stop();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return failure.has_value(); }));
    lock.unlock();
    // A new server: the stream starts again.
    daemon.start();
    EXPECT_TRUE(stream->start());
}
