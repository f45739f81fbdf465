#include "player/audio/RNVAudioSettingsManager.h"
#include "player/core/RNVException.h"
#include "player/core/RNVStreamPlayer.h"
#include "tests/player/core/StreamPlayerTestKit.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/media/ToneStreams.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"
#include "tests/support/sanitizers/RealTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace std::chrono_literals;
using RNV::RNVStreamPlayer;
using streamtest::Clock;
using streamtest::Event;
using streamtest::EventLog;
using testsupport::SinkCapture;
using testsupport::ToneStreamOptions;

namespace {

constexpr std::size_t kBytesPerSecond = testsupport::ToneStreams::kBytesPerSecond;

class StreamPlayerITest : public ::testing::Test {
protected:
    void SetUp() override {
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        // Never answers: an open blocks on it.
        server.get("/silent", [this](const httplib::Request&, httplib::Response& response) {
            while (!server.stopping()) std::this_thread::sleep_for(10ms);
            response.status = 503;
        });
    }
    void TearDown() override {
        RNVStreamPlayer::waitForReleases();
        server.stop();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
    }

    std::unique_ptr<RNVStreamPlayer> open(const std::string& path, uint32_t timeout = 30) {
        auto player = std::make_unique<RNVStreamPlayer>(false, timeout);
        player->open(server.url(path));
        player->selectAudioStream();
        return player;
    }

    testsupport::PulseDaemon daemon;
    testsupport::FixtureHttpServer server;
    testsupport::ToneStreams streams{server};
};

std::vector<std::string> texts(const std::vector<Event>& events) {
    std::vector<std::string> result;
    for (auto& e : events) result.push_back(e.text.value_or("<null>"));
    return result;
}

}  // namespace

// What a listener of a live ICY stream gets: the tone on the default sink, buffering up to a full
// buffer before playing, rising positions, no duration, and each title once when read and once
// when its audio is heard.
TEST_F(StreamPlayerITest, IcyStreamIsHeardWithProgressPositionsAndTitles) {
    ToneStreamOptions options;
    options.frequency = 660;
    options.metaInt = 8000;
    options.titles = {{0, "First"}, {5 * kBytesPerSecond, "Second"}};
    streams.add("/icy.mp3", options);
    server.start();
    SinkCapture sink("Sink_A");
    EventLog log;  // outlives the player
    auto player = open("/icy.mp3");
    player->setEventCallback(EventLog::Callback, &log);
    auto t0 = Clock::now();
    player->start();

    ASSERT_TRUE(log.waitFor(RNV::RNVStreamPlayerEventBufferFilled));
    auto heard = testsupport::WaitForSoundHeard(sink, t0);
    ASSERT_TRUE(heard);
    EXPECT_NEAR(heard->frequency, 660, 5);
    auto second = log.waitUntil([](const Event& e) {
        return e.kind == RNV::RNVStreamPlayerEventOutputMetadata && e.text == "StreamTitle='Second';";
    });
    ASSERT_TRUE(second);
    std::this_thread::sleep_for(500ms);  // room for a wrong repeat
    player.reset();
    auto events = log.events();

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, RNV::RNVStreamPlayerEventDuration);
    EXPECT_EQ(events.front().value, 0.0f);

    // Progress rises to 1 before the first "playing"; nothing plays on a partial buffer.
    float last = -1;
    for (auto& e : events) {
        if (e.kind == RNV::RNVStreamPlayerEventBufferFilled) break;
        if (e.kind != RNV::RNVStreamPlayerEventBufferingProgress) continue;
        EXPECT_GE(e.value, last);
        last = e.value;
    }
    EXPECT_EQ(last, 1.0f);

    auto positions = log.of(RNV::RNVStreamPlayerEventPosition);
    ASSERT_GT(positions.size(), 100u);
    for (size_t i = 1; i < positions.size(); ++i) EXPECT_GT(positions[i].value, positions[i - 1].value);
    EXPECT_GT(positions.back().value, 5.0f);

    EXPECT_EQ(texts(log.of(RNV::RNVStreamPlayerEventStreamMetadata)),
              (std::vector<std::string>{"StreamTitle='First';", "StreamTitle='Second';"}));
    EXPECT_EQ(texts(log.of(RNV::RNVStreamPlayerEventOutputMetadata)),
              (std::vector<std::string>{"StreamTitle='First';", "StreamTitle='Second';"}));
    auto read = log.of(RNV::RNVStreamPlayerEventStreamMetadata).back();
    auto lag = std::chrono::duration<double>(second->time - read.time).count();
    EXPECT_GT(lag, 0.8);
    EXPECT_LT(lag, 3.0 + testsupport::kSoundLateSeconds);
}

// A stream that ends: 6, then 2, once what was queued has been heard.
TEST_F(StreamPlayerITest, EndedStreamReportsAfterTheQueuedAudioPlayedOut) {
    ToneStreamOptions options;
    options.endAfterSeconds = 4;
    streams.add("/end.mp3", options);
    server.start();
    SinkCapture sink("Sink_A");
    EventLog log;  // outlives the player
    auto player = open("/end.mp3");
    player->setEventCallback(EventLog::Callback, &log);
    auto t0 = Clock::now();
    player->start();
    auto ended = log.waitFor(RNV::RNVStreamPlayerEventEnded, 30s);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(sink.waitUntilRecorded(ended->time + 500ms));
    auto started = sink.soundStarted(t0, ended->time + 500ms);
    auto stopped = sink.soundStopped(t0, ended->time + 500ms);
    ASSERT_TRUE(started && stopped);
    EXPECT_NEAR(std::chrono::duration<double>(*stopped - *started).count(), 4.0, 0.4);
    // The report comes once the output has drained; the sound server may still be playing its own
    // buffer (a quarter of a second, a little more on a loaded machine). A report at the end of
    // reading would come seconds earlier.
    if (testsupport::kSoundOnTime) { EXPECT_GT(ended->time, *stopped - 400ms); }
    auto events = log.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].kind, RNV::RNVStreamPlayerEventBuffersSizeChanged);
    EXPECT_EQ(events.back().kind, RNV::RNVStreamPlayerEventEnded);
    EXPECT_TRUE(log.of(RNV::RNVStreamPlayerEventError).empty());
}

// A stalled stream plays what it queued, then fails with a negative code once the read time-out
// has passed (2 s here, the real 30 s in the second case).
class StalledStreamTest : public StreamPlayerITest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(StalledStreamTest, PlaysTheQueueThenFailsAfterTheTimeout) {
    const uint32_t timeout = GetParam();
    ToneStreamOptions options;
    options.stallAfterBytes = 3 * kBytesPerSecond;
    streams.add("/stall.mp3", options);
    server.start();
    SinkCapture sink("Sink_A");
    auto t0 = Clock::now();  // the stream's clock starts with the open
    EventLog log;  // outlives the player
    auto player = open("/stall.mp3", timeout);
    player->setEventCallback(EventLog::Callback, &log);
    player->start();
    auto failed = log.waitFor(RNV::RNVStreamPlayerEventError, std::chrono::seconds(timeout + 20));
    ASSERT_TRUE(failed);
    EXPECT_LT(failed->code, 0);
    // No earlier than the time-out after the last data (3 s in).
    EXPECT_GT(failed->time - t0, std::chrono::seconds(3 + timeout) - 500ms);
    ASSERT_TRUE(sink.waitUntilRecorded(failed->time));
    // The 3 s that arrived are heard whole: counted as sound heard, not as the wall time from the
    // first to the last sound, which output gaps of a loaded machine stretch.
    auto started = sink.soundStarted(t0, failed->time);
    ASSERT_TRUE(started);
    // With the short time-out the queue has 2 s to play out; a ThreadSanitizer build on a loaded
    // machine can take that long to start the sound, so there only the real time-out is judged.
    if (timeout >= 30 || !testsupport::kThreadSanitizer) {
        EXPECT_NEAR(testsupport::SoundHeard(sink, *started, failed->time, 0.01).seconds, 3.0, 0.4);
    }
    auto events = log.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].kind, RNV::RNVStreamPlayerEventBuffersSizeChanged);
    EXPECT_EQ(player->getState(), 0);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, StalledStreamTest, ::testing::Values(2u, 30u));

// Stop ends a blocked open, a blocked read and the drain promptly.
TEST_F(StreamPlayerITest, StopIsPromptDuringABlockedOpenReadAndDrain) {
    ToneStreamOptions stalling;
    stalling.stallAfterBytes = 2 * kBytesPerSecond;
    streams.add("/stall.mp3", stalling);
    ToneStreamOptions fast;
    fast.endAfterSeconds = 5;
    fast.slowdown = 0.1;
    streams.add("/fast.mp3", fast);
    ToneStreamOptions plenty = fast;
    plenty.endAfterSeconds = 60;
    streams.add("/plenty.mp3", plenty);
    server.start();
    {
        SCOPED_TRACE("open");
        RNVStreamPlayer player(false);
        auto opening = std::async(std::launch::async, [&] {
            try {
                player.open(server.url("/silent"));
            } catch (const RNV::Exception& e) {
                return e.getCode();
            }
            return -1;
        });
        auto deadline = Clock::now() + 10s;
        while (server.requestCount("/silent") == 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(200ms);
        auto t = Clock::now();
        player.stop();
        ASSERT_EQ(opening.wait_for(2s), std::future_status::ready);
        EXPECT_LT(Clock::now() - t, testsupport::Bound(300ms));
        EXPECT_EQ(opening.get(), RNV::ExceptionCodeUnableToOpenInput);
    }
    {
        SCOPED_TRACE("read");
        EventLog log;  // outlives the player
        auto player = open("/stall.mp3");
        player->setEventCallback(EventLog::Callback, &log);
        player->start();
        ASSERT_TRUE(log.waitFor(RNV::RNVStreamPlayerEventBufferFilled));
        std::this_thread::sleep_for(1500ms);  // data ran out at 2 s: the read is blocked
        auto t = Clock::now();
        player->stop();
        EXPECT_LT(Clock::now() - t, testsupport::Bound(300ms));
        EXPECT_FALSE(player->isLoopRunning());
    }
    {
        SCOPED_TRACE("throttled");
        EventLog log;  // outlives the player
        auto player = open("/plenty.mp3");
        player->setEventCallback(EventLog::Callback, &log);
        player->start();
        ASSERT_TRUE(log.waitFor(RNV::RNVStreamPlayerEventBufferFilled));
        // Far more than the queue holds comes faster than it plays: the loop waits for the
        // output to play most of a second down.
        auto deadline = Clock::now() + 10s;
        int32_t queued = 0;
        while ((queued = player->getReader()->getBufferedBytes()) <= 0x80000 && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_GT(queued, 0x80000);
        auto t = Clock::now();
        player->stop();
        EXPECT_LT(Clock::now() - t, testsupport::Bound(300ms));
        EXPECT_FALSE(player->isLoopRunning());
    }
    {
        SCOPED_TRACE("drain");
        EventLog log;  // outlives the player
        auto player = open("/fast.mp3");
        player->setEventCallback(EventLog::Callback, &log);
        player->start();
        ASSERT_TRUE(log.waitFor(RNV::RNVStreamPlayerEventBufferFilled));
        std::this_thread::sleep_for(2s);  // everything read, about 3 s still queued
        ASSERT_TRUE(log.of(RNV::RNVStreamPlayerEventEnded).empty());
        auto t = Clock::now();
        player->stop();
        EXPECT_LT(Clock::now() - t, testsupport::Bound(300ms));
        EXPECT_FALSE(player->isLoopRunning());
    }
}

namespace {

// Deletes its player from inside the callback on the first event of one kind, and counts the
// callbacks made once that delete has returned. (One already running on another thread while the
// player goes is waited for by the delete.)
struct Dropper {
    std::atomic<RNVStreamPlayer*> player{nullptr};
    int dropOn = 0;
    std::atomic<bool> dropped{false};
    std::atomic<bool> deleted{false};
    std::atomic<int> afterDrop{0};

    static void Callback(void* user, int kind, int, const char*, float) {
        auto* self = static_cast<Dropper*>(user);
        if (self->deleted.load()) {
            self->afterDrop++;
            return;
        }
        if (kind != self->dropOn || self->dropped.exchange(true)) return;
        delete self->player.exchange(nullptr);
        self->deleted.store(true);
    }
};

}  // namespace

// The owner may drop the player from its own callbacks: on the output's event queue (playing),
// on the decode queue (position, stream metadata) and at the end of the stream.
TEST_F(StreamPlayerITest, DroppingThePlayerFromItsOwnCallbacksIsSafe) {
    ToneStreamOptions options;
    options.metaInt = 4000;
    options.titles = {{0, "T"}};
    streams.add("/icy.mp3", options);
    ToneStreamOptions ending;
    ending.endAfterSeconds = 2;
    ending.slowdown = 0.25;
    streams.add("/short.mp3", ending);
    server.start();
    struct Case {
        int kind;
        const char* path;
    };
    for (auto [kind, path] : {Case{RNV::RNVStreamPlayerEventBufferFilled, "/icy.mp3"},
                              Case{RNV::RNVStreamPlayerEventPosition, "/icy.mp3"},
                              Case{RNV::RNVStreamPlayerEventStreamMetadata, "/icy.mp3"},
                              Case{RNV::RNVStreamPlayerEventEnded, "/short.mp3"}}) {
        SCOPED_TRACE(kind);
        Dropper dropper;
        dropper.dropOn = kind;
        auto player = open(path);
        dropper.player = player.get();
        player->setEventCallback(Dropper::Callback, &dropper);
        player.release()->start();
        auto deadline = Clock::now() + 20s;
        while (!dropper.deleted.load() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(dropper.deleted.load());
        RNVStreamPlayer::waitForReleases();
        std::this_thread::sleep_for(300ms);
        RNVStreamPlayer::waitForReleases();
        EXPECT_EQ(dropper.afterDrop.load(), 0);
    }
}

// Once the destructor returns, the callback is not called again, from any thread.
TEST_F(StreamPlayerITest, NoCallbackAfterDestructionReturns) {
    ToneStreamOptions options;
    options.metaInt = 2000;
    options.titles = {{0, "A"}, {kBytesPerSecond, "B"}, {2 * kBytesPerSecond, "C"}};
    streams.add("/icy.mp3", options);
    server.start();
    struct Guard {
        std::atomic<bool> gone{false};
        std::atomic<int> late{0};
        std::atomic<int> seen{0};
        static void Callback(void* user, int, int, const char*, float) {
            auto* self = static_cast<Guard*>(user);
            self->seen++;
            std::this_thread::sleep_for(2ms);  // widen the window of a call in flight
            if (self->gone.load()) self->late++;
        }
    };
    for (auto wait : {0ms, 300ms, 2500ms}) {
        SCOPED_TRACE(wait.count());
        Guard guard;
        auto player = open("/icy.mp3");
        player->setEventCallback(Guard::Callback, &guard);
        player->start();
        std::this_thread::sleep_for(wait);
        player.reset();
        guard.gone.store(true);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(guard.late.load(), 0);
        EXPECT_GT(guard.seen.load(), 0);
    }
}
