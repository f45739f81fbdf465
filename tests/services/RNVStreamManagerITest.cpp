// The stream manager with the real player, fixture streams, the private sound server and a real
// catalogue database.
#include "data/provider/RNVDataProvider.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Regex.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/core/RNVStreamPlayer.h"
#include "player/playlists/RNVPlaylists.h"
#include "services/playback/RNVStreamManager.h"
#include "services/settings/RNMDefaults.h"
#include "tests/services/ServiceTestEnvironment.h"
#include "tests/support/ExfatMount.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/NameRefusingFolder.h"
#include "tests/support/icecast/IcecastServer.h"
#include "tests/support/media/MediaMaker.h"
#include "tests/support/media/PcmAnalysis.h"
#include "tests/support/media/ToneStreams.h"
#include "tests/support/netns/NetworkNamespace.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"
#include "tests/support/sanitizers/RealTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using testsupport::Clock;
using testsupport::SinkCapture;
using testsupport::ToneStreamOptions;

namespace {

// Every delegate call, in order, on the main thread.
class ManagerCalls : public RNVStreamManagerDelegate {
public:
    std::vector<std::string> log;  // "loading", "stop:<reset>", "playing", "error:<text>", "buffering:<n>", ...
    std::vector<std::any> playingObjects;
    std::vector<int> recordStatuses;
    std::vector<std::pair<std::string, bool>> titles;
    std::vector<platform::Url> completedFiles;
    std::vector<platform::Error> recordingFailures;
    bool extended = true;
    bool offMain = false;

    void streamDidStartLoading() override { note("loading"); }
    void streamDidStopWithResetMessage(bool reset) override { note(std::string("stop:") + (reset ? "1" : "0")); }
    void streamDidStartPlayingObject(const std::any& object) override {
        note("playing-plain");
        playingObjects.push_back(object);
    }
    void streamDidStartPlayingObjectWithExtendedInfo(const std::any& object, const std::optional<std::string>&,
                                                     const std::optional<std::string>& subtitle) override {
        note("playing");
        EXPECT_FALSE(subtitle);
        playingObjects.push_back(object);
    }
    bool respondsToStreamDidStartPlayingObjectWithExtendedInfo() const override { return extended; }
    void streamDidReceiveError(const std::string& error) override { note("error:" + error); }
    void streamDidComplete() override { note("complete"); }
    void streamIsBufferingWithPercentage(int percentage) override { note("buffering:" + std::to_string(percentage)); }
    void streamDidReceiveNewMetaInfo(const std::string& title, bool atAcquisitionTime) override {
        check();
        titles.emplace_back(title, atAcquisitionTime);
    }
    void recordStateChanged(int status) override {
        check();
        recordStatuses.push_back(status);
    }
    void didCompleteRecordingWithFilePath(const platform::Url& file) override {
        check();
        completedFiles.push_back(file);
    }
    void recordingDidFailWithError(const platform::Error& error) override {
        check();
        recordingFailures.push_back(error);
    }

    int count(const std::string& entry) const { return static_cast<int>(std::count(log.begin(), log.end(), entry)); }
    // The log from an index on, without buffering reports and with repeats in a row (playing is
    // told at every refill) written once.
    std::vector<std::string> flow(std::size_t index = 0) const {
        std::vector<std::string> out;
        for (std::size_t i = index; i < log.size(); ++i) {
            if (log[i].rfind("buffering:", 0) == 0) continue;
            if (out.empty() || out.back() != log[i]) out.push_back(log[i]);
        }
        return out;
    }

private:
    void check() {
        if (!platform::MainQueue::isMainThread()) offMain = true;
    }
    void note(std::string entry) {
        check();
        log.push_back(std::move(entry));
    }
};

class RecordingReveal : public RNVFileReveal {
public:
    std::vector<std::vector<platform::Url>> shown;
    void activateFileViewerSelectingURLs(const std::vector<platform::Url>& urls) override { shown.push_back(urls); }
};

class StreamManagerITest : public ::testing::Test {
protected:
    void SetUp() override {
        RNV::Player::Playlists::InitializeParsers();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        RNVKolmPlayer::setReachabilityHost("");
        ASSERT_GT(server.start(), 0);
        previousItem = RNVDataProviderSettings::sharedInstance()->setSettingsItem();
        servicetest::prepareServiceEnvironment(dir.path(), env, "127.0.0.1:" + std::to_string(m_refusedPort), "t");
        env.set("XDG_MUSIC_DIR", (dir.path() / "music").string());
        RNVDataProviderTestPeer::setStartupErrorHandler([](const std::string& message) { FAIL() << message; });
        makeCatalogueDb(RNVDataProvider::databaseFilePath(), catalogueSql() + moreCatalogueSql());
        ASSERT_TRUE(RNVDataProvider::sharedInstance()->dbController());
        loop = platform::TestRunLoop::install();
        RNVStreamManager::discardSharedInstance();
        manager = RNVStreamManager::sharedInstance();
        calls = std::make_shared<ManagerCalls>();
        manager->setDelegate(calls);
        reveal = std::make_shared<RecordingReveal>();
        RNVStreamManager::setFileReveal(reveal);
    }
    void TearDown() override {
        EXPECT_FALSE(calls->offMain) << "a delegate call came off the main thread";
        manager.reset();
        RNVStreamManager::discardSharedInstance();
        RNVStreamManager::setFileReveal(nullptr);
        loop->runFor(200ms);
        RNV::RNVStreamPlayer::waitForReleases();
        server.stop();
        RNVKolmPlayer::setReachabilityHost("");
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        platform::MainQueue::install(nullptr);
        loop.reset();
        RNVDataProviderTestPeer::reset();
        RNVDataProviderSettings::setSettingsItem(previousItem);
        platform::UserDefaults::setStandardUserDefaults(nullptr);
        platform::CredentialStore::setShared(nullptr);
    }

    // Stations of a derived fixture.
    virtual std::string moreCatalogueSql() const { return {}; }
    std::string url(const std::string& path) const { return server.url(path); }
    std::string refusedUrl() const { return "http://127.0.0.1:" + std::to_string(m_refusedPort) + "/dead.mp3"; }
    static std::string pls(const std::string& link) {
        return "[playlist]\nNumberOfEntries=1\nFile1=" + link + "\nTitle1=Entry\nVersion=2\n";
    }

    // 42: two catalogue streams (a playlist of a 660 Hz tone, rank 5; a 440 Hz tone) and a dead
    //     cached link. 43: only URLs that do not parse. 44: a cached link whose server drops the
    //     connection, and a 440 Hz catalogue stream.
    std::string catalogueSql() const {
        return "INSERT INTO radio(id, name) VALUES(42, 'Radio Forty Two'), (43, 'Broken'), (44, 'Dropping'),"
               "(45, 'Icy Station');"
               "INSERT INTO stream(id, radio, quality, url, rank) VALUES"
               "(420, 42, 1, '" + url("/a.pls") + "', 5), (421, 42, 1, '" + url("/b.mp3") + "', 1),"
               "(430, 43, 1, '', 5), (431, 43, 1, 'no url at all', 1),"
               "(440, 44, 1, '" + url("/c.mp3") + "', 1);"
               "INSERT INTO last_open_urls(radio, stream, stream_url) VALUES"
               "(42, 999, '" + refusedUrl() + "'), (44, 998, '" + url("/drop.mp3") + "');";
    }

    // A 660 Hz stream whose server drops the connection after `seconds` of audio (at most the 10 s
    // of the tone).
    // Long enough for a loaded machine (or a sanitizer build) to start playing before the cut.
    static constexpr double kDropAfterSeconds = 8;
    void serveDroppingStream(const std::string& path, double seconds) {
        auto audio = testsupport::ToneStreams::toneMp3(660);
        auto* fixture = &server;
        server.get(path, [fixture, audio, seconds](const httplib::Request&, httplib::Response& response) {
            auto start = std::make_shared<std::optional<Clock::time_point>>();
            auto sent = std::make_shared<std::size_t>(0);
            // A length far beyond what is sent: the cut is a failed read, not the end of the body.
            response.set_content_provider(
                64u << 20, "audio/mpeg",
                [fixture, audio, seconds, start, sent](std::size_t, std::size_t, httplib::DataSink& sink) {
                    if (fixture->stopping()) return false;
                    if (!*start) *start = Clock::now();
                    const double elapsed = std::chrono::duration<double>(Clock::now() - **start).count();
                    if (elapsed >= seconds) return false;  // the connection is cut, no end chunk
                    const auto due = std::min(static_cast<std::size_t>(elapsed * 16000), audio->size());
                    if (due <= *sent) {
                        std::this_thread::sleep_for(20ms);
                        return true;
                    }
                    const std::size_t count = due - *sent;
                    const bool ok = sink.write(audio->data() + *sent, count);
                    *sent = due;
                    return ok;
                });
        });
    }

    // A source that comes and goes: each listener gets `up` seconds of a 660 Hz tone (two seconds of
    // it at once, as a server's burst on connecting, then at real-time pace) and then the connection
    // is cut; for `away` after each cut the path answers 404.
    void serveComingAndGoing(const std::string& path, double up, std::chrono::milliseconds away) {
        auto audio = testsupport::ToneStreams::toneMp3(660);
        auto* fixture = &server;
        auto awayUntil = std::make_shared<std::pair<std::mutex, Clock::time_point>>();
        server.get(path, [fixture, audio, up, away, awayUntil](const httplib::Request&, httplib::Response& response) {
            {
                std::lock_guard lock(awayUntil->first);
                if (Clock::now() < awayUntil->second) {
                    response.status = 404;
                    return;
                }
            }
            auto start = std::make_shared<std::optional<Clock::time_point>>();
            auto sent = std::make_shared<std::size_t>(0);
            response.set_content_provider(
                64u << 20, "audio/mpeg",
                [fixture, audio, up, away, awayUntil, start, sent](std::size_t, std::size_t, httplib::DataSink& sink) {
                    if (fixture->stopping()) return false;
                    if (!*start) *start = Clock::now();
                    const double elapsed = std::chrono::duration<double>(Clock::now() - **start).count();
                    if (elapsed >= up) {
                        std::lock_guard lock(awayUntil->first);
                        awayUntil->second = Clock::now() + away;
                        return false;  // cut: a failed read
                    }
                    const auto due = std::min(static_cast<std::size_t>((elapsed + 2) * 16000), audio->size());
                    if (due <= *sent) {
                        std::this_thread::sleep_for(20ms);
                        return true;
                    }
                    const bool ok = sink.write(audio->data() + *sent, due - *sent);
                    *sent = due;
                    return ok;
                });
        });
    }

    std::shared_ptr<RNVKolmPlayerStreamMaster> master(const std::string& text, int64_t streamID, int64_t entity) {
        return RNVKolmPlayerStreamMaster::playerStreamWithID(streamID, entity, platform::Url::parse(text),
                                                             RNVKolmPlayerStream::ContextData(std::string(text)),
                                                             false);
    }
    static std::shared_ptr<RNVKolmPlayerStreamMasterList> listOf(
        const std::vector<std::shared_ptr<RNVKolmPlayerStreamMaster>>& masters) {
        auto list = RNVKolmPlayerStreamMasterList::create();
        for (auto& m : masters) list->addStreamMaster(m);
        return list;
    }
    bool runUntilStatus(int status, std::chrono::seconds timeout = 60s) {
        return loop->runUntil([&] { return manager->currentPlayerStatus() == status; }, timeout);
    }
    // Until the current player reported playing itself (record status 3 comes with that report;
    // buffering at 100 % already sets status 1) after `loadings` play requests.
    bool runUntilPlayerPlays(int loadings = 1, std::chrono::seconds timeout = 60s) {
        return loop->runUntil(
            [&] {
                return calls->count("loading") >= loadings &&
                       manager->currentPlayerStatus() == RNVStreamManagerPlayerStatusPlaying &&
                       manager->currentRecordStatus() == RNVStreamManagerRecordStatusAvailable;
            },
            timeout);
    }
    bool runUntilLogged(const std::string& entry, int times = 1, std::chrono::seconds timeout = 60s) {
        return loop->runUntil([&] { return calls->count(entry) >= times; }, timeout);
    }
    static std::vector<std::shared_ptr<KolmAppPlaybackEvent>> playbackEvents() {
        return RNVDataProvider::allAppPlaybackEvents().value_or(std::vector<std::shared_ptr<KolmAppPlaybackEvent>>());
    }
    // The tone of this frequency is heard on the sink after `since`.
    static void expectHeard(SinkCapture& sink, Clock::time_point since, double hz) {
        auto heard = testsupport::WaitForSoundHeard(sink, since);
        ASSERT_TRUE(heard) << "nothing heard";
        EXPECT_NEAR(heard->frequency, hz, 5);
    }

    // Records the station "Icy Station" with split recording on across titles that FAT, exFAT
    // and NTFS refuse, one in Cyrillic, then plain ones, into music/Quorvel: every song is kept,
    // in a file that decodes, named as `names` begin; the recording runs throughout, and the
    // delegate, the list and the file browser get the files under the names they have.
    void recordAcrossOddTitles(const std::filesystem::path& music, const std::vector<std::string>& names) {
        env.set("XDG_MUSIC_DIR", music.string());
        RNMDefaults::setDefaultShouldSplitRecords(true);
        ToneStreamOptions icy;
        icy.metaInt = 16000;
        icy.titles = {{0, "Who - Are You?"},          {5 * 16000, "Quote - Say \"Hello\""},
                      {7 * 16000, "Star*Pipe - A|B"}, {9 * 16000, "Кино - Группа Крови"},
                      {11 * 16000, "Plain One"},      {13 * 16000, "Plain Two"}};
        streams.add("/odd.mp3", icy);
        calls->completedFiles.clear();
        reveal->shown.clear();
        manager->playStreamMasterList(listOf({master(url("/odd.mp3"), 1, 45)}));
        ASSERT_TRUE(runUntilPlayerPlays());
        ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == "Who - Are You?"; }, 20s));
        calls->recordStatuses.clear();
        manager->startRecordStream();
        ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == "Plain Two"; }, 40s));
        // The last song's file needs a second, even where a sanitizer slows the reader.
        loop->runFor(3s);
        EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording) << "the recording ended";
        manager->stopRecordStream();
        EXPECT_TRUE(calls->recordingFailures.empty()) << calls->recordingFailures.front().description;
        EXPECT_EQ(calls->recordStatuses, (std::vector<int>{1, 0}));

        auto files = manager->player()->recordedFiles();
        ASSERT_TRUE(files);
        ASSERT_EQ(files->size(), names.size());
        EXPECT_EQ(calls->completedFiles, *files);
        std::set<std::string> listed;
        for (std::size_t i = 0; i < files->size(); ++i) {
            const auto path = RNVKolmStreamPlayer::filePath((*files)[i]);
            SCOPED_TRACE(path);
            listed.insert(path);
            EXPECT_EQ(std::filesystem::path(path).parent_path(), music / "Quorvel");
            EXPECT_EQ(std::filesystem::path(path).filename().string().rfind(names[i], 0), 0u);
            ASSERT_TRUE(std::filesystem::exists(path));
            EXPECT_EQ(testsupport::decodeErrors(path), "");
            EXPECT_GT(testsupport::decodeToPcm(path, 44100, 2).size(), 2u * 1152);
        }
        std::set<std::string> onDisk;
        for (const auto& entry : std::filesystem::directory_iterator(music / "Quorvel")) onDisk.insert(entry.path());
        EXPECT_EQ(onDisk, listed) << "every file made is a song's";
        RNVStreamManager::openRecentRecords();
        ASSERT_EQ(reveal->shown.size(), 1u);
        EXPECT_EQ(reveal->shown[0], *files);
        manager->stopStream();
    }

    testsupport::PulseDaemon daemon;
    testsupport::FixtureHttpServer server;
    testsupport::ToneStreams streams{server};
    testsupport::TempDir dir{"quorvel-streammanager"};
    EnvGuard env;
    std::shared_ptr<RNVDataProviderSettingsItem> previousItem;
    std::shared_ptr<platform::TestRunLoop> loop;
    std::shared_ptr<RNVStreamManager> manager;
    std::shared_ptr<ManagerCalls> calls;
    std::shared_ptr<RecordingReveal> reveal;
    const int m_refusedPort = testsupport::refusedPort();
};

}  // namespace

// The cached link is dead: the first play fails and forgets it, the second plays the catalogue's
// best stream and caches what it resolved to, the third plays that link without a playlist.
TEST_F(StreamManagerITest, ACachedDeadLinkFallsBackToTheCatalogue) {
    ToneStreamOptions tone660;
    tone660.frequency = 660;
    streams.add("/a.mp3", tone660);
    streams.add("/b.mp3", {});
    server.serve("/a.pls", pls(url("/a.mp3")), "audio/x-scpls");
    SinkCapture sink("Sink_A");

    manager->playStreamFromRadioID(42);
    EXPECT_EQ(manager->currentPlayerStatus(), RNVStreamManagerPlayerStatusLoading);
    ASSERT_TRUE(runUntilLogged("stop:0"));
    EXPECT_EQ(calls->log, (std::vector<std::string>{"loading", "error:Error: Try other radio.", "stop:0"}));
    EXPECT_EQ(manager->currentPlayerStatus(), RNVStreamManagerPlayerStatusStopped);
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusUnavailable);
    EXPECT_EQ(calls->recordStatuses, std::vector<int>{2});
    EXPECT_FALSE(manager->player());
    EXPECT_FALSE(RNVDataProvider::lastOpenURL(42));
    auto events = playbackEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0]->success());
    EXPECT_EQ(events[0]->radio(), 42);
    EXPECT_EQ(events[0]->stream(), 999);
    EXPECT_EQ(events[0]->streamURL(), refusedUrl());
    // The players watch the network path to the catalogue host.
    EXPECT_EQ(RNVKolmPlayer::reachabilityHost(), "127.0.0.1");

    const auto beforeSecond = calls->log.size();
    auto t0 = Clock::now();
    manager->playStreamFromRadioID(42);
    ASSERT_TRUE(runUntilPlayerPlays(2));
    EXPECT_EQ(calls->flow(beforeSecond), (std::vector<std::string>{"loading", "playing"}));
    ASSERT_FALSE(calls->playingObjects.empty());
    for (auto& object : calls->playingObjects) EXPECT_EQ(std::any_cast<int64_t>(object), 0);
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusAvailable);
    expectHeard(sink, t0, 660);
    auto cached = RNVDataProvider::lastOpenURL(42);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->radioID(), 42);
    EXPECT_EQ(cached->streamID(), 420);
    EXPECT_EQ(cached->streamUrl(), url("/a.mp3"));

    const auto requestsBefore = server.requests().size();
    const auto beforeThird = calls->log.size();
    manager->playStreamFromRadioID(42);
    ASSERT_TRUE(runUntilPlayerPlays(3));
    EXPECT_EQ(calls->flow(beforeThird), (std::vector<std::string>{"loading", "playing"}));
    loop->runFor(500ms);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), requestsBefore + 1);
    EXPECT_EQ(requests.back().path, "/a.mp3");
    EXPECT_EQ(std::any_cast<int64_t>(calls->playingObjects.back()), 0);
    // The replaced second player's streams were stored as it was playing.
    EXPECT_EQ(playbackEvents().size(), 2u);
}

// The server drops the connection of a cached station's link while it plays: no error, the
// connecting state, and the station plays again from its cached link; the drop is one failed
// playback event.
TEST_F(StreamManagerITest, AReadErrorOfAPlayingCachedStationIsTriedAgainWithoutTheError) {
    serveDroppingStream("/drop.mp3", kDropAfterSeconds);
    streams.add("/c.mp3", {});
    SinkCapture sink("Sink_A");

    manager->playStreamFromRadioID(44);
    ASSERT_TRUE(runUntilPlayerPlays(1));
    const auto dropRequests = server.requestCount("/drop.mp3");
    ASSERT_TRUE(runUntilLogged("loading", 2));
    auto t0 = Clock::now();
    ASSERT_TRUE(runUntilPlayerPlays(2));
    EXPECT_EQ(calls->flow(), (std::vector<std::string>{"loading", "playing", "loading", "playing"}));
    expectHeard(sink, t0, 660);
    EXPECT_GT(server.requestCount("/drop.mp3"), dropRequests);
    EXPECT_EQ(server.requestCount("/c.mp3"), 0u);
    auto cached = RNVDataProvider::lastOpenURL(44);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->streamID(), 998);
    EXPECT_EQ(calls->count("error:Error: Try other radio."), 0);
    auto events = playbackEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->stream(), 998);
    EXPECT_FALSE(events[0]->success());
    EXPECT_EQ(events[0]->errorDomain(), "Playback");
    EXPECT_EQ(manager->currentPlayerStatus(), RNVStreamManagerPlayerStatusPlaying);
}

// Stations with nothing to play and an empty chart list say so instead of loading for ever.
TEST_F(StreamManagerITest, NothingToPlayIsReportedAsAnError) {
    const std::vector<std::string> failed = {"error:Error: Try other radio.", "stop:0"};
    std::vector<std::string> loadingThenFailed = {"loading"};
    loadingThenFailed.insert(loadingThenFailed.end(), failed.begin(), failed.end());
    struct Case {
        std::string name;
        std::function<void()> play;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"unparsable URLs", [&] { manager->playStreamFromRadioID(43); }, loadingThenFailed},
        {"station without streams", [&] { manager->playStreamFromRadioID(4711); }, failed},
        {"empty chart list", [&] { manager->playStreamMasterList(RNVKolmPlayerStreamMasterList::create()); },
         loadingThenFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls->log.clear();
        c.play();
        loop->runFor(300ms);
        EXPECT_EQ(calls->log, c.expected);
        EXPECT_EQ(manager->currentPlayerStatus(), RNVStreamManagerPlayerStatusStopped);
        EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusUnavailable);
        EXPECT_FALSE(manager->player());
        // Nothing to record: no recording, automatic or not, starts.
        manager->startRecordStreamAuto();
        manager->startRecordStream();
        EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusUnavailable);
        EXPECT_TRUE(calls->recordingFailures.empty());
    }
}

// Buffering fills and song titles of the current player become statuses and delegate calls; the
// reports of a replaced player that were still under way change nothing.
TEST_F(StreamManagerITest, PlayerReportsBecomeStatusesAndThoseOfAReplacedPlayerAreDropped) {
    streams.add("/tone.mp3", {});
    ToneStreamOptions other;
    other.frequency = 660;
    streams.add("/other.mp3", other);
    manager->playStreamMasterList(listOf({master(url("/tone.mp3"), 1, 7)}));
    EXPECT_EQ(manager->lastMetaInfo(), "");
    ASSERT_TRUE(runUntilPlayerPlays());
    auto player = manager->player();
    auto buffering = player->playerIsBufferingBlock();
    auto metadata = player->playerGotNewICYMetadata();
    auto state = player->playerStateChanged();
    auto completed = player->playerWorkCompleted();
    ASSERT_TRUE(buffering && metadata && state && completed);

    struct Title {
        std::string text;
        std::optional<std::string> told;  // nothing: ignored
        bool earlierSong = false;         // read with audio of an earlier song's file
    };
    const std::vector<Title> titles = {
        {"StreamTitle='hello world/foo-bar (live) o\xC3\xA9l';", "Hello World/Foo-Bar (Live) O\xC3\xA9l"},
        {"StreamTitle='';", std::nullopt},
        {"StreamTitle='<b>Wrapped</b>';", std::nullopt},
        {"no title at all", std::nullopt},
        {"StreamTitle='dON\'T sTOP';StreamUrl='x';", "Don't Stop"},
        // A server's burst after a drop repeats an earlier song's title: shown, not the song now.
        {"StreamTitle='earlier song';", "Earlier Song", true},
    };
    for (const auto& t : titles) {
        SCOPED_TRACE(t.text);
        const auto before = calls->titles.size();
        metadata(player, t.text, true, t.earlierSong);
        loop->runFor(100ms);
        if (!t.told) {
            EXPECT_EQ(calls->titles.size(), before);
            continue;
        }
        ASSERT_EQ(calls->titles.size(), before + 1);
        EXPECT_EQ(calls->titles.back(), std::make_pair(*t.told, true));
    }
    // Stored as read.
    EXPECT_EQ(manager->lastMetaInfo(), "dON'T sTOP");

    struct Fill {
        float fill;
        int status;
        std::string told;
    };
    const std::vector<Fill> fills = {{0.999f, 200, "buffering:99"}, {1.0f, 1, "playing"},
                                     {0.5f, 200, "buffering:50"},   {std::nanf(""), 1, "playing"},
                                     {0.0f, 200, "buffering:0"},    {1.5f, 1, "playing"}};
    for (const auto& f : fills) {
        SCOPED_TRACE(f.fill);
        const auto before = calls->log.size();
        const auto titlesBefore = calls->titles.size();
        buffering(player, f.fill);
        ASSERT_TRUE(loop->runUntil([&] { return calls->log.size() > before; }, 10s));
        EXPECT_EQ(manager->currentPlayerStatus(), f.status);
        EXPECT_EQ(calls->log[before], f.told);
        // Playing again repeats the last title, as no longer new.
        if (f.status == 1) {
            ASSERT_EQ(calls->titles.size(), titlesBefore + 1);
            EXPECT_EQ(calls->titles.back(), std::make_pair(std::string("Don't Stop"), false));
        }
    }

    // Replaced: what the old player still reports is dropped.
    manager->playStreamMasterList(listOf({master(url("/other.mp3"), 2, 8)}));
    EXPECT_NE(manager->player(), player);
    buffering(player, 0.25f);
    metadata(player, "StreamTitle='stale title';", true, false);
    state(player, -1, std::nullopt);
    completed(player);
    ASSERT_TRUE(runUntilPlayerPlays(2));
    loop->runFor(500ms);
    EXPECT_EQ(calls->count("buffering:25"), 0);
    EXPECT_EQ(calls->count("error:Error: Try other radio."), 0);
    EXPECT_EQ(manager->lastMetaInfo(), "");
    for (auto& t : calls->titles) EXPECT_NE(t.first, "Stale Title");
    EXPECT_EQ(manager->currentPlayerStatus(), RNVStreamManagerPlayerStatusPlaying);
}

// Split recording: a file per song title, each closed and told at the title change; playing again
// after a refill keeps the recording status.
TEST_F(StreamManagerITest, SplitRecordingStartsAFileForEverySongTitle) {
    RNMDefaults::setDefaultShouldSplitRecords(true);
    ToneStreamOptions icy;
    icy.metaInt = 16000;
    icy.titles = {{0, "first song"}, {6 * 16000, "second song"}, {10 * 16000, "third song"}};
    streams.add("/icy.mp3", icy);
    manager->playStreamMasterList(listOf({master(url("/icy.mp3"), 1, 45)}));
    ASSERT_TRUE(runUntilPlayerPlays());
    ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == "first song"; }, 20s));
    manager->startRecordStream();
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
    // What the player reports after a refill.
    auto state = manager->player()->playerStateChanged();
    state(manager->player(), 1, std::nullopt);
    loop->runFor(300ms);
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);

    ASSERT_TRUE(loop->runUntil([&] { return calls->completedFiles.size() >= 2; }, 40s));
    EXPECT_EQ(manager->lastMetaInfo(), "third song");
    // A song's file stopped within its first second goes: this one gets well over a second, even
    // where a sanitizer slows the reader.
    loop->runFor(3s);
    manager->stopRecordStream();
    EXPECT_EQ(calls->recordStatuses, (std::vector<int>{3, 1, 0}));

    auto files = manager->player()->recordedFiles();
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ(calls->completedFiles, *files);
    const std::vector<std::string> names = {"First Song - ", "Second Song - ", "Third Song - "};
    const platform::Regex datePattern("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}\\.mp3");
    for (std::size_t i = 0; i < files->size(); ++i) {
        const auto path = RNVKolmStreamPlayer::filePath((*files)[i]);
        SCOPED_TRACE(path);
        const auto name = std::filesystem::path(path).filename().string();
        ASSERT_EQ(name.rfind(names[i], 0), 0u);
        EXPECT_TRUE(datePattern.matchesWhole(name.substr(names[i].size())));
        EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path() / "music" / "Quorvel");
        auto probe = testsupport::probeAudio(path);
        EXPECT_EQ(probe.codec, "mp3");
        EXPECT_EQ(probe.sampleRate, 44100);
        EXPECT_EQ(probe.channels, 2);
        auto pcm = testsupport::decodeToPcm(path, 44100, 2);
        ASSERT_GT(pcm.size(), 44100u);
        // The middle quarter second (stereo samples).
        std::vector<int16_t> part(pcm.begin() + static_cast<long>(pcm.size() / 2) - 11025,
                                  pcm.begin() + static_cast<long>(pcm.size() / 2) + 11025);
        EXPECT_NEAR(testsupport::toneFrequency(part, 2, 0, 44100), 440, 5);
    }
    RNVStreamManager::openRecentRecords();
    ASSERT_EQ(reveal->shown.size(), 1u);
    EXPECT_EQ(reveal->shown[0], *files);
}

// A stop soon after a title change: the new song's file goes (a split's file that got less than a
// second), while a recording the user starts and stops as soon is theirs and stays.
TEST_F(StreamManagerITest, AStopSoonAfterASplitLeavesNoFileOfTheNewSong) {
    struct Case {
        const char* name;
        bool split;  // stopped soon after the second title, else soon after the user started it
        std::vector<std::string> kept;
    } cases[] = {
        {"split, then a stop", true, {"First Song - "}},
        {"the user's own short recording", false, {"Second Song - "}},
    };
    RNMDefaults::setDefaultShouldSplitRecords(true);
    ToneStreamOptions icy;
    icy.metaInt = 16000;
    icy.titles = {{0, "first song"}, {4 * 16000, "second song"}};
    streams.add("/icy.mp3", icy);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls->completedFiles.clear();
        manager->playStreamMasterList(listOf({master(url("/icy.mp3"), 1, 45)}));
        ASSERT_TRUE(runUntilPlayerPlays());
        ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == "first song"; }, 20s));
        if (c.split) manager->startRecordStream();
        ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == "second song"; }, 20s));
        if (!c.split) manager->startRecordStream();
        // Long enough for a file that plays (three frames), far from a second.
        loop->runFor(300ms);
        manager->stopRecordStream();
        const auto folder = dir.path() / "music" / "Quorvel";
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
            std::filesystem::remove(entry.path());
        }
        ASSERT_EQ(names.size(), c.kept.size());
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i].rfind(c.kept[i], 0), 0u) << names[i];
        auto files = manager->player()->recordedFiles();
        ASSERT_TRUE(files);
        ASSERT_EQ(files->size(), c.kept.size()) << "a removed file is no recording";
        EXPECT_EQ(calls->completedFiles, *files);
        manager->stopStream();
    }
}

// Split off: one file, named after the station, across the title change.
TEST_F(StreamManagerITest, WithoutSplitOneFileGoesOnAcrossSongs) {
    RNMDefaults::setDefaultShouldSplitRecords(false);
    ToneStreamOptions icy;
    icy.metaInt = 16000;
    icy.titles = {{0, "first song"}, {3 * 16000, "second song"}};
    streams.add("/icy.mp3", icy);
    manager->playStreamMasterList(listOf({master(url("/icy.mp3"), 1, 45)}));
    ASSERT_TRUE(runUntilPlayerPlays());
    ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == "first song"; }, 20s));
    manager->startRecordStream();
    ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == "second song"; }, 20s));
    loop->runFor(1s);
    manager->stopRecordStream();
    auto files = manager->player()->recordedFiles();
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ(calls->completedFiles, *files);
    const auto name = std::filesystem::path(RNVKolmStreamPlayer::filePath(files->front())).filename().string();
    EXPECT_EQ(name.rfind("Icy Station - ", 0), 0u) << name;
}

// Titles that change quickly (two within a second, one coming back) and a 300-character title:
// every file is kept, and every name fits a file name.
TEST_F(StreamManagerITest, QuickTitleChangesOverwriteNothing) {
    RNMDefaults::setDefaultShouldSplitRecords(true);
    std::string longTitle;
    while (longTitle.size() < 300) longTitle += "word ";
    longTitle.resize(300);
    ToneStreamOptions icy;
    icy.metaInt = 4000;
    // The long title for 6 s, so that the recording surely starts under it; then a change every
    // quarter second.
    icy.titles = {{0, longTitle},    {96000, "same"},  {100000, "other"},
                  {104000, "same"},  {108000, "other"}, {112000, "end"}};
    streams.add("/icy.mp3", icy);
    manager->playStreamMasterList(listOf({master(url("/icy.mp3"), 1, 45)}));
    ASSERT_TRUE(runUntilPlayerPlays());
    ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == longTitle; }, 20s));
    manager->startRecordStream();
    ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == "end"; }, 30s));
    loop->runFor(1s);
    manager->stopRecordStream();

    auto files = manager->player()->recordedFiles();
    ASSERT_TRUE(files);
    // One file per title; on a loaded machine (or a sanitizer build) a title may be replaced before
    // its file holds three frames, and a file too short to decode is removed (and not listed). The
    // long title's file, six seconds, always stays.
    ASSERT_LE(files->size(), 6u);
    ASSERT_GE(files->size(), 1u);
    EXPECT_EQ(calls->completedFiles, *files);
    std::set<std::string> paths;
    for (const auto& file : *files) {
        const auto path = RNVKolmStreamPlayer::filePath(file);
        SCOPED_TRACE(path);
        paths.insert(path);
        EXPECT_LE(std::filesystem::path(path).filename().string().size(), 255u);
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_GT(std::filesystem::file_size(path), 0u);
    }
    EXPECT_EQ(paths.size(), files->size());
    EXPECT_EQ(std::filesystem::path(*paths.begin()).parent_path(), dir.path() / "music" / "Quorvel");
    EXPECT_EQ(std::filesystem::path(RNVKolmStreamPlayer::filePath(files->front())).filename().string().rfind("Word Word ", 0), 0u);
    EXPECT_EQ(static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path() / "music" / "Quorvel"),
                                                     std::filesystem::directory_iterator())),
              files->size());
}

// A folder that refuses some names while it takes files (a USB stick: FAT or exFAT; here a
// stand-in that refuses them as those drivers do, so that this runs everywhere): the names leave
// out what it refuses, and a song whose name it still refuses (letters outside a FAT stick's
// legacy code page) is kept under the station's name. No song is lost, and the recording goes on.
TEST_F(StreamManagerITest, ARecordingAcrossTitlesTheFolderRefusesKeepsEverySong) {
    using Rules = testsupport::NameRefusingFolder::Rules;
    const std::vector<std::string> named = {"Who - Are You - ", "Quote - Say hello - ", "Starpipe - Ab - "};
    struct Case {
        const char* name;
        Rules rules;
        std::string cyrillic;  // the name of the song titled in Cyrillic
    } cases[] = {
        {"like exFAT through FUSE", {ENOENT}, "Кино - Группа Крови - "},
        {"like FAT with a legacy code page", {EPERM, true}, "Icy Station - "},
        {"refused only as the file is linked in", {EINVAL, true, true}, "Icy Station - "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto music = dir.path() / c.name;
        std::filesystem::create_directories(music / "Quorvel");
        testsupport::NameRefusingFolder refusing(music / "Quorvel", c.rules);
        auto names = named;
        names.insert(names.end(), {c.cyrillic, "Plain One - ", "Plain Two - "});
        recordAcrossOddTitles(music, names);
        if (c.rules.refusesNonAscii) {
            EXPECT_GT(refusing.refusals(), 0);
        }
    }
}

// The same on a real exFAT file system, where one can be mounted (as root).
TEST_F(StreamManagerITest, ARecordingOntoExfatKeepsEverySong) {
    testsupport::ExfatMount exfat(dir);
    if (!exfat.whyNot().empty()) GTEST_SKIP() << "no exFAT file system here: " << exfat.whyNot();
    recordAcrossOddTitles(exfat.folder(), {"Who - Are You - ", "Quote - Say hello - ", "Starpipe - Ab - ",
                                           "Кино - Группа Крови - ", "Plain One - ", "Plain Two - "});
}

// A file whose name changed after the start (taken meanwhile by someone else, or refused when
// linked into the folder once it held audio) is told, listed and shown under the name it got.
TEST_F(StreamManagerITest, ARecordingIsToldListedAndShownUnderTheNameItGot) {
    testsupport::NameRefusingFolder::Rules taken;
    taken.namelessFiles = true;
    taken.takenMeanwhile = 1;
    testsupport::NameRefusingFolder::Rules refused{EINVAL, true, true};
    struct Case {
        const char* what;
        testsupport::NameRefusingFolder::Rules rules;
        const char* title;
        std::string name;  // the file's, as a pattern
        std::size_t filesInFolder;
    } cases[] = {
        {"the name taken meanwhile", taken, "Song", "Song - [-0-9 ]+ \\(2\\)\\.mp3", 2},
        {"the name refused once the file held audio", refused, "Кино", "Icy Station - [-0-9 ]+\\.mp3", 1},
    };
    RNMDefaults::setDefaultShouldSplitRecords(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto music = dir.path() / c.what;
        std::filesystem::create_directories(music / "Quorvel");
        env.set("XDG_MUSIC_DIR", music.string());
        testsupport::NameRefusingFolder refusing(music / "Quorvel", c.rules);
        ToneStreamOptions icy;
        icy.metaInt = 16000;
        icy.titles = {{0, c.title}};
        const std::string path = std::string("/named-") + (c.rules.takenMeanwhile ? "taken" : "refused") + ".mp3";
        streams.add(path, icy);
        calls->completedFiles.clear();
        reveal->shown.clear();
        manager->playStreamMasterList(listOf({master(url(path), 1, 45)}));
        ASSERT_TRUE(runUntilPlayerPlays());
        ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == c.title; }, 20s));
        manager->startRecordStream();
        loop->runFor(2s);
        auto running = manager->player()->recordedFiles();
        manager->stopRecordStream();
        auto files = manager->player()->recordedFiles();
        ASSERT_TRUE(files && running);
        ASSERT_EQ(files->size(), 1u);
        EXPECT_EQ(*running, *files) << "listed under its name while it records";
        EXPECT_EQ(calls->completedFiles, *files);
        RNVStreamManager::openRecentRecords();
        ASSERT_EQ(reveal->shown.size(), 1u);
        EXPECT_EQ(reveal->shown[0], *files);
        const auto file = RNVKolmStreamPlayer::filePath(files->front());
        const auto name = std::filesystem::path(file).filename().string();
        EXPECT_TRUE(platform::Regex(c.name).matchesWhole(name)) << name;
        EXPECT_EQ(testsupport::decodeErrors(file), "");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(music / "Quorvel"), {}),
                  static_cast<long>(c.filesInFolder));
        manager->stopStream();
    }
}

// A recording that cannot start (no recordings folder, no file): reported, and the status is
// back to available.
TEST_F(StreamManagerITest, ARecordingThatCannotStartIsReported) {
    std::ofstream(dir.path() / "blocker") << "a file, not a folder";
    // A folder whose files' paths are longer than a path may be: the file cannot be opened.
    auto deep = dir.path() / "deep";
    while (deep.string().size() < 4000) deep /= std::string(200, 'd');
    struct Case {
        std::string name;
        std::filesystem::path musicDir;
    };
    const std::vector<Case> cases = {{"folder not creatable", dir.path() / "blocker" / "music"},
                                     {"file not opened", deep}};
    streams.add("/tone.mp3", {});
    manager->playStreamMasterList(listOf({master(url("/tone.mp3"), 1, 7)}));
    ASSERT_TRUE(runUntilPlayerPlays());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.set("XDG_MUSIC_DIR", c.musicDir.string());
        calls->recordStatuses.clear();
        calls->recordingFailures.clear();
        manager->startRecordStream();
        EXPECT_EQ(calls->recordStatuses, (std::vector<int>{1, 3}));
        EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusAvailable);
        ASSERT_EQ(calls->recordingFailures.size(), 1u);
        EXPECT_FALSE(calls->recordingFailures[0].description.empty());
        EXPECT_FALSE(manager->player()->isRecording());
        EXPECT_FALSE(manager->player()->recordedFiles());
        manager->stopRecordStream();
        EXPECT_TRUE(calls->completedFiles.empty());
    }
    EXPECT_EQ(manager->currentPlayerStatus(), RNVStreamManagerPlayerStatusPlaying);
}

// The records folder the user chose takes the recordings while it can; gone, the music folder does.
TEST_F(StreamManagerITest, RecordingsGoToTheChosenFolderWhileItIsThere) {
    streams.add("/tone.mp3", {});
    env.set("XDG_MUSIC_DIR", (dir.path() / "music").string());
    const auto chosen = dir.path() / "Chosen Records";
    std::filesystem::create_directories(chosen);
    RNMDefaults::setDefaultRecordsPath(chosen.string());
    std::shared_ptr<void> forget(nullptr, [](void*) { RNMDefaults::setDefaultRecordsPath(""); });
    manager->playStreamMasterList(listOf({master(url("/tone.mp3"), 1, 7)}));
    ASSERT_TRUE(runUntilPlayerPlays());

    for (const auto& expected : {chosen, dir.path() / "music" / "Quorvel"}) {
        SCOPED_TRACE(expected.string());
        if (expected != chosen) std::filesystem::remove_all(chosen);
        manager->startRecordStream();
        EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
        loop->runFor(500ms);
        manager->stopRecordStream();
        auto files = manager->player()->recordedFiles();
        ASSERT_TRUE(files && !files->empty());
        EXPECT_EQ(std::filesystem::path(RNVKolmStreamPlayer::filePath(files->back())).parent_path(), expected);
    }
}

// A recording cut short by the file-size limit (as by a full disk): at the first failed write the
// recording ends (record status back to available, the failure with its file told to the
// delegate), the file keeps the audio written before and decodes; the station plays on, and the
// songs that follow with split recording on start no file.
TEST_F(StreamManagerITest, ARecordingOnAFullDiskEndsAtTheFirstFailedWrite) {
    RNMDefaults::setDefaultShouldSplitRecords(true);
    ToneStreamOptions icy;
    icy.metaInt = 16000;
    icy.titles = {{0, "first song"}, {6 * 16000, "second song"}, {9 * 16000, "third song"}};
    streams.add("/icy.mp3", icy);
    testsupport::ToneStreams::toneMp3(440);  // made before the limit
    manager->playStreamMasterList(listOf({master(url("/icy.mp3"), 1, 45)}));
    ASSERT_TRUE(runUntilPlayerPlays());
    ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == "first song"; }, 20s));
    platform::Log::Capture log;
    testsupport::FileSizeLimit limit(8192);  // reached within a second of recording
    ASSERT_TRUE(limit.ok());
    calls->recordStatuses.clear();
    manager->startRecordStream();
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
    ASSERT_TRUE(loop->runUntil([&] { return !calls->recordingFailures.empty(); }, 5s)) << "not told at once";
    EXPECT_EQ(calls->recordStatuses, (std::vector<int>{1, 3}));
    EXPECT_FALSE(manager->player()->isRecording());
    // Two songs later: still playing, still one file.
    ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == "third song"; }, 30s));
    loop->runFor(1s);
    limit.lift();
    EXPECT_EQ(manager->currentPlayerStatus(), RNVStreamManagerPlayerStatusPlaying);
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusAvailable);
    ASSERT_EQ(calls->recordingFailures.size(), 1u);
    const auto& failure = calls->recordingFailures[0];
    EXPECT_EQ(failure.description, "File too large");
    EXPECT_TRUE(calls->completedFiles.empty());
    auto files = manager->player()->recordedFiles();
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    const std::string path = RNVKolmStreamPlayer::filePath(files->front());
    EXPECT_EQ(failure.userInfo.at(RNVKolmStreamPlayer::kRecordingFileKey), (std::variant<int64_t, std::string>(path)));
    const auto folder = std::filesystem::path(path).parent_path();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "no file per later song";
    EXPECT_EQ(testsupport::decodeErrors(path), "");
    EXPECT_GT(testsupport::decodeToPcm(path).size(), 0u);
    // The terminal names the file as its path, and says the recording stopped.
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Recording stopped: " + path + ": File too large"), 1)
        << testing::PrintToString(lines);
    manager->stopRecordStream();  // nothing records: nothing changes
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusAvailable);
}

// Tested streams become playback events: a failed candidate and one that played; the listening
// total grows by the playing time only. A chart list that hits a read error while it plays stores
// nothing: its player is let go before the error's stop sequence.
TEST_F(StreamManagerITest, TestedStreamsBecomePlaybackEventsOnce) {
    streams.add("/tone.mp3", {});
    const float totalBefore = RNMDefaults::playTime();
    manager->playStreamMasterList(listOf({master(refusedUrl(), 460, 46), master(url("/tone.mp3"), 461, 46)}));
    ASSERT_TRUE(runUntilPlayerPlays());
    loop->runFor(2s);
    auto tested = manager->player()->testedStreams();
    ASSERT_EQ(tested.size(), 2u);
    ASSERT_TRUE(tested[1]->startPlayingDate());
    manager->stopStream();
    const double played =
        std::chrono::duration<double>(std::chrono::system_clock::now() - *tested[1]->startPlayingDate()).count();
    EXPECT_EQ(calls->flow().back(), "stop:1");
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusUnavailable);

    auto events = playbackEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]->radio(), 46);
    EXPECT_EQ(events[0]->stream(), 460);
    EXPECT_FALSE(events[0]->success());
    EXPECT_EQ(events[0]->streamURL(), refusedUrl());
    EXPECT_EQ(events[0]->errorDomain(), "ExceptionDomainAVFormat");
    EXPECT_EQ(events[1]->stream(), 461);
    EXPECT_TRUE(events[1]->success());
    EXPECT_EQ(events[1]->streamURL(), url("/tone.mp3"));
    EXPECT_EQ(events[1]->errorCode(), -1);
    const double added = RNMDefaults::playTime() - totalBefore;
    EXPECT_GT(added, 1.5);
    EXPECT_NEAR(added, played, 0.5);

    ASSERT_TRUE(RNVDataProvider::removeAllAppPlaybackEvents());
    serveDroppingStream("/drop.mp3", kDropAfterSeconds);
    manager->playStreamMasterList(listOf({master(url("/drop.mp3"), 470, 46)}));
    ASSERT_TRUE(runUntilPlayerPlays(2));
    ASSERT_TRUE(runUntilLogged("error:Error: Try other radio."));
    loop->runFor(500ms);
    EXPECT_TRUE(playbackEvents().empty());
    const auto flow = calls->flow();
    ASSERT_GE(flow.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(flow.end() - 2, flow.end()),
              (std::vector<std::string>{"error:Error: Try other radio.", "stop:0"}));
    EXPECT_EQ(manager->currentPlayerStatus(), RNVStreamManagerPlayerStatusStopped);
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusUnavailable);
    EXPECT_FALSE(manager->player());
}

// MARK: - A dropped station plays again

namespace {

// What a listener heard around one drop.
struct DropHeard {
    double gap = 0;            // seconds of silence between the old sound and the new one
    double cutStep = 0;        // largest step between neighbouring samples within 20 ms of the cut
    double resumeStep = 0;     // ... and of the resume
    double steadyStep = 0;     // ... of the steady tone before the drop
};

using testsupport::FirstWindow;
using testsupport::LargestStep;

// What the ffmpeg tool says when it decodes the whole file (nothing for a sound file).
std::string decodeErrors(const std::filesystem::path& file) {
    const auto out = file.string() + ".decode.txt";
    const pid_t pid = testsupport::spawnProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"}, out);
    if (pid <= 0) return "ffmpeg did not start";
    const auto deadline = Clock::now() + 30s;
    while (testsupport::processRunning(pid) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    testsupport::stopProcess(pid);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    return text;
}

std::vector<std::filesystem::path> recordingsIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(folder)) return files;
    for (auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".mp3") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class StreamManagerReconnectITest : public StreamManagerITest {
protected:
    void SetUp() override {
        std::string why;
        icecast.limitListenerTime(kClosingMount, 8s);
        icecast.setMetadataInterval(kClosingMount, 4000);
        ASSERT_TRUE(icecast.start(&why)) << why;
        ASSERT_TRUE(icecast.feed(kMount, 440));
        StreamManagerITest::SetUp();
        RNVStreamManager::setReconnectPolicy({});
    }
    void TearDown() override {
        StreamManagerITest::TearDown();
        RNVStreamManager::setReconnectPolicy({});
        icecast.stop();
    }
    // 60: the mount as its one catalogue stream. 61: the mount as its cached link, and a
    // catalogue stream on the same mount. 62: no stream yet (a test caches its link). 63, 64: one
    // fixture stream each (a test serves it). 65: the mount whose server closes every listener.
    std::string moreCatalogueSql() const override {
        const std::string live = icecast.url(kMount);
        return "INSERT INTO radio(id, name) VALUES(60, 'Live'), (61, 'Live Cached'), (62, 'Far Away'),"
               "(63, 'Coming Briefly'), (64, 'Coming For Long'), (65, 'Closing');"
               "INSERT INTO stream(id, radio, quality, url, rank) VALUES(600, 60, 1, '" +
               live +
               "', 1),"
               "(610, 61, 1, '" +
               live + "', 1), (630, 63, 1, '" + url("/briefly.mp3") +
               "', 1),"
               "(640, 64, 1, '" +
               url("/long.mp3") + "', 1), (650, 65, 1, '" + icecast.url(kClosingMount) +
               "', 1);"
               "INSERT INTO last_open_urls(radio, stream, stream_url) VALUES(61, 611, '" +
               live + "');";
    }

    // Runs the loop until the sound that went after `drop` has come back (or the time-out), and
    // tells what was heard.
    std::optional<DropHeard> hearDrop(SinkCapture& sink, Clock::time_point drop, std::chrono::seconds timeout) {
        std::optional<Clock::time_point> cut, back;
        loop->runUntil(
            [&] {
                if (!cut) cut = FirstWindow(sink, drop, true);
                if (cut && !back) back = FirstWindow(sink, *cut, false);
                if (!back) std::this_thread::sleep_for(10ms);
                return back && sink.frameCount() > 0 && sink.timeOfFrame(sink.frameCount() - 1) >= *back + 100ms;
            },
            timeout);
        if (!cut || !back) return std::nullopt;
        DropHeard heard;
        heard.gap = std::chrono::duration<double>(*back - *cut).count();
        // Over a second of the steady tone: a single window may miss its largest step.
        heard.steadyStep = LargestStep(sink, drop - 1200ms, drop - 100ms);
        heard.cutStep = LargestStep(sink, *cut - 20ms, *cut + 20ms);
        heard.resumeStep = LargestStep(sink, *back - 20ms, *back + 20ms);
        return heard;
    }
    // A sanitizer build on a loaded machine falls behind the sound server now and then, which then
    // cuts the sound itself: the steps are checked in the plain build.
    static void expectNoClick(const DropHeard& heard) {
        if (!testsupport::kSoundOnTime) return;
        ASSERT_GT(heard.steadyStep, 0.001) << "no steady tone before the drop";
        EXPECT_LE(heard.cutStep, 2 * heard.steadyStep) << "click at the cut";
        EXPECT_LE(heard.resumeStep, 2 * heard.steadyStep) << "click at the resume";
    }
    // Notes each cut or resume of a drop that steps more than twice the steady tone's.
    void noteClicks(const DropHeard& heard, const std::string& where) {
        if (!testsupport::kSoundOnTime) return;
        ASSERT_GT(heard.steadyStep, 0.001) << "no steady tone before the drop";
        if (heard.cutStep > 2 * heard.steadyStep)
            clicks.push_back(where + ": cut " + std::to_string(heard.cutStep / heard.steadyStep) + "x");
        if (heard.resumeStep > 2 * heard.steadyStep)
            clicks.push_back(where + ": resume " + std::to_string(heard.resumeStep / heard.steadyStep) + "x");
    }
    std::vector<std::string> clicks;
    std::size_t failedEvents() const {
        std::size_t failed = 0;
        for (auto& event : playbackEvents()) failed += event->success() ? 0 : 1;
        return failed;
    }

    // Station 62's link: a 440 Hz tone on a server in a network namespace of the test's own, in a
    // configuration without a catalogue host, so the players watch the stream's own host; the test
    // takes the path down and up. The next `failNext` requests of the link are answered 503.
    struct FarStation {
        std::unique_ptr<testsupport::NetworkNamespace> ns;
        testsupport::FixtureHttpServer server;
        testsupport::ToneStreams streams{server};
        std::string link;
        std::atomic<int> failNext{0};
        std::atomic<int> requests{0};  // of the link
    };
    // Null, with the reason, where namespaces cannot be made.
    std::unique_ptr<FarStation> startFarStation(std::string* why) {
        auto far = std::make_unique<FarStation>();
        far->ns = testsupport::NetworkNamespace::create(why);
        if (!far->ns) return nullptr;
        auto noCatalogue = std::make_shared<servicetest::ServiceItem>();
        noCatalogue->token = "t";
        RNVDataProviderSettings::setSettingsItem(noCatalogue);
        far->streams.add("/live.mp3", {});
        auto* station = far.get();
        far->server.raw().set_pre_routing_handler(
            [station](const httplib::Request& request, httplib::Response& response) {
                if (request.path != "/live.mp3") return httplib::Server::HandlerResponse::Unhandled;
                ++station->requests;
                if (station->failNext.load() <= 0) return httplib::Server::HandlerResponse::Unhandled;
                --station->failNext;
                response.status = 503;
                return httplib::Server::HandlerResponse::Handled;
            });
        if (!far->ns->runInside([&] { far->server.start(far->ns->peerAddress()); })) return nullptr;
        far->link = "http://" + far->ns->peerAddress() + ":" + std::to_string(far->server.port()) + "/live.mp3";
        return far;
    }

    static constexpr const char* kMount = "/live.mp3";
    // Its server closes every listener after 8 s; a title reaches the listener within a quarter of
    // a second.
    static constexpr const char* kClosingMount = "/closing.mp3";
    testsupport::IcecastServer icecast;
    // Gaps of every drop of the table, for the median (printed by the table test).
    std::vector<double> gaps;
};

}  // namespace

// The server drops the listener, or the source goes away and comes back: the station plays again
// by itself each time, with the loading state and never the error in between, without a click,
// and each drop is one failed playback event.
TEST_F(StreamManagerReconnectITest, ADroppedStationPlaysAgainEveryTime) {
    struct Row {
        std::string name;
        uint64_t station;
        int drops;
        std::chrono::milliseconds away;  // 0: the listener is dropped; else the source is away this long
    };
    const std::vector<Row> rows = {
        {"catalogue station, listener dropped", 60, 3, 0ms},
        {"cached station, listener dropped", 61, 3, 0ms},
        {"source away 1 s", 60, 1, 1000ms},
        {"source away 5 s", 61, 1, 5000ms},
    };
    SinkCapture sink("Sink_A");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(RNVDataProvider::removeAllAppPlaybackEvents());
        if (row.station == 61) RNVDataProvider::addLastOpenURLWithRadio(61, 611, icecast.url(kMount));
        calls->log.clear();
        manager->playStreamFromRadioID(row.station);
        ASSERT_TRUE(runUntilPlayerPlays());
        ASSERT_TRUE(testsupport::WaitForSoundHeard(sink, Clock::now()));
        for (int drop = 0; drop < row.drops; ++drop) {
            SCOPED_TRACE("drop " + std::to_string(drop + 1));
            loop->runFor(1500ms);
            const auto at = Clock::now();
            if (row.away == 0ms) {
                ASSERT_GE(icecast.dropListeners(kMount), 1);
            } else {
                icecast.stopFeed(kMount);
                loop->runFor(row.away);
                ASSERT_TRUE(icecast.feed(kMount, 440));
            }
            // Back within 2 s of the drop, or of the source's return (plus the wait between tries).
            auto heard = hearDrop(sink, at, row.away == 0ms && testsupport::kSoundOnTime ? 10s : 30s);
            ASSERT_TRUE(heard) << ::testing::PrintToString(calls->log);
            if (row.away == 0ms) {
                // A sanitizer build on a loaded machine may miss tries and wait for the next ones: there,
                // the sound coming back at all (within the wait above) is what is checked.
                if (testsupport::kSoundOnTime) {
                    EXPECT_LE(heard->gap, 2.0);
                }
                gaps.push_back(heard->gap);
            }
            noteClicks(*heard, row.name + ", drop " + std::to_string(drop + 1));
            ASSERT_TRUE(runUntilPlayerPlays(1, 30s));
        }
        // Never the error or a stop in between: only the connecting state and playing.
        for (const auto& entry : calls->flow())
            EXPECT_TRUE(entry == "loading" || entry == "playing") << entry;
        EXPECT_FALSE(manager->isReconnecting());
        ASSERT_TRUE(testsupport::WaitForSoundHeard(sink, Clock::now(), 600ms));
        const auto t0 = Clock::now();
        manager->stopStream();
        // Each drop the manager saw (playing, then connecting again) is one failed event.
        const auto flow = calls->flow();
        std::size_t seen = 0;
        for (std::size_t i = 1; i < flow.size(); ++i) seen += flow[i - 1] == "playing" && flow[i] == "loading";
        EXPECT_EQ(failedEvents(), seen);
        if (row.away == 0ms && testsupport::kSoundOnTime) {
            EXPECT_EQ(seen, static_cast<std::size_t>(row.drops));
        } else {
            // A try made while icecast still takes the old source down or starts the new one may
            // play for a moment and be dropped again: a second drop, seen and counted. Slow
            // sanitizer builds see the same after a dropped listener.
            EXPECT_GE(seen, static_cast<std::size_t>(row.drops));
            EXPECT_LE(seen, static_cast<std::size_t>(2 * row.drops));
        }
        // The stop fades out and is then silent.
        ASSERT_TRUE(sink.waitUntilRecorded(t0 + 1500ms));
        EXPECT_LT(sink.level(t0 + 1s, t0 + 1500ms), 0.001);
        if (testsupport::kSoundOnTime) {
            const double steady = LargestStep(sink, t0 - 600ms, t0 - 100ms);
            const double stop = LargestStep(sink, t0 - 100ms, t0 + 1s);
            if (stop > 2 * steady) clicks.push_back(row.name + ": stop " + std::to_string(stop / steady) + "x");
        }
    }
    // Twenty cuts, resumes and stops, none of them a click.
    EXPECT_TRUE(clicks.empty()) << ::testing::PrintToString(clicks);
    std::sort(gaps.begin(), gaps.end());
    ASSERT_FALSE(gaps.empty());
    const double median = gaps[gaps.size() / 2];
    RecordProperty("median_gap_ms", static_cast<int>(median * 1000));
    std::printf("gap per drop: median %.0f ms over %zu drops (min %.0f, max %.0f)\n", median * 1000, gaps.size(),
                gaps.front() * 1000, gaps.back() * 1000);
}

// A try whose first link fails and whose next one plays: that failure belongs to the drop, as a
// whole try that fails does. One drop, one failed event, however the tries fell.
TEST_F(StreamManagerReconnectITest, ALinkThatFailsInATryThatPlaysAddsNoEvent) {
    manager->playStreamFromRadioID(61);
    ASSERT_TRUE(runUntilPlayerPlays());
    // The link tried first after the drop now leads nowhere; the catalogue's still plays.
    RNVDataProvider::addLastOpenURLWithRadio(61, 611, refusedUrl());
    loop->runFor(1s);
    ASSERT_GE(icecast.dropListeners(kMount), 1);
    ASSERT_TRUE(runUntilPlayerPlays(2, 30s));
    EXPECT_EQ(calls->flow(), (std::vector<std::string>{"loading", "playing", "loading", "playing"}));
    loop->runFor(1s);
    manager->stopStream();
    const auto events = playbackEvents();
    EXPECT_EQ(failedEvents(), 1u);
    for (const auto& event : events) EXPECT_NE(event->streamURL(), refusedUrl());
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back()->success());
    EXPECT_EQ(events.back()->stream(), 610);
}

// A mount gone for good: tried until the tries are used up, then the error, once.
TEST_F(StreamManagerReconnectITest, AStationGoneForGoodEndsInTheErrorAfterTheTries) {
    RNVStreamManager::setReconnectPolicy({std::chrono::milliseconds(6000), std::chrono::milliseconds(2000)});
    manager->playStreamFromRadioID(60);
    ASSERT_TRUE(runUntilPlayerPlays());
    loop->runFor(1s);
    const auto requestsBefore = icecast.listenerCount(kMount);
    EXPECT_EQ(requestsBefore, 1);
    const auto at = Clock::now();
    icecast.stopFeed(kMount);
    ASSERT_TRUE(loop->runUntil([&] { return manager->isReconnecting(); }, 10s));
    ASSERT_TRUE(runUntilLogged("error:Error: Try other radio.", 1, 30s));
    const double after = std::chrono::duration<double>(Clock::now() - at).count();
    EXPECT_GE(after, 4.0);
    EXPECT_LT(after, 12.0);
    EXPECT_EQ(calls->flow(), (std::vector<std::string>{"loading", "playing", "loading",
                                                    "error:Error: Try other radio.", "stop:0"}));
    EXPECT_EQ(calls->count("error:Error: Try other radio."), 1);
    EXPECT_EQ(calls->count("loading"), 2) << "the connecting state once for all the tries";
    EXPECT_FALSE(manager->isReconnecting());
    EXPECT_FALSE(manager->player());
    EXPECT_EQ(manager->currentPlayerStatus(), RNVStreamManagerPlayerStatusStopped);
    EXPECT_EQ(failedEvents(), 1u);
    EXPECT_FALSE(RNVDataProvider::lastOpenURL(60));
}

// A stop while the tries wait: nothing runs any more, nothing more is heard, and the mount that
// comes back is not played.
TEST_F(StreamManagerReconnectITest, AStopDuringTheTriesEndsThem) {
    SinkCapture sink("Sink_A");
    manager->playStreamFromRadioID(60);
    ASSERT_TRUE(runUntilPlayerPlays());
    icecast.stopFeed(kMount);
    // The try at once fails (the mount is gone); the next waits a second.
    ASSERT_TRUE(loop->runUntil([&] { return manager->reconnectTries() >= 1 && !manager->player(); }, 20s));
    manager->stopStream();
    const auto stopped = Clock::now();
    EXPECT_FALSE(manager->isReconnecting());
    EXPECT_EQ(calls->flow().back(), "stop:1");
    ASSERT_TRUE(icecast.feed(kMount, 440));
    const auto loadings = calls->count("loading");
    loop->runFor(5s);
    EXPECT_EQ(calls->count("loading"), loadings);
    EXPECT_EQ(icecast.listenerCount(kMount), 0);
    EXPECT_FALSE(manager->player());
    EXPECT_EQ(manager->currentPlayerStatus(), RNVStreamManagerPlayerStatusStopped);
    EXPECT_FALSE(sink.soundStarted(stopped + 500ms, Clock::now()));
    EXPECT_EQ(calls->count("error:Error: Try other radio."), 0);
}

// Every recording left behind decodes whole: a split stopped right after a title change.
TEST_F(StreamManagerReconnectITest, RecordingsLeftBehindDecodeWhole) {
    RNMDefaults::setDefaultShouldSplitRecords(true);
    const auto music = dir.path() / "music";
    manager->playStreamFromRadioID(60);
    ASSERT_TRUE(runUntilPlayerPlays());
    ASSERT_TRUE(icecast.setTitle(kMount, "first song"));
    ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == "first song"; }, 20s));
    manager->startRecordStream();
    ASSERT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
    loop->runFor(2s);
    // A title change splits the file; the stop comes before the new file got a frame.
    ASSERT_TRUE(icecast.setTitle(kMount, "second song"));
    ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == "second song"; }, 20s));
    manager->stopRecordStream();
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusIdle);
    auto files = recordingsIn(music);
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(decodeErrors(file), "");
    }
    for (const auto& file : calls->completedFiles) EXPECT_TRUE(std::filesystem::exists(RNVKolmStreamPlayer::filePath(file)));
}

// The source goes away in the middle of a song and comes back (playing 660 Hz now): while the
// station is tried again the recording stays open, and under the same title it goes on in the same
// file, which decodes whole and holds what was played before and after the gap; a new title after
// the return starts a new file as before.
TEST_F(StreamManagerReconnectITest, ARecordingGoesOnInOneFileAcrossADrop) {
    struct Row {
        std::string name;
        std::string titleAfter;
        std::vector<std::string> files;  // name starts, in order
    };
    const std::vector<Row> rows = {
        {"same song after the drop", "first song", {"First Song - "}},
        {"another song after the drop", "second song", {"First Song - ", "Second Song - "}},
    };
    RNMDefaults::setDefaultShouldSplitRecords(true);
    const auto music = dir.path() / "music";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(music);
        calls->completedFiles.clear();
        ASSERT_TRUE(icecast.feed(kMount, 440));
        ASSERT_TRUE(icecast.setTitle(kMount, "first song"));
        manager->playStreamFromRadioID(60);
        ASSERT_TRUE(runUntilPlayerPlays());
        ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == "first song"; }, 20s));
        manager->startRecordStream();
        ASSERT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
        const auto recordFrom = Clock::now();
        loop->runFor(3s);

        icecast.stopFeed(kMount);
        // The station has played out what it had and is tried again.
        ASSERT_TRUE(loop->runUntil([&] { return manager->isReconnecting(); }, 20s));
        const auto silentFrom = Clock::now();
        EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
        loop->runFor(1500ms);
        ASSERT_TRUE(icecast.feed(kMount, 660));
        ASSERT_TRUE(icecast.setTitle(kMount, row.titleAfter));
        ASSERT_TRUE(loop->runUntil(
            [&] {
                return !manager->isReconnecting() &&
                       manager->currentPlayerStatus() == RNVStreamManagerPlayerStatusPlaying;
            },
            30s));
        const auto back = Clock::now();
        EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
        ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == row.titleAfter; }, 20s));
        loop->runFor(4s);
        const auto recordTo = Clock::now();
        manager->stopRecordStream();
        EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusIdle);

        const auto files = recordingsIn(music);
        ASSERT_EQ(files.size(), row.files.size());
        EXPECT_EQ(calls->completedFiles.size(), row.files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].filename().string());
            EXPECT_EQ(files[i].filename().string().rfind(row.files[i], 0), 0u);
            EXPECT_EQ(decodeErrors(files[i]), "");
        }
        if (files.size() == 1) {
            auto pcm = testsupport::decodeToPcm(files[0].string(), 44100, 2);
            const double seconds = static_cast<double>(pcm.size()) / 2 / 44100;
            const double played = std::chrono::duration<double>((silentFrom - recordFrom) + (recordTo - back)).count();
            // What was decoded ahead of the sound (up to a few seconds, more after a server's burst)
            // is recorded before it is heard: about the played time, not the time since the start.
            EXPECT_NEAR(seconds, played, 3.5 + testsupport::kSoundLateSeconds);
            ASSERT_GT(pcm.size(), 2u * 44100 * 4);
            std::vector<int16_t> head(pcm.begin() + 2 * 22050, pcm.begin() + 2 * 44100);
            std::vector<int16_t> tail(pcm.end() - 2 * 44100, pcm.end() - 2 * 22050);
            EXPECT_NEAR(testsupport::toneFrequency(head, 2, 0, 44100), 440, 5) << "before the drop";
            EXPECT_NEAR(testsupport::toneFrequency(tail, 2, 0, 44100), 660, 5) << "after the drop";
        }
        manager->stopStream();
    }
}

// The server closes every listener after 8 s and hands the next connection a burst of what it
// sent just before. A recording with split off goes on in one file across the drops: each second
// of a clock tone is in it once, and it is no longer than the time recorded.
TEST_F(StreamManagerReconnectITest, ARecordingAcrossDropsHoldsEverySecondOnce) {
    RNMDefaults::setDefaultShouldSplitRecords(false);
    ASSERT_TRUE(icecast.feedClockTone(kClosingMount));
    manager->playStreamFromRadioID(65);
    ASSERT_TRUE(runUntilPlayerPlays());
    manager->startRecordStream();
    ASSERT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
    const auto from = Clock::now();
    loop->runFor(30s);
    manager->stopRecordStream();
    const double recorded = std::chrono::duration<double>(Clock::now() - from).count();
    // Dropped and played again at least twice meanwhile.
    EXPECT_GE(calls->count("loading"), 3);
    EXPECT_EQ(calls->count("error:Error: Try other radio."), 0);

    const auto files = recordingsIn(dir.path() / "music");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(decodeErrors(files[0]), "");
    const auto pcm = testsupport::decodeToPcm(files[0].string(), 44100, 2);
    const double seconds = static_cast<double>(pcm.size()) / 2 / 44100;
    // What is decoded ahead of the sound at the start and at the stop differs by a little.
    EXPECT_LE(seconds, recorded + 1.0);
    std::map<int, int> runs;  // second of the clock (modulo a minute) -> runs of it in the file
    std::string order;        // the seconds in the file and how long each is heard
    for (const auto& step : testsupport::toneSteps(pcm, 2, 44100, testsupport::IcecastServer::clockToneFrequencies())) {
        ++runs[step.index];
        char text[32];
        std::snprintf(text, sizeof text, " %d (%.1f s)", step.index, step.seconds);
        order += text;
    }
    std::printf("recorded %.1f s across %d connections: file %.1f s, seconds of the clock:%s\n", recorded,
                calls->count("loading"), seconds, order.c_str());
    EXPECT_GE(runs.size(), 15u) << order;
    for (const auto& [second, count] : runs) EXPECT_EQ(count, 1) << "second " << second << " in" << order;
    manager->stopStream();
}

// The same server with a new song title every 5 s, split on: the burst after each drop repeats
// audio, and titles, that the files hold already. The first title change comes about 2 s before
// the first listener is closed, whose next connection comes soon enough for its burst to reach back
// over it. The files, in the order they were made, hold each second of the clock once and in order,
// no more than the time recorded; no song gets a second file, and none is named after the song
// before.
TEST_F(StreamManagerReconnectITest, ASplitRecordingAcrossDropsHoldsEverySecondOnceInOrder) {
    RNMDefaults::setDefaultShouldSplitRecords(true);
    ASSERT_TRUE(icecast.feedClockTone(kClosingMount));
    ASSERT_TRUE(icecast.setTitle(kClosingMount, "song 1"));
    const auto connected = Clock::now();
    manager->playStreamFromRadioID(65);
    ASSERT_TRUE(runUntilPlayerPlays());
    ASSERT_TRUE(loop->runUntil([&] { return manager->lastMetaInfo() == "song 1"; }, 20s));
    manager->startRecordStream();
    ASSERT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
    const auto from = Clock::now();
    int songs = 1;
    for (auto at = connected + 6000ms; at < from + 32s; at += 5s) {
        loop->runFor(std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()));
        ASSERT_TRUE(icecast.setTitle(kClosingMount, "song " + std::to_string(++songs)));
    }
    loop->runFor(5s);
    manager->stopRecordStream();
    const double recorded = std::chrono::duration<double>(Clock::now() - from).count();
    // Dropped and played again at least three times meanwhile.
    EXPECT_GE(calls->count("loading"), 4);
    EXPECT_EQ(calls->count("error:Error: Try other radio."), 0);

    // Each file was told when it was closed, before the next one began.
    std::vector<std::filesystem::path> files;
    for (const auto& url : calls->completedFiles) files.emplace_back(RNVKolmStreamPlayer::filePath(url));
    EXPECT_EQ(files.size(), recordingsIn(dir.path() / "music").size());
    EXPECT_LE(files.size(), static_cast<std::size_t>(songs));
    const auto clock = testsupport::IcecastServer::clockToneFrequencies();
    std::vector<int16_t> pcm;  // the files one after the other
    std::string order;         // per file: the seconds of the clock in it
    int lastSong = 0;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        EXPECT_EQ(decodeErrors(file), "");
        // "Song <n> - <date>.mp3"
        const int song = name.rfind("Song ", 0) == 0 ? std::atoi(name.c_str() + 5) : 0;
        EXPECT_GT(song, lastSong) << "not the song after the one before";
        lastSong = song;
        const auto part = testsupport::decodeToPcm(file.string(), 44100, 2);
        char text[64];
        std::snprintf(text, sizeof text, "\n  %s (%.2f s):", name.substr(0, name.find(" - ")).c_str(),
                      static_cast<double>(part.size()) / 2 / 44100);
        order += text;
        for (const auto& step : testsupport::toneSteps(part, 2, 44100, clock)) {
            std::snprintf(text, sizeof text, " %d (%.1f s)", step.index, step.seconds);
            order += text;
        }
        pcm.insert(pcm.end(), part.begin(), part.end());
    }
    const double seconds = static_cast<double>(pcm.size()) / 2 / 44100;
    std::printf("recorded %.1f s across %d connections, %d titles: %zu files, %.1f s, seconds of the clock:%s\n",
                recorded, calls->count("loading"), songs, files.size(), seconds, order.c_str());
    // What is decoded ahead of the sound at the start and at the stop differs by a little.
    EXPECT_LE(seconds, recorded + 1.0);
    std::map<int, int> runs;  // second of the clock (modulo a minute) -> runs of it across the files
    std::optional<int> previous;
    for (const auto& step : testsupport::toneSteps(pcm, 2, 44100, clock)) {
        ++runs[step.index];
        if (previous) {
            EXPECT_LT((step.index - *previous + 60) % 60, 30) << "second " << step.index << " after " << *previous;
        }
        previous = step.index;
    }
    EXPECT_GE(runs.size(), 20u);
    for (const auto& [second, count] : runs) EXPECT_EQ(count, 1) << "second " << second;
    manager->stopStream();
}

// A station whose source comes back after every drop is followed past many windows of tries when
// it is heard again for a while each time; one that is heard only a moment each time (its streams
// fail as soon as they play) is given up once the first window is used up.
TEST_F(StreamManagerReconnectITest, OnlyAStationHeardAgainIsFollowedPastTheWindow) {
    struct Row {
        std::string name;
        uint64_t station;
        std::string path;
        double up;
        bool followed;
    };
    const std::vector<Row> rows = {
        {"heard for seconds after each return", 64, "/long.mp3", 8, true},
        {"heard a moment after each return", 63, "/briefly.mp3", 2, false},
    };
    // A short window; how long a station must be heard again is the program's own.
    const RNVStreamManager::ReconnectPolicy policy{std::chrono::milliseconds(6000), std::chrono::milliseconds(2000)};
    RNVStreamManager::setReconnectPolicy(policy);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        serveComingAndGoing(row.path, row.up, 1500ms);
        calls->log.clear();
        manager->playStreamFromRadioID(row.station);
        ASSERT_TRUE(runUntilPlayerPlays());
        ASSERT_TRUE(loop->runUntil([&] { return manager->isReconnecting(); }, 30s));
        const auto firstDrop = Clock::now();
        const std::string error = "error:Error: Try other radio.";
        if (row.followed) {
            // Three windows and more.
            (void)loop->runUntil([&] { return calls->count(error) > 0; }, 20s);
            ASSERT_EQ(calls->count(error), 0)
                << "given up after " << std::chrono::duration<double>(Clock::now() - firstDrop).count()
                << " s: " << ::testing::PrintToString(calls->flow());
            EXPECT_GE(calls->count("loading"), 3) << "a drop every few seconds";
            ASSERT_TRUE(runUntilStatus(RNVStreamManagerPlayerStatusPlaying, 20s));
            for (const auto& entry : calls->flow()) EXPECT_TRUE(entry == "loading" || entry == "playing") << entry;
        } else {
            ASSERT_TRUE(runUntilLogged(error, 1, 40s)) << ::testing::PrintToString(calls->flow());
            const double after = std::chrono::duration<double>(Clock::now() - firstDrop).count();
            EXPECT_GE(after, 4.0);
            EXPECT_LT(after, 20.0);
            EXPECT_GE(calls->count("playing"), 2) << "it came back at least once before it was given up";
            EXPECT_FALSE(manager->isReconnecting());
        }
        manager->stopStream();
    }
}

// The source of a station is up for 10 s and away for 5 s, again and again: each time it is back
// the station plays again, and after three minutes it still does, with never the error in between.
// Then the source goes for good: the error comes about a minute later, as for any station gone.
// Real time is the point here (the window of tries is a minute), so this runs in the plain build
// only: the sanitizer builds run the same rule in the test above with a short window.
TEST_F(StreamManagerReconnectITest, ASourceThatKeepsComingBackIsStillPlayedAfterThreeMinutes) {
    if (!testsupport::kSoundOnTime)
        GTEST_SKIP() << "three minutes of real time; the sanitizer builds check the rule with a short window";
    SinkCapture sink("Sink_A");
    manager->playStreamFromRadioID(60);
    ASSERT_TRUE(runUntilPlayerPlays());
    const auto start = Clock::now();
    const std::string error = "error:Error: Try other radio.";
    int periods = 0;
    while (Clock::now() - start < 180s) {
        loop->runFor(10s);
        icecast.stopFeed(kMount);
        loop->runFor(5s);
        ASSERT_TRUE(icecast.feed(kMount, 440));
        ++periods;
        ASSERT_EQ(calls->count(error), 0)
            << "given up after " << std::chrono::duration<double>(Clock::now() - start).count() << " s";
    }
    ASSERT_TRUE(runUntilStatus(RNVStreamManagerPlayerStatusPlaying, 30s)) << ::testing::PrintToString(calls->flow());
    ASSERT_TRUE(testsupport::WaitForSoundHeard(sink, Clock::now())) << "not heard after three minutes";
    EXPECT_EQ(calls->count(error), 0);
    // Played again after (nearly) every return: the connecting state once per drop.
    EXPECT_GE(calls->count("loading"), periods);
    for (const auto& entry : calls->flow()) EXPECT_TRUE(entry == "loading" || entry == "playing") << entry;

    loop->runFor(5s);  // heard long enough for its next drop to start a fresh window
    const auto gone = Clock::now();
    icecast.stopFeed(kMount);
    ASSERT_TRUE(runUntilLogged(error, 1, 120s)) << "not given up " << ::testing::PrintToString(calls->flow());
    const double after = std::chrono::duration<double>(Clock::now() - gone).count();
    EXPECT_GE(after, 55.0);
    EXPECT_LT(after, 80.0);
}

// The network path to the stream's server goes and comes back while a station plays and records,
// in a configuration without a catalogue host: the player watches the stream's own host, the
// station plays again without a click, and the recording goes on in its file.
TEST_F(StreamManagerReconnectITest, NetworkBackWithoutACatalogueHostPlaysAgain) {
    std::string why;
    auto far = startFarStation(&why);
    if (!far) GTEST_SKIP() << "network namespaces cannot be made here: " << why;
    auto& ns = far->ns;
    ASSERT_TRUE(RNVDataProvider::addLastOpenURLWithRadio(62, 620, far->link));
    SinkCapture sink("Sink_A");

    manager->playStreamFromRadioID(62);
    ASSERT_TRUE(runUntilPlayerPlays());
    ASSERT_TRUE(testsupport::WaitForSoundHeard(sink, Clock::now()));
    EXPECT_EQ(RNVKolmPlayer::reachabilityHost(), "");
    auto player = manager->player();
    ASSERT_TRUE(loop->runUntil([&] { return player->isReachable(); }, 5s));
    manager->startRecordStream();
    ASSERT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
    const auto recordFrom = Clock::now();
    loop->runFor(2s);

    const auto down = Clock::now();
    ASSERT_TRUE(ns->setPeerLinkUp(false));
    ASSERT_TRUE(loop->runUntil([&] { return !player->isReachable(); }, 15s));
    loop->runFor(5s);
    ASSERT_TRUE(ns->setPeerLinkUp(true));
    ASSERT_TRUE(loop->runUntil([&] { return far->requests >= 2; }, 30s));
    auto heard = hearDrop(sink, down, 30s);
    ASSERT_TRUE(heard);
    expectNoClick(*heard);
    EXPECT_NEAR(testsupport::WaitForSoundHeard(sink, Clock::now())->frequency, 440, 5);
    EXPECT_EQ(calls->count("error:Error: Try other radio."), 0);
    loop->runFor(8s);
    manager->stopRecordStream();
    const auto files = recordingsIn(dir.path() / "music");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(decodeErrors(files[0]), "");
    const double seconds =
        static_cast<double>(testsupport::decodeToPcm(files[0].string(), 44100, 2).size()) / 2 / 44100;
    // Eight seconds after the return, less what was decoded ahead when the recording started (at
    // most three): more than what was read before the loss.
    EXPECT_GT(seconds, std::chrono::duration<double>(down - recordFrom).count() + 4.0);
    manager->stopStream();
    far->server.stop();
}

// The network comes back but the stream's server fails the re-open (503): a drop like any other.
// Failing once, the tries that follow play the station again and the recording goes on in its
// file; failing for good, the tries end in the error, and the recording ends with its report.
TEST_F(StreamManagerReconnectITest, AReOpenThatFailsWhenTheNetworkIsBackIsTriedAgain) {
    struct Row {
        std::string name;
        int failures;
        bool playsAgain;
    };
    const std::vector<Row> rows = {
        {"the server fails the first request", 1, true},
        {"the server fails every request", 1 << 20, false},
    };
    std::string why;
    auto far = startFarStation(&why);
    if (!far) GTEST_SKIP() << "network namespaces cannot be made here: " << why;
    // A short window: the station gone for good is given up within seconds.
    RNVStreamManager::setReconnectPolicy({std::chrono::milliseconds(6000), std::chrono::milliseconds(2000)});
    const std::string error = "error:Error: Try other radio.";
    const auto music = dir.path() / "music";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(RNVDataProvider::removeAllAppPlaybackEvents());
        std::filesystem::remove_all(music);
        calls->log.clear();
        calls->completedFiles.clear();
        ASSERT_TRUE(RNVDataProvider::addLastOpenURLWithRadio(62, 620, far->link));
        manager->playStreamFromRadioID(62);
        ASSERT_TRUE(runUntilPlayerPlays());
        auto player = manager->player();
        loop->runFor(1s);
        manager->startRecordStream();
        ASSERT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
        loop->runFor(2s);

        ASSERT_TRUE(far->ns->setPeerLinkUp(false));
        ASSERT_TRUE(loop->runUntil([&] { return !player->isReachable(); }, 15s));
        loop->runFor(2s);
        far->requests = 0;
        far->failNext = row.failures;
        ASSERT_TRUE(far->ns->setPeerLinkUp(true));
        // The failed re-open is followed by the tries.
        ASSERT_TRUE(loop->runUntil([&] { return far->requests >= 2; }, 30s))
            << far->requests << " request(s) after the return: " << ::testing::PrintToString(calls->flow());
        if (row.playsAgain) {
            ASSERT_TRUE(runUntilStatus(RNVStreamManagerPlayerStatusPlaying, 30s));
            EXPECT_EQ(calls->flow(), (std::vector<std::string>{"loading", "playing", "loading", "playing"}));
            EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
            loop->runFor(3s);
            manager->stopRecordStream();
        } else {
            ASSERT_TRUE(runUntilLogged(error, 1, 30s)) << ::testing::PrintToString(calls->flow());
            EXPECT_GE(far->requests, 3);
            EXPECT_EQ(calls->flow(), (std::vector<std::string>{"loading", "playing", "loading", error, "stop:0"}));
            EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusUnavailable);
            EXPECT_FALSE(manager->player());
        }
        // One file, over the drop, told finished, and whole.
        const auto files = recordingsIn(music);
        ASSERT_EQ(files.size(), 1u);
        ASSERT_EQ(calls->completedFiles.size(), 1u);
        EXPECT_EQ(RNVKolmStreamPlayer::filePath(calls->completedFiles[0]), files[0].string());
        EXPECT_EQ(decodeErrors(files[0]), "");
        manager->stopStream();
        EXPECT_EQ(failedEvents(), 1u) << "one drop, one failed playback event";
    }
    far->server.stop();
}

namespace {

// The tries after a drop on the loop's virtual clock: the station plays and drops in real time;
// the waits between tries pass only as the test moves the clock.
class StreamManagerTriesTest : public StreamManagerITest {
protected:
    void SetUp() override {
        StreamManagerITest::SetUp();
        loop = platform::TestRunLoop::install(platform::TestRunLoop::Clock::Virtual);
        std::weak_ptr<platform::TestRunLoop> weak = loop;
        RNVStreamManager::setClockForTesting([weak] {
            auto running = weak.lock();
            return running ? running->now() : std::chrono::steady_clock::now();
        });
        RNVStreamManager::setReconnectPolicy({});
    }
    void TearDown() override {
        StreamManagerITest::TearDown();
        RNVStreamManager::setClockForTesting(nullptr);
    }
};

}  // namespace

// A station gone for good after it played: tried at once, then at most a second apart while the
// drop is young (so a source back after a few seconds is heard again about as soon as it sends),
// less often later, the last try at the end of the minute, and then the error, once. However many
// tries failed, the drop is one failed playback event.
TEST_F(StreamManagerTriesTest, TriesComeOftenWhileTheDropIsYoungAndEndAtTheMinute) {
    // Station 44's cached link is cut while it plays and answers 404 from then on; its catalogue
    // stream is not served.
    serveComingAndGoing("/drop.mp3", kDropAfterSeconds, std::chrono::hours(1));
    manager->playStreamFromRadioID(44);
    ASSERT_TRUE(runUntilPlayerPlays());
    ASSERT_TRUE(loop->runUntil([&] { return manager->isReconnecting(); }, 30s));
    const auto drop = loop->now();
    const auto since = [&] { return std::chrono::duration<double>(loop->now() - drop).count(); };
    const std::string error = "error:Error: Try other radio.";
    std::vector<double> tries;  // virtual seconds after the drop
    std::optional<double> errorAt;
    while (!errorAt && since() < 120) {
        // The try under way fails before the clock moves on.
        ASSERT_TRUE(loop->runUntil([&] { return !manager->player(); }, 30s)) << "a try that does not end";
        if (calls->count(error) > 0) {
            errorAt = since();
            break;
        }
        loop->advance(50ms);
        if (manager->reconnectTries() > static_cast<int>(tries.size())) tries.push_back(since());
    }
    ASSERT_TRUE(errorAt) << "not given up";
    ASSERT_GE(tries.size(), 2u);
    EXPECT_LE(tries.front(), 0.05) << "the first try at once";
    for (std::size_t i = 1; i < tries.size(); ++i) {
        SCOPED_TRACE("try at " + std::to_string(tries[i]) + " s");
        const double gap = tries[i] - tries[i - 1];
        EXPECT_GE(gap, 0.25) << "tries in a storm";
        if (tries[i] <= 10) {
            EXPECT_LE(gap, 1.0) << "a young drop waits too long";
        }
    }
    EXPECT_NEAR(tries.back(), 60, 0.2) << "the last try at the end of the minute";
    EXPECT_NEAR(*errorAt, 60, 0.2);
    EXPECT_EQ(calls->count(error), 1);
    EXPECT_EQ(calls->flow(), (std::vector<std::string>{"loading", "playing", "loading", error, "stop:0"}));
    EXPECT_FALSE(manager->isReconnecting());
    const auto events = playbackEvents();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& event) { return !event->success(); }), 1)
        << "one drop, one failed playback event";
}
