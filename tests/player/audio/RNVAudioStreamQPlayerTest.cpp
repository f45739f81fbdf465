/*
 * Tests the stream queue player's buffer sizes, buffering threshold, stop and volume with a fake
 * frame source. The test stands in for the sound stream: it primes the queue through a peer class
 * and then calls the render callback itself, and each finished buffer is refilled from the source
 * or with silence. Events reach the log separately from rendering, so tests call waitForEvents
 * before they take the log.
 */
#include "player/audio/RNVAudioStreamQPlayer.h"
#include "tests/player/audio/FakeFramesSource.h"

#include <gtest/gtest.h>

#include <algorithm>

using RNV::RNVAudioSettingsManager;
using RNV::RNVAudioStreamQPlayer;
using RNV::RNVStreamDescription;
using testsupport::EventLog;
using testsupport::FakeFramesSource;
using Event = EventLog::Event;

namespace RNV {
// Runs the queue without a sound server: the test plays the part of the stream.
class RNVAudioStreamQPlayerTestPeer {
public:
    static void prime(RNVAudioStreamQPlayer& p) {
        // Marks the player as started by hand, since no real stream is opened here.
        p.m_started->store(true);
        p.primeQueue();
    }
    // Plays one buffer's worth; returns the audible bytes (non-zero prefix).
    static uint32_t playBuffer(RNVAudioStreamQPlayer& p, uint32_t bytes) {
        // The 0xEE fill is non-zero, so bytes that Render fails to write count as audible instead
        // of passing for silence.
        std::vector<uint8_t> out(bytes, 0xEE);
        RNVAudioStreamQPlayer::Render(&p, out.data(), bytes);
        // Counting stops at the first zero byte, so this works only with source data that contains
        // none.
        return static_cast<uint32_t>(std::find(out.begin(), out.end(), 0) - out.begin());
    }
};
}  // namespace RNV

using Peer = RNV::RNVAudioStreamQPlayerTestPeer;

namespace {

Event Progress(float v) { return {1, "", false, v}; }
Event Filled() { return {0, "", false, 0}; }
Event Meta(const std::string& t) { return {2, t, true, 0}; }

class QueuePlayerTest : public ::testing::Test {
protected:
    // The manager must be in place before a test constructs its player, which takes its volume
    // from there.
    void SetUp() override {
        auto manager = std::make_shared<RNVAudioSettingsManager>(RNVAudioSettingsManager::kUnknownDevice);
        manager->useDefaultOutputDevice();
        RNVAudioSettingsManager::setInstanceForTesting(manager);
    }
    void TearDown() override { RNVAudioSettingsManager::setInstanceForTesting(nullptr); }
};

}  // namespace

TEST(ComputeBufferSize, FollowsTheFormat) {
    struct Case {
        RNVStreamDescription format;
        uint32_t maxPacket;
        float seconds;
        uint32_t expected;
    };
    // Half a second is 22050 frames, and 22050 / 1152 is 19.14, cut to 19 packets. At 0.01 s the
    // 441 frames make no full packet, so the count is raised to one.
    RNVStreamDescription compressed;
    compressed.mSampleRate = 44100;
    compressed.mFramesPerPacket = 1152;
    RNVStreamDescription noPacketFrames = compressed;
    // Without frames per packet, the size comes from the bytes per packet, counted once per frame:
    // 22050 * 3 = 66150.
    noPacketFrames.mFramesPerPacket = 0;
    noPacketFrames.mBytesPerPacket = 3;
    const std::vector<Case> cases = {
        {RNV::RNVMakePCMFormat(44100), 0, 0.5f, 88200},
        {RNV::RNVMakePCMFormat(48000), 0, 0.5f, 96000},
        {compressed, 1000, 0.5f, 19 * 1000},       // 22050 frames / 1152 per packet
        {compressed, 1000, 0.01f, 1000},           // at least one packet
        {compressed, 0, 0.5f, 0},                  // no packet size to be had
        {noPacketFrames, 0, 0.5f, 22050 * 3},
    };
    for (auto& c : cases) EXPECT_EQ(RNV::ComputeBufferSize(c.format, c.maxPacket, c.seconds), c.expected);
}

TEST_F(QueuePlayerTest, BuffersUntilOverItsThresholdThenPlays) {
    FakeFramesSource source;
    EventLog log;
    RNVAudioStreamQPlayer player(&source);
    ASSERT_EQ(player.getBufferSize(), 88200u);
    player.setEventCallback(EventLog::Callback<RNVAudioStreamQPlayer>, &log);
    Peer::prime(player);
    player.waitForEvents();
    // Priming enqueues three silent buffers because the source is still empty.
    EXPECT_EQ(log.take(), (std::vector<Event>{Progress(0), Progress(0)}));
    EXPECT_TRUE(player.isBuffering());
    EXPECT_EQ(player.getEnqueuedBufferCount(), 3u);

    source.push(102400, "T");
    EXPECT_EQ(Peer::playBuffer(player, 88200), 0u);
    player.waitForEvents();
    // 102400 bytes bring progress to 1.0, but buffering ends only above the threshold, so one more
    // byte is needed.
    EXPECT_EQ(log.take(), std::vector<Event>{Progress(1.0f)});
    EXPECT_TRUE(player.isBuffering());

    source.push(1);
    EXPECT_EQ(Peer::playBuffer(player, 88200), 0u);
    player.waitForEvents();
    EXPECT_EQ(log.take(), std::vector<Event>{Filled()});
    EXPECT_FALSE(player.isBuffering());

    // The third silent buffer plays while the first one is refilled from the queue; a chunk
    // larger than a buffer goes on in the next one instead of being cut.
    EXPECT_EQ(Peer::playBuffer(player, 88200), 0u);
    player.waitForEvents();
    // The title is reported when its chunk is copied into a buffer, two silent buffers before it
    // is heard.
    EXPECT_EQ(log.take(), std::vector<Event>{Meta("T")});
    EXPECT_EQ(Peer::playBuffer(player, 88200), 0u);  // silent buffer enqueued while buffering
    EXPECT_EQ(Peer::playBuffer(player, 88200), 0u);  // the one after it
    EXPECT_EQ(Peer::playBuffer(player, 88200), 88200u);
    // 102400 - 88200 leaves 14200 bytes for the next buffer.
    EXPECT_EQ(Peer::playBuffer(player, 14200), 14200u);  // the rest of the chunk
    EXPECT_EQ(player.getEnqueuedBufferCount(), 3u);
}

TEST_F(QueuePlayerTest, StopPlaysOutWhatIsEnqueuedAndEnqueuesNothingMore) {
    FakeFramesSource source;
    RNVAudioStreamQPlayer player(&source);
    Peer::prime(player);
    player.stop();
    // Stopping doesn't cut the sound: the queue counts as running until its last buffer has
    // played.
    EXPECT_TRUE(player.isQueueRunning());
    Peer::playBuffer(player, 88200);
    EXPECT_EQ(player.getEnqueuedBufferCount(), 2u);
    EXPECT_TRUE(player.isQueueRunning());
    // One render call runs through both remaining buffers.
    Peer::playBuffer(player, 2 * 88200);
    EXPECT_EQ(player.getEnqueuedBufferCount(), 0u);
    EXPECT_FALSE(player.isQueueRunning());
    // Rendering on after the end must not refill the queue.
    Peer::playBuffer(player, 88200);
    EXPECT_EQ(player.getEnqueuedBufferCount(), 0u);
}

TEST_F(QueuePlayerTest, FollowsTheManagerVolumeClamped) {
    FakeFramesSource source;
    auto manager = RNVAudioSettingsManager::getInstance();
    manager->setVolume(0.3f);
    RNVAudioStreamQPlayer player(&source);
    EXPECT_FLOAT_EQ(player.getVolume(), 0.3f);
    // The running player picks up the change and limits 4.0 to 1.0.
    manager->setVolume(4.0f);
    EXPECT_FLOAT_EQ(player.getVolume(), 1.0f);
}
