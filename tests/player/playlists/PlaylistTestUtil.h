/*
 * Makes playlist links readable in test failures and builds expected link lists, which tests join
 * with + in playlist order.
 */
#pragma once

#include "player/playlists/RNVPlaylists.h"

#include <ostream>
#include <string>

namespace RNV::Player::Playlists {
// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// RNVPlaylistLink.
inline void PrintTo(const RNVPlaylistLink& l, std::ostream* os) {
    *os << "{" << l.url << ", " << l.group << ", '" << l.title << "'}";
}
}  // namespace RNV::Player::Playlists

namespace playlisttest {

using RNV::Player::Playlists::RNVPlaylistLink;
using RNV::Player::Playlists::RNVPlaylistLinks;

inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty.
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// The three links AddLink makes of an http entry.
inline RNVPlaylistLinks httpLinks(const std::string& url, int64_t group, const std::string& title = "") {
    return {{url, group, title},
            {replaced(url, "http://", "mmsh://"), group, title},
            {replaced(url, "http://", "mmst://"), group, title}};
}

inline RNVPlaylistLinks operator+(RNVPlaylistLinks a, const RNVPlaylistLinks& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace playlisttest
