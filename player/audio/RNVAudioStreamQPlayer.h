#pragma once

#include "platform/audio/OutputStream.h"
#include "platform/foundation/Error.h"
#include "player/audio/RNVAudioFormat.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/audio/RNVEventRelay.h"
#include "player/core/RNVFFmpegFrames.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace RNV {

// Buffer size for `seconds` of audio in a format. `maxPacketSize` is the output's largest packet
// (used only when the format has no fixed packet size; 0 when it cannot be had).
uint32_t ComputeBufferSize(const RNVStreamDescription& format, uint32_t maxPacketSize, float seconds);

// Bytes that must be queued before the queue player plays.
constexpr int32_t kRNVQueueBufferingThreshold = 102400;

// Plays a reader's PCM through three buffers of 0.5 s that go round a queue: the sound server's
// stream plays the enqueued buffers in order and hands each played buffer back to the buffer
// callback, which refills it (from the reader, or with silence while buffering) and enqueues it
// again. Same events as the graph player (0 buffer filled, 1 progress, 2 output metadata,
// 3 output failed), delivered from a relay queue.
//
// Threads:
// - owner's thread: construction, start, stop, setEventCallback, destruction;
// - sound server's thread: Render and the buffer callback, under m_queueMutex (buffers, queue
//   order, current chunk, last metadata);
// - settings thread: settingChanged (volume);
// - relay queue: the event callback, and stopping the stream once a stop has played out.
// started, buffering and the progress (under m_progressMutex) are read from any thread.
class RNVAudioStreamQPlayer : public RNVAudioSettingsManagerInterface {
public:
    using EventCallback = void (*)(void* context, RNVAudioStreamQPlayer* player, int kind, const char* text,
                                   float value);
    static constexpr int kBufferCount = 3;

    explicit RNVAudioStreamQPlayer(RNVFramesSource* reader);
    virtual ~RNVAudioStreamQPlayer();
    RNVAudioStreamQPlayer(const RNVAudioStreamQPlayer&) = delete;
    RNVAudioStreamQPlayer& operator=(const RNVAudioStreamQPlayer&) = delete;

    // Fills the buffers with silence, enqueues them and starts the stream; false (error kept)
    // when the sound server cannot be reached. Nothing when already started.
    bool start();
    // The next buffer callback stops the queue; what is enqueued plays out first.
    void stop();
    bool isBuffering() const { return m_buffering.load(); }
    bool isStarted() const { return m_started->load(); }
    void settingChanged(int kind, const void* value) override;

    void setEventCallback(EventCallback callback, void* context);
    void waitForEvents();
    std::optional<platform::Error> getLastError() const;

    uint32_t getBufferSize() const { return m_bufferSize; }
    size_t getEnqueuedBufferCount() const;
    // True from start until a stop has played out.
    bool isQueueRunning() const { return m_queueRunning.load(); }
    float getVolume() const;

    // The stream's render function (sound server's thread); `user` is the player.
    static int32_t Render(void* user, uint8_t* data, uint32_t bytes);

private:
    friend class RNVAudioStreamQPlayerTestPeer;
    struct Buffer {
        std::vector<uint8_t> data;
        uint32_t byteSize = 0;
        uint32_t played = 0;
    };

    // Starts buffering and enqueues the three buffers filled with silence.
    void primeQueue();
    void bufferCallback(Buffer& buffer);
    void enqueueLocked(Buffer& buffer);
    void startBuffering();
    void setProgress(float progress);
    void send(int kind, const char* text, float value);
    void setLastError(const platform::Error& error);
    std::shared_ptr<platform::OutputStream> queue();

    // Shared with the task that stops the stream after a stop played out.
    std::shared_ptr<std::atomic<bool>> m_started = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> m_buffering{false};
    std::atomic<bool> m_queueRunning{false};
    std::string m_lastMetadata;
    std::mutex m_streamMutex;  // guards m_queue's creation
    std::shared_ptr<platform::OutputStream> m_queue;
    RNVStreamDescription m_format;
    std::atomic<float> m_volume{1.0f};
    Buffer m_buffers[kBufferCount];
    uint32_t m_bufferSize = 0;
    RNVFramesSource* m_pReader;
    std::shared_ptr<RNVEventRelay<RNVAudioStreamQPlayer>> m_relay;
    mutable std::mutex m_progressMutex;
    float m_progress = 0;

    mutable std::mutex m_queueMutex;
    std::deque<Buffer*> m_enqueued;
    bool m_stopRequested = false;
    // The rest of a chunk larger than a buffer, played by the next buffers.
    std::unique_ptr<RNVFFmpegFrames> m_currentChunk;
    uint32_t m_readPosition = 0;

    std::shared_ptr<RNVAudioSettingsManager> m_manager;
    mutable std::mutex m_errorMutex;
    std::optional<platform::Error> m_lastError;
};

}  // namespace RNV
