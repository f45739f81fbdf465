// Whole-process benchmark: one live MP3 stream played for a while through the test sound server,
// once by the program's stream player (quorvel_stream_play) and once by mpv, each in a process of
// its own. Reports CPU seconds per minute of audio and peak resident memory of each.
//
//   quorvel_stream_playback_bench [SECONDS] [URL]
//
// Without URL the stream is an icecast2 mount fed with a 440 Hz MP3 tone by ffmpeg (the test
// peer); when icecast2 cannot start, a 440 Hz MP3 tone stream (128 kbit/s, ICY titles) served at
// real-time pace by an in-process fixture server. With URL that stream is used.
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/icecast/IcecastServer.h"
#include "tests/support/media/ToneStreams.h"
#include "tests/support/pulse/PulseDaemon.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Usage {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long peakKb = 0;
    int status = -1;
};

// Runs argv; sends SIGTERM after `limit` seconds if it is still running.
Usage measure(const std::vector<std::string>& arguments, double limit) {
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Usage usage;
    int status = 0;
    struct rusage ru {};
    bool termed = false;
    for (;;) {
        pid_t done = wait4(pid, &status, WNOHANG, &ru);
        if (done == pid) break;
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!termed && elapsed > limit) {
            kill(pid, SIGTERM);
            termed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    usage.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    usage.cpuSeconds = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    usage.peakKb = ru.ru_maxrss;
    usage.status = status;
    return usage;
}

void report(const char* name, const Usage& usage, double seconds) {
    std::printf("%-22s cpu %6.2f s  wall %6.1f s  cpu per minute of audio %5.2f s  peak RSS %6.1f MB  status %d\n",
                name, usage.cpuSeconds, usage.wallSeconds, usage.cpuSeconds * 60.0 / seconds, usage.peakKb / 1024.0,
                usage.status);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    std::string url = argc > 2 ? argv[2] : "";
    testsupport::PulseDaemon daemon;  // sets PULSE_SERVER for the children
    testsupport::FixtureHttpServer server;
    testsupport::ToneStreams streams(server);
    testsupport::IcecastServer icecast;
    std::string whyNot;
    if (url.empty() && icecast.start(&whyNot) && icecast.feed("/bench.mp3", 440) &&
        icecast.setTitle("/bench.mp3", "Bench")) {
        url = icecast.url("/bench.mp3");
    } else if (url.empty()) {
        std::printf("icecast2 not available (%s): fixture tone stream instead\n", whyNot.c_str());
        testsupport::ToneStreamOptions options;
        options.metaInt = 16000;
        options.titles = {{0, "Bench"}};
        streams.add("/bench.mp3", options);
        server.start();
        url = server.url("/bench.mp3");
    }
    const std::string tool = (std::filesystem::path(argv[0]).parent_path() / "quorvel_stream_play").string();
    std::printf("stream %s, %.0f s each, sound server %s\n", url.c_str(), seconds, daemon.server().c_str());
    auto ours = measure({tool, url, std::to_string(seconds)}, seconds + 30);
    report("quorvel_stream_play", ours, seconds);
    auto mpv = measure({"mpv", "--no-video", "--ao=pulse", "--no-terminal",
                        "--end=" + std::to_string(static_cast<int>(seconds)), url},
                       seconds + 30);
    report("mpv --no-video", mpv, seconds);
    return 0;
}
