/*
 * Lists the sound server's output devices and reads or changes one of them by its id, with each
 * request going through the shared RNVAudioDeviceBackend. Volume takes two stages:
 * getChannelVolumes collects a map whose key 0 is the master, and EffectiveVolume reduces that map
 * to one number. setVolume tries the master first and needs both stages only when that write
 * fails. Device values are not cached between calls; the one lasting state here is the set of
 * missing controls already logged, which has its own mutex.
 */
#include "player/audio/RNVRemoteOutputDevice.h"

#include "platform/foundation/Log.h"
#include "player/audio/RNVAudioDeviceBackend.h"
#include "player/audio/RNVGraphAU.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace RNV {

namespace {

// Packs the first character into the highest byte, so "ispk" gives 0x6973706B. The uint8_t casts
// keep a negative char from spreading its sign bits over the other bytes, and the array size
// rejects literals that are not four characters long.
constexpr uint32_t FourCC(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

// On failure the output string is left untouched; dump relies on this to print an empty value.
bool readString(platform::AudioDeviceID id, RNVDeviceString which, std::string& out) {
    auto text = RNVAudioDeviceBackend::shared()->stringProperty(id, which);
    if (!text) {
        platform::Log::warning("AudioObjectGetPropertyData failed");
        return false;
    }
    out = *text;
    return true;
}

// NaN fails both comparisons, so it counts as unusable just like the -1 marker.
bool within01(float v) { return v >= 0.0f && v <= 1.0f; }

// A control a device lacks stays lacking (a PulseAudio sink never has a master element), and the
// settings menu reads every device each time it opens: said once per device and control, as a
// debug line.
void sayUnsupportedOnce(platform::AudioDeviceID device, const std::string& control) {
    // Returning before the set is touched means a control met while debug logging is off can still
    // be reported after it is turned on.
    if (!platform::Log::debugEnabled()) return;
    static std::mutex mutex;
    static std::set<std::pair<platform::AudioDeviceID, std::string>> said;
    {
        // The lock covers only the set, so the log call below runs without it. An insertion that
        // finds the pair already present means it was said before.
        std::lock_guard lock(mutex);
        if (!said.emplace(device, control).second) return;
    }
    platform::Log::debug("AudioDeviceManager: The target device does not support %s", control.c_str());
}

}  // namespace

std::vector<RNVRemoteOutputDevice> GetAllOutputDevices() {
    int32_t status = 0;
    auto devices = RNVAudioDeviceBackend::shared()->devices(&status);
    std::vector<RNVRemoteOutputDevice> out;
    if (!devices) {
        // A missing list whose status is still 0 is passed on as -1, so that the failure carries a
        // non-zero code.
        CheckError(status ? status : -1, "AudioObjectGetPropertyData (kAudioHardwarePropertyDevices) failed!");
        return out;
    }
    // Devices without output channels, such as pure inputs, are left out; the server's order is
    // kept.
    for (auto& d : *devices)
        if (d.outputChannels > 0) out.emplace_back(d.id);
    return out;
}

std::vector<platform::AudioDeviceID> GetPlayingOutputDevices() {
    return RNVAudioDeviceBackend::shared()->playingDevices();
}

std::optional<platform::AudioDeviceID> GetDefaultOutputDevice() {
    return RNVAudioDeviceBackend::shared()->defaultDevice();
}

bool RNVRemoteOutputDevice::getName(std::string& name) const { return readString(m_deviceID, RNVDeviceString::Name, name); }
bool RNVRemoteOutputDevice::getUID(std::string& uid) const { return readString(m_deviceID, RNVDeviceString::UID, uid); }
bool RNVRemoteOutputDevice::getManufacturer(std::string& manufacturer) const {
    return readString(m_deviceID, RNVDeviceString::Manufacturer, manufacturer);
}

RNVRemoteOutputDevice::ChannelVolumes RNVRemoteOutputDevice::getChannelVolumes() const {
    auto backend = RNVAudioDeviceBackend::shared();
    ChannelVolumes volumes;
    float master = -1;
    int32_t status = backend->getVolume(m_deviceID, 0, &master);
    if (status == kRNVPropertyMissing) {
        sayUnsupportedOnce(m_deviceID, "getting the master volume");
        master = -1;
    } else if (status != 0) {
        platform::Log::warning("AudioDeviceManager: Error in AudioObjectGetPropertyData: %d", status);
        master = -1;
    }
    volumes[0] = master;
    // A usable master ends the read, so the map then holds key 0 alone. Otherwise key 0 keeps its
    // unusable value and the channels are added beside it.
    if (within01(master)) return volumes;

    std::vector<uint32_t> channels;
    status = backend->getPreferredChannels(m_deviceID, &channels);
    if (status != 0) {
        platform::Log::warning("AudioDeviceManager: Error in AudioObjectGetPropertyData: %d", status);
        return volumes;
    }
    // Bounds the number of backend calls that one volume read can cause.
    if (channels.size() > 50) channels.resize(50);
    for (size_t i = 0; i < channels.size(); ++i) {
        float v = -1;
        status = backend->getVolume(m_deviceID, channels[i], &v);
        if (status == kRNVPropertyMissing) {
            sayUnsupportedOnce(m_deviceID, "getting the channel #" + std::to_string(i) + " volume");
            v = -1;
        } else if (status != 0) {
            platform::Log::warning("AudioDeviceManager: Error in AudioObjectGetPropertyData: %d", status);
            v = -1;
        }
        volumes[channels[i]] = v;
    }
    return volumes;
}

// A usable master wins; otherwise the loudest entry counts. For example {0: -1, 1: 0.4, 2: 0.8}
// gives 0.8, while an empty map or one holding only -1 gives -1.
float RNVRemoteOutputDevice::EffectiveVolume(const ChannelVolumes& volumes) {
    auto master = volumes.find(0);
    if (master != volumes.end() && within01(master->second)) return master->second;
    float result = -1;
    for (auto& [channel, v] : volumes) result = std::max(result, v);
    return result;
}

float RNVRemoteOutputDevice::getVolume() const { return EffectiveVolume(getChannelVolumes()); }

void RNVRemoteOutputDevice::setVolume(float volume) const {
    auto backend = RNVAudioDeviceBackend::shared();
    float v = std::clamp(volume, 0.0f, 1.0f);
    int32_t status = backend->setVolume(m_deviceID, 0, v);
    // Once the master takes the volume, the channels are not written, which leaves their balance
    // alone.
    if (status == 0) return;
    if (status == kRNVPropertyMissing)
        sayUnsupportedOnce(m_deviceID, "setting the master volume");
    else
        platform::Log::warning("AudioDeviceManager: Error in AudioObjectSetPropertyData: %d", status);

    // Taken before any channel is written, so that all shares come from the same reading. With
    // channels at 0.8 and 0.4 and a new volume of 0.5, the first becomes 0.5 and the second 0.4 *
    // 0.5 / 0.8 = 0.25.
    ChannelVolumes volumes = getChannelVolumes();
    float current = EffectiveVolume(volumes);
    for (auto& [channel, value] : volumes) {
        if (channel == 0) continue;
        // The loudest channels (those at the current volume) take the new volume, the others keep
        // their share of it. With a silent or unreadable current volume (0 or -1 as divisor) no
        // share can be had: every channel is set outright.
        if (std::fabs(value - current) < 0.01f || current <= 0.0f)
            value = v;
        else
            value = std::clamp(value * v / current, 0.0f, 1.0f);
    }
    for (auto& [channel, value] : volumes) {
        if (channel == 0) continue;
        // A channel that refuses its value does not stop the rest from being set.
        status = backend->setVolume(m_deviceID, channel, value);
        if (status != 0 && status != kRNVPropertyMissing)
            platform::Log::warning("AudioDeviceManager: Error in AudioObjectSetPropertyData: %d", status);
    }
}

int RNVRemoteOutputDevice::getDataSource() const {
    auto source = RNVAudioDeviceBackend::shared()->getDataSource(m_deviceID);
    if (!source) return -1;
    switch (*source) {
        case FourCC("ispk"): return 0;
        case FourCC("hdpn"): return 1;
        case FourCC("cd  "): platform::Log::info("kIOAudioInputPortSubTypeCD"); return 2;
        case FourCC("emic"): platform::Log::info("kIOAudioInputPortSubTypeExternalMicrophone"); return 2;
        case FourCC("espk"): platform::Log::info("kIOAudioOutputPortSubTypeExternalSpeaker"); return 2;
        case FourCC("imic"): platform::Log::info("kIOAudioInputPortSubTypeInternalMicrophone"); return 2;
        case FourCC("line"): platform::Log::info("kIOAudioInputPortSubTypeLine"); return 2;
        case FourCC("spdf"): platform::Log::info("kIOAudioOutputPortSubTypeSPDIF"); return 2;
        default: {
            // Unpacks an unlisted code in the reverse of FourCC, highest byte first; the closing 0
            // ends the string for %s.
            char code[5] = {char(*source >> 24), char(*source >> 16), char(*source >> 8), char(*source), 0};
            platform::Log::info("%s", code);
            return 2;
        }
    }
}

void RNVRemoteOutputDevice::dump() const {
    std::string uid, name, manufacturer;
    getUID(uid);
    getName(name);
    getManufacturer(manufacturer);
    platform::Log::info("\n------------------------------------------------");
    platform::Log::info("ID: %d", static_cast<int>(m_deviceID));
    platform::Log::info("UID: %s", uid.c_str());
    platform::Log::info("Name: %s", name.c_str());
    platform::Log::info("Manufacturer: %s", manufacturer.c_str());
    // For a source of kind 2, getDataSource logs its own line first, so that detail appears just
    // above "Data Source: Other".
    switch (getDataSource()) {
        case 0: platform::Log::info("Data Source: Speakers"); break;
        case 1: platform::Log::info("Data Source: Headphones"); break;
        case 2: platform::Log::info("Data Source: Other"); break;
        default: platform::Log::info("Data Source: Unavailable"); break;
    }
}

}  // namespace RNV
