#pragma once

#include "player/core/RNVFFmpegFrames.h"
#include "player/core/RNVPacketTail.h"

#include <boost/lockfree/queue.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace RNV {

class RNVAudioStreamRecorder;
class RNVReSampler;

// Decodes the packets of one audio stream into chunks of packed signed 16-bit stereo PCM at the
// stream's first sample rate, each carrying the input's ICY metadata text of the moment.
//
// Threads:
// - decode queue: decode, flush (and through them the decoder, the resampler, the frame and the
//   pushes onto the queue);
// - audio output thread: popFrames, getBufferedBytes, getOutputSampleRate (the queue is lock-free
//   and the byte count atomic, so it never waits on the decode queue);
// - owner's threads: lockRecorder, startRecording, stopRecording, unlockRecorder. The recorder
//   pointer and the recorder are touched only under the recorder mutex, which decode also takes
//   while it asks the recorder whether it takes a packet and hands it a chunk (whether it takes
//   the packet being decoded is the decode queue's alone), and so is what a split keeps for the
//   next song's file;
// - the owner constructs and destroys the reader when no decode runs.
class RNVAudioStreamReader : public RNVFramesSource {
public:
    // decode() results.
    static constexpr int kDecoded = 1;  // every frame of the packet was converted and queued
    static constexpr int kSkipped = 0;  // the packet failed to decode and was dropped whole
    // A negative result is an FFmpeg error code: the stream changed its sample rate, format or
    // channel count mid-stream and no resampler can be made for it (RNV::Exception domain 1,
    // code 6 or 7, printed to standard error). The stream cannot go on: the read loop ends as a
    // read error with that code. No exception leaves decode().

    // Throws RNV::Exception: domain 1 code 4 (no decoder), 5 (decoder does not open), 6 or 7
    // (no resampler).
    RNVAudioStreamReader(AVFormatContext* formatContext, AVStream* stream, int streamIndex);
    ~RNVAudioStreamReader() override;
    RNVAudioStreamReader(const RNVAudioStreamReader&) = delete;
    RNVAudioStreamReader& operator=(const RNVAudioStreamReader&) = delete;

    // Decodes one packet of the stream. The packet is left as it was; the caller frees it.
    int decode(AVPacket* packet);

    std::unique_ptr<RNVFFmpegFrames> popFrames() override;
    int32_t getBufferedBytes() override;
    int getOutputSampleRate() const override;

    // The ICY text of the audio decode() is given next, when the caller knows it better than the
    // input's newest text (which belongs to bytes read ahead). Decode queue only.
    void setPacketMetadata(std::optional<std::string> text) { m_packetMetadata = std::move(text); }

    // Drops the decoder's state and every queued chunk (after a seek).
    void flush();

    // Recording. Call these between lockRecorder() and unlockRecorder().
    // The running recorder, or a new one writing directory/prefix.mp3 (" (2)", " (3)" added when a
    // file of that name exists) that keeps its file only with at least shortestKept seconds of
    // audio (RNVAudioStreamRecorder::setShortestKept); the plain prefixes name it where the folder
    // refuses the name. With nextSong, right after a stop with nextSong, the new file goes on from
    // where that one ended: what was decoded in between is written first, and the packets of the
    // recording's earlier files are still left out of a server's burst after a drop. Throws
    // RNV::Exception domain 2 code 10 with the system's error text when no file can be made; the
    // caller still holds the lock.
    RNVAudioStreamRecorder* startRecording(const std::string& directory, const std::string& prefix,
                                           double shortestKept = 0, bool nextSong = false,
                                           const std::vector<std::string>& plainPrefixes = {});
    // Finishes and closes the running recording. With nextSong the next song's file follows (a
    // split): this file stays with any audio it can play, however short, and what is decoded until
    // that file starts is kept for it. False when a write of it failed (the file is incomplete),
    // with the system's text and error number for it in writeError and writeErrorCode when given;
    // true otherwise, also when nothing was recording.
    bool stopRecording(std::string* writeError = nullptr, int* writeErrorCode = nullptr, bool nextSong = false);
    // Takes the running recorder off this reader, its file still open (null when none records).
    std::unique_ptr<RNVAudioStreamRecorder> takeRecorder();
    // Goes on with a recorder taken off another reader, as a new connection to the same source:
    // the packets it holds already are left out of it. False (and the recorder left with the
    // caller) when one records here already.
    bool adoptRecorder(std::unique_ptr<RNVAudioStreamRecorder>& recorder);
    void lockRecorder();
    void unlockRecorder();
    // The running recording's first failed write (a full disk) since the last call: true once.
    // Decode queue, after decode().
    bool takeRecordingFailure() { return m_recordingFailed.exchange(false); }
    // A write of the running recording failed. Under the recorder lock.
    bool recordingHasFailed() const;
    // Whether the recording holds the packet decode() was given last already (a server's burst
    // after a drop repeats what it sent before: its audio is left out), and in which of its files.
    // Decode queue, after decode().
    enum class Held { No, InThisFile, InAnEarlierFile };
    Held lastPacketHeld() const { return m_packetHeld; }

    int getStreamIndex() const { return m_streamIndex; }
    // Codec facts to standard output.
    void printInfo();

private:
    // What a split keeps between the end of one song's file and the start of the next one's.
    struct BetweenSongs {
        RNVPacketTail packets;
        std::vector<std::unique_ptr<RNVFFmpegFrames>> chunks;
        int64_t bytes = 0;
    };

    static constexpr int kBetweenSongsSeconds = 10;

    void pushChunk(std::unique_ptr<RNVFFmpegFrames> chunk);
    void keepForNextSong(const RNVFFmpegFrames& chunk);
    void dropQueuedChunks();

    AVStream* m_pStream;
    const AVCodec* m_pDecoder = nullptr;
    AVCodecContext* m_pCodecContext = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVFormatContext* m_pFormatContext;
    std::optional<std::string> m_packetMetadata;
    Held m_packetHeld = Held::No;  // of the packet being decoded
    int m_streamIndex;
    std::atomic<int32_t> m_bufferedBytes{0};
    std::atomic<bool> m_recordingFailed{false};
    std::mutex m_recorderMutex;
    boost::lockfree::queue<RNVFFmpegFrames*> m_queue{1000};
    std::unique_ptr<RNVAudioStreamRecorder> m_pRecorder;
    std::unique_ptr<BetweenSongs> m_pBetweenSongs;  // from a split's stop to the next song's start
    std::unique_ptr<RNVReSampler> m_pResampler;
};

}  // namespace RNV
