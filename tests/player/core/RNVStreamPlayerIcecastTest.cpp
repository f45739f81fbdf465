#include "platform/foundation/Log.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/core/RNVException.h"
#include "player/core/RNVStreamPlayer.h"
#include "tests/player/core/StreamPlayerTestKit.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/icecast/IcecastServer.h"
#include "tests/support/media/MediaMaker.h"
#include "tests/support/media/ToneStreams.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"
#include "tests/support/sanitizers/RealTime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace std::chrono_literals;
using RNV::RNVStreamPlayer;
using streamtest::Event;
using streamtest::EventLog;

// Each test plays on a private sound server, for which the audio settings are made afresh; icecast
// starts when the test asks for it.
class StreamPlayerIcecast : public testing::Test {
protected:
    void SetUp() override { RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr); }
    void TearDown() override { RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr); }
    void startIcecast() {
        std::string whyNot;
        ASSERT_TRUE(icecast.start(&whyNot)) << whyNot;
    }

    testsupport::PulseDaemon daemon;
    testsupport::IcecastServer icecast;
};

// A real ICY server: the mount's tone is heard, and a title set through icecast's admin request
// is read once and reaches the output once, when its audio does.
TEST_F(StreamPlayerIcecast, TitleChangedThroughTheAdminRequestIsReportedOnceReadAndOnceHeard) {
    ASSERT_NO_FATAL_FAILURE(startIcecast());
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
        auto heard = testsupport::WaitForSoundHeard(sink, t0);
        ASSERT_TRUE(heard);
        EXPECT_NEAR(heard->frequency, 770, 5);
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
        EXPECT_LT(lag, 3.5 + testsupport::kSoundLateSeconds);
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
}

// A listener who joins a mount that has been on the air for a while gets icecast's burst from
// the middle of a frame: FFmpeg remarks on the low probe score and the junk it skips. Those
// remarks are debug lines, off the terminal unless asked for.
TEST_F(StreamPlayerIcecast, FFmpegsRemarksOnAMountJoinedLateStayOffTheTerminal) {
    ASSERT_NO_FATAL_FAILURE(startIcecast());
    ASSERT_TRUE(icecast.feed("/tone.mp3", 440));
    // Past the burst (64 kB, 4 s of the feed's 128 kbit/s): it no longer starts at the stream's start.
    std::this_thread::sleep_for(6s);
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug lines asked for" : "by default");
        platform::Log::setDebugEnabled(debug);
        testing::internal::CaptureStderr();
        {
            EventLog log;
            RNVStreamPlayer player(false);
            player.open(icecast.url("/tone.mp3"));
            player.selectAudioStream();
            player.setEventCallback(EventLog::Callback, &log);
            player.start();
            EXPECT_TRUE(log.waitFor(RNV::RNVStreamPlayerEventBufferFilled));
        }
        RNVStreamPlayer::waitForReleases();
        const std::string written = testing::internal::GetCapturedStderr();
        if (debug) {
            EXPECT_NE(written.find("misdetection possible"), std::string::npos) << written;
            EXPECT_NE(written.find("bytes of junk"), std::string::npos) << written;
        } else {
            EXPECT_EQ(written, "");
        }
    }
    platform::Log::setDebugEnabled(false);
}

namespace {

// Plays a URL until sound is heard and a title reached the output; what was heard and the events.
std::optional<testsupport::HeardSound> playAndListen(const std::string& url, EventLog& log,
                                                     testsupport::SinkCapture& sink) {
    RNVStreamPlayer player(false);
    player.open(url);
    player.selectAudioStream();
    player.setEventCallback(EventLog::Callback, &log);
    auto t0 = streamtest::Clock::now();
    player.start();
    auto heard = testsupport::WaitForSoundHeard(sink, t0);
    if (heard) log.waitFor(RNV::RNVStreamPlayerEventOutputMetadata, 5s);
    return heard;
}

// playAndListen with an open that fails counted as a test failure (nothing heard then).
std::optional<testsupport::HeardSound> heardOf(const std::string& url, EventLog& log, testsupport::SinkCapture& sink) {
    try {
        return playAndListen(url, log, sink);
    } catch (const RNV::Exception& e) {
        ADD_FAILURE() << "cannot play: " << e.getMessage() << " (code " << e.getCode() << ")";
        return {};
    }
}

// Lets the last player go and the sink fall silent before the next one starts.
void settle() {
    RNVStreamPlayer::waitForReleases();
    std::this_thread::sleep_for(500ms);
}

}  // namespace

// MP3 and AAC (ADTS) mounts: each is heard with its tone and its title reaches the output. (An
// Ogg mount of a sine tone is so sparse that icecast at times sends nothing for over ten seconds
// after its burst; Ogg is heard from the fixture server below.)
TEST_F(StreamPlayerIcecast, EveryCodecIsHeardWithItsTitle) {
    ASSERT_NO_FATAL_FAILURE(startIcecast());
    const std::vector<std::pair<std::string, int>> mounts = {{"/tone.mp3", 550}, {"/tone.aac", 660}};
    for (const auto& [mount, hz] : mounts) {
        ASSERT_TRUE(icecast.feed(mount, hz)) << mount;
        ASSERT_TRUE(icecast.setTitle(mount, "Song " + mount)) << mount;
    }
    testsupport::SinkCapture sink("Sink_A");
    for (const auto& [mount, hz] : mounts) {
        SCOPED_TRACE(mount);
        EventLog log;
        const auto heard = heardOf(icecast.url(mount), log, sink);
        ASSERT_TRUE(heard);
        EXPECT_NEAR(heard->frequency, hz, 5);
        auto shown = log.of(RNV::RNVStreamPlayerEventOutputMetadata);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front().text, "StreamTitle='Song " + mount + "';");
        settle();
    }
}

// icecast sends a new listener seconds of older audio at once. The title changed just before the
// start: the first title shown is the one of that older audio, and the new one is shown only once
// its audio plays, not as soon as it was read.
TEST_F(StreamPlayerIcecast, FirstTitleShownBelongsToTheAudioHeard) {
    ASSERT_NO_FATAL_FAILURE(startIcecast());
    ASSERT_TRUE(icecast.feed("/tone.mp3", 660));
    ASSERT_TRUE(icecast.setTitle("/tone.mp3", "Old"));
    std::this_thread::sleep_for(6s);  // the burst now holds only audio of "Old"
    // The burst holds "Old" only while it reaches back before the change: connect at once.
    ASSERT_TRUE(icecast.setTitle("/tone.mp3", "New"));
    EventLog log;
    RNVStreamPlayer player(false);
    player.open(icecast.url("/tone.mp3"));
    player.selectAudioStream();
    player.setEventCallback(EventLog::Callback, &log);
    player.start();
    auto isNew = [](const Event& e) {
        return e.kind == RNV::RNVStreamPlayerEventOutputMetadata && e.text == "StreamTitle='New';";
    };
    auto shownNew = log.waitUntil(isNew, 20s);
    ASSERT_TRUE(shownNew);
    auto shown = log.of(RNV::RNVStreamPlayerEventOutputMetadata);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().text, "StreamTitle='Old';");
    auto playing = log.waitFor(RNV::RNVStreamPlayerEventBufferFilled);
    ASSERT_TRUE(playing);
    // The burst held about four seconds of "Old"; a title read ahead would come with the first sound.
    EXPECT_GT(std::chrono::duration<double>(shownNew->time - playing->time).count(), 1.0);
    player.setEventCallback(nullptr, nullptr);
}

// Streams served as files: an MP3 that begins with an ID3 tag larger than what the format probe
// reads is still recognised, and Ogg Vorbis is heard; neither shows a title.
TEST_F(StreamPlayerIcecast, LargeId3TagMp3AndOggVorbisAreHeard) {
    testsupport::FixtureHttpServer server;
    testsupport::TempDir dir;
    // ID3v2.3 header with a syncsafe size, then padding: 200 KB of tag.
    const uint32_t tagSize = 200000;
    std::string tag = "ID3";
    tag += std::string{'\x03', '\x00', '\x00'};
    for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((tagSize >> shift) & 0x7F);
    tag += std::string(tagSize, '\0');
    server.serve("/tagged", tag + *testsupport::ToneStreams::toneMp3(880), "audio/mpeg");
    testsupport::Tone vorbis;
    vorbis.frequency = 770;
    vorbis.seconds = 10;
    std::ifstream file(testsupport::MediaMaker(dir.path()).tone("tone.ogg", vorbis), std::ios::binary);
    server.serve("/tone.ogg", std::string(std::istreambuf_iterator<char>(file), {}), "application/ogg");
    server.start();
    testsupport::SinkCapture sink("Sink_A");
    for (const auto& [path, hz] : std::vector<std::pair<std::string, int>>{{"/tagged", 880}, {"/tone.ogg", 770}}) {
        SCOPED_TRACE(path);
        EventLog log;
        const auto heard = heardOf(server.url(path), log, sink);
        ASSERT_TRUE(heard);
        EXPECT_NEAR(heard->frequency, hz, 5);
        EXPECT_TRUE(log.of(RNV::RNVStreamPlayerEventOutputMetadata).empty());
        settle();
    }
}
