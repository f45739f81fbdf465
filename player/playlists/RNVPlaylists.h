#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace RNV::Player::Playlists {

// One link of a playlist. Variants of one playlist entry share a group; groups count from 1.
struct RNVPlaylistLink {
    std::string url;
    int64_t group = 0;
    std::string title;

    bool operator==(const RNVPlaylistLink&) const = default;
};

using RNVPlaylistLinks = std::vector<RNVPlaylistLink>;

enum PlaylistType : int {
    PlaylistType_M3U = 0,
    PlaylistType_M4U = 1,
    PlaylistType_PLS = 2,
    PlaylistType_SMIL = 3,
    PlaylistType_ASX = 4,
    PlaylistType_XSPF = 5,
    PlaylistType_RA = 6,
    PlaylistType_GVP = 7,
    PlaylistType_PLA = 8,
    PlaylistType_ATOM = 9,
    PlaylistType_RSS = 10,
    PlaylistType_OPML = 11,
    PlaylistType_AMZ = 12,
    PlaylistType_RAM = 13,
    PlaylistType_Unsupported = 14,
};

// Body caps of GetLinksFromPlaylist.
constexpr int64_t kRSSBodyCap = 0x80000;
constexpr int64_t kPlaylistBodyCap = 0x10000;

// Limits of a playlist request, and what the caller learns of the server from it.
struct RequestContext {
    std::optional<std::chrono::steady_clock::time_point> deadline;  // the request ends then at the latest
    int64_t responseCode = 0;  // out: the HTTP status of the last answer, 0 when none came
    bool timedOut = false;     // out: the last request ran out of time
};

// Asks the server for the URL's headers and classifies it by its Content-Type, failing that by
// its name. The Content-Type (empty when none was sent) goes to contentTypeOut when given.
// Throws RNV::Exception of domain 3. A set cancel flag ends the request (as a network error).
PlaylistType GetPlaylistType(const char* url, std::optional<std::string>* contentTypeOut,
                             const std::atomic<bool>* cancel = nullptr, RequestContext* context = nullptr);

// Fetches the body and parses it with the parser of the type. Never returns an empty list.
// contentType is used only in the message for an unsupported type. Throws RNV::Exception of domain 3.
RNVPlaylistLinks GetLinksFromPlaylist(PlaylistType type, const char* url, const char* contentType,
                                      const std::atomic<bool>* cancel = nullptr, RequestContext* context = nullptr);

RNVPlaylistLinks GuessPlaylistTypeAndGetAllLinks(const char* url);

// The name of types 0 to 13; null for any other value.
const char* GetPlaylistName(PlaylistType type);

// Set up and release the XML library. The XML parsers set it up themselves on first use;
// InitializeParsers may be called from any thread, any number of times. CleanupParsers runs once
// at exit, after the last parse, and only if the library was set up.
void InitializeParsers();
void CleanupParsers();

// Adds a candidate stream link and its scheme variants as a new group, or drops it with a line
// on standard error when it does not start with a stream scheme.
void AddLink(const std::string& text, RNVPlaylistLinks& links);

}  // namespace RNV::Player::Playlists
