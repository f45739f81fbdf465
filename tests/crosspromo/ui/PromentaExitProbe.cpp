// A program that calls the library's facade and ends at once, by returning from main: the C
// library's exit handlers (OpenSSL's clean-up among them) then run while the library's queue may
// still be at work on the start. Arguments: a cache folder and a pause in microseconds before the
// return, so that a series of starts ends at different moments of the library's work.
#include "crosspromo/CVCrossSelling2.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::filesystem::path cache = argv[1];
    std::filesystem::create_directories(cache);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    setenv("QUORVEL_CROSSPROMO_HOST", "127.0.0.1:9", 1);  // nothing listens on the discard port
    setenv("QUORVEL_CROSSPROMO_SCHEME", "http", 1);
    CVCrossSelling2::requestWithAppKey(1234, true, false, true);
    CVCrossSelling2::hintSession();
    CVCrossSelling2::reachedGoal(CVCrossSelling2GoalSearchUsed);
    std::this_thread::sleep_for(std::chrono::microseconds(std::strtol(argv[2], nullptr, 10)));
    return 0;
}
