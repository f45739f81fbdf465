#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Where the catalogue service is and how to authenticate: the host, the scheme, the service token
// and the stream-URL key. They live in a settings file readable by the user only
// (configHome()/quorvel/service.json, mode 0600), created on first use from the build
// configuration's values; QUORVEL_SERVICE_HOST, QUORVEL_SERVICE_SCHEME, QUORVEL_SERVICE_TOKEN and
// QUORVEL_SERVICE_KEY override the file (tests). The token and the key are never logged.
// The same file holds the charts, podcasts and music-store services' values (structs below).
// Threads: any (no shared state; each load reads the file anew).
struct ServiceSettings {
    std::string host;
    // "https" unless "http" is configured explicitly.
    std::string scheme = "https";
    std::string token;
    std::string deObfuscationKey;

    static std::filesystem::path filePath();
    // Reads the file (creating it when missing), then applies the environment overrides. A file
    // that cannot be read or parsed gives the build configuration's values, with one warning that
    // names the file only.
    static ServiceSettings load();
};

// Where the charts service is and its token (40 hexadecimal digits): "charts_host",
// "charts_scheme" and "charts_token" of the service settings file; QUORVEL_CHARTS_HOST,
// QUORVEL_CHARTS_SCHEME and QUORVEL_CHARTS_TOKEN override them. The token is never logged.
struct ChartsServiceSettings {
    std::string host;
    // "https" unless "http" is configured explicitly.
    std::string scheme = "https";
    std::string token;

    static ChartsServiceSettings load();
};

// Where the podcasts service is: "podcasts_host" and "podcasts_scheme" of the service settings
// file; QUORVEL_PODCASTS_HOST and QUORVEL_PODCASTS_SCHEME override them.
struct PodcastsServiceSettings {
    std::string host;
    std::string scheme = "https";

    static PodcastsServiceSettings load();
};

// Where the music store's search service is and the affiliate token its searches carry:
// "musicstore_host", "musicstore_scheme" and "musicstore_affiliate_token" of the service settings
// file; QUORVEL_MUSICSTORE_HOST, QUORVEL_MUSICSTORE_SCHEME and QUORVEL_MUSICSTORE_TOKEN override
// them. The token is never logged.
struct MusicStoreServiceSettings {
    std::string host;
    std::string scheme = "https";
    std::string affiliateToken;

    static MusicStoreServiceSettings load();
};

// The program's key at the cross-promotion server (four decimal digits), handed to the library's
// start request: "crosspromo_app_key" of the service settings file; QUORVEL_CROSSPROMO_APP_KEY
// overrides it. The same file holds "crosspromo_host" and "crosspromo_scheme", which the library
// reads itself. 0 when none is configured or it is not a number.
struct CrossPromotionServiceSettings {
    int64_t appKey = 0;

    static CrossPromotionServiceSettings load();
};

// Where the program learns of a newer release: "updates_version_url" (a plain version text such as
// "1.2.0", fetched over https) and "updates_release_page" (opened for the user when a newer release
// exists); QUORVEL_UPDATES_VERSION_URL and QUORVEL_UPDATES_RELEASE_PAGE override them. Both empty by
// default: the system's package manager brings the updates.
struct UpdatesServiceSettings {
    std::string versionUrl;
    std::string releasePage;

    static UpdatesServiceSettings load();
};

// Where the analytics page is served from: "analytics_host" (a host name, with a port if need be) and
// "analytics_scheme" of the service settings file; QUORVEL_ANALYTICS_HOST and
// QUORVEL_ANALYTICS_SCHEME override them. The host is empty by default: no page is loaded and the
// analytics scripts are only logged. The scheme is read as it stands, because the page is only
// ever loaded over https and anything else must be refused, not silently upgraded.
struct AnalyticsServiceSettings {
    std::string host;
    std::string scheme = "https";

    static AnalyticsServiceSettings load();
};
