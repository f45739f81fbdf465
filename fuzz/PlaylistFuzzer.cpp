// libFuzzer entry for one playlist parser or for AddLink, chosen by QUORVEL_FUZZ_TARGET.
// Besides crashes it checks what every link must hold, and traps when one does not.
#include "player/playlists/RNVPlaylistParsers.h"
#include "player/playlists/RNVPlaylists.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace PL = RNV::Player::Playlists;
namespace P = RNV::Player::Playlists::Parsers;

namespace {

bool startsWithStreamScheme(const std::string& url) {
    for (const char* s : {"http://", "https://", "mms://", "mmsh://", "mmst://", "rtsp://", "rtmp://"})
        if (url.rfind(s, 0) == 0) return true;
    return false;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void check(bool condition, const char* what, const std::string& url) {
    if (condition) return;
    std::fprintf(stderr, "link check failed: %s: '%s'\n", what, url.c_str());
    __builtin_trap();
}

void checkLinks(const PL::RNVPlaylistLinks& links) {
    int64_t previous = 0;
    for (const auto& l : links) {
        check(startsWithStreamScheme(l.url), "stream scheme at the start", l.url);
        check(l.url.find('\r') == std::string::npos, "no carriage return", l.url);
        check(!isSpace(l.url.back()), "trimmed", l.url);
        check(l.group == previous || l.group == previous + 1, "groups count up from 1", l.url);
        previous = l.group;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PL::InitializeParsers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The playlist functions hand the body over as a C string.
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string text(body.c_str());
#if defined(QUORVEL_FUZZ_ADDLINK)
    PL::RNVPlaylistLinks links;
    // Split in two: a second link must get the next group.
    const std::size_t half = text.size() / 2;
    PL::AddLink(text.substr(0, half), links);
    const std::size_t first = links.size();
    PL::AddLink(text.substr(half), links);
    check(first == 0 || first == 1 || first == 3, "one or three links", text);
    checkLinks(links);
#else
    checkLinks(P::QUORVEL_FUZZ_TARGET(text).parse());
#endif
    return 0;
}
