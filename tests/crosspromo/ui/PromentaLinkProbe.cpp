// Starts the library as a program does, knowing only its facade: the start request, a goal and a
// session hint against a server that is not there (and, before all that, calls that come too
// early). The library must keep its pings in its pending
// file. Argument: a fresh cache folder.
//
// The probe leaves with _Exit: the library's queue and its HTTP thread live for the whole process,
// and the C library's exit handlers (OpenSSL's clean-up among them) must not run under a ping
// that is still being refused.
#include "crosspromo/CVCrossSelling2.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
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

    // Calls before the start request find no manager to work with: they are dropped, not a crash.
    CVCrossSelling2::hintSession();
    CVCrossSelling2::reachedGoal(CVCrossSelling2GoalSearchUsed);
    CVCrossSelling2::registerNotificationToken("<ab>");
    CVCrossSelling2::requestWithAppKey(1234, true, false, true);
    CVCrossSelling2::reachedGoal(CVCrossSelling2GoalRecordStarted);
    CVCrossSelling2::hintSession();
    const auto pending = cache / "com.corvanta.cvcs2" / "pendingPings.plist";
    // The three pings ("pi", "pg", "ps") are all kept, the server being away.
    auto count = [&](const std::string& text) {
        std::ifstream file(pending);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::size_t found = 0;
        for (std::size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++found;
        return found;
    };
    for (int i = 0; i < 400; ++i) {
        // A binary property list: a two-letter ASCII text is the byte 0x52 and its letters.
        if (count("\x52pi") > 0 && count("\x52pg") > 0 && count("\x52ps") > 0) {
            std::printf("library started: %s\n", pending.c_str());
            std::fflush(stdout);
            std::_Exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "the pings were not kept under %s\n", cache.c_str());
    std::_Exit(1);
}
