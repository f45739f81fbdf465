// Plays one URL through the program's player walk (RNVKolmPlayer, the URL resolved like a catalogue
// stream) until it is ended by a signal or SECONDS have passed. The time-to-sound benchmark starts
// it as a process of its own, as it starts mpv, and times both from the spawn to the sound.
//
//   quorvel_kolm_play URL [SECONDS]
//
// Prints "playing <steady-clock nanoseconds>" when the player reports that it plays, so that the
// benchmark can show that moment from the same origin.
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "player/control/RNVKolmPlayer.h"
#include "player/core/RNVStreamPlayer.h"
#include "player/playlists/RNVPlaylists.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<bool> g_quit{false};

void onSignal(int) { g_quit.store(true); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [SECONDS]\n", argv[0]);
        return 2;
    }
    const auto url = platform::Url::parse(argv[1]);
    const auto seconds = std::chrono::duration<double>(argc > 2 ? std::atof(argv[2]) : 3600.0);
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);

    auto loop = platform::TestRunLoop::install();
    RNV::Player::Playlists::InitializeParsers();
    RNVKolmPlayer::setReachabilityHost("");
    auto master = RNVKolmPlayerStreamMaster::playerStreamWithID(1, 1, url, int64_t{0}, true);
    std::atomic<bool> done{false};
    auto player = RNVKolmPlayer::playerWithStreamMasterList(
        RNVKolmPlayerStreamMasterList::createWithStreamMaster(master), {}, nullptr,
        [reported = false](const RNVKolmPlayer::Self&, int state, const std::optional<platform::Url>&) mutable {
            if (state != RNVKolmPlayerStatePlaying || reported) return;
            reported = true;
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("playing %lld\n", static_cast<long long>(std::chrono::nanoseconds(now).count()));
            std::fflush(stdout);
        },
        [&done](const RNVKolmPlayer::Self&) { done.store(true); });
    if (!player) return 1;
    const auto end = std::chrono::steady_clock::now() + seconds;
    loop->runUntil([&] { return g_quit.load() || done.load() || std::chrono::steady_clock::now() >= end; },
                   std::chrono::duration_cast<std::chrono::milliseconds>(seconds));
    player->stop();
    player.reset();
    RNV::RNVStreamPlayer::waitForReleases();
    platform::MainQueue::install(nullptr);
    return done.load() ? 1 : 0;
}
