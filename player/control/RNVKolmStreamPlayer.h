#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"
#include "player/core/RNVException.h"
#include "player/core/RNVStreamPlayer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class SerialQueue;
}
namespace RNV {
class RNVAudioStreamRecorder;
class RNVRecordingPath;
}

// A recording taken off a stream player whose stream went, its file still open: the next stream
// of the same station goes on writing it (the gap is simply missing), or it is finished.
// Threads: one owner at a time; it is moved between threads, never shared.
class RNVHeldRecording {
public:
    ~RNVHeldRecording();  // finishes the file
    RNVHeldRecording(const RNVHeldRecording&) = delete;
    RNVHeldRecording& operator=(const RNVHeldRecording&) = delete;

    // The file under the name it has now (its recorder may still change it).
    platform::Url file() const;
    const std::shared_ptr<const RNV::RNVRecordingPath>& sharedPath() const { return m_path; }
    // The sample rate its encoder takes: only a stream decoded at that rate can go on with it.
    int sampleRate() const { return m_sampleRate; }
    // Finishes and closes the file (removed when it got too little audio to decode, or, unless
    // keepShort, less than its recorder keeps); the failure when a write of it failed.
    std::optional<platform::Error> finish(bool keepShort = false);

private:
    friend class RNVKolmStreamPlayer;
    RNVHeldRecording(std::unique_ptr<RNV::RNVAudioStreamRecorder> recorder, int sampleRate);

    std::unique_ptr<RNV::RNVAudioStreamRecorder> m_recorder;
    int m_sampleRate;
    std::shared_ptr<const RNV::RNVRecordingPath> m_path;
};

// A block property that one thread may set or clear while another calls it: the slot hands out a
// copy of a shared pointer, so clearing it never destroys a running block.
// Threads: any.
template <class Function>
class RNVBlockSlot {
public:
    void set(std::function<Function> block) {
        auto stored = block ? std::make_shared<const std::function<Function>>(std::move(block)) : nullptr;
        std::lock_guard lock(m_mutex);
        m_block = std::move(stored);
    }
    std::shared_ptr<const std::function<Function>> get() const {
        std::lock_guard lock(m_mutex);
        return m_block;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const std::function<Function>> m_block;
};

// Owns one core stream player for one URL and turns its events into six blocks.
//
// Threads:
// - owner's threads (the player walk's main or player queue): factories, play, stop, destroy,
//   seekTo, destroyAndRestart, recording, the block setters. m_mutex guards the core pointer,
//   the pending re-open, m_error and the recording's file (or its held file); isRecording is atomic.
// - the core's decode queue, its output event queue and the thread that calls play: the blocks
//   (read through their slots), never m_mutex, so destroying from any of them is safe.
// - a re-open queue of its own ("com.corvanta.Pelmar.stream_reopen"): the blocking open of
//   destroyAndRestart, cancelled by destroy, and the state block with -1 when that open fails.
class RNVKolmStreamPlayer : public std::enable_shared_from_this<RNVKolmStreamPlayer> {
public:
    using Self = std::shared_ptr<RNVKolmStreamPlayer>;
    using BufferingBlock = void(const Self&, float fill);
    using StateChangedBlock = void(const Self&, int state, const std::optional<platform::Error>& error);
    // isNew: read from the stream (else heard). earlierSong: read with audio that the running
    // recording holds in a file before its current one (a server's burst after a drop repeats
    // it): the title names a song that has had its file.
    using ICYMetadataBlock = void(const Self&, const std::string& text, bool isNew, bool earlierSong);
    using BuffersSizeChangedBlock = void(const Self&, float value);
    using PositionBlock = void(const Self&, float seconds);
    using DurationBlock = void(const Self&, float seconds);

    // Opens the URL and picks its audio stream (blocks until FFmpeg has opened it or given up).
    // A file URL opens only with allowLocalFile (for files the program itself hands over); a
    // missing URL is an open failure (domain "ExceptionDomainAVFormat", code 1).
    static std::unique_ptr<RNV::RNVStreamPlayer> VornStreamPlayerWithURL(const std::optional<platform::Url>& url,
                                                                          platform::Error* error,
                                                                          bool allowLocalFile = false);
    static Self streamPlayerWithURL(const std::optional<platform::Url>& url, platform::Error* error,
                                    bool allowLocalFile = false);
    // Null when the core player is null.
    static Self initWithStreamPlayer(std::unique_ptr<RNV::RNVStreamPlayer> streamPlayer,
                                     const std::optional<platform::Url>& streamURL,
                                     const std::optional<platform::Error>& error = std::nullopt,
                                     bool allowLocalFile = false);
    ~RNVKolmStreamPlayer();

    void play();
    void stop();
    // Once it returns no block is called again and the blocks are cleared.
    void destroy();
    void seekTo(float seconds);
    // Drops the core player and opens the URL again on the re-open queue, then plays; returns at
    // once. The blocks stay as they are. An open that fails is reported as state -1 with its error,
    // as a failed read is; a running recording is then held, its file open, until it is taken off
    // or stopped.
    void destroyAndRestart();

    // The file URL of the recording, or nothing (with the error when there is one). The prefix is
    // a file name part: one with '/' is refused. A stop removes the file while it holds less than
    // shortestKept seconds of audio. nextSong: the file of a split recording's next song, right
    // after stopRecording(true): it goes on from where that file ended. The plain prefixes name the
    // file, in turn, where the folder refuses the name.
    std::optional<platform::Url> startRecording(const platform::Url& directory, const std::string& filenamePrefix,
                                                platform::Error* error, double shortestKept = 0, bool nextSong = false,
                                                const std::vector<std::string>& plainPrefixes = {});
    // userInfo of a recording's failure: its file (text) and the system's error number (ENOSPC
    // for a full disk; none when the file could not be made).
    static constexpr const char* kRecordingFileKey = "NSFilePath";
    static constexpr const char* kRecordingErrnoKey = "NSPOSIXErrorCode";

    // The failure when the recording could not be written whole (a full disk), else nothing.
    // nextSong: a split, the next song's file follows (startRecording with nextSong); this one
    // stays with any audio it can play.
    std::optional<platform::Error> stopRecording(bool nextSong = false);
    // Stops the recording only when a write of it failed, with that failure; a recording that
    // writes well goes on (nothing).
    std::optional<platform::Error> stopFailedRecording();
    bool isRecording() const { return m_recording.load(); }
    // Takes the running recording off, its file open; null when nothing records.
    std::unique_ptr<RNVHeldRecording> takeRecording();
    // Goes on writing a held recording from this stream on; false, with `held` left as it was,
    // when this stream is decoded at another rate or records already.
    bool resumeRecording(std::unique_ptr<RNVHeldRecording>& held);
    // The file of the running recording, under the name it has now.
    std::optional<platform::Url> recordingURL() const;
    // The same file's path as its recorder names it; null when nothing records.
    std::shared_ptr<const RNV::RNVRecordingPath> recordingFile() const;

    std::optional<platform::Url> URL() const { return m_url; }
    bool hasStreamPlayer() const;
    // The error of the last re-open.
    std::optional<platform::Error> lastError() const;

    void setBlockContext(std::weak_ptr<void> context);
    std::shared_ptr<void> blockContext() const;
    void setBlockIsBuffering(std::function<BufferingBlock> block) { m_blockIsBuffering.set(std::move(block)); }
    void setBlockStateChanged(std::function<StateChangedBlock> block) { m_blockStateChanged.set(std::move(block)); }
    void setBlockICYMetadata(std::function<ICYMetadataBlock> block) { m_blockICYMetadata.set(std::move(block)); }
    void setBlockBuffersSizeChanged(std::function<BuffersSizeChangedBlock> block) {
        m_blockBuffersSizeChanged.set(std::move(block));
    }
    void setReportCurrentPosition(std::function<PositionBlock> block) { m_reportCurrentPosition.set(std::move(block)); }
    void setReportDuration(std::function<DurationBlock> block) { m_reportDuration.set(std::move(block)); }

    static platform::Error errorFromRNVException(const RNV::Exception& exception);
    static std::optional<platform::Error> errorFromFFmpeg(int code);
    // A recording's failed write: the system's text, with the file and the error number.
    static platform::Error recordingWriteError(const std::string& text, int code,
                                               const std::optional<platform::Url>& file);
    static std::optional<platform::Url> urlFromSTDString(const std::string& path, bool isDirectory);
    static bool createDirectory(const platform::Url& url, platform::Error* error);
    // The local path of a file URL (percent escapes decoded).
    static std::string filePath(const platform::Url& url);
    // The URL of a recording's file under its present name.
    static std::optional<platform::Url> fileURL(const std::shared_ptr<const RNV::RNVRecordingPath>& file);
    // Starts (or finds the running) recording of a reader under its recorder lock; on an exception
    // the half-made recording is dropped and the error filled. Stopping likewise under the lock.
    static std::shared_ptr<const RNV::RNVRecordingPath> startReaderRecording(
        RNV::RNVAudioStreamReader& reader, const std::string& directoryPath, const std::string& filenamePrefix,
        platform::Error* error, double shortestKept = 0, bool nextSong = false,
        const std::vector<std::string>& plainPrefixes = {});
    // A failed write of the recording comes back as an error of the recorder's domain with the
    // system's text, and the file (when given, under its name at the end) and error number in its
    // userInfo.
    static std::optional<platform::Error> stopReaderRecording(
        RNV::RNVAudioStreamReader& reader, const std::shared_ptr<const RNV::RNVRecordingPath>& file = nullptr,
        bool nextSong = false);

    // The core player's event callback (user pointer: the object).
    static void EventCallback(void* user, int kind, int code, const char* text, float value);

    // Opens url into a core player; the error on failure.
    static bool openStreamPlayer(RNV::RNVStreamPlayer& player, const std::optional<platform::Url>& url,
                                 bool allowLocalFile, platform::Error* error);

private:
    RNVKolmStreamPlayer() = default;
    std::optional<platform::Error> endRecording(bool onlyFailed, bool nextSong);
    // The open stream's reader; null when none is open. Under m_mutex.
    RNV::RNVAudioStreamReader* readerLocked() const;
    // The reader's recorder taken off, its file open (null when it records nothing). Under m_mutex.
    static std::unique_ptr<RNVHeldRecording> holdReaderRecording(RNV::RNVAudioStreamReader& reader);
    // The held recorder handed to the reader when its stream is decoded at the held rate and it
    // records nothing yet. Under m_mutex.
    static bool adoptHeldRecording(RNV::RNVAudioStreamReader& reader, RNVHeldRecording& held);

    mutable std::mutex m_mutex;
    // Shared only so that play() can start it outside the lock (its duration block may destroy).
    std::shared_ptr<RNV::RNVStreamPlayer> m_pStreamPlayer;
    RNV::RNVStreamPlayer* m_pOpening = nullptr;  // a re-open in progress, cancelled by destroy
    uint64_t m_generation = 0;                   // changes with every destroy and re-open
    std::optional<platform::Error> m_error;
    std::optional<platform::Url> m_url;
    bool m_allowLocalFile = false;
    std::atomic<bool> m_recording{false};
    std::shared_ptr<const RNV::RNVRecordingPath> m_recordingFile;
    std::unique_ptr<RNVHeldRecording> m_reopenHeld;  // the recording of a re-open that failed
    std::shared_ptr<platform::SerialQueue> m_reopenQueue;

    mutable std::mutex m_contextMutex;
    std::weak_ptr<void> m_blockContext;
    RNVBlockSlot<BufferingBlock> m_blockIsBuffering;
    RNVBlockSlot<StateChangedBlock> m_blockStateChanged;
    RNVBlockSlot<ICYMetadataBlock> m_blockICYMetadata;
    RNVBlockSlot<BuffersSizeChangedBlock> m_blockBuffersSizeChanged;
    RNVBlockSlot<PositionBlock> m_reportCurrentPosition;
    RNVBlockSlot<DurationBlock> m_reportDuration;
};
