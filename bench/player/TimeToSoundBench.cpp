// Time to first sound: from the moment the program asks for a station to the first audible sound
// on a null sink of the test sound server, for a direct stream URL and for a PLS playlist naming
// it. The program's player walk (RNVKolmPlayer) is measured next to mpv on the same URLs in the
// same run; mpv's figure runs from the process spawn. Each case is repeated and the median shown.
//
//   quorvel_time_to_sound_bench [REPETITIONS] [URL]
//
// Without URL the stream is an icecast2 mount fed with a 440 Hz MP3 tone by ffmpeg, and a second
// mount with the tone in AAC (ADTS) is measured as well; when icecast2 cannot start, a 440 Hz MP3
// tone stream served at real-time pace by an in-process fixture server.
// The PLS playlist is always served by the fixture server. QUORVEL_BENCH_ONLY=<text> runs only the
// cases whose name holds the text ("ours", "mpv", "PLS", "AAC"); QUORVEL_BENCH_VERBOSE=1 also prints when
// the player reported that it plays.
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/control/RNVKolmPlayer.h"
#include "player/control/RNVKolmPlayerStreamMaster.h"
#include "player/control/RNVKolmPlayerStreamMasterList.h"
#include "player/core/RNVStreamPlayer.h"
#include "player/playlists/RNVPlaylists.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/icecast/IcecastServer.h"
#include "tests/support/media/ToneStreams.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using testsupport::Clock;

namespace {

constexpr double kThreshold = 0.01;  // RMS of a 10 ms window that counts as audible
constexpr auto kGiveUp = 30s;

// Waits (running the main queue) until the sink has been silent for a while, so that the next
// start is measured from silence.
void waitForSilence(platform::TestRunLoop& loop, const testsupport::SinkCapture& sink) {
    loop.runUntil([&] {
        auto now = Clock::now();
        sink.waitUntilRecorded(now, 2s);
        return !sink.soundStarted(now - 300ms, now, kThreshold);
    }, 10s);
}

// Runs the main queue until sound is heard after `since`; the delay in milliseconds, or nullopt.
std::optional<double> firstSound(platform::TestRunLoop& loop, const testsupport::SinkCapture& sink,
                                 Clock::time_point since) {
    std::optional<Clock::time_point> heard;
    loop.runUntil([&] {
        heard = sink.soundStarted(since, Clock::now(), kThreshold);
        return heard.has_value();
    }, kGiveUp);
    if (!heard) return std::nullopt;
    return std::chrono::duration<double, std::milli>(*heard - since).count();
}

std::optional<double> ours(platform::TestRunLoop& loop, const testsupport::SinkCapture& sink, const std::string& url) {
    waitForSilence(loop, sink);
    const auto start = Clock::now();
    auto master = RNVKolmPlayerStreamMaster::playerStreamWithID(1, 1, platform::Url::parse(url), int64_t{0}, true);
    auto list = RNVKolmPlayerStreamMasterList::createWithStreamMaster(master);
    auto playing = std::make_shared<std::atomic<int64_t>>(-1);
    auto player = RNVKolmPlayer::playerWithStreamMasterList(
        list, {}, nullptr,
        [start, playing](const RNVKolmPlayer::Self&, int state, const std::optional<platform::Url>&) {
            if (state == 1 && playing->load() < 0)
                playing->store(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        },
        [](const RNVKolmPlayer::Self&) {});
    if (!player) return std::nullopt;
    auto delay = firstSound(loop, sink, start);
    if (getenv("QUORVEL_BENCH_VERBOSE")) std::printf("    state 1 after %lld ms\n", static_cast<long long>(playing->load()));
    player->stop();
    player.reset();
    loop.runFor(200ms);
    RNV::RNVStreamPlayer::waitForReleases();
    return delay;
}

std::optional<double> mpv(platform::TestRunLoop& loop, const testsupport::SinkCapture& sink, const std::string& url,
                          const std::string& log) {
    waitForSilence(loop, sink);
    const auto start = Clock::now();
    pid_t pid = testsupport::spawnProcess(
        {"mpv", "--no-config", "--no-video", "--ao=pulse", "--no-terminal", "--volume=100", url}, log);
    if (pid <= 0) return std::nullopt;
    auto delay = firstSound(loop, sink, start);
    testsupport::stopProcess(pid);
    return delay;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::string stream = argc > 2 ? argv[2] : "";

    testsupport::PulseDaemon daemon;  // PULSE_SERVER for this process and for mpv
    testsupport::TempDir dir("quorvel-time-to-sound");
    testsupport::FixtureHttpServer server;
    testsupport::ToneStreams streams(server);
    testsupport::IcecastServer icecast;
    std::string whyNot;
    std::string aac;  // an AAC (ADTS) mount, when icecast2 runs
    if (stream.empty() && icecast.start(&whyNot) && icecast.feed("/bench.mp3", 440)) {
        stream = icecast.url("/bench.mp3");
        if (icecast.feed("/bench.aac", 440)) aac = icecast.url("/bench.aac");
    } else if (stream.empty()) {
        std::printf("icecast2 not available (%s): fixture tone stream instead\n", whyNot.c_str());
        streams.add("/bench.mp3", {});
        stream = "/bench.mp3";  // made absolute once the server runs
    }
    server.get("/station.pls", [&stream](const httplib::Request&, httplib::Response& response) {
        response.set_content("[playlist]\nNumberOfEntries=1\nFile1=" + stream + "\nTitle1=Bench\nLength1=-1\nVersion=2\n",
                             "audio/x-scpls");
    });
    server.start();
    if (stream.front() == '/') stream = server.url(stream);
    const std::string pls = server.url("/station.pls");

    auto loop = platform::TestRunLoop::install();
    RNV::Player::Playlists::InitializeParsers();
    RNVKolmPlayer::setReachabilityHost("");
    RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
    testsupport::SinkCapture sink(testsupport::PulseDaemon::kSinkA);  // the default sink

    std::printf("direct %s\nplaylist %s\nsound server %s, %d repetitions, first 10 ms window above RMS %.2f\n",
                stream.c_str(), pls.c_str(), daemon.server().c_str(), repetitions, kThreshold);
    std::vector<std::string> cases = {"ours direct", "ours PLS", "mpv direct", "mpv PLS"};
    if (!aac.empty()) {
        std::printf("AAC %s\n", aac.c_str());
        cases.insert(cases.end(), {"ours AAC", "mpv AAC"});
    }
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, int> failures;
    const std::string log = (dir.path() / "mpv.log").string();
    for (int i = 0; i < repetitions; ++i) {
        for (const auto& name : cases) {
            if (const char* only = getenv("QUORVEL_BENCH_ONLY"); only && name.find(only) == std::string::npos) continue;
            const std::string& url = name.find("PLS") != std::string::npos   ? pls
                                     : name.find("AAC") != std::string::npos ? aac
                                                                             : stream;
            auto delay = name.rfind("ours", 0) == 0 ? ours(*loop, sink, url) : mpv(*loop, sink, url, log);
            if (delay)
                times[name].push_back(*delay);
            else
                failures[name]++;
            std::printf("  run %d %-12s %s\n", i + 1, name.c_str(),
                        delay ? (std::to_string(static_cast<int>(*delay)) + " ms").c_str() : "no sound");
            std::fflush(stdout);
        }
    }

    std::printf("\n%-12s %10s %10s %10s %6s\n", "case", "median ms", "min ms", "max ms", "fails");
    for (const auto& name : cases) {
        const auto& t = times[name];
        if (t.empty()) {
            std::printf("%-12s %10s %10s %10s %6d\n", name.c_str(), "-", "-", "-", failures[name]);
            continue;
        }
        std::printf("%-12s %10.0f %10.0f %10.0f %6d\n", name.c_str(), median(t), *std::min_element(t.begin(), t.end()),
                    *std::max_element(t.begin(), t.end()), failures[name]);
    }
    sink.stop();
    RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
    platform::MainQueue::install(nullptr);
    return 0;
}
