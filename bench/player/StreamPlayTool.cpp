// Plays one stream URL with the stream-player object for a number of seconds, then exits.
// Used by the stream playback benchmark, which measures this process.
#include "player/control/RNVKolmStreamPlayer.h"

#include <atomic>
#include <chrono>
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
    std::atomic<int> failed{0};
    player->setBlockStateChanged([&](auto&, int state, const std::optional<platform::Error>&) {
        if (state == -1) failed = 1;
    });
    player->play();
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && !failed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    player->destroy();
    player.reset();
    RNV::RNVStreamPlayer::waitForReleases();
    return failed ? 1 : 0;
}
