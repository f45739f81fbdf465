#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// An output device id that means the same sink on every run: a hash of the sink's name.
// 0 and 0xFFFFFFFF are never handed out (callers read them as "the default" and "none").
using AudioDeviceID = uint32_t;

AudioDeviceID AudioDeviceIdForName(const std::string& sinkName);

// Port types as the sound server reports them (the ones the program names).
enum class AudioPortType : int {
    Unknown = 0,
    Speaker = 1,
    Headphones = 2,
    Line = 3,
    Mic = 4,
    Headset = 5,
    Spdif = 8,
    Hdmi = 9,
};

struct AudioDeviceInfo {
    AudioDeviceID id = 0;
    std::string name;         // the sink's name: stable, used as the device UID
    std::string description;  // the text shown to the user
    std::optional<std::string> manufacturer;
    uint32_t channels = 0;
    std::vector<float> volumes;  // per channel; 1.0 is the server's normal (100 %) volume
    std::optional<std::string> activePort;
    std::optional<AudioPortType> activePortType;
    bool isDefault = false;
};

}  // namespace platform
