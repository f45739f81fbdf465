#pragma once

#include "tests/support/FixtureHttpServer.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// From this audio byte on, metadata blocks carry the title (the first block at or after it).
struct TitleChange {
    std::size_t atByte;
    std::string title;
};

struct ToneStreamOptions {
    double frequency = 440;
    // ICY metadata every this many audio bytes; 0 for none. Sent only to requests carrying
    // "Icy-MetaData: 1", and then with the "icy-metaint" header.
    std::size_t metaInt = 0;
    // Title schedule, by audio byte offset. Every block repeats the current title; before the
    // first change the blocks are empty.
    std::vector<TitleChange> titles;
    // The body ends after this many seconds of audio; 0 for never.
    double endAfterSeconds = 0;
    // After this many audio bytes nothing more is sent, the connection staying open until the
    // server stops; 0 for never.
    std::size_t stallAfterBytes = 0;
    // Pace: 1 real time, 2 half as fast, 0.25 four times as fast.
    double slowdown = 1.0;
    // Seconds of audio sent at once to a new listener before the pace applies, as radio servers
    // do; 0 for none.
    double burstSeconds = 0;
};

// MP3 tone streams (44100 Hz stereo, 128 kbit/s, so 16000 bytes per second of audio) on a fixture
// server, paced like a radio server, in chunked transfer encoding. The audio is a 10 s tone made
// with the ffmpeg tool on first use (kept per frequency for the process) and played in a loop.
// Handlers end within about 20 ms when the server stops.
//
// Threads: add() before or after start, from the test's thread; the streams run on the
// server's worker threads and share only the immutable audio.
class ToneStreams {
public:
    static constexpr std::size_t kBytesPerSecond = 16000;
    static constexpr int kSampleRate = 44100;

    explicit ToneStreams(FixtureHttpServer& server) : m_server(server) {}

    void add(const std::string& path, ToneStreamOptions options);

    // One metadata block as sent: length byte, "StreamTitle='...';" padded with zeros to 16 bytes.
    static std::string icyBlock(const std::string& title);
    // The looped MP3 of a frequency.
    static std::shared_ptr<const std::string> toneMp3(double frequency);

private:
    FixtureHttpServer& m_server;
};

}  // namespace testsupport
