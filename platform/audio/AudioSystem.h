#pragma once

#include "platform/audio/AudioDevice.h"
#include "platform/audio/OutputStream.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The sound server (PulseAudio protocol) as the program sees it: output devices and their
// volumes, the default device, and output streams.
//
// Threads: every member may be called from any thread except the sound server's own thread
// (the threaded main loop), where the blocking queries would dead-lock; there they fail with an
// error. The connection is made on first use and made again after the server went away.
// Failures never end the process: they come back as errors, empty lists or nullopt.
class AudioSystem {
public:
    // The process-wide instance. It lives until the process ends.
    static std::shared_ptr<AudioSystem> shared();
    // A separate connection (tests).
    static std::shared_ptr<AudioSystem> create();
    ~AudioSystem();

    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Output devices in the server's order; empty when there is no server.
    std::vector<AudioDeviceInfo> devices(Error* error = nullptr);
    std::optional<AudioDeviceInfo> device(AudioDeviceID id, Error* error = nullptr);
    std::optional<AudioDeviceID> defaultDevice(Error* error = nullptr);
    // The sink name behind an id, from the table of every id handed out (refreshed when unknown).
    std::optional<std::string> sinkName(AudioDeviceID id);
    // The devices this process's sound plays on now (every stream of the process that is not
    // paused, this connection's or another's), in the server's order; empty when none plays.
    std::vector<AudioDeviceID> playingDevices(Error* error = nullptr);
    // One value per channel, 1.0 = 100 %; values are clamped to the server's range.
    bool setChannelVolumes(AudioDeviceID id, const std::vector<float>& volumes, Error* error = nullptr);

    // Tells `observer` the sink name of every output device that appears from now on (plugged in,
    // loaded, back after it went). It runs on the sound server's thread and must return at once.
    // Connects to the server when no connection stands. The observation ends with the token.
    using DeviceObserver = std::function<void(const std::string& sinkName)>;
    std::shared_ptr<void> observeDevicesAppearing(DeviceObserver observer);

    // A stream that is not yet connected; start() connects it.
    std::shared_ptr<OutputStream> createStream(const OutputStream::Format& format, OutputStream::RenderFunction render,
                                               OutputStream::FailureFunction onFailure = nullptr);

    struct Impl;

private:
    explicit AudioSystem(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

}  // namespace platform
