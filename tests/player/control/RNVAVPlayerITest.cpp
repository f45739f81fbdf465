// The HLS player heard through a private sound server: fades, reports, settings, tear-down.
#include "platform/audio/AudioDevice.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/control/RNVAVPlayer.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/hls/HlsMedia.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"
#include "tests/support/sanitizers/RealTime.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using platform::HlsEngine;
using platform::MainQueue;
using platform::TestRunLoop;
using testsupport::Clock;
using testsupport::PulseDaemon;
using testsupport::SinkCapture;

namespace {

constexpr double kToneLevel = 0.0884;  // RMS of ffmpeg's sine (amplitude 1/8)

enum class Kind { Loading, Buffering, Started, Stopped, Error, Complete };

// Every report of the player, with the time and whether it came on the main thread.
class Recorder final : public RNVAVPlayerProtocol {
public:
    struct Report {
        Kind kind = Kind::Loading;
        int percent = 0;
        platform::Error error;
        Clock::time_point at;
        bool onMain = false;
    };

    void streamDidStartLoading() override { add(Kind::Loading); }
    void streamIsBufferingWithPercentage(int percentage) override { add(Kind::Buffering, percentage); }
    void streamDidStartPlayingObject(const std::any& object) override {
        EXPECT_FALSE(object.has_value());
        add(Kind::Started);
    }
    void streamDidStopWithResetMessage(bool) override { add(Kind::Stopped); }
    void streamDidReceiveError(const platform::Error& error) override { add(Kind::Error, 0, error); }
    void streamDidComplete() override {
        add(Kind::Complete);
        if (onComplete) onComplete();
    }

    std::vector<Report> all() const {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    std::size_t size() const { return all().size(); }
    int count(Kind kind) const {
        auto reports = all();
        return static_cast<int>(std::count_if(reports.begin(), reports.end(), [&](auto& r) { return r.kind == kind; }));
    }
    std::optional<Report> first(Kind kind) const {
        for (auto& r : all())
            if (r.kind == kind) return r;
        return std::nullopt;
    }

    std::function<void()> onComplete;  // the owner's reaction, run inside the report

private:
    void add(Kind kind, int percent = 0, const platform::Error& error = {}) {
        Report report;
        report.kind = kind;
        report.percent = percent;
        report.error = error;
        report.at = Clock::now();
        report.onMain = MainQueue::isMainThread();
        EXPECT_TRUE(report.onMain) << "a report off the main thread";
        std::lock_guard lock(m_mutex);
        m_reports.push_back(std::move(report));
    }

    mutable std::mutex m_mutex;
    std::vector<Report> m_reports;
};

using Heard = testsupport::HeardSound;
// Below this a 10 ms window counts as silence.
constexpr double kSoundFloor = 0.002;

// The level over time in 250 ms bins, counting only the 10 ms windows that carry sound: under load
// (a sanitizer build) the sink may drop stretches of output, which leaves holes but does not shift
// the rest, since the pipeline keeps to its clock. Bins with too little sound are left out; a bin's
// time is its middle.
struct Envelope {
    struct Bin {
        Clock::time_point at;
        double level;
    };
    std::vector<Bin> bins;
    std::optional<Clock::time_point> onset, end;  // first and last sound

    double plateau() const {
        double top = 0;
        for (auto& bin : bins) top = std::max(top, bin.level);
        return top;
    }
    // First / last bin at or above a level (nullopt when none).
    std::optional<Clock::time_point> firstAtLeast(double level) const {
        for (auto& bin : bins)
            if (bin.level >= level) return bin.at;
        return std::nullopt;
    }
    std::optional<Clock::time_point> lastAtLeast(double level) const {
        for (auto it = bins.rbegin(); it != bins.rend(); ++it)
            if (it->level >= level) return it->at;
        return std::nullopt;
    }
    // True when the kept bins in [from, until) never fall (rise) by more than a small tolerance.
    bool monotonic(Clock::time_point from, Clock::time_point until, bool rising) const {
        std::optional<double> last;
        for (auto& bin : bins) {
            if (bin.at < from || bin.at >= until) continue;
            const double tolerance = 0.1 * plateau();
            if (last && (rising ? bin.level < *last - tolerance : bin.level > *last + tolerance)) return false;
            last = bin.level;
        }
        return true;
    }
    int count(Clock::time_point from, Clock::time_point until) const {
        return static_cast<int>(std::count_if(bins.begin(), bins.end(), [&](auto& b) { return b.at >= from && b.at < until; }));
    }
    double minimum(Clock::time_point from, Clock::time_point until) const {
        double low = 1.0;
        for (auto& bin : bins)
            if (bin.at >= from && bin.at < until) low = std::min(low, bin.level);
        return low;
    }
};

// Levels of the 10 ms windows with sound in [from, until).
std::vector<double> windowLevels(const SinkCapture& capture, Clock::time_point from, Clock::time_point until) {
    auto samples = capture.mono(capture.frameAt(from), capture.frameAt(until));
    const std::size_t window = capture.sampleRate() / 100;
    std::vector<double> out;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        const double level = testsupport::Rms(std::vector<float>(samples.begin() + at, samples.begin() + at + window));
        if (level >= 1e-4) out.push_back(level);
    }
    return out;
}

// The bins as "seconds:level" for failure messages.
std::string describe(const Envelope& heard, Clock::time_point origin) {
    std::string out;
    char item[32];
    for (auto& bin : heard.bins) {
        std::snprintf(item, sizeof item, " %.2f:%.3f", std::chrono::duration<double>(bin.at - origin).count(), bin.level);
        out += item;
    }
    return out;
}

Envelope envelope(const SinkCapture& capture, Clock::time_point from, Clock::time_point until) {
    Envelope out;
    out.onset = capture.soundStarted(from, until, 1e-4);
    out.end = capture.soundStopped(from, until, 1e-4);
    if (!out.onset) return out;
    for (auto at = *out.onset; at + 250ms <= until; at += 250ms) {
        auto h = testsupport::SoundHeard(capture, at, at + 250ms, 1e-4);
        if (h.fraction >= 0.5) out.bins.push_back({at + 125ms, h.level});
    }
    return out;
}

class AVPlayerITest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media = new testsupport::TempDir("quorvel-avplayer");
        made = testsupport::HlsMedia::make(media->path() / "short", 440, 14.0, 1.0) &&
               testsupport::HlsMedia::make(media->path() / "long", 660, 40.0, 1.0);
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(made) << "ffmpeg could not make the HLS segments";
        loop = TestRunLoop::install();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        manager = RNV::RNVAudioSettingsManager::getInstance();
        manager->setVolume(1.0f);
        testsupport::HlsMedia::serveVod(server, "/short", media->path() / "short");
        testsupport::HlsMedia::serveVod(server, "/long", media->path() / "long");
        testsupport::HlsMedia::serveLive(server, "/live", media->path() / "long");
        server.serve("/missing/master.m3u8", "not here", "text/plain", 404);
        server.start();
    }
    void TearDown() override {
        if (player) player->destroyPlayer();
        player.reset();
        server.stop();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        MainQueue::install(nullptr);
    }

    std::optional<platform::Url> url(const std::string& path) { return platform::Url::parse(server.url(path)); }

    // Starts playing a URL and returns when the player reported that it started.
    Clock::time_point play(const std::string& path) {
        player = RNVAVPlayer::initPlayerWithURL(url(path), recorder);
        EXPECT_TRUE(loop->runUntil([&] { return recorder->count(Kind::Started) > 0 || recorder->count(Kind::Error) > 0; },
                                   30s));
        if (auto error = recorder->first(Kind::Error)) ADD_FAILURE() << error->error.description;
        auto started = recorder->first(Kind::Started);
        return started ? started->at : Clock::now();
    }
    // Runs the main queue (fades and setting changes run there) until the capture has recorded up
    // to `until`.
    void listenUntil(const SinkCapture& capture, Clock::time_point until) {
        loop->runUntil([&] { return Clock::now() >= until; }, 60s);
        capture.waitUntilRecorded(until);
    }
    void listen(const SinkCapture& capture, std::chrono::milliseconds span) { listenUntil(capture, Clock::now() + span); }
    // Runs the main queue until 300 ms of sound in [floor, ceiling) have been heard after `since`;
    // returns what was heard up to there (fraction 0 when it never was).
    Heard collect(const SinkCapture& capture, Clock::time_point since, double floor, double ceiling = 1.0) {
        std::optional<Heard> out;
        loop->runUntil(
            [&] { return (out = testsupport::SoundHeardFor(capture, since, 300ms, floor, ceiling)).has_value(); }, 30s);
        return out.value_or(Heard{});
    }
    // The level rises from near silence to the full tone, over at least 4 s after play was asked
    // for (more when it paused to buffer); returns that level.
    double expectFadeIn(const Envelope& heard, Clock::time_point began) {
        const double full = heard.plateau();
        EXPECT_NEAR(full, kToneLevel, 0.02);
        if (heard.bins.empty()) {
            ADD_FAILURE() << "nothing heard";
            return full;
        }
        EXPECT_LT(heard.bins.front().level, 0.35 * full);
        const auto risen = heard.firstAtLeast(0.95 * full);
        EXPECT_TRUE(risen);
        if (!risen) return full;
        EXPECT_GE(*risen - began, 4s);
        EXPECT_TRUE(heard.monotonic(began, *risen, true));
        return full;
    }

    static inline testsupport::TempDir* media = nullptr;
    static inline bool made = false;
    PulseDaemon pulse;
    std::shared_ptr<TestRunLoop> loop;
    std::shared_ptr<RNV::RNVAudioSettingsManager> manager;
    testsupport::FixtureHttpServer server;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<RNVAVPlayer> player;
};

}  // namespace

// A finished playlist fades in, fades out over its last seconds and completes; the owner drops the
// player from inside the report.
TEST_F(AVPlayerITest, AFiniteItemFadesInAndOutThenCompletes) {
    SinkCapture sink(PulseDaemon::kSinkA);
    recorder->onComplete = [this] {
        player->destroyPlayer();
        player.reset();
    };
    const auto began = play("/short/master.m3u8");
    // The gain the player sets, against the item's position, while it plays.
    std::vector<std::pair<double, double>> gains;
    ASSERT_TRUE(loop->runUntil([&] {
        if (auto engine = player ? player->tracksPlayer() : nullptr)
            if (auto position = engine->position()) gains.emplace_back(*position, engine->volume());
        return recorder->count(Kind::Complete) > 0 || recorder->count(Kind::Error) > 0;
    }, 60s));
    EXPECT_EQ(recorder->count(Kind::Complete), 1);
    EXPECT_EQ(recorder->count(Kind::Error), 0);
    EXPECT_FALSE(player);
    ASSERT_GT(gains.size(), 50u);
    int off = 0;
    std::string first;
    for (auto [position, gain] : gains) {
        // 0 -> 1 over the first 5 s, 1 -> 0 over the last 5 s of 14 s; ticks lag by up to a step.
        const double expected = std::clamp(position / 5.0, 0.0, 1.0) * std::clamp((14.0 - position) / 5.0, 0.0, 1.0);
        if (std::abs(gain - expected) > 0.12 && off++ == 0)
            first = std::to_string(gain) + " at " + std::to_string(position) + " s, expected " + std::to_string(expected);
    }
    EXPECT_EQ(off, 0) << "gains off the fades, first " << first;
    EXPECT_LT(gains.back().second, 0.15);
    if (!testsupport::kGStreamerPlaysInRealTime) return;

    // What was heard: the fade-in, then, of the sound heard in the last seconds before the end, little
    // at full level. (Under load the sink may drop stretches of output, so the end is judged from
    // what was heard in the last 1.5 s only.)
    const auto completed = recorder->first(Kind::Complete)->at;
    sink.waitUntilRecorded(completed + 500ms);
    const auto heard = envelope(sink, began, completed + 500ms);
    const double full = expectFadeIn(heard, began);
    ASSERT_TRUE(heard.end);
    EXPECT_GT(*heard.end - began, 12s) << "the item was not heard to its end";
    auto tail = windowLevels(sink, *heard.end - 1500ms, *heard.end + 10ms);
    const auto loud = std::count_if(tail.begin(), tail.end(), [&](double level) { return level > 0.9 * full; });
    EXPECT_LE(loud, static_cast<long>(tail.size() / 10)) << describe(heard, began);
    // Nothing after the end.
    loop->runFor(500ms);
    EXPECT_EQ(recorder->all().back().kind, Kind::Complete);
}

// A live playlist has no end: after the fade-in the level stays up.
TEST_F(AVPlayerITest, ALivePlaylistFadesInButNeverOut) {
    SinkCapture sink(PulseDaemon::kSinkA);
    const auto began = play("/live/master.m3u8");
    // The gain the player sets: up to full over the fade-in, and it stays there.
    auto gain = [&] { auto engine = player->tracksPlayer(); return engine ? engine->volume() : -1.0; };
    if (!testsupport::kGStreamerPlaysInRealTime) {
        EXPECT_TRUE(loop->runUntil([&] { return gain() == 1.0; }, 60s)) << "the fade-in never ended";
        double lowest = 1.0;
        loop->runUntil([&] { lowest = std::min(lowest, gain()); return false; }, 3s);
        EXPECT_EQ(lowest, 1.0) << "the gain fell after the fade-in";
        EXPECT_EQ(recorder->count(Kind::Complete), 0);
        EXPECT_EQ(recorder->count(Kind::Error), 0);
        return;
    }
    // Listen until 5 s of full sound were heard after the fade-in (or give up).
    Envelope heard;
    const auto giveUp = Clock::now() + 60s;
    for (;;) {
        listen(sink, 1s);
        heard = envelope(sink, began, Clock::now());
        auto risen = heard.firstAtLeast(0.95 * heard.plateau());
        if (heard.plateau() > 0.8 * kToneLevel && risen && heard.count(*risen + 1s, Clock::time_point::max()) >= 20)
            break;
        if (Clock::now() > giveUp) break;
    }
    const double full = expectFadeIn(heard, began);
    const auto risen = heard.firstAtLeast(0.95 * full);
    ASSERT_TRUE(risen);
    ASSERT_GE(heard.count(*risen + 1s, Clock::time_point::max()), 20) << "the live stream did not keep playing";
    EXPECT_GT(heard.minimum(*risen, Clock::time_point::max()), 0.75 * full) << describe(heard, began);
    EXPECT_EQ(gain(), 1.0) << "the fade-in ends at full volume, not a step below";
    EXPECT_EQ(recorder->count(Kind::Complete), 0);
    EXPECT_EQ(recorder->count(Kind::Error), 0);
}

// Streams that cannot be played are reported once, after the factory returned, with the error
// the engine gave; the player is torn down and stays silent.
TEST_F(AVPlayerITest, StreamsThatCannotPlayAreReportedOnceAfterTheFactoryReturns) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::refusedPort()) + "/master.m3u8";
    struct Case {
        const char* name;
        std::optional<platform::Url> url;
        bool engineMade;  // the engine was made and failed later (else it could not be made)
    };
    const Case cases[] = {
        {"404 master", url("/missing/master.m3u8"), true},
        {"refused connection", platform::Url::parse(refused), true},
        {"not http", platform::Url::parse("file:///tmp/master.m3u8"), false},
        {"no URL", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto own = std::make_shared<Recorder>();
        auto failing = RNVAVPlayer::initPlayerWithURL(c.url, own);
        EXPECT_EQ(own->size(), 0u);
        ASSERT_TRUE(loop->runUntil([&] { return own->count(Kind::Error) > 0; }, 30s));
        const auto error = own->first(Kind::Error)->error;
        if (c.engineMade) {
            EXPECT_EQ(error.domain.rfind("gst-", 0), 0u) << error.domain;
        } else {
            EXPECT_EQ(error.domain, HlsEngine::kErrorDomain);
            EXPECT_EQ(error.code, HlsEngine::NotNetworkUrl);
        }
        EXPECT_FALSE(error.description.empty());
        EXPECT_FALSE(failing->tracksPlayer());
        loop->runFor(700ms);
        EXPECT_EQ(own->size(), 1u);
        failing->destroyPlayer();
    }
}

// The player starts on the chosen device at the chosen volume and follows both while it plays,
// whichever thread changes them.
TEST_F(AVPlayerITest, VolumeAndOutputDeviceFollowTheSettings) {
    SinkCapture sinkA(PulseDaemon::kSinkA);
    SinkCapture sinkB(PulseDaemon::kSinkB);
    manager->setVolume(0.5f);
    manager->setOutputDevice(platform::AudioDeviceIdForName(PulseDaemon::kSinkB));
    const auto began = play("/long/master.m3u8");
    listenUntil(sinkB, began + 7500ms);
    const double half = envelope(sinkB, began, began + 7500ms).plateau();
    ASSERT_GT(half, 0) << "nothing on the chosen device";
    EXPECT_NEAR(half, 0.5 * kToneLevel, 0.012);
    EXPECT_EQ(testsupport::SoundHeard(sinkA, began, Clock::now(), kSoundFloor).fraction, 0);

    std::thread([&] { manager->setVolume(1.0f); }).join();
    const auto full = collect(sinkB, Clock::now(), half * 1.5);
    ASSERT_GT(full.fraction, 0) << "the level did not rise";
    EXPECT_NEAR(full.level / half, 2.0, 0.35);

    const auto switched = Clock::now();
    std::thread([&] { manager->setOutputDevice(platform::AudioDeviceIdForName(PulseDaemon::kSinkA)); }).join();
    const auto onA = collect(sinkA, switched, 0.005);
    ASSERT_GT(onA.fraction, 0) << "the sound did not move";
    EXPECT_NEAR(onA.level, kToneLevel, 0.02);
    listen(sinkB, 300ms);
    EXPECT_EQ(testsupport::SoundHeard(sinkB, onA.until, onA.until + 300ms, kSoundFloor).fraction, 0);
    EXPECT_EQ(recorder->count(Kind::Error), 0);
}

// destroyPlayer in each phase: twice is harmless, the sound stops, no report follows, and neither
// the player nor its delegate is kept alive.
TEST_F(AVPlayerITest, ADestroyedPlayerIsSilentAndReportsNothing) {
    SinkCapture sink(PulseDaemon::kSinkA);
    enum class Phase { BeforeReady, WhilePlaying, FailurePending };
    for (auto phase : {Phase::BeforeReady, Phase::WhilePlaying, Phase::FailurePending}) {
        SCOPED_TRACE(static_cast<int>(phase));
        auto own = std::make_shared<Recorder>();
        auto target = phase == Phase::FailurePending ? platform::Url::parse("ftp://127.0.0.1/master.m3u8")
                                                     : url("/long/master.m3u8");
        auto doomed = RNVAVPlayer::initPlayerWithURL(target, own);
        if (phase == Phase::WhilePlaying) {
            ASSERT_TRUE(loop->runUntil([&] { return own->count(Kind::Started) > 0; }, 30s));
            const auto since = Clock::now();
            ASSERT_TRUE(loop->runUntil([&] { return sink.soundStarted(since, Clock::now(), 0.002).has_value(); }, 20s));
        }
        const auto reports = own->size();
        doomed->destroyPlayer();
        doomed->destroyPlayer();
        const auto destroyed = Clock::now();
        EXPECT_FALSE(doomed->tracksPlayer());
        listen(sink, 1500ms);
        EXPECT_EQ(own->size(), reports);
        EXPECT_EQ(testsupport::SoundHeard(sink, destroyed + 500ms, destroyed + 1500ms, kSoundFloor).fraction, 0);

        std::weak_ptr<RNVAVPlayer> weak = doomed;
        doomed.reset();
        loop->runFor(200ms);  // pending timer ticks hold the player weakly
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(own.use_count(), 1);
    }
}
