#pragma once

#include "platform/audio/AudioDevice.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace RNV {

// One output device of the sound server, by its stable id. The operations ask the server each
// time (through RNVAudioDeviceBackend) and never end the process: failures come back as false
// or -1 with a line on standard error (a control the device lacks: a debug line, once per device
// and control).
//
// Threads: any thread but the sound server's own; a value, not shared.
class RNVRemoteOutputDevice {
public:
    explicit RNVRemoteOutputDevice(platform::AudioDeviceID device) : m_deviceID(device) {}

    platform::AudioDeviceID getDeviceID() const { return m_deviceID; }

    bool getName(std::string& name) const;
    bool getUID(std::string& uid) const;
    bool getManufacturer(std::string& manufacturer) const;
    // Effective volume 0..1, or -1 when it cannot be read.
    float getVolume() const;
    void setVolume(float volume) const;
    // 0 internal speakers, 1 headphones, 2 other, -1 unreadable.
    int getDataSource() const;
    void dump() const;

    // Channel number → volume; channel 0 is the master element, -1 a volume that could not be read.
    using ChannelVolumes = std::map<uint32_t, float>;
    ChannelVolumes getChannelVolumes() const;
    static float EffectiveVolume(const ChannelVolumes& volumes);

private:
    platform::AudioDeviceID m_deviceID;
};

// The devices that have output channels, in the server's order; empty when there is no server.
std::vector<RNVRemoteOutputDevice> GetAllOutputDevices();
// The devices the program's sound plays on now, whichever way it got there (the chosen one, or
// where the server put it when that one went away); empty when nothing plays.
std::vector<platform::AudioDeviceID> GetPlayingOutputDevices();
// The server's default device now; nullopt when it cannot be read.
std::optional<platform::AudioDeviceID> GetDefaultOutputDevice();

}  // namespace RNV
