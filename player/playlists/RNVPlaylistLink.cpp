// Link rules shared by every parser, the type names and the XML library's set-up.
#include "player/playlists/RNVPlaylists.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Regex.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <mutex>

namespace RNV::Player::Playlists {

namespace {

constexpr const char* kPlaylistNames[] = {
    "PlaylistType_M3U",  "PlaylistType_M4U", "PlaylistType_PLS",  "PlaylistType_SMIL",    "PlaylistType_ASX",
    "PlaylistType_XSPF", "PlaylistType_RA",  "PlaylistType_GVP",  "PlaylistType_PLA",     "PlaylistType_ATOM",
    "PlaylistType_RSS",  "PlaylistType_OPML", "PlaylistType_AMZ", "PlaylistType_Unknown",
};

std::once_flag g_xmlReady;
std::atomic<bool> g_xmlInitialized{false};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string trimmed(std::string text) {
    static const std::string bom = "\xEF\xBB\xBF";
    auto trimSpace = [](std::string& s) {
        auto first = std::find_if_not(s.begin(), s.end(), isAsciiSpace);
        auto last = std::find_if_not(s.rbegin(), s.rend(), isAsciiSpace).base();
        s = first < last ? std::string(first, last) : std::string();
    };
    trimSpace(text);
    if (text.compare(0, bom.size(), bom) == 0) {
        text.erase(0, bom.size());
        trimSpace(text);
    }
    return text;
}

}  // namespace

const char* GetPlaylistName(PlaylistType type) {
    if (type < 0 || type >= static_cast<int>(std::size(kPlaylistNames))) return nullptr;
    return kPlaylistNames[type];
}

// Set up on the first parse that needs the XML library, not at start: most sessions never read
// an XML playlist. Parses run on the players' worker threads and the library's set-up must not
// run twice at once: call_once runs it exactly once and holds a concurrent first parse until done.
void InitializeParsers() {
    std::call_once(g_xmlReady, [] {
        xmlInitParser();
        xmlCheckVersion(20900);
        g_xmlInitialized = true;
    });
}

void CleanupParsers() {
    if (g_xmlInitialized) xmlCleanupParser();
}

void AddLink(const std::string& text, RNVPlaylistLinks& links) {
    std::string link;
    link.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(link), [](char c) { return c != '\r'; });
    link = trimmed(std::move(link));

    // Anchored: a stream scheme must open the text, not just appear somewhere in it.
    static const platform::Regex streamLink("\\A(?:http|https|mms|mmsh|mmst|rtsp|rtmp)://");
    if (!streamLink.isValid()) {
        platform::Log::warning("Unable to use regex on %s. error: %s", link.c_str(), "invalid expression");
        platform::Log::warning(" >>> Invalid push");
        return;
    }
    if (!streamLink.matches(link)) {
        platform::Log::warning(" >>> Invalid push");
        return;
    }

    int64_t group = 1;
    if (!links.empty()) {
        group = links.front().group;
        for (const auto& l : links) group = std::max(group, l.group);
        ++group;
    }

    if (link.find("http://") != std::string::npos) {
        links.push_back({link, group, {}});
        links.push_back({replaceAll(link, "http://", "mmsh://"), group, {}});
        links.push_back({replaceAll(link, "http://", "mmst://"), group, {}});
    } else if (link.find("mms://") != std::string::npos) {
        links.push_back({replaceAll(link, "mms://", "mmsh://"), group, {}});
        links.push_back({replaceAll(link, "mms://", "mmst://"), group, {}});
        links.push_back({replaceAll(link, "mms://", "http://"), group, {}});
    } else {
        links.push_back({link, group, {}});
    }
}

}  // namespace RNV::Player::Playlists
