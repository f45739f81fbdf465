#include "player/audio/RNVAudioSettingsManager.h"
#include "player/core/RNVStreamPlayer.h"
#include "tests/player/core/StreamPlayerTestKit.h"
#include "tests/support/icecast/IcecastServer.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using RNV::RNVStreamPlayer;
using streamtest::Event;
using streamtest::EventLog;

// A real ICY server: the mount's tone is heard, and a title set through icecast's admin request
// is read once and reaches the output once, when its audio does.
TEST(StreamPlayerIcecast, TitleChangedThroughTheAdminRequestIsReportedOnceReadAndOnceHeard) {
    RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
    testsupport::PulseDaemon daemon;
    testsupport::IcecastServer icecast;
    std::string whyNot;
    ASSERT_TRUE(icecast.start(&whyNot)) << whyNot;
    ASSERT_TRUE(icecast.feed("/tone.mp3", 770));
    ASSERT_TRUE(icecast.setTitle("/tone.mp3", "One"));
    testsupport::SinkCapture sink("Sink_A");
    EventLog log;
    {
        RNVStreamPlayer player(false);
        player.open(icecast.url("/tone.mp3"));
        player.selectAudioStream();
        player.setEventCallback(EventLog::Callback, &log);
        auto t0 = streamtest::Clock::now();
        player.start();
        ASSERT_TRUE(log.waitFor(RNV::RNVStreamPlayerEventBufferFilled));
        auto heard = sink.waitForSound(t0);
        ASSERT_TRUE(heard);
        ASSERT_TRUE(sink.waitUntilRecorded(*heard + 1200ms));
        EXPECT_NEAR(sink.dominantFrequency(*heard + 200ms, *heard + 1200ms), 770, 5);
        ASSERT_TRUE(log.waitUntil([](const Event& e) {
            return e.kind == RNV::RNVStreamPlayerEventOutputMetadata && e.text == "StreamTitle='One';";
        }));
        ASSERT_TRUE(icecast.setTitle("/tone.mp3", "Two"));
        auto heardTwo = log.waitUntil([](const Event& e) {
            return e.kind == RNV::RNVStreamPlayerEventOutputMetadata && e.text == "StreamTitle='Two';";
        });
        ASSERT_TRUE(heardTwo);
        std::this_thread::sleep_for(1s);
        auto readTwo = log.waitUntil([](const Event& e) {
            return e.kind == RNV::RNVStreamPlayerEventStreamMetadata && e.text == "StreamTitle='Two';";
        });
        ASSERT_TRUE(readTwo);
        auto lag = std::chrono::duration<double>(heardTwo->time - readTwo->time).count();
        EXPECT_GT(lag, 0.8);
        EXPECT_LT(lag, 3.5);
        EXPECT_EQ(log.of(RNV::RNVStreamPlayerEventDuration).at(0).value, 0.0f);
    }
    auto count = [&](int kind, const std::string& text) {
        auto events = log.of(kind);
        return std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.text == text; });
    };
    EXPECT_EQ(count(RNV::RNVStreamPlayerEventStreamMetadata, "StreamTitle='Two';"), 1);
    EXPECT_EQ(count(RNV::RNVStreamPlayerEventOutputMetadata, "StreamTitle='Two';"), 1);
    EXPECT_EQ(count(RNV::RNVStreamPlayerEventStreamMetadata, "StreamTitle='One';"), 1);
    RNVStreamPlayer::waitForReleases();
    RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
}
