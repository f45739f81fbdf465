// Time to first sound, the program's player walk beside mpv, from the same origin: each is started
// as a process of its own with the URL to play (ours: quorvel_kolm_play, which plays it through
// RNVKolmPlayer as the program does), and timed from the spawn to the first audible 10 ms on the
// test sound server's null sink. Cases: a direct icecast2 MP3 mount, a PLS playlist naming it, and
// an AAC (ADTS) mount. The two take turns (which one goes first alternates) and each case is
// repeated; the medians are printed side by side with their ratio. This runs on each sound server
// in turn, PulseAudio and a private PipeWire session (pipewire-pulse), both players on the same
// server; QUORVEL_SOUND_SERVER=pulseaudio or =pipewire runs only that one.
//
//   quorvel_time_to_sound_bench [REPETITIONS] [URL]
//
// With URL that stream is the direct case (and no AAC case is run). Without icecast2, a 440 Hz MP3
// tone served at real-time pace by an in-process fixture server stands in for the MP3 mount.
// QUORVEL_BENCH_ONLY=<text> runs only the cases whose name holds the text ("direct", "PLS",
// "AAC"); QUORVEL_BENCH_VERBOSE=1 also prints when our player reported that it plays.
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/icecast/IcecastServer.h"
#include "tests/support/media/ToneStreams.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::Clock;

namespace {

constexpr double kThreshold = 0.01;  // RMS of a 10 ms window that counts as audible
constexpr auto kGiveUp = 30s;

struct Result {
    std::optional<double> sound;    // ms from the spawn to the first sound
    std::optional<double> playing;  // ms from the spawn to our player's state 1
};

// The "playing <ns>" line our tool prints, as ms after `start`.
std::optional<double> playingAfter(const std::string& output, Clock::time_point start) {
    std::ifstream in(output);
    std::string word;
    long long ns = 0;
    while (in >> word)
        if (word == "playing" && in >> ns)
            return std::chrono::duration<double, std::milli>(Clock::time_point(std::chrono::nanoseconds(ns)) - start)
                .count();
    return std::nullopt;
}

Result timeProcess(const testsupport::SinkCapture& sink, const std::vector<std::string>& arguments,
                   const std::string& output) {
    testsupport::WaitForSilence(sink, kThreshold);
    std::filesystem::remove(output);
    const auto start = Clock::now();
    const pid_t pid = testsupport::spawnProcess(arguments, output);
    Result result;
    if (pid <= 0) return result;
    if (auto heard = sink.waitForSound(start, kThreshold, std::chrono::duration_cast<std::chrono::milliseconds>(kGiveUp)))
        result.sound = std::chrono::duration<double, std::milli>(*heard - start).count();
    std::this_thread::sleep_for(500ms);  // for the report of the playing state, which follows the sound
    testsupport::stopProcess(pid);
    result.playing = playingAfter(output, start);
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The tool beside this benchmark's executable.
std::string toolPath(const char* argv0) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) self = argv0;
    return (self.parent_path() / "quorvel_kolm_play").string();
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string stream = argc > 2 ? argv[2] : "";
    const std::string tool = toolPath(argv[0]);
    if (access(tool.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "%s is missing: build the target quorvel_kolm_play\n", tool.c_str());
        return 2;
    }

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
    // The mounts' burst (what a new listener gets at once) is full a few seconds after they start.
    std::this_thread::sleep_for(5s);

    std::vector<std::pair<std::string, std::string>> cases = {{"direct MP3", stream},
                                                              {"PLS", server.url("/station.pls")}};
    if (!aac.empty()) cases.emplace_back("AAC", aac);
    using Kind = testsupport::PulseDaemon::Kind;
    std::vector<Kind> servers = {Kind::PulseAudio, Kind::PipeWire};
    if (const char* chosen = getenv("QUORVEL_SOUND_SERVER"); chosen && *chosen)
        servers = {testsupport::PulseDaemon::chosenKind()};
    std::printf("%d repetitions on each sound server; first 10 ms window above RMS %.2f; both timed from the spawn\n",
                repetitions, kThreshold);
    for (const auto& [name, url] : cases) std::printf("  %-10s %s\n", name.c_str(), url.c_str());

    // Keyed by server and case.
    std::map<std::pair<Kind, std::string>, std::vector<double>> ours, mpv, playing;
    std::map<std::pair<Kind, std::string>, int> oursFailed, mpvFailed;
    const std::string output = (dir.path() / "player.out").string();
    for (const auto kind : servers) {
        testsupport::PulseDaemon daemon(kind);  // PULSE_SERVER for this process and both players
        testsupport::SinkCapture sink(testsupport::PulseDaemon::kSinkA);  // the default sink
        const char* soundServer = testsupport::PulseDaemon::kindName(kind);
        std::printf("%s: %s\n", soundServer, daemon.server().c_str());
        for (int i = 0; i < repetitions; ++i) {
            for (const auto& [name, url] : cases) {
                if (const char* only = getenv("QUORVEL_BENCH_ONLY"); only && name.find(only) == std::string::npos) continue;
                auto runOurs = [&, &name = name, &url = url] {
                    auto r = timeProcess(sink, {tool, url}, output);
                    if (r.sound) ours[{kind, name}].push_back(*r.sound); else oursFailed[{kind, name}]++;
                    if (r.playing) playing[{kind, name}].push_back(*r.playing);
                    std::printf("  %-10s run %d %-10s ours %6s", soundServer, i + 1, name.c_str(),
                                r.sound ? std::to_string(static_cast<int>(*r.sound)).c_str() : "-");
                    if (getenv("QUORVEL_BENCH_VERBOSE") && r.playing) std::printf(" (state 1 at %d)", static_cast<int>(*r.playing));
                    std::printf("\n");
                };
                auto runMpv = [&, &name = name, &url = url] {
                    auto r = timeProcess(sink,
                                         {"mpv", "--no-config", "--no-video", "--ao=pulse", "--no-terminal", "--volume=100", url},
                                         output);
                    if (r.sound) mpv[{kind, name}].push_back(*r.sound); else mpvFailed[{kind, name}]++;
                    std::printf("  %-10s run %d %-10s mpv  %6s\n", soundServer, i + 1, name.c_str(),
                                r.sound ? std::to_string(static_cast<int>(*r.sound)).c_str() : "-");
                };
                if (i % 2 == 0) { runOurs(); runMpv(); } else { runMpv(); runOurs(); }
                std::fflush(stdout);
            }
        }
        sink.stop();
    }

    std::printf("\nprocess start to first sound, median of %d (ms)\n", repetitions);
    std::printf("%-10s %-10s %8s %8s %7s %9s %6s\n", "server", "case", "ours", "mpv", "ratio", "state 1", "fails");
    for (const auto kind : servers) {
        for (const auto& [name, url] : cases) {
            const std::pair key{kind, name};
            const char* soundServer = testsupport::PulseDaemon::kindName(kind);
            if (ours[key].empty() || mpv[key].empty()) {
                std::printf("%-10s %-10s %8s %8s %7s %9s %3d/%-2d\n", soundServer, name.c_str(), "-", "-", "-", "-",
                            oursFailed[key], mpvFailed[key]);
                continue;
            }
            const double o = median(ours[key]), m = median(mpv[key]);
            std::printf("%-10s %-10s %8.0f %8.0f %6.2fx %9.0f %3d/%-2d\n", soundServer, name.c_str(), o, m, o / m,
                        playing[key].empty() ? 0.0 : median(playing[key]), oursFailed[key], mpvFailed[key]);
        }
    }
    return 0;
}
