#include "platform/audio/AudioDevice.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/control/RNVKolmPlayer.h"
#include "player/core/RNVStreamPlayer.h"
#include "player/playlists/RNVPlaylists.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThreadCount.h"
#include "tests/support/media/MediaMaker.h"
#include "tests/support/media/PcmAnalysis.h"
#include "tests/support/media/ToneStreams.h"
#include "tests/support/netns/NetworkNamespace.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using platform::MainQueue;
using testsupport::Clock;
using testsupport::SinkCapture;
using testsupport::ToneStreamOptions;

namespace {

// What a walk reported, from whatever thread it came on.
struct Walk {
    struct State {
        int state;
        std::optional<platform::Url> info;
        Clock::time_point at;
    };
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<State> states;
    std::vector<std::pair<char, Clock::time_point>> events;  // 'B' buffering, 'P' state 1
    std::atomic<int> completed{0};
    std::atomic<bool> completedOffMain{false};
    // As the stream manager does on an end: the other candidates of the ended entry go.
    std::atomic<bool> dropEndedEntry{false};

    RNVKolmPlayer::StateChangedBlock stateBlock() {
        return [this](const RNVKolmPlayer::Self& player, int state, const std::optional<platform::Url>& info) {
            if (state == 2 && dropEndedEntry)
                player->currentStreamMaster()->removeReplacedStreamsByID(player->lastTestedStream()->replacedStreamID());
            std::lock_guard lock(mutex);
            states.push_back({state, info, Clock::now()});
            if (state == 1) events.emplace_back('P', Clock::now());
            changed.notify_all();
        };
    }
    RNVKolmPlayer::WorkCompletedBlock completedBlock() {
        return [this](const RNVKolmPlayer::Self&) {
            if (!MainQueue::isMainThread()) completedOffMain = true;
            completed++;
        };
    }
    RNVKolmPlayer::IsBufferingBlock bufferingBlock() {
        return [this](const RNVKolmPlayer::Self&, float) {
            std::lock_guard lock(mutex);
            events.emplace_back('B', Clock::now());
        };
    }
    std::vector<State> seen() const {
        std::lock_guard lock(mutex);
        return states;
    }
    int count(int state) const {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(states.begin(), states.end(), [&](auto& s) { return s.state == state; }));
    }
    // Waits on the test thread without running the main queue.
    bool waitFor(int state, int times, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            return std::count_if(states.begin(), states.end(), [&](auto& s) { return s.state == state; }) >= times;
        });
    }
};

class KolmPlayerITest : public ::testing::Test {
protected:
    void SetUp() override {
        RNV::Player::Playlists::InitializeParsers();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        RNVKolmPlayer::setReachabilityHost("");
        loop = platform::TestRunLoop::install();
        tone660.frequency = 660;
    }
    void TearDown() override {
        if (player) player->stop();
        player.reset();
        loop->runFor(100ms);
        RNV::RNVStreamPlayer::waitForReleases();
        server.stop();
        RNVKolmPlayer::setReachabilityHost("");
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        MainQueue::install(nullptr);
    }

    std::string url(const std::string& path) const { return server.url(path); }
    std::string refusedUrl() const { return "http://127.0.0.1:" + std::to_string(m_refusedPort) + "/"; }
    static std::shared_ptr<RNVKolmPlayerStreamMaster> master(const std::string& text, bool requireResolution = true,
                                                             int64_t id = 1) {
        return RNVKolmPlayerStreamMaster::playerStreamWithID(id, 7, platform::Url::parse(text), id, requireResolution);
    }
    static std::string pls(const std::vector<std::string>& links) {
        std::string body = "[playlist]\nNumberOfEntries=" + std::to_string(links.size()) + "\n";
        for (std::size_t i = 0; i < links.size(); ++i)
            body += "File" + std::to_string(i + 1) + "=" + links[i] + "\nTitle" + std::to_string(i + 1) + "=Entry\n";
        return body + "Version=2\n";
    }
    void servePls(const std::string& path, const std::vector<std::string>& links) {
        server.serve(path, pls(links), "audio/x-scpls");
    }
    // Masters handed out in the order given.
    void start(const std::vector<std::shared_ptr<RNVKolmPlayerStreamMaster>>& masters,
               RNVKolmPlayer::LiveStation live = RNVKolmPlayer::LiveStation()) {
        auto list = RNVKolmPlayerStreamMasterList::create();
        for (auto& m : masters) list->addStreamMaster(m);
        player = RNVKolmPlayer::playerWithStreamMasterList(list, {}, nullptr, walk.stateBlock(), walk.completedBlock(),
                                                           std::move(live));
        ASSERT_TRUE(player);
        player->setPlayerIsBufferingBlock(walk.bufferingBlock());
    }
    bool runUntilState(int state, int times = 1, std::chrono::seconds timeout = 60s) {
        return loop->runUntil([&] { return walk.count(state) >= times; }, timeout);
    }
    // Seconds from the first to the last 100 ms window of [from, until) in which a tone of this
    // frequency is heard (gaps of a loaded machine's output in between do not shorten it).
    static double toneSeconds(const SinkCapture& sink, Clock::time_point from, Clock::time_point until, double hz) {
        std::optional<Clock::time_point> first, last;
        for (auto t = from; t + 100ms <= until; t += 100ms) {
            if (sink.level(t, t + 100ms) > 0.02 && std::abs(sink.dominantFrequency(t, t + 100ms) - hz) < 20) {
                if (!first) first = t;
                last = t + 100ms;
            }
        }
        return first ? std::chrono::duration<double>(*last - *first).count() : 0.0;
    }

    testsupport::PulseDaemon daemon;
    testsupport::FixtureHttpServer server;
    testsupport::ToneStreams streams{server};
    testsupport::TempDir dir;
    std::shared_ptr<platform::TestRunLoop> loop;
    ToneStreamOptions tone660;
    Walk walk;
    RNVKolmPlayer::Self player;
    const int m_refusedPort = testsupport::refusedPort();
};

}  // namespace

// Masters and candidates that cannot be opened are passed over silently, each with its error,
// until one plays.
TEST_F(KolmPlayerITest, FailedCandidatesAreRecordedSilentlyUntilOnePlays) {
    streams.add("/tone660.mp3", tone660);
    server.start();
    servePls("/list.pls", {refusedUrl(), url("/tone660.mp3")});
    SinkCapture sink("Sink_A");
    auto t0 = Clock::now();
    start({master(refusedUrl()), master(url("/missing.pls")), master(url("/list.pls"))});
    ASSERT_TRUE(runUntilState(1));

    auto tested = player->testedStreams();
    ASSERT_GE(tested.size(), 3u);
    EXPECT_EQ(tested.back()->URL()->str(), url("/tone660.mp3"));
    EXPECT_FALSE(tested.back()->error());
    for (std::size_t i = 0; i + 1 < tested.size(); ++i) {
        SCOPED_TRACE(tested[i]->description());
        ASSERT_TRUE(tested[i]->error());
        EXPECT_EQ(tested[i]->error()->domain, "ExceptionDomainAVFormat");
        EXPECT_EQ(tested[i]->error()->code, 1);
        EXPECT_TRUE(tested[i]->endDateOfTest());
    }
    // Every master was reached: its URL, or a variant of it, was tried.
    EXPECT_EQ(tested.front()->URLMaster()->str(), refusedUrl());
    EXPECT_TRUE(std::any_of(tested.begin(), tested.end(),
                            [&](auto& s) { return s->URLMaster()->str() == url("/missing.pls"); }));
    auto states = walk.seen();
    for (auto& s : states) {
        EXPECT_EQ(s.state, 1);
        ASSERT_TRUE(s.info);
        EXPECT_EQ(s.info->str(), url("/tone660.mp3"));
    }
    auto heard = testsupport::WaitForSoundHeard(sink, t0);
    ASSERT_TRUE(heard);
    EXPECT_NEAR(heard->frequency, 660, 5);
    EXPECT_EQ(walk.completed.load(), 0);
}

TEST_F(KolmPlayerITest, WhenEveryCandidateFailsWorkCompletesOnceWithoutAState) {
    server.start();
    start({master(refusedUrl()), master(url("/missing.pls"))});
    ASSERT_TRUE(loop->runUntil([&] { return walk.completed.load() > 0; }, 90s));
    loop->runFor(500ms);
    EXPECT_EQ(walk.completed.load(), 1);
    EXPECT_FALSE(walk.completedOffMain.load());
    auto tested = player->testedStreams();
    EXPECT_GE(tested.size(), 2u);
    for (auto& s : tested) {
        SCOPED_TRACE(s->description());
        ASSERT_TRUE(s->error());
        EXPECT_EQ(s->error()->domain, "ExceptionDomainAVFormat");
    }
    EXPECT_TRUE(walk.seen().empty());
    EXPECT_FALSE(player->streamPlayer());
}

// A master whose resolution leaves no candidate (here one without a URL) is passed over.
TEST_F(KolmPlayerITest, AMasterWithoutCandidatesIsPassedOver) {
    streams.add("/tone660.mp3", tone660);
    server.start();
    servePls("/list.pls", {url("/tone660.mp3")});
    start({master(""), master(url("/list.pls"))});
    ASSERT_TRUE(runUntilState(1));
    EXPECT_EQ(player->lastTestedStream()->URL()->str(), url("/tone660.mp3"));
    EXPECT_EQ(walk.completed.load(), 0);
}

// A master whose URL does not read like a playlist is opened while its playlist request runs: a
// stream plays from that one open, a playlist's entry plays in its place.
TEST_F(KolmPlayerITest, APlainUrlIsOpenedOnceBesideItsPlaylistRequest) {
    streams.add("/live", tone660);
    streams.add("/tone660.mp3", tone660);
    server.start();
    server.serve("/list", pls({url("/tone660.mp3")}), "audio/x-scpls");
    struct Case {
        std::string path;
        std::string played;
        std::size_t fewestRequestsOfMaster, mostRequestsOfMaster;
    };
    const std::vector<Case> cases = {
        {"/live", url("/live"), 2, 2},  // the type request and the one open that plays
        // Type, body, and the open that is dropped: dropped before it reached the server when the
        // playlist came first.
        {"/list", url("/tone660.mp3"), 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        {
            std::lock_guard lock(walk.mutex);
            walk.states.clear();
        }
        const auto before = server.requestCount(c.path);
        start({master(url(c.path))});
        ASSERT_TRUE(runUntilState(1));
        auto tested = player->testedStreams();
        ASSERT_EQ(tested.size(), 1u);
        EXPECT_EQ(tested.front()->URL()->str(), c.played);
        EXPECT_FALSE(tested.front()->error());
        ASSERT_TRUE(walk.seen().front().info);
        EXPECT_EQ(walk.seen().front().info->str(), c.played);
        loop->runFor(300ms);
        const auto requests = server.requestCount(c.path) - before;
        EXPECT_GE(requests, c.fewestRequestsOfMaster);
        EXPECT_LE(requests, c.mostRequestsOfMaster);
        player->stop();
        player.reset();
        loop->runFor(100ms);
        RNV::RNVStreamPlayer::waitForReleases();
    }
}

// The first entry plays for as long as it is served, then the second follows.
TEST_F(KolmPlayerITest, AnEndedStreamIsHeardToItsEndAndTheNextEntryFollows) {
    ToneStreamOptions first;
    first.frequency = 440;
    first.endAfterSeconds = 5;
    streams.add("/first.mp3", first);
    streams.add("/tone660.mp3", tone660);
    server.start();
    servePls("/two.pls", {url("/first.mp3"), url("/tone660.mp3")});
    SinkCapture sink("Sink_A");
    auto t0 = Clock::now();
    walk.dropEndedEntry = true;
    start({master(url("/two.pls"))});
    ASSERT_TRUE(runUntilState(1, 2, 60s));

    auto states = walk.seen();
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[0].state, 1);
    EXPECT_EQ(states[0].info->str(), url("/first.mp3"));
    auto ended = std::find_if(states.begin(), states.end(), [](auto& s) { return s.state == 2; });
    ASSERT_NE(ended, states.end());
    EXPECT_FALSE(ended->info);
    auto next = std::find_if(ended, states.end(), [](auto& s) { return s.state == 1; });
    ASSERT_NE(next, states.end());
    EXPECT_EQ(next->info->str(), url("/tone660.mp3"));
    auto tested = player->testedStreams();
    ASSERT_EQ(tested.size(), 2u);
    EXPECT_FALSE(tested[0]->error());
    EXPECT_TRUE(tested[0]->endDateOfTest());

    auto heard = sink.waitForSound(t0, 0.01, 20s);
    ASSERT_TRUE(heard);
    ASSERT_TRUE(sink.waitUntilRecorded(next->at + 2s));
    EXPECT_NEAR(toneSeconds(sink, *heard, next->at + 2s, 440), 5.0, 0.4);
    auto afterSwitch = testsupport::WaitForSoundHeard(sink, next->at + 800ms);
    ASSERT_TRUE(afterSwitch);
    EXPECT_NEAR(afterSwitch->frequency, 660, 5);
    EXPECT_EQ(walk.completed.load(), 0);
}

// Recording goes on when the walk moves to the next candidate: into a new file for a list of
// songs, in the same file for a live station (its stream only dropped), which then holds both
// streams.
TEST_F(KolmPlayerITest, RecordingAfterACandidateSwitchIsANewFileForSongsAndTheSameFileForAStation) {
    struct Case {
        std::string name;
        bool liveStation;
        std::vector<std::vector<double>> files;  // the tones of each file, in order
    };
    const std::vector<Case> cases = {
        {"songs", false, {{440}, {660}}},
        {"live station", true, {{440, 660}}},
    };
    ToneStreamOptions first;
    first.frequency = 440;
    first.endAfterSeconds = 6;
    streams.add("/first.mp3", first);
    streams.add("/tone660.mp3", tone660);
    server.start();
    servePls("/two.pls", {url("/first.mp3"), url("/tone660.mp3")});
    walk.dropEndedEntry = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(walk.mutex);
            walk.states.clear();
        }
        RNVKolmPlayer::LiveStation live;
        live.recordingGoesOnAcrossStreams = c.liveStation;
        start({master(url("/two.pls"))}, std::move(live));
        ASSERT_TRUE(runUntilState(1));
        std::string title(300, 'T');
        title.replace(10, 3, "a/b");
        player->recordInPath(dir.file(c.name), title);
        EXPECT_TRUE(player->isRecording());
        ASSERT_TRUE(runUntilState(1, 2, 30s));
        loop->runFor(1500ms);
        player->stopRecord();
        EXPECT_FALSE(player->isRecording());

        auto files = player->recordedFiles();
        ASSERT_TRUE(files);
        ASSERT_EQ(files->size(), c.files.size());
        for (std::size_t i = 0; i < files->size(); ++i) {
            auto path = RNVKolmStreamPlayer::filePath((*files)[i]);
            SCOPED_TRACE(path);
            auto name = std::filesystem::path(path).filename().string();
            EXPECT_LE(name.size(), 255u);
            EXPECT_EQ(name.rfind("TTTTTTTTTTab", 0), 0u);
            EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path() / c.name);
            ASSERT_TRUE(std::filesystem::exists(path));
            auto pcm = testsupport::decodeToPcm(path, 44100, 2);
            ASSERT_GT(pcm.size(), 2u * 44100);
            // A quarter second (stereo samples) in the middle of each stream's part of the file.
            const auto& tones = c.files[i];
            for (std::size_t part = 0; part < tones.size(); ++part) {
                const auto middle = static_cast<long>(pcm.size() * (2 * part + 1) / (2 * tones.size()));
                std::vector<int16_t> samples(pcm.begin() + middle - 11025, pcm.begin() + middle + 11025);
                EXPECT_NEAR(testsupport::toneFrequency(samples, 2, 0, 44100), tones[part], 5) << "part " << part;
            }
        }
        EXPECT_EQ(player->namePrefixForRecordedFiles(), *RNVKolmPlayer::sanitizeFileNameString(title));
        player->stop();
        player.reset();
        loop->runFor(200ms);
    }
}

// A full disk: the first failed write ends the recording there and then (on the decode queue),
// reported to the owner with its file, which keeps the audio written before it; the stream plays
// on, and the walk's next candidate records no file.
TEST_F(KolmPlayerITest, TheFirstFailedWriteEndsTheRecordingAndIsReportedToTheOwner) {
    ToneStreamOptions first;
    first.frequency = 440;
    first.endAfterSeconds = 6;
    streams.add("/first.mp3", first);
    streams.add("/tone660.mp3", tone660);
    // Made now: the tool that makes them must not meet the file size limit below.
    testsupport::ToneStreams::toneMp3(440);
    testsupport::ToneStreams::toneMp3(660);
    server.start();
    servePls("/two.pls", {url("/first.mp3"), url("/tone660.mp3")});
    walk.dropEndedEntry = true;
    struct Report {
        platform::Url file;
        platform::Error error;
        bool onMain;
    };
    std::mutex mutex;
    std::vector<Report> reports;
    start({master(url("/two.pls"))});
    player->setPlayerRecordingFailed(
        [&](const RNVKolmPlayer::Self&, const platform::Url& file, const platform::Error& error) {
            std::lock_guard lock(mutex);
            reports.push_back({file, error, MainQueue::isMainThread()});
        });
    ASSERT_TRUE(runUntilState(1));

    testsupport::FileSizeLimit limit(8192);  // reached within a second of recording
    ASSERT_TRUE(limit.ok());
    ASSERT_TRUE(player->recordInPath(dir.file("full"), "Song"));
    ASSERT_TRUE(loop->runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return !reports.empty();
        },
        10s));
    EXPECT_FALSE(player->isRecording()) << "the recording ended at the failed write";
    // A stop that closes nothing (as a split right after the failure does) leaves it noted.
    player->stopRecord();
    EXPECT_TRUE(player->takeRecordingFailure()) << "cleared by a close that closed nothing";
    EXPECT_FALSE(player->takeRecordingFailure()) << "read once";
    // The next candidate plays, and records nothing.
    ASSERT_TRUE(runUntilState(2, 1, 30s));
    ASSERT_TRUE(runUntilState(1, walk.count(1) + 1, 30s));
    loop->runFor(2s);
    player->stopRecord();
    limit.lift();

    auto files = player->recordedFiles();
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    std::lock_guard lock(mutex);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, (*files)[0]);
    EXPECT_FALSE(reports[0].onMain);
    EXPECT_EQ(reports[0].error.domain, "ExceptionDomainAudioStreamRecorder");
    EXPECT_EQ(reports[0].error.description, "File too large");
    const auto& info = reports[0].error.userInfo;
    EXPECT_EQ(info.at(RNVKolmStreamPlayer::kRecordingErrnoKey), (std::variant<int64_t, std::string>(int64_t{EFBIG})));
    const std::string path = RNVKolmStreamPlayer::filePath((*files)[0]);
    EXPECT_EQ(info.at(RNVKolmStreamPlayer::kRecordingFileKey), (std::variant<int64_t, std::string>(path)));
    EXPECT_LE(std::filesystem::file_size(path), 8192u);
    EXPECT_EQ(testsupport::decodeErrors(path), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("full")), {}), 1) << "one file";
}

// A live station's stream ends (its decode queue moves the open file to the player's held slot)
// while its owner takes the recording for the station's next player on another thread: whichever
// comes first, and also when the owner comes in between the two steps of the end, the owner gets
// the open file.
TEST_F(KolmPlayerITest, ARecordingTakenAsItsStreamEndsIsNeverLost) {
    streams.add("/tone660.mp3", tone660);
    server.start();
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RNVKolmPlayer::LiveStation live;
        live.recordingGoesOnAcrossStreams = true;
        start({master(url("/tone660.mp3"), false)}, std::move(live));
        ASSERT_TRUE(loop->runUntil([&] { return player->streamPlayer() != nullptr; }, 30s));
        auto streamPlayer = player->streamPlayer();
        const std::string folder = dir.file("round" + std::to_string(round));
        ASSERT_TRUE(player->recordInPath(folder, "Song"));
        // Some audio in the file.
        ASSERT_TRUE(loop->runUntil(
            [&] {
                for (const auto& entry : std::filesystem::directory_iterator(folder))
                    if (entry.file_size() >= 4096) return true;
                return false;
            },
            30s));
        // Odd rounds: the owner comes as soon as the stream player has let the file go (the end's
        // first step), before it can be held.
        const bool afterTheTake = round % 2 == 1;
        std::atomic<bool> go{false};
        std::optional<RNVKolmPlayer::RecordingToGoOn> taken;
        std::thread end([&] {
            while (!go.load()) {}
            RNVKolmStreamPlayer::EventCallback(streamPlayer.get(), RNV::RNVStreamPlayerEventEnded, 0, nullptr, 0);
        });
        std::thread owner([&] {
            while (!go.load()) {}
            // Reading the player meanwhile, as an owner does.
            while (afterTheTake && streamPlayer->recordingURL()) (void)player->recordedFiles();
            taken = player->takeRecording();
        });
        go = true;
        end.join();
        owner.join();
        ASSERT_TRUE(taken);
        ASSERT_TRUE(taken->file) << "the open file was in neither place";
        EXPECT_FALSE(taken->file->finish());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
        player->stop();
        player.reset();
        loop->runFor(50ms);
    }
}

// The names of recording files: a missing prefix, one made only of removed characters (named like
// none: " - <date>" would begin with a space, which network shares refuse).
TEST_F(KolmPlayerITest, RecordingFileNames) {
    streams.add("/tone660.mp3", tone660);
    server.start();
    start({master(url("/tone660.mp3"), false)});
    ASSERT_TRUE(runUntilState(1));
    const std::string folder = dir.file("names");
    struct Case {
        std::optional<std::string> prefix;
        std::string name;
    };
    const std::vector<Case> cases = {{std::nullopt, "Quorvel"}, {"<>/\\:.?", "Quorvel"}, {"a.b:c", "abc"},
                                     {std::string(1100, 'x'), "Quorvel"}};
    // Recordings that were written whole are not reported as failed.
    std::atomic<int> failed{0};
    player->setPlayerRecordingFailed([&](auto&, auto&, auto&) { failed++; });
    std::size_t keptBefore = 0;  // files of earlier cases long enough to keep (a slow build may write some)
    for (std::size_t i = 0; i < cases.size(); ++i) {
        player->recordInPath(folder, cases[i].prefix);
        auto files = player->recordedFiles();
        player->stopRecord();
        ASSERT_TRUE(files);
        ASSERT_EQ(files->size(), keptBefore + 1);
        // Stopped at once: a file too short to decode goes, and with it its entry.
        const bool kept = std::filesystem::exists(RNVKolmStreamPlayer::filePath(files->back()));
        EXPECT_EQ(player->recordedFiles()->size(), keptBefore + (kept ? 1u : 0u));
        keptBefore = player->recordedFiles()->size();
        auto name = std::filesystem::path(RNVKolmStreamPlayer::filePath(files->back())).filename().string();
        ASSERT_EQ(name.rfind(cases[i].name + " - ", 0), 0u) << name;
        EXPECT_TRUE(platform::Regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}( \\([0-9]+\\))?\\.mp3")
                        .matchesWhole(name.substr(cases[i].name.size() + 3)))
            << name;
        EXPECT_EQ(player->directoryPathForRecordedFiles(), folder);
    }
    EXPECT_EQ(failed.load(), 0);
}

TEST_F(KolmPlayerITest, DeviceSwitchMovesTheWalksSoundToTheOtherSink) {
    streams.add("/tone660.mp3", tone660);
    server.start();
    SinkCapture a("Sink_A"), b("Sink_B");
    auto t0 = Clock::now();
    start({master(url("/tone660.mp3"), false)});
    ASSERT_TRUE(runUntilState(1));
    auto onA = a.waitForSound(t0, 0.01, 20s);
    ASSERT_TRUE(onA);
    auto t1 = Clock::now();
    RNV::RNVAudioSettingsManager::getInstance()->setOutputDevice(platform::AudioDeviceIdForName("Sink_B"));
    auto onB = b.waitForSound(t1, 0.01, 10s);
    ASSERT_TRUE(onB);
    auto heardOnB = testsupport::WaitForSoundHeard(b, t1);
    ASSERT_TRUE(heardOnB);
    EXPECT_NEAR(heardOnB->frequency, 660, 5);
    ASSERT_TRUE(a.waitUntilRecorded(*onB + 1500ms));
    EXPECT_LT(a.level(*onB + 500ms, *onB + 1500ms), 0.005);
}

// A stream that arrives at half the pace it plays runs dry again and again: every refill is
// reported as playing again, after buffering reports.
TEST_F(KolmPlayerITest, AStreamSlowerThanRealTimeAlternatesBufferingAndPlaying) {
    ToneStreamOptions slow = tone660;
    slow.slowdown = 2;
    streams.add("/slow.mp3", slow);
    server.start();
    start({master(url("/slow.mp3"), false)});
    ASSERT_TRUE(runUntilState(1, 3, 90s));
    std::vector<std::pair<char, Clock::time_point>> events;
    {
        std::lock_guard lock(walk.mutex);
        events = walk.events;
    }
    std::string pattern;
    for (auto& e : events)
        if (pattern.empty() || pattern.back() != e.first) pattern += e.first;
    EXPECT_EQ(pattern.rfind("BPBPBP", 0), 0u) << pattern;
    EXPECT_EQ(walk.count(-1), 0);
    EXPECT_EQ(walk.count(2), 0);
}

// Stopping ends the walk in every phase: no stream player stays, no sound, no later report.
TEST_F(KolmPlayerITest, StoppingInEveryPhaseLeavesNothingRunning) {
    streams.add("/tone660.mp3", tone660);
    ToneStreamOptions shortTone;
    shortTone.frequency = 440;
    shortTone.endAfterSeconds = 2;
    streams.add("/short.mp3", shortTone);
    // Shared with the server's handlers: one may still run after the test body has returned.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // A playlist and a stream that answer late.
    server.get("/slow.pls", [&, release](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 300 && !*release && !server.stopping(); ++i) std::this_thread::sleep_for(10ms);
        res.set_content(pls({url("/tone660.mp3")}), "audio/x-scpls");
    });
    server.get("/slow", [&, release](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 300 && !*release && !server.stopping(); ++i) std::this_thread::sleep_for(10ms);
        res.set_content(pls({url("/tone660.mp3")}), "audio/x-scpls");
    });
    server.get("/late.mp3", [&, release](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 300 && !*release && !server.stopping(); ++i) std::this_thread::sleep_for(10ms);
        res.status = 404;
    });
    server.start();
    servePls("/short.pls", {url("/short.mp3"), url("/tone660.mp3")});
    SinkCapture sink("Sink_A");

    struct Phase {
        std::string name;
        std::vector<std::shared_ptr<RNVKolmPlayerStreamMaster>> masters;
        std::function<bool()> reached;  // runs the main queue until the phase is reached
    };
    auto requested = [&](const std::string& path, std::size_t before) {
        return [&, path, before] {
            return loop->runUntil([&] { return server.requestCount(path) > before; }, 20s);
        };
    };
    // Waits for state 2 on this thread without running the main queue, so that the stop lands
    // between the end and the main-queue step that goes on.
    auto endedNotContinued = [&] { return runUntilState(1) && walk.waitFor(2, 1, 30s); };
    std::vector<Phase> phases;
    phases.push_back({"resolving", {master(url("/slow.pls")), master(url("/tone660.mp3"), false)},
                      requested("/slow.pls", 0)});
    // Its playlist request and the open started beside it both wait.
    phases.push_back({"resolving a plain URL", {master(url("/slow")), master(url("/tone660.mp3"), false)},
                      requested("/slow", 1)});
    phases.push_back({"opening", {master(url("/late.mp3"), false), master(url("/tone660.mp3"), false)},
                      requested("/late.mp3", 0)});
    phases.push_back({"playing", {master(url("/tone660.mp3"), false)}, [&] { return runUntilState(1); }});
    phases.push_back({"ended", {master(url("/short.pls"))}, endedNotContinued});

    for (auto& phase : phases) {
        SCOPED_TRACE(phase.name);
        {
            std::lock_guard lock(walk.mutex);
            walk.states.clear();
        }
        walk.completed = 0;
        *release = false;
        start(phase.masters);
        ASSERT_TRUE(phase.reached());
        const auto testedBefore = player->testedStreams().size();
        const auto statesBefore = walk.seen().size();
        player->stop();
        auto stoppedAt = Clock::now();
        EXPECT_FALSE(player->playerIsActive());
        *release = true;
        loop->runFor(2500ms);
        EXPECT_FALSE(player->streamPlayer());
        EXPECT_EQ(walk.seen().size(), statesBefore);
        EXPECT_EQ(walk.completed.load(), 0);
        EXPECT_EQ(player->testedStreams().size(), testedBefore);
        // A candidate cut short by the stop did not fail: it carries no error.
        for (auto& stream : player->testedStreams()) EXPECT_FALSE(stream->error()) << stream->description();
        ASSERT_TRUE(sink.waitUntilRecorded(stoppedAt + 2500ms));
        EXPECT_FALSE(sink.soundStarted(stoppedAt + 500ms, stoppedAt + 2500ms)) << "still heard";
        player.reset();
        RNV::RNVStreamPlayer::waitForReleases();
    }
}

// Every play makes queue threads of its own; once the players are stopped and gone, the process is
// back to the threads it had.
TEST_F(KolmPlayerITest, StoppedPlayersLeaveNoThreadBehind) {
    streams.add("/tone660.mp3", tone660);
    server.start();
    auto playAndDrop = [&](int round) {
        start({master(url("/tone660.mp3"), false)});
        EXPECT_TRUE(runUntilState(1, round));
        player->stop();
        player.reset();
        loop->runFor(200ms);
        RNV::RNVStreamPlayer::waitForReleases();
    };
    // The first player makes what the process keeps (the sound server connection, the release queue).
    playAndDrop(1);
    const long before = testsupport::settledThreadCount();
    for (int round = 2; round <= 4; ++round) playAndDrop(round);
    EXPECT_TRUE(testsupport::waitForThreadCount(before, 30s))
        << testsupport::threadCount() << " threads, " << before << " before";
}

// The network path to the server goes away and comes back: the stream player re-opens its URL off
// the main thread, and playing is reported and heard again.
TEST_F(KolmPlayerITest, NetworkBackReopensTheStreamAndPlaysAgain) {
    std::string why;
    auto ns = testsupport::NetworkNamespace::create(&why);
    if (!ns) GTEST_SKIP() << "network namespaces cannot be made here: " << why;
    streams.add("/live.mp3", tone660);
    ASSERT_TRUE(ns->runInside([&] { server.start(ns->peerAddress()); }));
    RNVKolmPlayer::setReachabilityHost(ns->peerAddress());
    SinkCapture sink("Sink_A");
    // The main queue ticks every 50 ms; the longest gap between ticks shows whether it was blocked.
    auto lastTick = std::make_shared<Clock::time_point>(Clock::now());
    auto longestGap = std::make_shared<Clock::duration>(Clock::duration::zero());
    auto ticking = std::make_shared<bool>(true);
    std::shared_ptr<void> stopTicking(nullptr, [ticking](void*) { *ticking = false; });
    std::function<void()> tick;
    tick = [&, lastTick, longestGap, ticking] {
        if (!*ticking) return;
        auto now = Clock::now();
        *longestGap = std::max(*longestGap, now - *lastTick);
        *lastTick = now;
        MainQueue::after(50ms, tick);
    };
    MainQueue::after(50ms, tick);

    const std::string link = "http://" + ns->peerAddress() + ":" + std::to_string(server.port()) + "/live.mp3";
    start({master(link, false)});
    ASSERT_TRUE(runUntilState(1));
    ASSERT_TRUE(sink.waitForSound(Clock::now() - 1s, 0.01, 10s));
    EXPECT_TRUE(player->isReachable());
    EXPECT_EQ(server.requestCount("/live.mp3"), 1u);
    *longestGap = Clock::duration::zero();

    ASSERT_TRUE(ns->setPeerLinkUp(false));
    ASSERT_TRUE(loop->runUntil([&] { return !player->isReachable(); }, 15s));
    loop->runFor(5s);
    ASSERT_TRUE(ns->setPeerLinkUp(true));
    auto back = Clock::now();
    ASSERT_TRUE(loop->runUntil([&] { return player->isReachable(); }, 15s));
    ASSERT_TRUE(loop->runUntil([&] { return server.requestCount("/live.mp3") >= 2; }, 30s));
    ASSERT_TRUE(runUntilState(1, 2, 30s));
    auto again = testsupport::WaitForSoundHeard(sink, back);
    ASSERT_TRUE(again);
    EXPECT_NEAR(again->frequency, 660, 5);
    EXPECT_LT(*longestGap, 1s);
    EXPECT_EQ(walk.count(-1), 0);
    player->stop();
    server.stop();
}
