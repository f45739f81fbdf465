#pragma once

#include "platform/audio/AudioDevice.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace RNV {

// Status of a device property call: 0 success, kRNVPropertyMissing when the device lacks the
// property, any other value a failure code of the sound server.
constexpr int32_t kRNVPropertyMissing = 0x77686f3f;  // 'who?'

enum class RNVDeviceString { Name, UID, Manufacturer };

// The output devices as the device operations see them: element 0 is the master volume, elements
// 1 and up are channels. The real one is the sound server; tests put a fake in its place.
//
// Threads: any thread but the sound server's own.
class RNVAudioDeviceBackend {
public:
    struct Device {
        platform::AudioDeviceID id;
        uint32_t outputChannels;
    };

    virtual ~RNVAudioDeviceBackend() = default;

    static std::shared_ptr<RNVAudioDeviceBackend> shared();
    // Test hook: replaces the shared backend (null: the sound server again).
    static void setSharedForTesting(std::shared_ptr<RNVAudioDeviceBackend> backend);

    // Every device in the server's order; nullopt (with a status) when the list cannot be read.
    virtual std::optional<std::vector<Device>> devices(int32_t* status) = 0;
    virtual std::optional<platform::AudioDeviceID> defaultDevice() = 0;
    // The devices the process's sound plays on now (none when nothing plays).
    virtual std::vector<platform::AudioDeviceID> playingDevices() { return {}; }
    virtual std::optional<std::string> stringProperty(platform::AudioDeviceID id, RNVDeviceString which) = 0;
    virtual int32_t getVolume(platform::AudioDeviceID id, uint32_t element, float* volume) = 0;
    virtual int32_t setVolume(platform::AudioDeviceID id, uint32_t element, float volume) = 0;
    // The channel elements a stereo signal plays on.
    virtual int32_t getPreferredChannels(platform::AudioDeviceID id, std::vector<uint32_t>* channels) = 0;
    // Four-character code of the active output port; nullopt when there is none.
    virtual std::optional<uint32_t> getDataSource(platform::AudioDeviceID id) = 0;
};

}  // namespace RNV
