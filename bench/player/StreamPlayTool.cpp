// Plays one stream URL with the stream-player object for a number of seconds, then exits.
// Used by the stream playback benchmark, which measures this process.
#include "player/control/RNVKolmStreamPlayer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s URL SECONDS\n", argv[0]);
        return 2;
    }
    auto url = platform::Url::parse(argv[1]);
    const double seconds = std::atof(argv[2]);
    platform::Error error;
    auto player = RNVKolmStreamPlayer::streamPlayerWithURL(url, &error);
    if (!player) {
        std::fprintf(stderr, "cannot open: %s %lld %s\n", error.domain.c_str(), static_cast<long long>(error.code),
                     error.description.c_str());
        return 1;
    }
    // One wait for the whole run: the measured process wakes only for the player's own work.
    std::mutex mutex;
    std::condition_variable changed;
    bool failed = false;
    player->setBlockStateChanged([&](auto&, int state, const std::optional<platform::Error>&) {
        if (state != -1) return;
        std::lock_guard lock(mutex);
        failed = true;
        changed.notify_all();
    });
    player->play();
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return failed; });
    }
    player->destroy();
    player.reset();
    RNV::RNVStreamPlayer::waitForReleases();
    std::lock_guard lock(mutex);
    return failed ? 1 : 0;
}
