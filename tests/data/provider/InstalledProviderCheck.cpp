// Starts the data provider as the program does, with no test hooks, and tells whether it found the
// shipped catalogue in the expected folder and installed its working copy under the XDG data
// folder. Run by installed_provider_test.sh from an installed prefix.
//
// quorvel_installed_provider_check <expected resource folder>

#include "data/provider/RNVDataProvider.h"
#include "platform/foundation/Paths.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <expected resource folder>\n", argv[0]);
        return 2;
    }
    const fs::path expected = fs::weakly_canonical(argv[1]);
    const fs::path found = fs::weakly_canonical(RNVDataProvider::resourceDirectory());
    if (found != expected) {
        std::fprintf(stderr, "resources found in %s, expected %s\n", found.c_str(), expected.c_str());
        return 1;
    }
    // A start-up error ends the process with status 1.
    RNVDataProvider::copyDBFromBundleIfLibraryDBVersionDiffers();
    auto provider = RNVDataProvider::sharedInstance();
    const fs::path working = RNVDataProvider::databaseFilePath();
    if (working.parent_path() != platform::Paths::dataHome() / "PelmarOSX" || !fs::is_regular_file(working)) {
        std::fprintf(stderr, "no working copy at %s\n", working.c_str());
        return 1;
    }
    auto radios = RNVDataProvider::allRadios();
    if (!radios || radios->empty() || RNVDataProvider::databaseVersion().empty()) {
        std::fprintf(stderr, "the working copy holds no catalogue\n");
        return 1;
    }
    std::printf("shipped catalogue %s/PelmarOSX.sqlite, working copy %s, %zu radios\n", found.c_str(),
                working.c_str(), radios->size());
    return 0;
}
