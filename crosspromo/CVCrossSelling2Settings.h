#pragma once

#include <string>

// Where the cross-promotion server is: "crosspromo_host" and "crosspromo_scheme" of the program's
// service settings file (configHome()/quorvel/service.json, which the program creates and owns);
// QUORVEL_CROSSPROMO_HOST and QUORVEL_CROSSPROMO_SCHEME override it. The library reads the file
// itself because its public face has no place for a host, and it must not link the program's
// data layer. Without either, the build configuration's host is used.
// Threads: any (each load reads the file anew).
struct CVCrossSelling2Settings {
    std::string host;
    // "https" unless "http" is configured explicitly.
    std::string scheme = "https";

    std::string baseUrl() const { return scheme + "://" + host; }
    static CVCrossSelling2Settings load();
};
