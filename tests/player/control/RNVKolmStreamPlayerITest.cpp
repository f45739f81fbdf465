/*
 * Plays tone streams from a local HTTP server through the stream-player object and the simple
 * player, and checks the sound at a PulseAudio sink, the recorded files and the calls of the
 * blocks. A test adds its streams, starts the server, opens a player, sets the blocks and then
 * plays. Blocks may run on other threads, so their results pass through locks, atomics and
 * condition variables; the simple player reports on the main queue, so its test runs a loop
 * instead. Blocks refer to objects of the test, which is why players are destroyed or their
 * releases awaited before a test ends.
 */
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/Log.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/control/RNVKolmStreamPlayer.h"
#include "player/control/RNVPlayer.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/media/MediaMaker.h"
#include "tests/support/media/PcmAnalysis.h"
#include "tests/support/media/ToneStreams.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"
#include "tests/support/sanitizers/RealTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ToneStreamOptions;

namespace {

// Turns seconds into stream positions: 2 * kBytesPerSecond is the place two seconds into the
// audio.
constexpr std::size_t kBytesPerSecond = testsupport::ToneStreams::kBytesPerSecond;

// State changes of a stream-player object, from whatever thread they come on.
struct States {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::optional<platform::Error>>> seen;
    // Counts every call, position reports included, while `seen` leaves those out. A test that
    // wants silence after destroy therefore compares this counter.
    std::atomic<int> calls{0};

    // The block keeps a pointer to this object, so the player has to be destroyed, and its blocks
    // with it, before the States goes.
    void attach(const RNVKolmStreamPlayer::Self& player) {
        player->setBlockStateChanged([this](auto&, int state, const std::optional<platform::Error>& error) {
            calls++;
            // State 7 is the repeated position report. It would only fill the list, and no test
            // waits for it here.
            if (state == 7) return;
            std::lock_guard lock(mutex);
            seen.emplace_back(state, error);
            changed.notify_all();
        });
    }
    int count(int state) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](auto& s) { return s.first == state; }));
    }
    // Counts from the start of the list and not from the moment of the call: after one state 1 has
    // been seen, waitFor(1, 2) waits for one more. A state that came before the call is not
    // missed.
    bool waitFor(int state, int times = 1, std::chrono::seconds timeout = 20s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            return std::count_if(seen.begin(), seen.end(), [&](auto& s) { return s.first == state; }) >= times;
        });
    }
    // Gives the error of the first entry with this state. Null can mean that the state never came
    // or that it came without an error, so callers wait for the state first.
    std::optional<platform::Error> errorOf(int state) {
        std::lock_guard lock(mutex);
        for (auto& s : seen)
            if (s.first == state) return s.second;
        return std::nullopt;
    }
};

class KolmStreamPlayerITest : public ::testing::Test {
protected:
    void SetUp() override {
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        // Holds the request without sending a byte until the server stops, so a client opening
        // this path stays blocked unless it gives up by itself.
        server.get("/silent", [this](const httplib::Request&, httplib::Response& response) {
            while (!server.stopping()) std::this_thread::sleep_for(10ms);
            response.status = 503;
        });
    }
    void TearDown() override {
        // Released core players are waited for while the server still runs, so none of them is
        // still reading from it when it stops.
        RNV::RNVStreamPlayer::waitForReleases();
        server.stop();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
    }
    std::optional<platform::Url> url(const std::string& path) { return platform::Url::parse(server.url(path)); }
    // An object whose core player was opened on "/live.mp3" while its URL, which a re-open opens,
    // is `reopenPath`; playing, its states followed. Null when it does not play.
    RNVKolmStreamPlayer::Self playingThenReopening(const std::string& reopenPath, States& states) {
        // Built by hand because streamPlayerWithURL uses one URL for both the opening and a later
        // re-open, and the tests need two different ones.
        auto core = std::make_unique<RNV::RNVStreamPlayer>(false);
        platform::Error error;
        if (!RNVKolmStreamPlayer::openStreamPlayer(*core, url("/live.mp3"), false, &error)) return nullptr;
        auto player = RNVKolmStreamPlayer::initWithStreamPlayer(std::move(core), url(reopenPath));
        states.attach(player);
        player->play();
        // State 1 must have come before the caller goes on, so that a later re-open starts from a
        // player that really plays.
        return states.waitFor(1) ? player : nullptr;
    }

    // The order matters: `streams` is built on `server`, so it is declared after it and goes
    // before it. The daemon is declared first and outlives the other members.
    testsupport::PulseDaemon daemon;
    testsupport::FixtureHttpServer server;
    testsupport::ToneStreams streams{server};
    testsupport::TempDir dir;
};

}  // namespace

// What is recorded is a playable MP3 of the tone that is heard.
TEST_F(KolmStreamPlayerITest, RecordingGivesAPlayableMp3OfTheHeardTone) {
    ToneStreamOptions options;
    options.frequency = 550;
    streams.add("/live.mp3", options);
    server.start();
    testsupport::SinkCapture sink("Sink_A");
    platform::Error error;
    auto player = RNVKolmStreamPlayer::streamPlayerWithURL(url("/live.mp3"), &error);
    ASSERT_TRUE(player) << error.description;
    States states;
    states.attach(player);
    // Starts at -1 so that a reported duration of 0 can be told from no report at all.
    std::atomic<float> duration{-1};
    player->setReportDuration([&](auto&, float value) { duration = value; });
    auto t0 = Clock::now();
    player->play();
    EXPECT_EQ(duration.load(), 0.0f);  // sent from play's own thread
    ASSERT_TRUE(states.waitFor(1));
    auto folder = platform::Url::fromFilePath((dir.path() / "recordings").string());
    auto file = player->startRecording(*folder, "rec", &error);
    ASSERT_TRUE(file) << error.description;
    // Three seconds of recording leave a margin over the 2.0 seconds demanded of the file below.
    std::this_thread::sleep_for(3s);
    player->stopRecording();
    player->destroy();

    auto heard = testsupport::SoundHeard(sink, t0, Clock::now(), 0.01);
    EXPECT_GT(heard.seconds, 0.5);
    EXPECT_NEAR(heard.frequency, 550, 5);
    auto path = RNVKolmStreamPlayer::filePath(*file);
    EXPECT_EQ(path, (dir.path() / "recordings" / "rec.mp3").string());
    auto probe = testsupport::probeAudio(path);
    EXPECT_EQ(probe.codec, "mp3");
    EXPECT_GT(probe.duration, 2.0);
    auto pcm = testsupport::decodeToPcm(path, 44100, 2);
    ASSERT_GT(pcm.size(), 44100u * 2);
    // The samples of both channels lie in one list, 88200 values a second. Values 44100 to 88200
    // are thus the half second from 0.5 s to 1.0 s, away from the start of the file, where an
    // encoder or decoder may still be settling.
    std::vector<int16_t> middle(pcm.begin() + 44100, pcm.begin() + 44100 * 2);
    EXPECT_NEAR(testsupport::toneFrequency(middle, 2, 0, 44100), 550, 5);
}

// Titles of a station that sends Latin-1 reach the metadata block as UTF-8, next to UTF-8 ones.
TEST_F(KolmStreamPlayerITest, SongTitlesReachTheMetadataBlockAsUtf8) {
    ToneStreamOptions options;
    options.metaInt = 8000;
    // The byte E9 alone is "é" in Latin-1 and not valid UTF-8, while C3 A9 is the same letter in
    // UTF-8. The second title starts two seconds in, so both kinds arrive on one connection.
    options.titles = {{0, "Beyonc\xE9 - Halo"}, {2 * kBytesPerSecond, "Caf\xC3\xA9 del Mar"}};
    streams.add("/latin1.mp3", options);
    server.start();
    platform::Error error;
    auto player = RNVKolmStreamPlayer::streamPlayerWithURL(url("/latin1.mp3"), &error);
    ASSERT_TRUE(player) << error.description;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> titles;
    player->setBlockICYMetadata([&](auto&, const std::string& text, bool isNew, bool) {
        // Repeats of the current title are skipped, so titles[1] is the second song and not the
        // first one again.
        if (!isNew) return;
        std::lock_guard lock(mutex);
        titles.push_back(text);
        changed.notify_all();
    });
    player->play();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return titles.size() >= 2; }));
        EXPECT_EQ(titles[0], "StreamTitle='Beyonc\xC3\xA9 - Halo';");
        // Text that is UTF-8 already must pass unchanged; converting it a second time would make
        // two characters of the C3 A9.
        EXPECT_EQ(titles[1], "StreamTitle='Caf\xC3\xA9 del Mar';");
    }
    // The metadata block uses the mutex and the list, which go before `player` does because they
    // are declared after it. Destroying the player here ends the calls in time.
    player->destroy();
}

// A stream that stops sending fails as a read error of domain "Playback".
TEST_F(KolmStreamPlayerITest, StalledStreamIsAPlaybackError) {
    ToneStreamOptions options;
    // The server sends two seconds of audio and then nothing, so the opening succeeds and the
    // failure comes from a later read.
    options.stallAfterBytes = 2 * kBytesPerSecond;
    streams.add("/stall.mp3", options);
    server.start();
    auto core = std::make_unique<RNV::RNVStreamPlayer>(false, 2);
    platform::Error error;
    ASSERT_TRUE(RNVKolmStreamPlayer::openStreamPlayer(*core, url("/stall.mp3"), false, &error)) << error.description;
    auto player = RNVKolmStreamPlayer::initWithStreamPlayer(std::move(core), url("/stall.mp3"));
    States states;
    states.attach(player);
    std::atomic<int> buffersChanged{0};
    player->setBlockBuffersSizeChanged([&](auto&, float) { buffersChanged++; });
    player->play();
    ASSERT_TRUE(states.waitFor(-1, 1, 30s));
    auto failure = states.errorOf(-1);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain, "Playback");
    // FFmpeg error codes are negative, and the code is passed on as it is.
    EXPECT_LT(failure->code, 0);
    EXPECT_EQ(buffersChanged.load(), 1);
    player->destroy();
}

// Re-opening runs off the caller's queue: the call returns at once, and the new core player
// reports to the same blocks.
TEST_F(KolmStreamPlayerITest, DestroyAndRestartReopensOffTheCallersThreadAndPlaysAgain) {
    streams.add("/live.mp3", {});
    server.start();
    platform::Error error;
    auto player = RNVKolmStreamPlayer::streamPlayerWithURL(url("/live.mp3"), &error);
    ASSERT_TRUE(player);
    States states;
    states.attach(player);
    player->play();
    ASSERT_TRUE(states.waitFor(1));
    auto t = Clock::now();
    player->destroyAndRestart();
    // Only the call itself is timed; the re-open goes on in the background and is awaited below.
    EXPECT_LT(Clock::now() - t, testsupport::Bound(300ms));
    // The first state 1 is still in the list, so a second one is needed to show that the new core
    // player plays.
    ASSERT_TRUE(states.waitFor(1, 2));
    EXPECT_TRUE(player->hasStreamPlayer());
    EXPECT_FALSE(player->lastError());
    player->destroy();
}

// A re-open that blocks: destroyAndRestart still returns at once, and destroy ends the blocked
// open promptly; no block is called afterwards.
TEST_F(KolmStreamPlayerITest, DestroyEndsABlockedReopenPromptly) {
    streams.add("/live.mp3", {});
    server.start();
    // Opened on a live stream, re-opened on one that never answers.
    States states;
    auto player = playingThenReopening("/silent", states);
    ASSERT_TRUE(player);
    auto t = Clock::now();
    player->destroyAndRestart();
    EXPECT_LT(Clock::now() - t, testsupport::Bound(300ms));
    auto deadline = Clock::now() + 10s;
    while (server.requestCount("/silent") == 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // The request has reached the handler that never answers, so from here the re-open is known to
    // be blocked. Without this check destroy could run before the open had begun.
    ASSERT_EQ(server.requestCount("/silent"), 1u);
    // Taken before destroy, so a block called during destroy is noticed as well as one called
    // after it.
    int calls = states.calls.load();
    t = Clock::now();
    player->destroy();
    // The server would hold the request until it stops, so a quick return shows that destroy does
    // not wait for an answer.
    EXPECT_LT(Clock::now() - t, testsupport::Bound(300ms));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(states.calls.load(), calls);
    EXPECT_FALSE(player->hasStreamPlayer());
}

// A re-open that fails (the server answers 404) is reported as an error, as a failed read is, so
// the owner tries again; the recording that ran is held, its file open, until it is taken off (to
// go on with the next stream) or stopped, and then decodes whole.
TEST_F(KolmStreamPlayerITest, AFailedReopenIsAnErrorAndHoldsTheRecording) {
    streams.add("/live.mp3", {});
    server.start();
    // Two passes over the same failure, one for each way a held recording can end. Each records
    // into its own folder, so both files are named "rec.mp3".
    for (const bool take : {true, false}) {
        SCOPED_TRACE(take ? "taken off" : "stopped");
        // Opened on a live stream, re-opened on a path that is gone.
        States states;
        auto player = playingThenReopening("/gone.mp3", states);
        ASSERT_TRUE(player);
        platform::Error error;
        auto folder = platform::Url::fromFilePath((dir.path() / (take ? "taken" : "stopped")).string());
        auto file = player->startRecording(*folder, "rec", &error);
        ASSERT_TRUE(file) << error.description;
        std::this_thread::sleep_for(2s);

        player->destroyAndRestart();
        ASSERT_TRUE(states.waitFor(-1));
        const auto failure = states.errorOf(-1);
        ASSERT_TRUE(failure);
        // The error handed to the state block and the one the object keeps must be the same.
        EXPECT_EQ(failure, player->lastError());
        EXPECT_FALSE(player->hasStreamPlayer());
        // The core player is gone by now, yet the recording still belongs to the object, which is
        // what lets the owner choose between the two ways below.
        EXPECT_TRUE(player->isRecording());
        if (take) {
            auto held = player->takeRecording();
            ASSERT_TRUE(held);
            EXPECT_EQ(held->file(), *file);
            // Once taken off, the recording is finished by its new holder; the player no longer
            // does it.
            EXPECT_FALSE(held->finish());
        } else {
            EXPECT_FALSE(player->stopRecording());
        }
        EXPECT_FALSE(player->isRecording());
        player->destroy();
        const auto path = RNVKolmStreamPlayer::filePath(*file);
        // Decoded only after the recording has ended, since the file stays open until then.
        EXPECT_EQ(testsupport::decodeErrors(path), "");
        EXPECT_GT(testsupport::probeAudio(path).duration, 1.0);
    }
}

// The owner may drop the object from its own state block (as the player walk does with a
// failed or finished stream).
TEST_F(KolmStreamPlayerITest, DroppingTheObjectFromItsStateBlockIsSafe) {
    ToneStreamOptions options;
    // The stream ends after three seconds so that state 2 comes within the 20-second limit; states
    // 1 and 7 come while it plays.
    options.endAfterSeconds = 3;
    streams.add("/short.mp3", options);
    server.start();
    for (int dropOn : {1, 2, 7}) {
        SCOPED_TRACE(dropOn);
        platform::Error error;
        auto player = RNVKolmStreamPlayer::streamPlayerWithURL(url("/short.mp3"), &error);
        ASSERT_TRUE(player);
        std::mutex mutex;
        std::atomic<bool> dropped{false};
        std::vector<int> seen;  // under mutex
        RNVKolmStreamPlayer::Self owned = player;  // last: a player left owned goes before what its block uses
        player->setBlockStateChanged([&, dropOn](auto&, int state, auto&) {
            std::lock_guard lock(mutex);
            // Positions are left out of the list, which serves only as the message of a failed
            // check.
            if (state != RNV::RNVStreamPlayerEventPosition) seen.push_back(state);
            if (state != dropOn) return;
            if (owned) dropped = true;
            // Resets the test's reference while the player is still inside this very call, which
            // is the case under test. Later calls may find `owned` empty already, hence the check
            // before `dropped` is set.
            owned.reset();
        });
        player->play();
        // With this reference gone the test holds the player only through `owned`, which the block
        // resets.
        player.reset();
        auto deadline = Clock::now() + 20s;
        while (!dropped && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(dropped.load()) << "states: " << testing::PrintToString(seen);
        }
        // Ends each pass by waiting for the released core players, because the mutex and the list
        // the block uses go with the pass.
        RNV::RNVStreamPlayer::waitForReleases();
    }
}

namespace {

// Has no lock: the calls are expected on the main thread, where the test reads the fields too.
// `offMain` stays true after a single call from another thread, so one check at the end covers the
// whole run.
struct Delegate : RNVPlayerDelegate {
    std::vector<std::pair<int, std::optional<platform::Error>>> states;  // main thread only
    int progress = 0;
    bool offMain = false;
    void didChangeState(const std::shared_ptr<RNVPlayer>&, int state,
                        const std::optional<platform::Error>& error) override {
        offMain |= !platform::MainQueue::isMainThread();
        if (state != 7) states.emplace_back(state, error);
    }
    void playerIsBuffering(const std::shared_ptr<RNVPlayer>&, float) override {
        offMain |= !platform::MainQueue::isMainThread();
        progress++;
    }
    bool has(int state) const {
        return std::any_of(states.begin(), states.end(), [&](auto& s) { return s.first == state; });
    }
};

}  // namespace

// The simple player reports on the main queue, records under "rec_" without replacing an earlier
// recording, and stops with state 0.
TEST_F(KolmStreamPlayerITest, SimplePlayerReportsOnTheMainQueueAndRecords) {
    // The main queue needs a loop to run it. From here the test waits with runUntil and runFor,
    // since a plain sleep on this thread would keep the delegate's calls from arriving.
    auto loop = platform::TestRunLoop::install();
    streams.add("/live.mp3", {});
    server.start();
    auto delegate = std::make_shared<Delegate>();
    auto folder = platform::Url::fromFilePath((dir.path() / "rec").string());
    auto player = RNVPlayer::playerWithURL(url("/live.mp3"), folder, delegate);
    platform::Error error;
    ASSERT_TRUE(player->play(&error)) << error.description;
    ASSERT_TRUE(loop->runUntil([&] { return delegate->has(1); }, 20s));
    auto first = player->startRecording(&error);
    ASSERT_TRUE(first);
    loop->runFor(1s);
    player->stopRecording();
    ASSERT_TRUE(player->play(&error));  // the first core player goes first
    // The states of the first play are still in the list, so the second start shows as a second
    // state 1.
    ASSERT_TRUE(loop->runUntil([&] { return std::count_if(delegate->states.begin(), delegate->states.end(),
                                                          [](auto& s) { return s.first == 1; }) >= 2; },
                               20s));
    auto second = player->startRecording(&error);
    ASSERT_TRUE(second);
    loop->runFor(500ms);
    player->stopRecording();
    player->stop();
    ASSERT_TRUE(loop->runUntil([&] { return delegate->has(0); }, 5s));
    // The last state reported is the 0 of the stop, and a stop that was asked for carries no
    // error.
    EXPECT_FALSE(delegate->states.back().second);
    EXPECT_GT(delegate->progress, 0);
    EXPECT_FALSE(delegate->offMain);
    EXPECT_EQ(RNVKolmStreamPlayer::filePath(*first), (dir.path() / "rec" / "rec_.mp3").string());
    // Both recordings have the same prefix, so the second gets " (2)" and the first file is kept.
    EXPECT_EQ(RNVKolmStreamPlayer::filePath(*second), (dir.path() / "rec" / "rec_ (2).mp3").string());
    // The player goes while the main queue is still installed, and only then is the queue taken
    // away.
    player.reset();
    platform::MainQueue::install(nullptr);
}

// The probe answers whether a URL sends ICY metadata, and which.
TEST_F(KolmStreamPlayerITest, ProbeTellsIcyStreamsPlainStreamsAndRefusedPorts) {
    ToneStreamOptions icy;
    icy.metaInt = 4000;
    icy.titles = {{0, "Probe Song"}};
    streams.add("/icy.mp3", icy);
    streams.add("/plain.mp3", {});
    server.start();
    // Both results start with values the plain stream or the titled one would not give, so the
    // probe has to write them itself.
    bool available = true;
    std::string text = "x";
    platform::Error error;
    platform::Log::Capture capture;
    EXPECT_TRUE(RNVPlayer::testPlayerWithURL(url("/icy.mp3"), &available, &text, &error));
    // Read right after the first probe, so the text holds the output of that one alone.
    auto printed = capture.text();
    EXPECT_TRUE(available);
    EXPECT_EQ(text, "StreamTitle='Probe Song';");
    EXPECT_NE(printed.find("Ch 0: AVMEDIA_TYPE_AUDIO"), std::string::npos) << printed;

    EXPECT_TRUE(RNVPlayer::testPlayerWithURL(url("/plain.mp3"), &available, &text, &error));
    EXPECT_FALSE(available);
    // The title of the earlier probe is still in `text`, so this shows that a stream without
    // metadata clears it.
    EXPECT_EQ(text, "");

    auto refused = platform::Url::parse("http://127.0.0.1:" + std::to_string(testsupport::refusedPort()) + "/");
    // Set back to true because the plain stream left it false; otherwise a failed probe that wrote
    // nothing would pass.
    available = true;
    EXPECT_FALSE(RNVPlayer::testPlayerWithURL(refused, &available, &text, &error));
    EXPECT_FALSE(available);
    EXPECT_EQ(error.domain, "ExceptionDomainAVFormat");
    // Creating the simple player opens nothing that could fail here; the refused port shows only
    // in play, with the same error domain as the probe.
    EXPECT_FALSE(RNVPlayer::playerWithURL(refused, std::nullopt, {})->play(&error));
    EXPECT_EQ(error.domain, "ExceptionDomainAVFormat");
}
