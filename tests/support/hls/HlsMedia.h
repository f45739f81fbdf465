#pragma once

#include "tests/support/FixtureHttpServer.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace testsupport {

// HLS media for tests, made with the ffmpeg tool: AAC segments (MPEG-TS) of a sine tone, a media
// playlist and a master playlist pointing at it, served by a FixtureHttpServer.
//
// Threads: make*() on the test thread; the served routes run on the server's threads.
class HlsMedia {
public:
    // Makes `seconds` of a tone in segments of `segmentSeconds` in `folder` (created when missing).
    // Returns false when ffmpeg fails.
    static bool make(const std::filesystem::path& folder, int frequencyHz, double seconds, double segmentSeconds = 1.0);

    // Serves a finished (VOD) playlist: <prefix>/master.m3u8, <prefix>/index.m3u8 and the segments.
    static void serveVod(FixtureHttpServer& server, const std::string& prefix, const std::filesystem::path& folder);

    // Serves the same segments as a live playlist without #EXT-X-ENDLIST: a window of three
    // segments that moves on by one segment per segment length from the first request, until the
    // segments run out. <prefix>/master.m3u8 and <prefix>/index.m3u8.
    static void serveLive(FixtureHttpServer& server, const std::string& prefix, const std::filesystem::path& folder);
};

}  // namespace testsupport
