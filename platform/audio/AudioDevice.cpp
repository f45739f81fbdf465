#include "platform/audio/AudioDevice.h"

namespace platform {

AudioDeviceID AudioDeviceIdForName(const std::string& sinkName) {
    // FNV-1a: stable across runs and builds, unlike std::hash.
    uint32_t hash = 2166136261u;
    for (unsigned char c : sinkName) {
        hash ^= c;
        hash *= 16777619u;
    }
    if (hash == 0 || hash == 0xFFFFFFFFu) hash = 1;
    return hash;
}

}  // namespace platform
