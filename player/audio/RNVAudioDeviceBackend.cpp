/*
 * Answers device queries and volume changes by asking the shared platform::AudioSystem at each
 * call, and translates its results into status codes, element numbers and four-character codes.
 * The backend keeps no device data of its own, so an id is looked up anew each time and may have
 * stopped being valid since the list was read. Callers get the backend from shared(), which
 * creates it on first use unless another one was set.
 */
#include "player/audio/RNVAudioDeviceBackend.h"

#include "platform/audio/AudioSystem.h"

#include <mutex>

namespace RNV {

namespace {

// Failure codes when the server gave none.
constexpr int32_t kNoDevice = -1;
// Returned when setting the volumes fails without an error code, so the caller never sees 0 for a
// failure.
constexpr int32_t kFailed = -2;

// Packs four characters with the first in the highest byte: "line" gives 0x6C696E65. The parameter
// type takes four characters and the final NUL, so a literal of another length does not compile.
constexpr uint32_t FourCC(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

// Sinks have no master element: the channels (1 = first channel of the sink) carry the volume,
// 0..1 mapping to 0..the server's normal volume.
class PulseDeviceBackend : public RNVAudioDeviceBackend {
public:
    std::optional<std::vector<Device>> devices(int32_t* status) override {
        platform::Error error;
        auto list = platform::AudioSystem::shared()->devices(&error);
        // An empty list counts as a failure only with an error code; without one it means there
        // are no devices, and the caller gets an empty vector with status 0.
        if (list.empty() && error.code != 0) {
            if (status) *status = static_cast<int32_t>(error.code);
            return std::nullopt;
        }
        std::vector<Device> out;
        for (auto& d : list) out.push_back({d.id, d.channels});
        if (status) *status = 0;
        return out;
    }

    std::optional<platform::AudioDeviceID> defaultDevice() override {
        return platform::AudioSystem::shared()->defaultDevice();
    }

    std::vector<platform::AudioDeviceID> playingDevices() override {
        return platform::AudioSystem::shared()->playingDevices();
    }

    std::optional<std::string> stringProperty(platform::AudioDeviceID id, RNVDeviceString which) override {
        auto d = platform::AudioSystem::shared()->device(id);
        if (!d) return std::nullopt;
        switch (which) {
            case RNVDeviceString::Name: return d->description;
            // The UID is the device's name field, while the Name case above returns its
            // description.
            case RNVDeviceString::UID: return d->name;
            case RNVDeviceString::Manufacturer: return d->manufacturer;
        }
        return std::nullopt;
    }

    int32_t getVolume(platform::AudioDeviceID id, uint32_t element, float* volume) override {
        // Must come before the indexing below: element - 1 would wrap round for an unsigned 0.
        if (element == 0) return kRNVPropertyMissing;
        platform::Error error;
        auto d = platform::AudioSystem::shared()->device(id, &error);
        if (!d) return error.code ? static_cast<int32_t>(error.code) : kNoDevice;
        // With two channels, elements 1 and 2 are valid and 3 is reported as missing. *volume is
        // written only on success.
        if (element > d->volumes.size()) return kRNVPropertyMissing;
        *volume = d->volumes[element - 1];
        return 0;
    }

    int32_t setVolume(platform::AudioDeviceID id, uint32_t element, float volume) override {
        if (element == 0) return kRNVPropertyMissing;
        auto audio = platform::AudioSystem::shared();
        platform::Error error;
        auto d = audio->device(id, &error);
        if (!d) return error.code ? static_cast<int32_t>(error.code) : kNoDevice;
        if (element > d->volumes.size()) return kRNVPropertyMissing;
        // setChannelVolumes takes the whole list, so the values just read go back with one
        // replaced: {0.5, 0.5} with element 2 set to 0.8 becomes {0.5, 0.8}.
        d->volumes[element - 1] = volume;
        if (!audio->setChannelVolumes(id, d->volumes, &error))
            return error.code ? static_cast<int32_t>(error.code) : kFailed;
        return 0;
    }

    int32_t getPreferredChannels(platform::AudioDeviceID id, std::vector<uint32_t>* channels) override {
        platform::Error error;
        auto d = platform::AudioSystem::shared()->device(id, &error);
        if (!d) return error.code ? static_cast<int32_t>(error.code) : kNoDevice;
        // Cleared only once the device is found, so a failed call leaves the caller's list as it
        // was. Two volumes give {1, 2}, the numbers getVolume and setVolume accept.
        channels->clear();
        for (uint32_t c = 1; c <= d->volumes.size(); ++c) channels->push_back(c);
        return 0;
    }

    std::optional<uint32_t> getDataSource(platform::AudioDeviceID id) override {
        auto d = platform::AudioSystem::shared()->device(id);
        // An unknown device and a device without an active port type both give nullopt; a port
        // type not listed below gives "othr" instead.
        if (!d || !d->activePortType) return std::nullopt;
        switch (*d->activePortType) {
            case platform::AudioPortType::Speaker: return FourCC("ispk");
            case platform::AudioPortType::Headphones: return FourCC("hdpn");
            case platform::AudioPortType::Headset: return FourCC("hdpn");
            case platform::AudioPortType::Line: return FourCC("line");
            case platform::AudioPortType::Spdif: return FourCC("spdf");
            case platform::AudioPortType::Hdmi: return FourCC("hdmi");
            default: return FourCC("othr");
        }
    }
};

std::mutex g_mutex;
std::shared_ptr<RNVAudioDeviceBackend> g_backend;

}  // namespace

std::shared_ptr<RNVAudioDeviceBackend> RNVAudioDeviceBackend::shared() {
    std::lock_guard lock(g_mutex);
    if (!g_backend) g_backend = std::make_shared<PulseDeviceBackend>();
    return g_backend;
}

void RNVAudioDeviceBackend::setSharedForTesting(std::shared_ptr<RNVAudioDeviceBackend> backend) {
    std::lock_guard lock(g_mutex);
    // Null makes the next shared() call create a new PulseDeviceBackend. Callers that hold the
    // previous backend keep it alive through their own shared_ptr.
    g_backend = std::move(backend);
}

}  // namespace RNV
