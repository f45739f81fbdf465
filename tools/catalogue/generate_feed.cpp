// Writes a synthetic catalogue feed: quorvel-generate-feed <stations> <seed> <output.json>
#include "tools/catalogue/CatalogueFeedGenerator.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

// Fills the generator's options from the command line and writes the resulting feed to the named
// file; a wrong argument count or negative station count exits with 2.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <stations> <seed> <output.json>\n", argv[0]);
        return 2;
    }
    quorvel::tools::CatalogueFeedOptions options;
    options.stations = std::atoi(argv[1]);
    options.seed = std::strtoull(argv[2], nullptr, 10);
    if (options.stations < 0) return 2;
    std::ofstream out(argv[3], std::ios::binary);
    out << quorvel::tools::catalogueFeed(options);
    // A failed open sets failbit, which persists through the insertion, so an unopenable path also
    // returns 1.
    return out.good() ? 0 : 1;
}
