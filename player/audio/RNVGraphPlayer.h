#pragma once

#include "platform/foundation/Error.h"
#include "player/audio/RNVAudioFormat.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/audio/RNVEventRelay.h"
#include "player/audio/RNVGraphAU.h"
#include "player/core/RNVFFmpegFrames.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace RNV {

// Events of the graph players.
enum RNVGraphPlayerEvent : int {
    RNVGraphPlayerEventBufferFilled = 0,     // value 0
    RNVGraphPlayerEventBufferingProgress = 1,  // value 0..1
    RNVGraphPlayerEventOutputMetadata = 2,   // text
    RNVGraphPlayerEventOutputFailed = 3,     // text: the error; the sound server or device went away
};

// Bytes that must be queued before playing (about 1.5 s of 44.1 kHz 16-bit stereo).
constexpr int32_t kRNVGraphBufferingThreshold = 262144;

// Base of the graph players: the output stage, bound to the sound server.
//
// Threads: built, started, stopped and destroyed on the owner's threads (never the sound
// server's); see RNVFFmpegGraphPlayer for the rest.
class RNVGraphPlayer {
public:
    explicit RNVGraphPlayer(RNVFramesSource* reader);
    virtual ~RNVGraphPlayer();
    RNVGraphPlayer(const RNVGraphPlayer&) = delete;
    RNVGraphPlayer& operator=(const RNVGraphPlayer&) = delete;

    // Starts pulling; false when the sound server cannot be reached (the error is kept).
    virtual bool start();
    virtual void stop();
    // The last start or output failure.
    std::optional<platform::Error> getLastError() const;

    RNVRemoteIOAU& getOutputUnit() { return m_outputUnit; }

protected:
    void setLastError(const platform::Error& error);

    RNVFramesSource* m_pReader;
    RNVRemoteIOAU m_outputUnit;
    RNVStreamDescription m_pcmFormat;

private:
    mutable std::mutex m_errorMutex;
    std::optional<platform::Error> m_lastError;
};

// Plays the PCM queue of a reader: input stage (render function below) → converter → mixer
// (volume) → output stage. Buffers until more than 262144 bytes are queued, reports the fill,
// and notices when the metadata text of the audio reaching the output changes. Its events are
// delivered when the audio they concern is heard (the output's reported latency later).
// Sound never starts or stops mid-wave: audio after silence fades in, audio that runs out or is
// stopped fades out over a few milliseconds.
// The first fill is waited for before the output starts: the sound server then holds no silence
// ahead of the first sound, and the render that finds the queue filled plays it at once.
//
// Threads:
// - owner's threads: construction, start, stop, setEventCallback, destruction;
// - the reader's producer (decode queue): sourceGrew, which starts a waiting output;
// - sound server's thread: Render (current chunk, read position, buffering flag, last metadata,
//   event delay are touched only there), which sends events through the relay and never blocks;
// - relay queue: the event callback, in the order the events were sent;
// - settings thread: settingChanged (output device).
// Progress is under m_progressMutex; a waiting start under m_startMutex. The fade-out request and
// the in-render mark are sequentially consistent atomics: once requestFadeOut() returns, no
// render reads the reader any more.
class RNVFFmpegGraphPlayer : public RNVGraphPlayer, public RNVAudioSettingsManagerInterface {
public:
    using EventCallback = void (*)(void* context, RNVFFmpegGraphPlayer* player, int kind, const char* text,
                                   float value);

    explicit RNVFFmpegGraphPlayer(RNVFramesSource* reader);
    ~RNVFFmpegGraphPlayer() override;

    // Starts the output at once when the reader holds more than the threshold, else when
    // sourceGrew sees it do so. False when the sound server cannot be reached.
    bool start() override;
    // Lets what is playing fade out and be heard, then stops: waits only while sound is still to be
    // heard, at most 150 ms (not on the sound server's thread).
    void stop() override;
    // From now on the output fades out and then stays silent without reading the reader. Returns
    // at once (after a render under way, if any, has returned).
    void requestFadeOut();
    void settingChanged(int kind, const void* value) override;
    // The reader's producer, after it queued audio: starts a waiting output once the queue is
    // filled and reports the buffering progress until then (about every 100 ms). Cheap when no
    // start waits.
    void sourceGrew();
    bool isAwaitingFill() const { return m_awaitingFill.load(std::memory_order_relaxed); }

    // Replaces how stop waits for its fade to be heard (before start or stop), so that a test sees
    // what a stop waits for.
    void setSleepForTesting(std::function<void(std::chrono::microseconds)> sleep) { m_sleep = std::move(sleep); }

    // Sets or clears the event callback. After clearing returns, no event reaches the old one.
    void setEventCallback(EventCallback callback, void* context);
    // Returns when every event sent so far has been delivered (not from the callback).
    void waitForEvents();

    bool isPlaying() const { return m_playing.load(); }
    float getBufferingProgress() const;

    // The input stage's render callback (sound server's thread); `user` is the graph player.
    static int32_t Render(void* user, uint8_t* data, uint32_t bytes);

private:
    void setProgress(float progress);
    // Bytes of audio written; the rest is silence.
    uint32_t fill(uint8_t* data, uint32_t size);
    void checkMetadata(const std::string& text);
    void send(int kind, const char* text, float value);
    void sleep(std::chrono::microseconds duration);
    // Render helpers (sound server's thread).
    void renderFadeOut(int16_t* frames, uint32_t count);
    void fadeIn(int16_t* frames, uint32_t count);
    // Frames of the tail written (from the start of `frames`).
    uint32_t decayTail(int16_t* frames, uint32_t count);
    void noteLastFrame(const uint8_t* data, uint32_t written);
    // The first `frames` of this render carry sound: notes when it will have been heard.
    void noteSoundUntil(uint32_t frames);

    RNVMixerAU m_mixer;
    RNVConverterAU m_converter;
    RNVRemoteIOAU m_inputUnit;
    std::shared_ptr<RNVEventRelay<RNVFFmpegGraphPlayer>> m_relay;
    std::unique_ptr<RNVFFmpegFrames> m_currentChunk;
    uint32_t m_readPosition = 0;
    std::atomic<bool> m_playing{false};
    bool m_buffering = true;
    std::string m_lastMetadata;
    std::chrono::microseconds m_delay{0};  // until the bytes being rendered are heard
    int64_t m_bytesPerSecond = 176400;
    mutable std::mutex m_progressMutex;
    float m_bufferingProgress = 0;
    std::mutex m_startMutex;
    bool m_startPending = false;  // under m_startMutex
    std::atomic<bool> m_awaitingFill{false};
    std::chrono::steady_clock::time_point m_lastProgressSent;  // sourceGrew only
    std::shared_ptr<RNVAudioSettingsManager> m_manager;
    std::function<void(std::chrono::microseconds)> m_sleep;  // owner's threads

    // Fades. Render thread: the frames of the ramp in progress and the last frame output.
    uint32_t m_fadeInDone = 0;  // frames of the fade-in played
    int16_t m_lastFrame[2] = {0, 0};  // zero once a tail has taken it
    int16_t m_tailFrom[2] = {0, 0};
    uint32_t m_tailDone = ~0u;  // frames of the tail played; none due when at its length
    bool m_fadedOut = false;    // the fade-out asked for has been rendered
    std::atomic<bool> m_fadeOutRequested{false};
    std::atomic<bool> m_inRender{false};
    std::atomic<bool> m_outputSilent{true};  // the last render ended in silence
    // Steady-clock microseconds when the last sound written will have been heard (render thread
    // writes, stop reads).
    std::atomic<int64_t> m_soundHeardUntilUs{0};
};

}  // namespace RNV
