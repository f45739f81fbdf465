/*
 * Serves looped MP3 tones over HTTP at a chosen pace, with titles mixed into the audio on request.
 * add() fetches the audio and registers a GET handler; each request gets its own StreamState, so
 * listeners do not affect one another. The server then calls the content provider again and again,
 * and each call works out from the elapsed time how many bytes are due and sends a small part of
 * them.
 */
#include "tests/support/media/ToneStreams.h"

#include "tests/support/TempDir.h"
#include "tests/support/media/MediaMaker.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

struct StreamState {
    bool started = false;
    std::chrono::steady_clock::time_point start;
    // Metadata is left out, so pace, title offsets, end and loop position all refer to audio
    // alone.
    std::size_t sent = 0;       // audio bytes
    std::size_t sinceMeta = 0;  // audio bytes since the last metadata block
};

constexpr auto kTick = std::chrono::milliseconds(20);

const std::string& titleAt(const ToneStreamOptions& options, std::size_t position) {
    static const std::string none;
    const std::string* title = &none;
    // The last matching entry wins, so the schedule has to be in ascending atByte order.
    for (const auto& change : options.titles)
        if (change.atByte <= position) title = &change.title;
    return *title;
}

}  // namespace

std::string ToneStreams::icyBlock(const std::string& title) {
    if (title.empty()) return std::string(1, '\0');
    std::string text = "StreamTitle='" + title + "';";
    // Rounds up to whole 16-byte units, which the length byte counts: the title "Song A" makes 21
    // characters, padded to 32, so the length byte is 2.
    text.resize((text.size() + 15) / 16 * 16, '\0');
    return std::string(1, static_cast<char>(text.size() / 16)) + text;
}

std::shared_ptr<const std::string> ToneStreams::toneMp3(double frequency) {
    static std::mutex mutex;
    static std::map<double, std::shared_ptr<const std::string>> cache;
    // Held while the tone is made, so that concurrent callers do not make it twice. If making it
    // throws, the entry stays null and the next call tries again.
    std::lock_guard lock(mutex);
    auto& entry = cache[frequency];
    if (!entry) {
        TempDir dir("quorvel-tone");
        Tone tone;
        tone.frequency = frequency;
        tone.seconds = 10;
        std::ifstream in(MediaMaker(dir.path()).tone("tone.mp3", tone), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        entry = std::make_shared<const std::string>(bytes.str());
    }
    return entry;
}

void ToneStreams::add(const std::string& path, ToneStreamOptions options) {
    auto audio = toneMp3(options.frequency);
    FixtureHttpServer* server = &m_server;
    // The handler captures no ToneStreams object, just the server pointer and its own copies, so
    // it does not depend on this object's lifetime.
    m_server.get(path, [server, options, audio](const httplib::Request& request, httplib::Response& response) {
        const bool icy = options.metaInt > 0 && request.get_header_value("Icy-MetaData") == "1";
        if (icy) response.set_header("icy-metaint", std::to_string(options.metaInt));
        const std::size_t end = options.endAfterSeconds > 0
                                    ? static_cast<std::size_t>(options.endAfterSeconds * kBytesPerSecond)
                                    : std::numeric_limits<std::size_t>::max();
        // Without a stall the limit equals the end and has no effect in the minimum below.
        const std::size_t stall = options.stallAfterBytes > 0 ? options.stallAfterBytes : end;
        auto state = std::make_shared<StreamState>();
        response.set_chunked_content_provider(
            "audio/mpeg", [server, options, audio, icy, end, stall, state](std::size_t, httplib::DataSink& sink) {
                if (server->stopping()) return false;
                const auto now = std::chrono::steady_clock::now();
                if (!state->started) {
                    state->started = true;
                    state->start = now;
                }
                if (state->sent >= end) {
                    sink.done();
                    return true;
                }
                const double elapsed = std::chrono::duration<double>(now - state->start).count();
                // After 2 s with slowdown 0.5 and a burst of 1 s, (4 + 1) * 16000 = 80000 bytes
                // are due in total.
                std::size_t due =
                    static_cast<std::size_t>((elapsed / options.slowdown + options.burstSeconds) * kBytesPerSecond);
                due = std::min({due, end, stall});
                if (due <= state->sent) {
                    // Stalled, or ahead of the clock: keep the connection, look again shortly.
                    std::this_thread::sleep_for(kTick);
                    return true;
                }
                // The cap keeps each call short, so stopping() is looked at again between pieces
                // even during a large burst.
                std::size_t count = std::min<std::size_t>(due - state->sent, 4096);
                std::string out;
                while (count > 0) {
                    // Stops at the metadata boundary: with metaInt 1000 and sinceMeta 900, the
                    // first take is 100 bytes, then a block follows.
                    std::size_t take = icy ? std::min(count, options.metaInt - state->sinceMeta) : count;
                    for (std::size_t left = take; left > 0;) {
                        const std::size_t at = state->sent % audio->size();
                        const std::size_t piece = std::min(left, audio->size() - at);
                        out.append(*audio, at, piece);
                        state->sent += piece;
                        left -= piece;
                    }
                    count -= take;
                    if (icy) {
                        state->sinceMeta += take;
                        if (state->sinceMeta == options.metaInt) {
                            // sent already includes this take, so a block exactly at a change's
                            // atByte carries the new title.
                            out += icyBlock(titleAt(options, state->sent));
                            state->sinceMeta = 0;
                        }
                    }
                }
                return sink.write(out.data(), out.size());
            });
    });
}

}  // namespace testsupport
