#pragma once

#include "platform/audio/AudioDevice.h"
#include "platform/foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// One playback stream of signed 16-bit little-endian interleaved PCM, pulled through a render
// function. Made by AudioSystem::createStream.
//
// Threads: the render and failure functions run on the sound server's thread and must return at
// once (no locks held for long, no calls back into the audio layer). Every other member may be
// called from any other thread. After stop() returns the render function is not running and is
// not called again until the next start(). Never destroy the stream on the server's thread.
class OutputStream {
public:
    struct Format {
        uint32_t sampleRate = 44100;
        uint8_t channels = 2;
    };
    // Fills every byte asked for (silence included).
    using RenderFunction = std::function<void(uint8_t* data, size_t bytes)>;
    // The stream broke (server gone, device gone with nowhere to go). Called once per start.
    using FailureFunction = std::function<void(const Error& error)>;

    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Connects to the chosen device (the default one when none is chosen or it is gone) and
    // starts pulling. Does nothing when already started.
    bool start(Error* error = nullptr);
    void stop();
    bool isStarted() const;

    // Binds the stream to a device; moves it at once when playing. On failure the stream stays
    // where it was and keeps its previous choice. While the device is gone the stream plays where
    // the server puts it (the default device), and it moves back as soon as the device returns.
    bool setDevice(AudioDeviceID id, Error* error = nullptr);
    // Follows the server's default device from now on (moves now when playing).
    bool followDefaultDevice(Error* error = nullptr);
    bool followsDefaultDevice() const;
    // The device chosen with setDevice, 0 when none.
    AudioDeviceID chosenDevice() const;
    // The device the stream plays on now (when started).
    std::optional<AudioDeviceID> currentDevice() const;

    // Inside a render function: microseconds until the first byte it renders is heard (what the
    // server and the device hold ahead of it). 0 elsewhere.
    static int64_t renderDelayMicroseconds();

    // Ends the sound soon rather than after all the server holds: writes a fade of `fadeFrames`
    // over the queued audio a little ahead of what the server reads (holding the last frame written
    // where less is queued), and silence after it; from then on the stream renders silence until the
    // next start(). Tells in `heardInMicroseconds` when the last sound written will have been heard:
    // 0 when no more will be, as when the stream holds only silence from where the device plays on,
    // or the server does not play it (its device suspended, the stream run short). False (nothing
    // changed) when the server's positions are not known, or not told within a tenth of a second;
    // the caller then fades as usual.
    bool fadeOutQueued(uint32_t fadeFrames, int64_t* heardInMicroseconds);

    // Software gain applied after rendering, clamped to 0..1.
    void setGain(float gain);
    float gain() const;

    struct Impl;
    explicit OutputStream(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> m_impl;
};

// Scales 16-bit samples in place by a gain of 0..1.
void ApplyGain(int16_t* samples, size_t count, float gain);

}  // namespace platform
