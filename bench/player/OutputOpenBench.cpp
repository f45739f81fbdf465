// Opening the sound output on each sound server: from asking for the output to the first sound on
// a null sink, for the program's output (a fresh connection to the server, then a stream that
// renders a tone from its first byte) and for `paplay` of a local file with the same tone (from
// its process spawn), on PulseAudio and on a private PipeWire session (pipewire-pulse) in one run.
// What the output holds ahead of new bytes once it plays is shown too (the render delay the
// server reports), and the time until the stream was ready. Each figure is the median of the
// repetitions, which alternate between the two programs.
//
//   quorvel_output_open_bench [REPETITIONS]
#include "platform/audio/AudioSystem.h"
#include "tests/support/TempDir.h"
#include "tests/support/icecast/IcecastServer.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::Clock;
using testsupport::PulseDaemon;

namespace {

constexpr double kThreshold = 0.01;  // RMS of a 10 ms window that counts as audible

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Open {
    double heard = NAN;  // from asking to the first sound
    double ready = NAN;  // from asking until start() returned
    double held = NAN;   // what the server held ahead of the bytes rendered, once playing
};

Open ours(const testsupport::SinkCapture& sink) {
    testsupport::WaitForSilence(sink, kThreshold);
    Open result;
    std::atomic<int64_t> heldUs{-1};
    std::atomic<int> renders{0};
    double phase = 0;
    const auto start = Clock::now();
    auto system = platform::AudioSystem::create();
    auto stream = system->createStream({44100, 2}, [&](uint8_t* data, size_t bytes) {
        auto* samples = reinterpret_cast<int16_t*>(data);
        for (size_t i = 0; i < bytes / 4; ++i) {
            samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(phase));
            phase += 2 * M_PI * 440 / 44100;
        }
        // The first render of a stream finds nothing queued; the third one shows the steady state.
        if (renders.fetch_add(1) == 2) heldUs.store(platform::OutputStream::renderDelayMicroseconds());
    });
    platform::Error error;
    if (!stream->start(&error)) {
        std::printf("    cannot start the output: %s\n", error.description.c_str());
        return result;
    }
    result.ready = ms(Clock::now() - start);
    if (auto heard = sink.waitForSound(start, kThreshold)) result.heard = ms(*heard - start);
    const auto deadline = Clock::now() + 2s;
    while (heldUs.load() < 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    if (heldUs.load() >= 0) result.held = heldUs.load() / 1000.0;
    stream->stop();
    return result;
}

std::optional<double> paplay(const testsupport::SinkCapture& sink, const std::string& file, const std::string& log) {
    testsupport::WaitForSilence(sink, kThreshold);
    const auto start = Clock::now();
    pid_t pid = testsupport::spawnProcess({"paplay", file}, log);
    if (pid <= 0) return std::nullopt;
    auto heard = sink.waitForSound(start, kThreshold);
    testsupport::stopProcess(pid);
    if (!heard) return std::nullopt;
    return ms(*heard - start);
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    testsupport::TempDir dir("quorvel-output-open");
    const std::string tone = dir.file("tone.wav");
    if (testsupport::run("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=3 -ar 44100 -ac 2 "
                         "-c:a pcm_s16le " + testsupport::shellQuote(tone)) != 0) {
        std::printf("ffmpeg could not make the tone file\n");
        return 1;
    }
    std::printf("%d repetitions, first 10 ms window above RMS %.2f; ms, medians\n\n", repetitions, kThreshold);
    std::printf("%-11s %12s %14s %14s %12s\n", "server", "paplay heard", "output heard", "output ready",
                "output held");
    for (auto kind : {PulseDaemon::Kind::PulseAudio, PulseDaemon::Kind::PipeWire}) {
        PulseDaemon daemon(kind);
        testsupport::SinkCapture sink(PulseDaemon::kSinkA);  // the default sink
        std::vector<double> played, heard, ready, held;
        for (int i = 0; i < repetitions; ++i) {
            if (auto t = paplay(sink, tone, dir.file("paplay.log"))) played.push_back(*t);
            auto open = ours(sink);
            for (auto [value, list] : {std::pair{open.heard, &heard}, {open.ready, &ready}, {open.held, &held}})
                if (!std::isnan(value)) list->push_back(value);
        }
        std::printf("%-11s %12.0f %14.0f %14.0f %12.0f\n", PulseDaemon::kindName(kind), median(played), median(heard),
                    median(ready), median(held));
        std::fflush(stdout);
    }
    return 0;
}
