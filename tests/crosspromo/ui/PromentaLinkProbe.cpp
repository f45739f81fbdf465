// Starts the library as a program does, knowing only its facade: the start request, a goal and a
// session hint against a server that is not there. The library must keep the start's ping in its
// pending file. Argument: a fresh cache folder.
#include "crosspromo/CVCrossSelling2.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path cache = argv[1];
    std::filesystem::remove_all(cache);
    std::filesystem::create_directories(cache);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    setenv("QUORVEL_CROSSPROMO_HOST", "127.0.0.1:9", 1);  // nothing listens on the discard port
    setenv("QUORVEL_CROSSPROMO_SCHEME", "http", 1);

    CVCrossSelling2::requestWithAppKey(1234, true, false, true);
    CVCrossSelling2::reachedGoal(CVCrossSelling2GoalRecordStarted);
    CVCrossSelling2::hintSession();
    const auto pending = cache / "com.corvanta.cvcs2" / "pendingPings.plist";
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(pending) && std::filesystem::exists(cache / "com.corvanta.cvcs2" / "state.plist")) {
            std::printf("library started: %s\n", pending.c_str());
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "no pending pings written under %s\n", cache.c_str());
    return 1;
}
