// Gap per drop: the silence a listener hears when the server drops the connection of a playing
// station, until it plays again by itself. The program's stream manager (with its player) and
// goodvibes, the GTK tray radio player, listen to the same icecast2 mount at the same time, each
// on its own null sink of a private sound server (goodvibes under Xvfb with a session bus of its
// own). Icecast's admin "killclient" drops both listeners at once; each drop's gap is the silence
// heard on each sink in the 7 s after it. Prints every drop and the median of each player.
//
//   quorvel_drop_gap_bench [DROPS]      (default 8)
//
// QUORVEL_BENCH_ONLY=ours runs the program alone.
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/core/RNVStreamPlayer.h"
#include "player/playlists/RNVPlaylists.h"
#include "services/playback/RNVStreamManager.h"
#include "tests/services/ServiceTestEnvironment.h"
#include "tests/support/icecast/IcecastServer.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using testsupport::Clock;

namespace {

constexpr const char* kMount = "/live.mp3";

// Milliseconds of silence heard in [from, until).
double silenceIn(const testsupport::SinkCapture& sink, Clock::time_point from, Clock::time_point until) {
    double silent = 0;
    for (auto t = from; t + 10ms <= until; t += 10ms)
        if (sink.level(t, t + 10ms) < testsupport::kSilenceLevel) silent += 10;
    return silent;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char* name, const std::vector<double>& gaps, int failed) {
    std::printf("%-10s median gap %6.0f ms over %zu drops", name, median(gaps), gaps.size());
    if (failed) std::printf(", %d drops not played again within 6 s", failed);
    std::printf("  [");
    for (double gap : gaps) std::printf(" %.0f", gap);
    std::printf(" ]\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int drops = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const char* only = std::getenv("QUORVEL_BENCH_ONLY");
    const bool withGoodvibes = !(only && std::string(only) == "ours");

    testsupport::PulseDaemon daemon;
    testsupport::IcecastServer icecast;
    std::string why;
    if (!icecast.start(&why) || !icecast.feed(kMount, 440)) {
        std::fprintf(stderr, "icecast2 cannot start: %s\n", why.c_str());
        return 1;
    }
    testsupport::TempDir dir("quorvel-drop-gap");
    EnvGuard env;

    // The program: a catalogue with one station whose stream is the mount; the default sink (A).
    RNV::Player::Playlists::InitializeParsers();
    servicetest::prepareServiceEnvironment(dir.path() / "ours", env, "", "t");
    makeCatalogueDb(RNVDataProvider::databaseFilePath(),
                    "INSERT INTO radio(id, name) VALUES(60, 'Live');"
                    "INSERT INTO stream(id, radio, quality, url, rank) VALUES(600, 60, 1, '" +
                        icecast.url(kMount) + "', 1);");
    auto loop = platform::TestRunLoop::install();
    auto manager = RNVStreamManager::sharedInstance();

    // goodvibes on sink B, under its own X server and session bus, with a home of its own.
    pid_t xvfb = -1, goodvibes = -1;
    if (withGoodvibes) {
        const std::string display = ":" + std::to_string(90 + getpid() % 500);
        xvfb = testsupport::spawnProcess({"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                                         (dir.path() / "xvfb.out").string());
        std::this_thread::sleep_for(1s);
        env.set("HOME", (dir.path() / "goodvibes").string());
        env.set("XDG_CONFIG_HOME", (dir.path() / "goodvibes" / "config").string());
        env.set("XDG_DATA_HOME", (dir.path() / "goodvibes" / "data").string());
        env.set("XDG_CACHE_HOME", (dir.path() / "goodvibes" / "cache").string());
        env.set("DISPLAY", display);
        env.set("PULSE_SINK", testsupport::PulseDaemon::kSinkB);
        goodvibes = testsupport::spawnProcess({"dbus-run-session", "--", "goodvibes", icecast.url(kMount)},
                                              (dir.path() / "goodvibes.out").string());
        // Only goodvibes plays on sink B.
        env.unset("PULSE_SINK");
    }

    testsupport::SinkCapture oursSink(testsupport::PulseDaemon::kSinkA);
    testsupport::SinkCapture theirsSink(testsupport::PulseDaemon::kSinkB);
    manager->playStreamFromRadioID(60);
    const auto started = Clock::now();
    loop->runUntil([&] { return manager->currentPlayerStatus() == RNVStreamManagerPlayerStatusPlaying; }, 30s);
    if (!testsupport::WaitForSoundHeard(oursSink, started, 1s, 0.01, 30s)) {
        std::fprintf(stderr, "the program plays nothing (status %d)\n", manager->currentPlayerStatus());
        return 1;
    }
    if (withGoodvibes && !testsupport::WaitForSoundHeard(theirsSink, started, 1s, 0.01, 30s)) {
        std::fprintf(stderr, "goodvibes plays nothing (see %s)\n", (dir.path() / "goodvibes.out").c_str());
        return 1;
    }

    // Each drop's silence is what was not heard in the seconds after it (both players are
    // playing steadily again well before the next drop).
    constexpr auto kSpan = 7s;
    std::vector<double> ours, theirs;
    int oursFailed = 0, theirsFailed = 0;
    loop->runFor(3s);
    for (int i = 0; i < drops; ++i) {
        const auto at = Clock::now();
        if (icecast.dropListeners(kMount) < 1) {
            std::fprintf(stderr, "no listener to drop\n");
            break;
        }
        loop->runFor(kSpan);
        oursSink.waitUntilRecorded(at + kSpan);
        const double oursSilence = silenceIn(oursSink, at, at + kSpan);
        // Silent at the end: it did not come back.
        if (silenceIn(oursSink, at + kSpan - 1s, at + kSpan) > 900) ++oursFailed; else ours.push_back(oursSilence);
        if (withGoodvibes) {
            theirsSink.waitUntilRecorded(at + kSpan);
            const double theirsSilence = silenceIn(theirsSink, at, at + kSpan);
            if (silenceIn(theirsSink, at + kSpan - 1s, at + kSpan) > 900) ++theirsFailed; else theirs.push_back(theirsSilence);
        }
    }
    std::printf("drops of the listener by icecast2's killclient, same mount, same moment (ms of silence):\n");
    print("quorvel", ours, oursFailed);
    if (withGoodvibes) print("goodvibes", theirs, theirsFailed);
    std::fflush(stdout);

    manager->stopStream();
    manager.reset();
    RNVStreamManager::discardSharedInstance();
    loop->runFor(500ms);
    RNV::RNVStreamPlayer::waitForReleases();
    if (goodvibes > 0) testsupport::stopProcess(goodvibes);
    if (xvfb > 0) testsupport::stopProcess(xvfb);
    icecast.stop();
    return 0;
}
