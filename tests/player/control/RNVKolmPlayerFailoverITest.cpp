// How fast the walk passes over links that cannot work, and how fast a stop ends a playlist request,
// against local servers: refused ports, HTTP errors, a host that accepts and never answers, and a
// playlist that trickles in.
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/control/RNVKolmPlayer.h"
#include "player/core/RNVException.h"
#include "player/core/RNVStreamPlayer.h"
#include "player/playlists/RNVPlaylists.h"
#include "tests/player/playlists/PlaylistRoutes.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/media/ToneStreams.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/sanitizers/RealTime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace std::chrono_literals;
using platform::MainQueue;
using Clock = std::chrono::steady_clock;

namespace {

// A port on 127.0.0.1 whose connections the kernel accepts and nobody ever reads or answers.
class SilentServer {
public:
    SilentServer() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_fd, 64) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() {
        if (m_fd >= 0) close(m_fd);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Threads of this process whose name is the playlist request queue's.
int requestThreads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == platform::SerialQueue::shortThreadName("com.corvanta.requests.pls")) ++count;
    }
    return count;
}

class KolmPlayerFailover : public ::testing::Test {
protected:
    void SetUp() override {
        RNV::Player::Playlists::InitializeParsers();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        RNVKolmPlayer::setReachabilityHost("");
        loop = platform::TestRunLoop::install();
        testsupport::ToneStreamOptions tone;
        tone.frequency = 660;
        streams.add("/good.mp3", tone);
        tone.burstSeconds = 4;  // as a radio server gives a new listener
        streams.add("/good-burst.mp3", tone);
        server.serve("/gone.mp3", "not here", "text/plain", 404);
    }
    void TearDown() override {
        if (player) player->stop();
        player.reset();
        loop->runFor(100ms);
        RNV::RNVStreamPlayer::waitForReleases();
        server.stop();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        MainQueue::install(nullptr);
    }

    static std::shared_ptr<RNVKolmPlayerStreamMaster> master(const std::string& text) {
        return RNVKolmPlayerStreamMaster::playerStreamWithID(1, 7, platform::Url::parse(text), int64_t{1}, true);
    }
    std::string refusedUrl() const { return "http://127.0.0.1:" + std::to_string(testsupport::refusedPort()) + "/r.mp3"; }
    void servePls(const std::string& path, const std::vector<std::string>& links) {
        std::string body = "[playlist]\nNumberOfEntries=" + std::to_string(links.size()) + "\n";
        for (std::size_t i = 0; i < links.size(); ++i)
            body += "File" + std::to_string(i + 1) + "=" + links[i] + "\nTitle" + std::to_string(i + 1) + "=Entry\n";
        server.serve(path, body + "Version=2\n", "audio/x-scpls");
    }
    // Answers 200 with audio headers, then sends nothing until the server stops.
    void serveAnswerThenNothing(const std::string& path) {
        server.get(path, [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("audio/mpeg", [this](size_t, httplib::DataSink&) {
                for (int i = 0; i < 20 && !server.stopping(); ++i) std::this_thread::sleep_for(10ms);
                return !server.stopping();
            });
        });
    }
    void start(const std::vector<std::shared_ptr<RNVKolmPlayerStreamMaster>>& masters) {
        auto list = RNVKolmPlayerStreamMasterList::create();
        for (auto& m : masters) list->addStreamMaster(m);
        player = RNVKolmPlayer::playerWithStreamMasterList(
            list, {}, nullptr,
            [this](const RNVKolmPlayer::Self&, int state, const std::optional<platform::Url>&) {
                if (state == 1) playing = true;
            },
            [this](const RNVKolmPlayer::Self&) { completed = true; });
        ASSERT_TRUE(player);
    }

    testsupport::PulseDaemon daemon;
    testsupport::FixtureHttpServer server;
    testsupport::ToneStreams streams{server};
    SilentServer silent;
    std::shared_ptr<platform::TestRunLoop> loop;
    RNVKolmPlayer::Self player;
    std::atomic<bool> playing{false}, completed{false};
};

// Dead links are passed over in the order given, each within its promised time: what cannot work
// fails fast, and a host that accepts and never answers, or answers and then sends nothing, costs
// one time-out for its master.
TEST_F(KolmPlayerFailover, DeadLinksArePassedOverInTime) {
    serveAnswerThenNothing("/stalls.mp3");
    server.start();
    servePls("/stalled-refused-good.pls", {silent.url("/s.mp3"), refusedUrl(), server.url("/good.mp3")});
    servePls("/silent.pls", {silent.url("/s.mp3")});
    struct Case {
        const char* name;
        std::vector<std::string> masters;
        bool plays;  // else the walk gives up
        std::chrono::milliseconds promised;
    };
    const std::vector<Case> cases = {
        {"refused, 404, good", {refusedUrl(), server.url("/gone.mp3"), server.url("/good.mp3")}, true, 3s},
        {"playlist of stalled, refused, good", {server.url("/stalled-refused-good.pls")}, true, 35s},
        {"silent host", {silent.url("/s.mp3")}, false, 11s},
        {"playlist naming a silent host", {server.url("/silent.pls")}, false, 35s},
        // One open time-out (10 s): the stalled link's other schemes on that host and port are
        // not waited on again.
        {"refused, stalling after its answer, good",
         {refusedUrl(), server.url("/stalls.mp3"), server.url("/good-burst.mp3")}, true, 11s},
        // Nor one that accepts the connection and never answers, by the playlist request either.
        {"refused, silent, good", {refusedUrl(), silent.url("/s.mp3"), server.url("/good-burst.mp3")}, true, 11s},
    };
    // The first play of the process also connects to the sound server: not part of what is timed.
    start({master(server.url("/good.mp3"))});
    ASSERT_TRUE(loop->runUntil([&] { return playing.load(); }, 30s));
    player->stop();
    player.reset();
    RNV::RNVStreamPlayer::waitForReleases();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        playing = false;
        completed = false;
        std::vector<std::shared_ptr<RNVKolmPlayerStreamMaster>> masters;
        for (const auto& m : c.masters) masters.push_back(master(m));
        const auto t0 = Clock::now();
        start(masters);
        ASSERT_TRUE(loop->runUntil([&] { return c.plays ? playing.load() : completed.load(); }, 120s));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
        EXPECT_LE(took, testsupport::Bound(c.promised)) << took.count() << " ms";
        // Each row's time in the test report (--gtest_output=xml).
        RecordProperty(c.name, std::to_string(took.count()) + " ms");
        auto tested = player->testedStreams();
        ASSERT_FALSE(tested.empty());
        if (c.plays) {
            EXPECT_EQ(tested.back()->URL()->str().rfind(server.url("/good"), 0), 0u) << tested.back()->URL()->str();
            EXPECT_FALSE(completed.load());
        } else {
            EXPECT_FALSE(playing.load());
        }
        // Every candidate before the last failed.
        for (std::size_t i = 0; i + 1 < tested.size(); ++i) {
            SCOPED_TRACE(tested[i]->description());
            EXPECT_TRUE(tested[i]->error());
        }
        // No candidate waited on the silent host after the first that found it silent.
        int waitedOnSilent = 0;
        for (auto& s : tested)
            if (s->URL() && s->URL()->port() == silent.port() && s->error() &&
                s->error()->description.find("No answer") == std::string::npos)
                ++waitedOnSilent;
        EXPECT_LE(waitedOnSilent, 1);
        // No host and port cost more than one wait: a candidate whose test took most of an open
        // time-out is the only one of its server.
        std::map<std::string, int> waitsByServer;
        for (auto& s : tested) {
            if (!s->URL() || !s->startDateOfTest() || !s->endDateOfTest()) continue;
            if (*s->endDateOfTest() - *s->startDateOfTest() < std::chrono::seconds(RNV::RNVStreamPlayer::kOpenTimeoutSeconds) / 2)
                continue;
            EXPECT_EQ(++waitsByServer[s->URL()->host() + ":" + std::to_string(s->URL()->port().value_or(0))], 1)
                << s->description();
        }
        player->stop();
        player.reset();
        loop->runFor(100ms);
        RNV::RNVStreamPlayer::waitForReleases();
    }
}

// The MMS-over-TCP variant of a link whose server answered in HTTP fails at once with its reason,
// after the HTTP variants, in order.
TEST_F(KolmPlayerFailover, NoMmsOverTcpOnAServerThatAnsweredInHttp) {
    server.start();
    const std::string gone = server.url("/gone.mp3");
    start({master(gone)});
    ASSERT_TRUE(loop->runUntil([&] { return completed.load(); }, 60s));
    auto tested = player->testedStreams();
    ASSERT_EQ(tested.size(), 3u);
    const std::string hostPath = gone.substr(std::string("http://").size());
    EXPECT_EQ(tested[0]->URL()->str(), "http://" + hostPath);
    EXPECT_EQ(tested[1]->URL()->str(), "mmsh://" + hostPath);
    EXPECT_EQ(tested[2]->URL()->str(), "mmst://" + hostPath);
    ASSERT_TRUE(tested[2]->error());
    EXPECT_NE(tested[2]->error()->description.find("answers in HTTP"), std::string::npos);
}

// A stop while a playlist trickles in ends the request: its thread is gone within a second, and
// no candidate is tried.
TEST_F(KolmPlayerFailover, StopEndsATricklingPlaylistRequest) {
    playlisttest::serveTrickle(server, "/trickle.m3u", "audio/x-mpegurl");
    server.start();
    const int before = requestThreads();
    start({master(server.url("/trickle.m3u"))});
    ASSERT_TRUE(loop->runUntil([&] { return server.requestCount("/trickle.m3u") >= 2; }, 20s));
    loop->runFor(300ms);
    ASSERT_GT(requestThreads(), before);
    const auto stoppedAt = Clock::now();
    player->stop();
    ASSERT_TRUE(loop->runUntil([&] { return requestThreads() == before; }, 30s));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stoppedAt);
    EXPECT_LE(took, testsupport::Bound(1s)) << took.count() << " ms";
    loop->runFor(500ms);
    EXPECT_TRUE(player->testedStreams().empty());
    EXPECT_FALSE(completed.load());
}

}  // namespace

namespace {

// An open whose server trickles its bytes keeps making progress, yet gives up at the read time-out
// in all; one that gets nothing gives up at the open time-out.
TEST_F(KolmPlayerFailover, AnOpenGivesUpInTimeWhenBytesTrickleOrNothingComes) {
    auto trickle = [this](std::size_t every) {
        return [this, every](const httplib::Request&, httplib::Response& res) {
            auto audio = testsupport::ToneStreams::toneMp3(440);
            auto sent = std::make_shared<std::size_t>(0);
            res.set_chunked_content_provider("audio/mpeg", [this, audio, sent, every](size_t, httplib::DataSink& sink) {
                for (int i = 0; i < 20 && !server.stopping(); ++i) std::this_thread::sleep_for(10ms);
                if (server.stopping()) return false;
                const std::size_t count = every > 0 ? every : 0;
                if (count > 0 && !sink.write(audio->data() + *sent % audio->size(), 1)) return false;
                *sent += count;
                return true;
            });
        };
    };
    server.get("/trickle.mp3", trickle(1));
    server.get("/headers-only.mp3", trickle(0));
    server.start();
    constexpr uint32_t readTimeout = 14;
    struct Case {
        const char* path;
        std::chrono::seconds promised;
    };
    for (const Case c : {Case{"/trickle.mp3", std::chrono::seconds(readTimeout)},
                         Case{"/headers-only.mp3", std::chrono::seconds(RNV::RNVStreamPlayer::kOpenTimeoutSeconds)}}) {
        SCOPED_TRACE(c.path);
        RNV::RNVStreamPlayer core(false, readTimeout);
        const auto t0 = Clock::now();
        EXPECT_THROW(core.open(server.url(c.path)), RNV::Exception);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
        EXPECT_GE(took, std::chrono::duration_cast<std::chrono::milliseconds>(c.promised) - 1500ms);
        EXPECT_LE(took, testsupport::Bound(c.promised + 2s)) << took.count() << " ms";
        EXPECT_TRUE(core.openTimedOut());
        EXPECT_TRUE(core.peerAnsweredHttp());
    }
}

}  // namespace
