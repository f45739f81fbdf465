#pragma once

#include "platform/audio/AudioDevice.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace RNV {

using AudioDeviceID = platform::AudioDeviceID;

// Kinds passed to settingChanged.
enum RNVAudioSettingKind : int {
    RNVAudioSettingVolume = 0,                // value: const float*
    RNVAudioSettingReserved1 = 1,             // value: const int16_t*
    RNVAudioSettingOutputDevice = 2,          // value: const AudioDeviceID*
    RNVAudioSettingUseDefaultOutput = 3,      // value: null
    RNVAudioSettingResendSelectedDevice = 4,  // value: const AudioDeviceID*
    RNVAudioSettingReserved5 = 5,             // value: const uint8_t*
    RNVAudioSettingReserved6 = 6,             // value: const uint8_t*
};

// A live audio object told about every change of the playback settings. The value pointer is
// valid only during the call.
class RNVAudioSettingsManagerInterface {
public:
    virtual void settingChanged(int kind, const void* value) = 0;

protected:
    ~RNVAudioSettingsManagerInterface() = default;
};

// The process-wide playback volume and output-device choice.
//
// The default device is read from the device backend (the sound server) only when something first
// needs a device (the output-device menu, a device query, a choice of device), not when the
// manager is made: a start that never plays does not connect to the sound server for it.
//
// Threads: every member may be called from any thread (the application's main thread sets,
// players add and remove themselves from their own threads), except the sound server's own
// thread, since the first need of a device asks the server. The first thread that needs the
// default device reads it; others that need it meanwhile wait for that read, while the other
// settings stay free to read and set. Listeners are told synchronously on the thread that made
// the change. A listener may add or remove listeners from settingChanged;
// once removeListener returns, the removed listener is not called again (removeListener waits for
// a call in flight on another thread, so a listener must not remove itself while holding a lock
// that its settingChanged takes).
class RNVAudioSettingsManager {
public:
    static constexpr AudioDeviceID kUnknownDevice = 0xFFFFFFFFu;

    // The shared instance, made on first use; it reads the sound server's default device when
    // first needed.
    static std::shared_ptr<RNVAudioSettingsManager> getInstance();
    // Test hook: replaces the shared instance (null: a fresh one is made on next use).
    static void setInstanceForTesting(std::shared_ptr<RNVAudioSettingsManager> instance);

    // The default device given (kUnknownDevice when it cannot be read).
    explicit RNVAudioSettingsManager(AudioDeviceID defaultDevice);
    // The default device read by readDefault when first needed (nullopt: kUnknownDevice).
    explicit RNVAudioSettingsManager(std::function<std::optional<AudioDeviceID>()> readDefault);

    float getVolume() const;
    // Stored as given (0 to 1 expected); the gain stages clamp.
    void setVolume(float volume);

    AudioDeviceID getOutputDevice() const;
    // 0 or a device that is not present selects the default device.
    void setOutputDevice(AudioDeviceID device);
    void useDefaultOutputDevice();
    bool usesDefaultOutputDevice() const;
    void resendSelectedDevice();
    // Read once, when first needed; later changes of the server's default are not followed.
    AudioDeviceID getDefaultDevice() const;

    int16_t getSetting1() const;
    void setSetting1(int16_t value);
    uint8_t getSetting5() const;
    void setSetting5(uint8_t value);
    uint8_t getSetting6() const;
    void setSetting6(uint8_t value);

    void addListener(RNVAudioSettingsManagerInterface* listener);
    void removeListener(RNVAudioSettingsManagerInterface* listener);

private:
    struct Entry {
        RNVAudioSettingsManagerInterface* listener;
        std::mutex mutex;
        std::condition_variable idle;
        bool removed = false;
        std::multiset<std::thread::id> callers;  // threads inside settingChanged
    };
    void notify(int kind, const void* value);
    // Reads the default device once; after it returns m_defaultDevice and m_selectedDevice hold
    // a device.
    void learnDefaultDevice() const;
    // A setting read, and a setting stored then announced to the listeners.
    template <typename T>
    T read(const T& member) const;
    template <typename T>
    void store(T& member, T value, RNVAudioSettingKind kind);

    mutable std::once_flag m_defaultLearned;
    std::function<std::optional<AudioDeviceID>()> m_readDefault;  // called once, under m_defaultLearned

    mutable std::mutex m_mutex;  // the fields below
    float m_volume = 0.7f;
    int16_t m_setting1 = 0;
    uint8_t m_setting5 = 0;
    uint8_t m_setting6 = 0;
    mutable AudioDeviceID m_selectedDevice;  // both set by learnDefaultDevice before any use
    mutable AudioDeviceID m_defaultDevice;
    bool m_usesDefaultOutput = false;
    std::vector<std::shared_ptr<Entry>> m_listeners;
};

}  // namespace RNV
