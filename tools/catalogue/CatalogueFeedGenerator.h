#pragma once

#include <cstdint>
#include <string>

namespace quorvel::tools {

// A synthetic catalogue feed in the catalogue service's format, for tests and benchmarks. The
// same options always give the same text. Country 1 holds the largest share of the stations.
struct CatalogueFeedOptions {
    int stations = 1000;
    int streamsPerStation = 2;
    int countries = 20;
    int citiesPerCountry = 25;
    int genres = 30;
    uint64_t seed = 1;
    int64_t timestamp = 1700000000;
    // Every stream URL starts with this; nothing outside the machine.
    std::string streamBase = "http://127.0.0.1:9/stream/";
    // Stations 1..firstStation-1 are left out (a delta starts later); names carry this suffix.
    int firstStation = 1;
    std::string nameSuffix;
};

std::string catalogueFeed(const CatalogueFeedOptions& options);

}  // namespace quorvel::tools
