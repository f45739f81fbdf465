// Share heard of a station whose source keeps coming and going: icecast2's source is up for 10 s
// and away for 5 s, again and again, while the program's stream manager (with its player) plays
// the mount on a null sink of a private sound server. Each schedule of tries after a drop plays the
// same run of periods in turn: the plain back-off (at once, then 1, 2, 4 ... s) and the program's
// own. Prints, per schedule, the share of the time heard (the source is up 67 % of it), the
// silence per outage and how long after the source was back the station was heard again.
//
//   quorvel_source_away_bench [PERIODS]      (default 6: 90 s per schedule)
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
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::Clock;

namespace {

constexpr const char* kAwayMount = "/live.mp3";
constexpr auto kUp = 10s;
constexpr auto kAway = 5s;

// Milliseconds heard (10 ms windows at or above the silence level) in [from, until).
double heardIn(const testsupport::SinkCapture& sink, Clock::time_point from, Clock::time_point until) {
    double heard = 0;
    for (auto t = from; t + 10ms <= until; t += 10ms)
        if (sink.level(t, t + 10ms) >= testsupport::kSilenceLevel) heard += 10;
    return heard;
}

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Outage {
    Clock::time_point gone, back;  // the source stopped; the mount was live again
};

struct Result {
    double share = 0;              // of the measured span, heard
    double upShare = 0;            // of the measured span, the source up
    std::vector<double> silences;  // ms per outage, until the next outage
    std::vector<double> lates;     // ms from the source's return to sound
};

// One run of periods with the manager playing the mount (the loop runs on this thread; the
// source is stopped and started from another, so no wait for icecast holds the tries up).
Result runPeriods(platform::TestRunLoop& loop, testsupport::IcecastServer& icecast, testsupport::SinkCapture& sink,
                  int periods) {
    auto manager = RNVStreamManager::sharedInstance();
    manager->playStreamFromRadioID(60);
    const auto started = Clock::now();
    loop.runUntil([&] { return manager->currentPlayerStatus() == RNVStreamManagerPlayerStatusPlaying; }, 30s);
    if (!testsupport::WaitForSoundHeard(sink, started, 1s, 0.01, 30s)) {
        std::fprintf(stderr, "the program plays nothing (status %d)\n", manager->currentPlayerStatus());
        std::exit(1);
    }
    std::mutex mutex;
    std::vector<Outage> outages;
    std::atomic<bool> done{false};
    std::thread source([&] {
        for (int i = 0; i < periods; ++i) {
            std::this_thread::sleep_for(kUp);
            const auto gone = Clock::now();
            icecast.stopFeed(kAwayMount);
            std::this_thread::sleep_until(gone + kAway);
            if (!icecast.feed(kAwayMount, 440)) std::fprintf(stderr, "the source did not come back\n");
            std::lock_guard lock(mutex);
            outages.push_back({gone, Clock::now()});
        }
        std::this_thread::sleep_for(kUp);
        done = true;
    });
    loop.runUntil([&] { return done.load(); }, (kUp + kAway) * (periods + 2));
    source.join();
    manager->stopStream();
    loop.runFor(500ms);

    Result result;
    if (outages.empty()) return result;
    const auto from = outages.front().gone;
    const auto until = outages.back().back + kUp;
    sink.waitUntilRecorded(until);
    const double span = std::chrono::duration<double, std::milli>(until - from).count();
    result.share = heardIn(sink, from, until) / span;
    double up = 0;
    for (std::size_t i = 0; i < outages.size(); ++i) {
        const auto next = i + 1 < outages.size() ? outages[i + 1].gone : until;
        up += std::chrono::duration<double, std::milli>(next - outages[i].back).count();
        const double length = std::chrono::duration<double, std::milli>(next - outages[i].gone).count();
        result.silences.push_back(length - heardIn(sink, outages[i].gone, next));
        if (auto sound = testsupport::FirstWindow(sink, outages[i].back, false); sound && *sound < next)
            result.lates.push_back(std::chrono::duration<double, std::milli>(*sound - outages[i].back).count());
    }
    result.upShare = up / span;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int periods = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;

    testsupport::PulseDaemon daemon;
    testsupport::IcecastServer icecast;
    std::string why;
    if (!icecast.start(&why) || !icecast.feed(kAwayMount, 440)) {
        std::fprintf(stderr, "icecast2 cannot start: %s\n", why.c_str());
        return 1;
    }
    testsupport::TempDir dir("quorvel-source-away");
    EnvGuard env;
    RNV::Player::Playlists::InitializeParsers();
    servicetest::prepareServiceEnvironment(dir.path(), env, "", "t");
    makeCatalogueDb(RNVDataProvider::databaseFilePath(),
                    "INSERT INTO radio(id, name) VALUES(60, 'Live');"
                    "INSERT INTO stream(id, radio, quality, url, rank) VALUES(600, 60, 1, '" +
                        icecast.url(kAwayMount) + "', 1);");
    auto loop = platform::TestRunLoop::install();
    testsupport::SinkCapture sink(testsupport::PulseDaemon::kSinkA);

    RNVStreamManager::ReconnectPolicy plain;
    plain.quickFor = 0ms;
    const struct {
        const char* name;
        RNVStreamManager::ReconnectPolicy policy;
    } schedules[] = {
        {"back-off 0, 1, 2, 4 s ...", plain},
        {"the program's own", RNVStreamManager::ReconnectPolicy{}},
    };
    std::printf(
        "source up %lld s, away %lld s, %d times; per schedule: share of the time heard, silence per "
        "outage and sound after the source is back (medians, ms)\n",
        static_cast<long long>(kUp.count()), static_cast<long long>(kAway.count()), periods);
    for (const auto& schedule : schedules) {
        RNVStreamManager::setReconnectPolicy(schedule.policy);
        const Result result = runPeriods(*loop, icecast, sink, periods);
        std::printf(
            "%-28s heard %4.1f %% (source up %4.1f %%)  silence per outage %5.0f  heard again %5.0f after "
            "the return (%zu of %zu outages)\n",
            schedule.name, result.share * 100, result.upShare * 100, medianOf(result.silences), medianOf(result.lates),
            result.lates.size(), result.silences.size());
        std::fflush(stdout);
    }

    RNVStreamManager::discardSharedInstance();
    loop->runFor(500ms);
    RNV::RNVStreamPlayer::waitForReleases();
    icecast.stop();
    return 0;
}
