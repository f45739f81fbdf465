#pragma once

#include "player/core/RNVAudioStreamReader.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

struct AVFormatContext;

namespace platform {
class SerialQueue;
}

namespace RNV {

class RNVFFmpegGraphPlayer;

// The kinds of the stream player's event callback.
enum RNVStreamPlayerEvent : int {
    RNVStreamPlayerEventError = -1,
    RNVStreamPlayerEventStopped = 0,
    RNVStreamPlayerEventBufferFilled = 1,
    RNVStreamPlayerEventEnded = 2,
    RNVStreamPlayerEventBufferingProgress = 3,
    RNVStreamPlayerEventOutputMetadata = 4,
    RNVStreamPlayerEventStreamMetadata = 5,  // code: RNVStreamPlayerMetadataOfEarlierSong or 0
    RNVStreamPlayerEventBuffersSizeChanged = 6,
    RNVStreamPlayerEventPosition = 7,
    RNVStreamPlayerEventDuration = 8,
    RNVStreamPlayerEventRecordingFailed = 9,  // a write of the reader's recording failed (a full disk)
};

// The code of a stream metadata event whose text was read with a packet that the running recording
// holds in a file before its current one: a server's burst after a drop repeats what it sent
// before, with the titles it had, and this one names a song of a split recording that had its file.
constexpr int RNVStreamPlayerMetadataOfEarlierSong = 1;

// Wall-clock time-out that serves as FFmpeg's interrupt callback, so that a stalled network call
// gives up, and a cancelled flag that makes every blocking call give up at once.
// Threads: reset and the callback on the thread doing FFmpeg calls; cancel from any thread.
class RNVTimeoutHandler {
public:
    explicit RNVTimeoutHandler(uint32_t seconds = 30);

    void reset();
    // More seconds than the time-out since the last reset (strictly).
    bool isExpired() const;
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }
    uint32_t seconds() const { return m_seconds.load(); }
    void setSeconds(uint32_t seconds) { m_seconds.store(seconds); }

    // FFmpeg's interrupt callback: 0 go on, 1 give up.
    static int check(void* opaque);

private:
    std::atomic<bool> m_cancelled{false};
    std::atomic<uint32_t> m_seconds;
    std::atomic<int64_t> m_start;  // steady clock, nanoseconds
};

// Plays one stream URL: opens it with FFmpeg (asking for ICY metadata), picks an audio stream,
// decodes it on a read loop of its own serial queue and plays it through a graph player.
//
// Threads:
// - owner's threads: construct, open, selectAudioStream, setEventCallback, start, seekTo, stop,
//   stopWithCode, reset, probeMetadata, destroy. `cancel()` from any thread (it only sets the
//   time-out's cancelled flag, e.g. to end a blocked open running on another thread).
// - decode queue ("com.corvanta.Pelmar.audio_decode", new per start): the read loop, which owns
//   the demuxer and the reader's decoding while it runs, and sends events -1, 2, 5, 6, 7, 9.
// - graph player's event queue: events 1, 3, 4 (bridged), an output failure (ends the loop).
// Everything the loop uses lives in a shared core that the loop holds while it runs, so dropping
// the stream player from an event callback (on the decode queue or the event queue) is safe: the
// destructor then only detaches and cancels, and the teardown runs on a release queue once the
// loop has let go. Flags are atomic; the seek request is under its mutex; the loop waits (full
// queue, drain) on a condition that stop, cancel, seekTo and the destructor signal; the graph
// player pointer is under its own mutex so that an outside stop and the loop's error exit release
// it once.
// Once clearing the callback (setEventCallback(nullptr, nullptr), or the destructor) returns, the
// old callback is not called again (it waits for a call in flight on another thread).
class RNVStreamPlayer {
public:
    using EventCallback = void (*)(void* user, int kind, int code, const char* text, float value);

    static constexpr uint32_t kOpenTimeoutSeconds = 10;
    // Bytes read to recognise the format and to find the stream's parameters.
    static constexpr int64_t kFormatProbeBytes = 32768;
    static constexpr int64_t kStreamInfoProbeBytes = 65536;
    static constexpr int64_t kStreamInfoMicroseconds = 1000000;

    explicit RNVStreamPlayer(bool verbose, uint32_t timeoutSeconds = 30);
    ~RNVStreamPlayer();
    RNVStreamPlayer(const RNVStreamPlayer&) = delete;
    RNVStreamPlayer& operator=(const RNVStreamPlayer&) = delete;

    // Opens a network URL with the network protocols only; a local file only when `localFile` is
    // set (for paths the program itself hands over). Throws RNV::Exception: domain 0 code 0 (no
    // context), 1 (cannot open, also an empty URL or a protocol not allowed), 3 (no stream info).
    // Opening gives up after kOpenTimeoutSeconds without progress (connect, answer, bytes), and
    // after the read time-out of the constructor in all; that time-out holds once it is open.
    // Probing reads little, as for a live audio stream; http(s) is read through a buffer of the
    // player's own that knows from which byte each ICY title holds, so titles are reported with
    // the audio they belong to.
    void open(const std::string& url, bool localFile = false);
    // Picks the last stereo audio stream, else the first audio stream, and makes its reader.
    // Throws domain 0 code 2 without audio; the reader's exceptions pass through.
    void selectAudioStream();

    void setEventCallback(EventCallback callback, void* user);

    void start();
    // Stops the loop and the output; waits for the loop to end (its last event included) unless
    // called on the loop itself or from one of this player's callbacks.
    void stop();
    void stopWithCode(int code);
    void seekTo(float seconds);
    void reset();
    // Reads packets until minBytes or a read fails; writes the ICY text into `metadata`.
    bool probeMetadata(bool* hasMetadata, std::ostream& metadata, int64_t minBytes);
    float getDuration() const;
    // Makes a blocked open or read give up (any thread).
    void cancel();

    // How the last open ended, for the caller's choice of the next attempt.
    bool openTimedOut() const;   // it ran out of time (not a cancel)
    bool peerAnsweredHttp() const;  // an HTTP server answered (with any status)

    RNVAudioStreamReader* getReader() const;
    int getState() const;
    bool isLoopRunning() const;

    // The CA bundle used to check TLS certificates (process-wide setting).
    static void setCAFile(const std::string& path);
    static std::string getCAFile();
    // Network protocols a remote URL may use.
    static const char* networkProtocolWhitelist();
    // Returns once every teardown handed to the release queue has run (tests, shut-down).
    static void waitForReleases();

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

}  // namespace RNV
