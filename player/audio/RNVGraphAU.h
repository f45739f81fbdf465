#pragma once

#include "platform/audio/OutputStream.h"
#include "player/audio/RNVAudioFormat.h"
#include "player/audio/RNVAudioSettingsManager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace RNV {

// Status of an audio call: 0 success, otherwise a sound-server error code or a four-character code.
using RNVStatus = int32_t;

// Prints "Error: <message> (<status>)" to standard error when the status is not 0 and answers
// whether it was 0. The status reads as 'abcd' when its four bytes are printable, else as a
// number. Never ends the process: the caller reports the failure.
bool CheckError(RNVStatus status, const char* message);
std::string FormatStatus(RNVStatus status);

enum RNVAudioUnitScope : uint32_t { kRNVScopeGlobal = 0, kRNVScopeInput = 1, kRNVScopeOutput = 2 };

// A stage of the output chain. Stages are joined by connect() and pulled from the output end:
// each stage renders by pulling its source and working on the bytes.
//
// Threads: built, connected and destroyed on one owner thread before / after rendering; render()
// runs on the sound server's thread.
class RNVGraphAU {
public:
    explicit RNVGraphAU(std::string name);
    virtual ~RNVGraphAU();
    RNVGraphAU(const RNVGraphAU&) = delete;
    RNVGraphAU& operator=(const RNVGraphAU&) = delete;

    virtual bool initialize();
    // Makes this stage the source of `destination`.
    bool connect(RNVGraphAU& destination, uint32_t sourceOutput, uint32_t destinationInput);
    RNVStreamDescription getStreamFormat(RNVAudioUnitScope scope, uint32_t element) const;
    bool setStreamFormat(RNVAudioUnitScope scope, const RNVStreamDescription& format);
    double getSampleRate() const;

    // Fills `bytes` bytes of interleaved PCM (render thread).
    virtual void render(uint8_t* data, uint32_t bytes);

    const std::string& getName() const { return m_name; }

protected:
    std::string m_name;
    RNVGraphAU* m_source = nullptr;
    RNVStreamDescription m_inputFormat;
    RNVStreamDescription m_outputFormat;
    bool m_initialized = false;
};

// The render callback of a source stage; the result is ignored (always 0).
using RNVRenderCallback = int32_t (*)(void* user, uint8_t* data, uint32_t bytes);

// A stage at either end of the chain: as a source it renders through its render callback; as
// the output it owns the sound-server stream, bound to a device ("HAL" kind) or following the
// server's default device ("default output" kind).
//
// Threads: setDevice, setDeviceIfBound, useDefaultOutput, start and stop from any thread but the
// sound server's (under m_mutex); render on the sound server's thread; the failure handler is set
// before start.
class RNVRemoteIOAU : public RNVGraphAU {
public:
    RNVRemoteIOAU(std::string name, const RNVStreamDescription* format, RNVRenderCallback callback, void* user);
    ~RNVRemoteIOAU() override;

    bool SetRenderCallback(RNVRenderCallback callback, void* user);
    bool setDevice(AudioDeviceID device);
    bool setDeviceIfBound(AudioDeviceID device);
    bool useDefaultOutput();
    bool usesDefaultOutput() const;
    // The bound device (0: none, the server's default).
    AudioDeviceID getDevice() const;
    // The device the stream plays on now.
    std::optional<AudioDeviceID> getCurrentDevice() const;

    // Connects to the sound server and starts pulling; false (with the error) on failure.
    bool start(platform::Error* error = nullptr);
    void stop();
    // See platform::OutputStream::fadeOutQueued.
    bool fadeOutQueued(uint32_t fadeFrames, int64_t* heardInMicroseconds);
    void setFailureHandler(std::function<void(const platform::Error&)> handler);

    void render(uint8_t* data, uint32_t bytes) override;

private:
    std::shared_ptr<platform::OutputStream> streamLocked();

    RNVRenderCallback m_callback = nullptr;
    void* m_user = nullptr;
    mutable std::mutex m_mutex;  // the fields below
    bool m_usesDefaultOutput = false;
    AudioDeviceID m_device = 0;
    std::shared_ptr<platform::OutputStream> m_stream;
    std::function<void(const platform::Error&)> m_failureHandler;
};

// The format converter stage: the sound server converts rates and formats itself, so this stage
// passes the PCM through.
class RNVConverterAU : public RNVGraphAU {
public:
    RNVConverterAU();
};

// The gain stage: follows the manager's volume, clamped to 0..1.
//
// Threads: settingChanged on the thread that changes the settings; render on the sound server's
// thread; the volume is atomic.
class RNVMixerAU : public RNVGraphAU, public RNVAudioSettingsManagerInterface {
public:
    RNVMixerAU();
    ~RNVMixerAU() override;

    void settingChanged(int kind, const void* value) override;
    void render(uint8_t* data, uint32_t bytes) override;
    float getVolume() const { return m_volume.load(); }

private:
    void setVolume(float volume);

    std::shared_ptr<RNVAudioSettingsManager> m_manager;
    std::atomic<float> m_volume{1.0f};
};

}  // namespace RNV
