// Whole-process benchmark: one live MP3 stream played for a while through the test sound server,
// once by the program's stream player (quorvel_stream_play) and once by mpv, each in a process of
// its own, the two taking turns for ROUNDS rounds in the same run (the machine may be shared: CPU
// is counted in CPU seconds, user + system, from wait4). Reports CPU seconds per minute of audio,
// wake-ups per second and peak resident memory of each, and the ratio of the two CPU figures.
// Wake-ups are context switches of the process's threads (voluntary + involuntary, from
// /proc/<pid>/task/*/status, read every 250 ms by this process, threads that ended counted at
// their last reading) per second of the run.
//
//   quorvel_stream_playback_bench [SECONDS] [URL] [ROUNDS]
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Usage {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long peakKb = 0;
    long long switches = 0;
    int status = -1;
};

// Context switches so far of each thread of a process, by thread id.
void readSwitches(pid_t pid, std::map<std::string, long long>& byThread) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        long long total = 0;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atoll(line.substr(line.find(':') + 1).c_str());
        if (total > 0) byThread[task.path().filename().string()] = total;
    }
}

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
    std::map<std::string, long long> switches;
    for (;;) {
        readSwitches(pid, switches);
        pid_t done = wait4(pid, &status, WNOHANG, &ru);
        if (done == pid) break;
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!termed && elapsed > limit) {
            kill(pid, SIGTERM);
            termed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    for (auto& [thread, count] : switches) usage.switches += count;
    usage.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    usage.cpuSeconds = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    usage.peakKb = ru.ru_maxrss;
    usage.status = status;
    return usage;
}

void report(const char* name, const Usage& usage, double seconds) {
    std::printf(
        "%-22s cpu %6.2f s  wall %6.1f s  cpu per minute of audio %5.2f s  wake-ups %6.1f /s  peak RSS %6.1f MB  "
        "status %d\n",
        name, usage.cpuSeconds, usage.wallSeconds, usage.cpuSeconds * 60.0 / seconds,
        usage.wallSeconds > 0 ? usage.switches / usage.wallSeconds : 0.0, usage.peakKb / 1024.0, usage.status);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    std::string url = argc > 2 ? argv[2] : "";
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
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
    double oursCpu = 0, mpvCpu = 0;
    for (int round = 0; round < rounds; ++round) {
        auto ours = measure({tool, url, std::to_string(seconds)}, seconds + 30);
        report("quorvel_stream_play", ours, seconds);
        auto mpv = measure({"mpv", "--no-video", "--ao=pulse", "--no-terminal",
                            "--end=" + std::to_string(static_cast<int>(seconds)), url},
                           seconds + 30);
        report("mpv --no-video", mpv, seconds);
        oursCpu += ours.cpuSeconds;
        mpvCpu += mpv.cpuSeconds;
    }
    if (mpvCpu > 0) std::printf("CPU of quorvel_stream_play / mpv over %d rounds: %.2f\n", rounds, oursCpu / mpvCpu);
    return 0;
}
