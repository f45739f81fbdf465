/*
 * Makes short HLS streams of a sine tone with ffmpeg and serves them from a fixture server, either
 * as a complete recording or as a live stream. make writes the playlist and segments into a
 * folder, which serveVod and serveLive then read, so it has to succeed first. Both put the same
 * master playlist and segment files under the prefix and differ only in index.m3u8: the recording
 * serves ffmpeg's own, the live stream builds a new one for each request.
 */
#include "tests/support/hls/HlsMedia.h"

#include "tests/support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

namespace testsupport {

namespace {

constexpr const char* kPlaylistType = "application/vnd.apple.mpegurl";

std::string masterPlaylist() {
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=80000,CODECS=\"mp4a.40.2\"\nindex.m3u8\n";
}

struct Segment {
    double seconds = 0;
    std::string name;
};

// Pairs each duration with the next line that is neither empty nor a tag. A negative pending means
// no duration is waiting, so a name without one is skipped.
std::vector<Segment> segmentsOf(const std::string& playlist) {
    std::vector<Segment> out;
    std::istringstream in(playlist);
    std::string line;
    double pending = -1;
    while (std::getline(in, line)) {
        if (line.rfind("#EXTINF:", 0) == 0) {
            // stod stops at the comma: "#EXTINF:2.000000," gives 2.
            pending = std::stod(line.substr(8));
        } else if (!line.empty() && line[0] != '#' && pending >= 0) {
            out.push_back({pending, line});
            pending = -1;
        }
    }
    return out;
}

void serveSegments(FixtureHttpServer& server, const std::string& prefix, const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".ts") continue;
        // The content is read now and kept by the route, so later changes to the folder do not
        // reach clients.
        server.serve(prefix + "/" + entry.path().filename().string(), readFile(entry.path()), "video/mp2t");
    }
}

}  // namespace

bool HlsMedia::make(const std::filesystem::path& folder, int frequencyHz, double seconds, double segmentSeconds) {
    std::filesystem::create_directories(folder);
    std::ostringstream cmd;
    cmd << "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        << shellQuote("sine=frequency=" + std::to_string(frequencyHz) + ":sample_rate=44100:duration=" + std::to_string(seconds))
        << " -c:a aac -b:a 64k -f hls -hls_time " << segmentSeconds << " -hls_playlist_type vod -hls_segment_filename "
        << shellQuote((folder / "seg%d.ts").string()) << ' ' << shellQuote((folder / "index.m3u8").string());
    // The exit status alone is not relied on: the playlist must be there too.
    return run(cmd.str()) == 0 && std::filesystem::exists(folder / "index.m3u8");
}

void HlsMedia::serveVod(FixtureHttpServer& server, const std::string& prefix, const std::filesystem::path& folder) {
    server.serve(prefix + "/master.m3u8", masterPlaylist(), kPlaylistType);
    server.serve(prefix + "/index.m3u8", readFile(folder / "index.m3u8"), kPlaylistType);
    serveSegments(server, prefix, folder);
}

void HlsMedia::serveLive(FixtureHttpServer& server, const std::string& prefix, const std::filesystem::path& folder) {
    struct Window {
        std::mutex mutex;
        std::optional<std::chrono::steady_clock::time_point> first;
        std::vector<Segment> segments;
    };
    // Shared, because the handler outlives this call and has to be copyable, which a mutex is not.
    auto window = std::make_shared<Window>();
    window->segments = segmentsOf(readFile(folder / "index.m3u8"));
    server.serve(prefix + "/master.m3u8", masterPlaylist(), kPlaylistType);
    server.get(prefix + "/index.m3u8", [window](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(window->mutex);
        auto now = std::chrono::steady_clock::now();
        // The live clock starts at the first playlist request, so a slow test setup does not use
        // up segments.
        if (!window->first) window->first = now;
        const auto& segments = window->segments;
        const std::size_t shown = std::min<std::size_t>(3, segments.size());
        double target = 1;
        // Rounded up so that no segment is longer than the announced target: 2.02 seconds gives 3.
        for (const auto& s : segments) target = std::max(target, std::ceil(s.seconds));
        double elapsed = std::chrono::duration<double>(now - *window->first).count();
        // The window moves on by one segment per segment length: with ten segments of 2 seconds, 7
        // seconds in, it starts at 3 and shows 3, 4 and 5. It stops at 7, where the last three are
        // shown. The playlist must hold at least one segment, as front is read.
        std::size_t sequence = std::min<std::size_t>(static_cast<std::size_t>(elapsed / segments.front().seconds),
                                                     segments.size() - shown);
        std::ostringstream out;
        out << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" << static_cast<int>(target)
            << "\n#EXT-X-MEDIA-SEQUENCE:" << sequence << "\n";
        // No end tag follows, so players go on treating the stream as live even when the window no
        // longer moves.
        for (std::size_t i = sequence; i < sequence + shown; ++i)
            out << "#EXTINF:" << segments[i].seconds << ",\n" << segments[i].name << "\n";
        res.set_content(out.str(), kPlaylistType);
    });
    serveSegments(server, prefix, folder);
}

}  // namespace testsupport
