#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/control/RNVAVPlayer.h"
#include "player/control/RNVKolmPlayer.h"
#include "player/core/RNVStreamPlayer.h"
#include "player/playlists/RNVPlaylists.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/hls/HlsMedia.h"
#include "tests/support/media/ToneStreams.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"
#include "tests/support/sanitizers/RealTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace std::chrono_literals;
using platform::MainQueue;
using testsupport::Clock;
using testsupport::SinkCapture;

namespace {

// The walk through HLS masters: the HLS player's reports move the walk on like FFmpeg's.
class KolmPlayerHlsITest : public ::testing::Test {
protected:
    struct State {
        int state;
        std::optional<platform::Url> info;
        bool onMain;
    };

    void SetUp() override {
        RNV::Player::Playlists::InitializeParsers();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        RNVKolmPlayer::setReachabilityHost("");
        loop = platform::TestRunLoop::install();
        testsupport::ToneStreamOptions tone;
        tone.frequency = 660;
        streams.add("/tone660.mp3", tone);
    }
    void TearDown() override {
        if (player) player->stop();
        player.reset();
        loop->runFor(200ms);
        RNV::RNVStreamPlayer::waitForReleases();
        server.stop();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        MainQueue::install(nullptr);
    }

    std::string url(const std::string& path) const { return server.url(path); }
    static std::shared_ptr<RNVKolmPlayerStreamMaster> master(const std::string& text, bool requireResolution,
                                                             int64_t context) {
        return RNVKolmPlayerStreamMaster::playerStreamWithID(context, 7, platform::Url::parse(text), context,
                                                             requireResolution);
    }
    void start(const std::vector<std::shared_ptr<RNVKolmPlayerStreamMaster>>& masters) {
        auto list = RNVKolmPlayerStreamMasterList::create();
        for (auto& m : masters) list->addStreamMaster(m);
        player = RNVKolmPlayer::playerWithStreamMasterList(
            list, {}, nullptr,
            [this](const RNVKolmPlayer::Self&, int state, const std::optional<platform::Url>& info) {
                std::lock_guard lock(mutex);
                states.push_back({state, info, MainQueue::isMainThread()});
            },
            [this](const RNVKolmPlayer::Self&) { completed++; });
        ASSERT_TRUE(player);
    }
    std::vector<State> seen() {
        std::lock_guard lock(mutex);
        return states;
    }
    bool runUntilStates(std::size_t count, std::chrono::seconds timeout = 60s) {
        return loop->runUntil([&] { return seen().size() >= count; }, timeout);
    }
    // The HLS player's fades run on the main queue: keep it running while listening.
    std::optional<Clock::time_point> hearSound(const SinkCapture& sink, Clock::time_point since, double threshold) {
        std::optional<Clock::time_point> heard;
        loop->runUntil([&] { return (heard = sink.soundStarted(since, Clock::now(), threshold)).has_value(); }, 30s);
        return heard;
    }
    // Dominant frequency of the first second of sound after `since` (silent 10 ms windows, which a
    // loaded machine may leave in the output, are skipped).
    double heardFrequency(const SinkCapture& sink, Clock::time_point since) {
        std::optional<testsupport::HeardSound> heard;
        loop->runUntil([&] { return (heard = testsupport::SoundHeardFor(sink, since, 1s, 0.003)).has_value(); }, 30s);
        return heard ? heard->frequency : 0.0;
    }

    testsupport::PulseDaemon daemon;
    testsupport::FixtureHttpServer server;
    testsupport::ToneStreams streams{server};
    testsupport::TempDir dir;
    std::shared_ptr<platform::TestRunLoop> loop;
    std::mutex mutex;
    std::vector<State> states;
    std::atomic<int> completed{0};
    RNVKolmPlayer::Self player;
};

}  // namespace

// A VOD HLS master plays through the HLS player, with its own stream record and no recording;
// at its end the work is complete and the remaining masters are not tried.
TEST_F(KolmPlayerHlsITest, AVodMasterPlaysAndThenCompletesTheWork) {
    ASSERT_TRUE(testsupport::HlsMedia::make(dir.path() / "vod", 550, 6));
    testsupport::HlsMedia::serveVod(server, "/vod", dir.path() / "vod");
    server.start();
    SinkCapture sink("Sink_A");
    auto t0 = Clock::now();
    start({master(url("/vod/master.m3u8"), true, 41), master(url("/tone660.mp3"), false, 42)});
    ASSERT_TRUE(runUntilStates(1));
    auto first = seen().front();
    EXPECT_EQ(first.state, 1);
    EXPECT_FALSE(first.info);
    EXPECT_TRUE(first.onMain);
    EXPECT_TRUE(player->avPlayer());
    EXPECT_FALSE(player->streamPlayer());

    auto tested = player->testedStreams();
    ASSERT_EQ(tested.size(), 1u);
    EXPECT_TRUE(tested[0]->isMaster());
    EXPECT_EQ(tested[0]->URL()->str(), url("/vod/master.m3u8"));
    EXPECT_EQ(std::any_cast<int64_t>(tested[0]->contextData()), 41);
    EXPECT_TRUE(tested[0]->startPlayingDate());
    player->recordInPath(dir.file("rec"), std::string("HLS"));
    EXPECT_FALSE(player->recordedFiles());

    if (testsupport::kGStreamerPlaysInRealTime) {
        auto heard = hearSound(sink, t0, 0.005);
        ASSERT_TRUE(heard);
        EXPECT_NEAR(heardFrequency(sink, *heard + 500ms), 550, 8);
    }

    ASSERT_TRUE(loop->runUntil([&] { return completed.load() > 0; }, 40s));
    loop->runFor(1s);
    EXPECT_EQ(completed.load(), 1);
    EXPECT_FALSE(player->avPlayer());
    EXPECT_EQ(player->testedStreams().size(), 1u);
    EXPECT_EQ(server.requestCount("/tone660.mp3"), 0u);
}

// An HLS master that fails (404) ends its test with the HLS player's error; the walk goes on to
// the next master without a state.
TEST_F(KolmPlayerHlsITest, AFailingHlsMasterMovesOnToTheNextMaster) {
    server.start();
    SinkCapture sink("Sink_A");
    auto t0 = Clock::now();
    start({master(url("/none/master.m3u8"), true, 1), master(url("/tone660.mp3"), false, 2)});
    ASSERT_TRUE(runUntilStates(1));
    auto tested = player->testedStreams();
    ASSERT_EQ(tested.size(), 2u);
    EXPECT_TRUE(tested[0]->isMaster());
    ASSERT_TRUE(tested[0]->error());
    EXPECT_TRUE(tested[0]->endDateOfTest());
    EXPECT_EQ(tested[1]->URL()->str(), url("/tone660.mp3"));
    for (auto& s : seen()) {
        EXPECT_EQ(s.state, 1);
        ASSERT_TRUE(s.info);
        EXPECT_EQ(s.info->str(), url("/tone660.mp3"));
    }
    EXPECT_NEAR(heardFrequency(sink, t0), 660, 5);
    EXPECT_FALSE(player->avPlayer());
    EXPECT_EQ(completed.load(), 0);
}

// An HLS master made without resolution keeps its own URL as its ready candidate: when the HLS
// player fails on it, that candidate is opened with FFmpeg.
TEST_F(KolmPlayerHlsITest, AnUnresolvedHlsMasterThatFailsIsOpenedWithFfmpeg) {
    // The server plays only for FFmpeg; anything else gets 404.
    server.get("/radio.m3u8", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("User-Agent").rfind("Lavf", 0) == 0) {
            res.status = 302;
            res.set_header("Location", url("/tone660.mp3"));
        } else {
            res.status = 404;
        }
    });
    server.start();
    SinkCapture sink("Sink_A");
    auto t0 = Clock::now();
    start({master(url("/radio.m3u8"), false, 5)});
    ASSERT_TRUE(runUntilStates(1));
    auto tested = player->testedStreams();
    ASSERT_EQ(tested.size(), 2u);
    EXPECT_TRUE(tested[0]->isMaster());
    EXPECT_TRUE(tested[0]->error());
    EXPECT_FALSE(tested[1]->isMaster());
    EXPECT_EQ(tested[1]->URL()->str(), url("/radio.m3u8"));
    EXPECT_FALSE(tested[1]->error());
    auto first = seen().front();
    EXPECT_EQ(first.state, 1);
    ASSERT_TRUE(first.info);
    EXPECT_EQ(first.info->str(), url("/radio.m3u8"));
    EXPECT_NEAR(heardFrequency(sink, t0), 660, 5);
    EXPECT_EQ(completed.load(), 0);
}

// Stopping while the HLS player plays tears it down on the main thread; nothing is reported later.
TEST_F(KolmPlayerHlsITest, StopEndsTheHlsPlayer) {
    ASSERT_TRUE(testsupport::HlsMedia::make(dir.path() / "vod", 550, 6));
    testsupport::HlsMedia::serveVod(server, "/vod", dir.path() / "vod");
    server.start();
    SinkCapture sink("Sink_A");
    start({master(url("/vod/master.m3u8"), true, 1)});
    ASSERT_TRUE(runUntilStates(1));
    ASSERT_TRUE(hearSound(sink, Clock::now() - 2s, 0.005));
    const auto reported = seen().size();
    player->stop();
    auto stoppedAt = Clock::now();
    EXPECT_FALSE(player->avPlayer());
    loop->runFor(8s);
    EXPECT_EQ(seen().size(), reported);
    EXPECT_EQ(completed.load(), 0);
    ASSERT_TRUE(sink.waitUntilRecorded(stoppedAt + 3s));
    EXPECT_FALSE(sink.soundStarted(stoppedAt + 700ms, stoppedAt + 3s));
}
