#include "platform/foundation/Log.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/audio/RNVAudioStreamQPlayer.h"
#include "player/audio/RNVGraphPlayer.h"
#include "player/audio/RNVRemoteOutputDevice.h"
#include "tests/player/audio/FakeFramesSource.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"
#include "tests/support/sanitizers/RealTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <condition_variable>

using namespace std::chrono_literals;
using platform::AudioDeviceIdForName;
using RNV::RNVAudioSettingsManager;
using RNV::RNVAudioStreamQPlayer;
using RNV::RNVFFmpegGraphPlayer;
using RNV::RNVRemoteOutputDevice;
using testsupport::Clock;
using testsupport::EventLog;
using testsupport::PulseDaemon;
using testsupport::SinkCapture;
using testsupport::ToneSource;

namespace {

// Waits for an event of a kind in a log.
template <class Player>
bool waitForEvent(Player& player, EventLog& log, int kind, std::chrono::milliseconds timeout = 10s) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        player.waitForEvents();
        {
            std::lock_guard lock(log.mutex);
            for (auto& e : log.events)
                if (e.kind == kind) return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Waits until every thread of a process has stopped (after SIGSTOP).
bool waitUntilStopped(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    do {
        bool stopped = true;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') stopped = false;
        }
        if (stopped && !error) return true;
        std::this_thread::sleep_for(5ms);
    } while (Clock::now() < deadline);
    return false;
}

// Each test gets the sound server of its own and a settings manager made against it.
class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override { RNVAudioSettingsManager::setInstanceForTesting(nullptr); }
    void TearDown() override { RNVAudioSettingsManager::setInstanceForTesting(nullptr); }
    PulseDaemon daemon;
    const RNV::AudioDeviceID sinkA = AudioDeviceIdForName("Sink_A");
    const RNV::AudioDeviceID sinkB = AudioDeviceIdForName("Sink_B");
};

}  // namespace

TEST_F(AudioOutputTest, ListsTheSinksWithStableIdsAcrossServerRestarts) {
    auto devices = RNV::GetAllOutputDevices();
    ASSERT_EQ(devices.size(), 2u);
    std::string name, uid;
    EXPECT_TRUE(devices[0].getName(name));
    EXPECT_EQ(name, PulseDaemon::kSinkADescription);
    EXPECT_TRUE(devices[0].getUID(uid));
    EXPECT_EQ(uid, "Sink_A");
    EXPECT_TRUE(devices[1].getName(name));
    EXPECT_EQ(name, PulseDaemon::kSinkBDescription);
    EXPECT_EQ(devices[0].getDeviceID(), sinkA);
    EXPECT_EQ(devices[1].getDeviceID(), sinkB);
    EXPECT_EQ(devices[0].getDataSource(), -1);  // null sinks have no port

    daemon.restart();
    // The client notices the old server is gone on its own thread; give it a moment on a slow run.
    auto again = RNV::GetAllOutputDevices();
    for (int i = 0; i < 50 && again.size() != 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        again = RNV::GetAllOutputDevices();
    }
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].getDeviceID(), sinkA);
    EXPECT_EQ(again[1].getDeviceID(), sinkB);
}

TEST_F(AudioOutputTest, DeviceVolumeAgreesWithTheServer) {
    ASSERT_EQ(daemon.pactlStatus("set-sink-volume Sink_B 50% 25%"), 0);
    RNVRemoteOutputDevice b(sinkB);
    platform::Log::Capture capture;
    EXPECT_NEAR(b.getVolume(), 0.5f, 0.001);
    b.setVolume(1.0f);
    auto text = daemon.pactl("get-sink-volume Sink_B");
    EXPECT_NE(text.find("100%"), std::string::npos) << text;
    EXPECT_NE(text.find("/  50%"), std::string::npos) << text;
}

// The manager is made at start but reads the default when first needed, and keeps that one.
TEST_F(AudioOutputTest, UnknownOrZeroDeviceSelectsTheDefaultRecordedWhenFirstNeeded) {
    // A server may take a moment to make a new default its own.
    auto makeDefault = [&](const std::string& sink) {
        ASSERT_EQ(daemon.pactlStatus("set-default-sink " + sink), 0);
        for (int i = 0; i < 100 && daemon.pactl("get-default-sink").find(sink) == std::string::npos; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_NE(daemon.pactl("get-default-sink").find(sink), std::string::npos);
    };
    auto manager = RNVAudioSettingsManager::getInstance();
    makeDefault("Sink_B");
    EXPECT_EQ(manager->getDefaultDevice(), sinkB);
    makeDefault("Sink_A");
    EXPECT_EQ(manager->getDefaultDevice(), sinkB);
    manager->setOutputDevice(sinkA);
    EXPECT_EQ(manager->getOutputDevice(), sinkA);
    manager->setOutputDevice(0);
    EXPECT_EQ(manager->getOutputDevice(), sinkB);
    manager->setOutputDevice(sinkA);
    manager->setOutputDevice(0x12345678);
    EXPECT_EQ(manager->getOutputDevice(), sinkB);
}

// A tone is heard at its frequency; the manager's volume scales it; choosing Sink_B moves it
// there quickly and without a long gap; following the default brings it back.
TEST_F(AudioOutputTest, GraphPlayerPlaysATonesFollowsVolumeAndMovesBetweenDevices) {
    ToneSource tone(440);
    SinkCapture a("Sink_A"), b("Sink_B");
    auto manager = RNVAudioSettingsManager::getInstance();
    manager->setVolume(1.0f);
    EventLog log;
    RNVFFmpegGraphPlayer player(&tone);
    player.setEventCallback(EventLog::Callback<RNVFFmpegGraphPlayer>, &log);
    auto t0 = Clock::now();
    ASSERT_TRUE(player.start());
    ASSERT_TRUE(waitForEvent(player, log, RNV::RNVGraphPlayerEventBufferFilled));
    auto heard = a.waitForSound(t0);
    ASSERT_TRUE(heard);
    auto tone440 = testsupport::WaitForSoundHeard(a, t0, 600ms);
    ASSERT_TRUE(tone440);
    EXPECT_NEAR(tone440->frequency, 440, 3);
    ASSERT_TRUE(a.waitUntilRecorded(*heard + 700ms));
    // Levels of what was heard: output a loaded machine dropped does not count as a lower level.
    auto heardLevel = [&](Clock::time_point from, Clock::time_point until) {
        return testsupport::SoundHeard(a, from, until, 0.02).level;
    };
    double full = heardLevel(*heard + 100ms, *heard + 700ms);
    EXPECT_NEAR(full, 0.5 / std::sqrt(2.0), 0.02);

    manager->setVolume(0.5f);
    auto t1 = Clock::now() + 600ms;  // past what the server had already buffered (300 ms and the sink's own)
    ASSERT_TRUE(a.waitUntilRecorded(t1 + 500ms));
    EXPECT_NEAR(heardLevel(t1, t1 + 500ms) / full, 0.5, 0.025);
    manager->setVolume(1.0f);

    auto t2 = Clock::now();
    manager->setOutputDevice(sinkB);
    EXPECT_EQ(player.getOutputUnit().getCurrentDevice(), sinkB);
    auto onB = b.waitForSound(t2);
    ASSERT_TRUE(onB);
    EXPECT_LT(*onB - t2, 500ms);
    ASSERT_TRUE(a.waitUntilRecorded(*onB + 300ms));
    auto lastOnA = a.soundStopped(t2 - 200ms, *onB + 300ms);
    ASSERT_TRUE(lastOnA);
    EXPECT_LT(*onB - *lastOnA, 500ms) << "gap between the devices";
    EXPECT_FALSE(a.soundStarted(*onB + 300ms, Clock::now()));

    manager->useDefaultOutputDevice();  // Sink_A is the default
    auto t3 = Clock::now();
    auto backOnA = a.waitForSound(t3);
    ASSERT_TRUE(backOnA);
    ASSERT_EQ(daemon.pactlStatus("set-default-sink Sink_B"), 0);
    auto t4 = Clock::now();
    ASSERT_TRUE(b.waitForSound(t4));
    ASSERT_EQ(daemon.pactlStatus("set-default-sink Sink_A"), 0);
    auto t5 = Clock::now();
    auto again = a.waitForSound(t5);
    ASSERT_TRUE(again);
    EXPECT_LT(*again - t5, 500ms);

    player.stop();
    player.setEventCallback(nullptr, nullptr);
    log.take();
    player.waitForEvents();
    EXPECT_TRUE(log.take().empty());
}

TEST_F(AudioOutputTest, AServerThatGoesAwayIsReportedAsAnEvent) {
    ToneSource tone(440);
    EventLog log;
    RNVFFmpegGraphPlayer player(&tone);
    player.setEventCallback(EventLog::Callback<RNVFFmpegGraphPlayer>, &log);
    ASSERT_TRUE(player.start());
    ASSERT_TRUE(waitForEvent(player, log, RNV::RNVGraphPlayerEventBufferFilled));
    daemon.stop();
    ASSERT_TRUE(waitForEvent(player, log, RNV::RNVGraphPlayerEventOutputFailed));
    EXPECT_TRUE(player.getLastError());
    player.stop();
}

// A stop never cuts the sound mid-wave: not while the tone plays (it fades over what the server
// holds), and not right after the queue ran dry, as when a stream drops (what the server still holds,
// the last of the sound and its fade, is heard before the output goes).
TEST_F(AudioOutputTest, AStopFadesWhetherTheSoundPlaysOrJustRanDry) {
    // Tells when a render found the queue empty.
    struct Source : testsupport::FakeFramesSource {
        int32_t getBufferedBytes() override {
            const int32_t bytes = FakeFramesSource::getBufferedBytes();
            if (bytes == 0) ranDry = true;
            return bytes;
        }
        std::atomic<bool> ranDry{false};
    };
    SinkCapture a("Sink_A");
    RNVAudioSettingsManager::getInstance()->setVolume(1.0f);
    for (const bool untilDry : {false, true}) {
        SCOPED_TRACE(untilDry ? "right after the queue ran dry" : "while the tone plays");
        Source source;
        RNVFFmpegGraphPlayer player(&source);
        const auto pcm = testsupport::MakeTone(440, 44100, 2.0);
        for (std::size_t at = 0; at < pcm.size(); at += 2304)
            source.pushPcm(std::vector<int16_t>(pcm.begin() + at, pcm.begin() + std::min(at + 2304, pcm.size())));
        const auto t0 = Clock::now();
        ASSERT_TRUE(player.start());
        ASSERT_TRUE(testsupport::WaitForSoundHeard(a, t0, 300ms));
        if (untilDry) {
            const auto deadline = Clock::now() + 5s;
            while (!source.ranDry && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(source.ranDry);
        } else {
            std::this_thread::sleep_for(600ms);
        }
        const auto stop = Clock::now();
        player.stop();
        ASSERT_TRUE(a.waitUntilRecorded(stop + 1s));
        // The tone was still heard at the stop, and ends within the server's buffer.
        EXPECT_GT(a.level(stop - 100ms, stop), 0.1);
        EXPECT_LT(a.level(stop + 700ms, stop + 1s), 0.001);
        // A sanitizer build falls behind the server now and then, which cuts the sound itself.
        if (testsupport::kSoundOnTime) {
            const double steady = testsupport::LargestStep(a, stop - 800ms, stop - 300ms);
            EXPECT_LE(testsupport::LargestStep(a, stop - 300ms, stop + 1s), 2 * steady);
        }
        testsupport::WaitForSilence(a, 0.001);
    }
}

// A stop waits only for sound still to be heard: not when the stream ran dry and its end has been
// heard (as when a station drops), nor when the server stopped asking for audio (its device
// suspended, or the server itself stopped). What the stop asks to wait for is seen through its
// sleep, which still sleeps: it is the server's state, not the time, that decides.
TEST_F(AudioOutputTest, AStopWaitsForNothingWhenNothingMoreWouldBeHeard) {
    enum class Then { RunsDry, DeviceSuspended, ServerStopped };
    struct Case {
        const char* name;
        Then then;
    };
    SinkCapture a("Sink_A");
    RNVAudioSettingsManager::getInstance()->setVolume(1.0f);
    for (const Case& c :
         {Case{"the stream ran dry and its end was heard", Then::RunsDry},
          Case{"its device suspended", Then::DeviceSuspended}, Case{"its server stopped", Then::ServerStopped}}) {
        SCOPED_TRACE(c.name);
        // PipeWire goes on taking the stream's audio while its device is suspended.
        if (c.then == Then::DeviceSuspended && daemon.kind() == PulseDaemon::Kind::PipeWire) continue;
        testsupport::FakeFramesSource dry;
        ToneSource endless(440);
        RNV::RNVFramesSource* source = &endless;
        if (c.then == Then::RunsDry) {
            const auto pcm = testsupport::MakeTone(440, 44100, 2.0);
            for (std::size_t at = 0; at < pcm.size(); at += 2304)
                dry.pushPcm(std::vector<int16_t>(pcm.begin() + at, pcm.begin() + std::min(at + 2304, pcm.size())));
            source = &dry;
        }
        RNVFFmpegGraphPlayer player(source);
        std::vector<std::chrono::microseconds> sleeps;
        player.setSleepForTesting([&sleeps](std::chrono::microseconds duration) {
            sleeps.push_back(duration);
            std::this_thread::sleep_for(duration);
        });
        const auto t0 = Clock::now();
        ASSERT_TRUE(player.start());
        ASSERT_TRUE(testsupport::WaitForSoundHeard(a, t0, 300ms));
        switch (c.then) {
            case Then::RunsDry: {
                testsupport::WaitForSilence(a, testsupport::kSilenceLevel);
                const auto now = Clock::now();
                ASSERT_TRUE(a.waitUntilRecorded(now));
                ASSERT_FALSE(a.soundStarted(now - 300ms, now, testsupport::kSilenceLevel));
                break;
            }
            case Then::DeviceSuspended: {
                ASSERT_EQ(daemon.pactlStatus("suspend-sink Sink_A 1"), 0);
                auto suspended = [&] {
                    std::istringstream sinks(daemon.pactl("list short sinks"));
                    for (std::string line; std::getline(sinks, line);)
                        if (line.find("\tSink_A\t") != std::string::npos)
                            return line.find("SUSPENDED") != std::string::npos;
                    return false;
                };
                const auto deadline = Clock::now() + 10s;
                while (!suspended() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
                ASSERT_TRUE(suspended());
                break;
            }
            case Then::ServerStopped: {
                ASSERT_EQ(::kill(daemon.pid(), SIGSTOP), 0);
                ASSERT_TRUE(waitUntilStopped(daemon.pid(), 10s));
                break;
            }
        }
        const auto stop = Clock::now();
        player.stop();
        const auto took = Clock::now() - stop;
        if (c.then == Then::DeviceSuspended) daemon.pactl("suspend-sink Sink_A 0");
        if (c.then == Then::ServerStopped) ::kill(daemon.pid(), SIGCONT);
        std::chrono::microseconds waited{0};
        for (const auto sleep : sleeps) waited += sleep;
        EXPECT_TRUE(sleeps.empty()) << "the stop waited " << waited.count() << " us";
        // A request the server cannot answer is not waited for either (it was for 5 s).
        EXPECT_LT(took, 2s);
    }
}

TEST_F(AudioOutputTest, QueuePlayerPlaysAToneOnceOverItsOwnThreshold) {
    testsupport::FakeFramesSource source;
    SinkCapture a("Sink_A");
    RNVAudioSettingsManager::getInstance()->setVolume(1.0f);
    EventLog log;
    RNVAudioStreamQPlayer player(&source);
    player.setEventCallback(EventLog::Callback<RNVAudioStreamQPlayer>, &log);
    // 1.2 s of tone, queued as 102400 bytes first: not enough to play.
    auto pcm = testsupport::MakeTone(523.25, 44100, 1.2);
    std::vector<int16_t> first(pcm.begin(), pcm.begin() + 51200), rest(pcm.begin() + 51200, pcm.end());
    source.pushPcm(first, "Tone");
    ASSERT_TRUE(player.start());
    auto t0 = Clock::now();
    ASSERT_TRUE(a.waitUntilRecorded(t0 + 1200ms));
    player.waitForEvents();
    {
        auto events = log.take();
        ASSERT_FALSE(events.empty());
        for (auto& e : events) EXPECT_EQ(e.kind, 1) << e.value;
        EXPECT_FLOAT_EQ(events.back().value, 1.0f);
    }
    EXPECT_TRUE(player.isBuffering());
    EXPECT_FALSE(a.soundStarted(t0, t0 + 1200ms));

    source.pushPcm(rest);
    ASSERT_TRUE(waitForEvent(player, log, RNV::RNVGraphPlayerEventBufferFilled));
    auto heard = testsupport::WaitForSoundHeard(a, t0, 900ms);
    ASSERT_TRUE(heard);
    EXPECT_NEAR(heard->frequency, 523.25, 3);
    EXPECT_TRUE(waitForEvent(player, log, RNV::RNVGraphPlayerEventOutputMetadata));
    player.stop();
}

// No server: nothing ends the process; the device list is empty and players report an error.
TEST(AudioOutputWithoutServer, ReportsErrorsAndKeepsRunning) {
    testsupport::TempDir dir;
    setenv("PULSE_SERVER", ("unix:" + dir.file("none")).c_str(), 1);
    RNVAudioSettingsManager::setInstanceForTesting(nullptr);
    platform::Log::Capture capture;
    EXPECT_TRUE(RNV::GetAllOutputDevices().empty());
    auto manager = RNVAudioSettingsManager::getInstance();
    EXPECT_EQ(manager->getDefaultDevice(), RNVAudioSettingsManager::kUnknownDevice);
    manager->setOutputDevice(AudioDeviceIdForName("Sink_B"));
    EXPECT_EQ(manager->getOutputDevice(), RNVAudioSettingsManager::kUnknownDevice);
    EXPECT_EQ(RNVRemoteOutputDevice(AudioDeviceIdForName("Sink_A")).getVolume(), -1.0f);

    ToneSource tone(440);
    RNVFFmpegGraphPlayer player(&tone);
    EXPECT_FALSE(player.start());
    ASSERT_TRUE(player.getLastError());
    EXPECT_FALSE(player.getLastError()->description.empty());
    testsupport::FakeFramesSource source;
    RNVAudioStreamQPlayer queuePlayer(&source);
    EXPECT_FALSE(queuePlayer.start());
    EXPECT_TRUE(queuePlayer.getLastError());
    auto printed = capture.text();
    EXPECT_NE(printed.find("Error: Start System"), std::string::npos) << printed;
    RNVAudioSettingsManager::setInstanceForTesting(nullptr);
    unsetenv("PULSE_SERVER");
}
