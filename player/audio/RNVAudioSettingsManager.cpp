/*
 * Stores the playback settings under one mutex and tells the registered listeners about a change
 * on the thread that made it. A setter writes its field with m_mutex held, releases it and then
 * calls notify, which works on a copy of the listener list, so a listener may call back into the
 * manager. The default device is read lazily by learnDefaultDevice, which the device getters and
 * setOutputDevice go through first. Each registration has an Entry with its own mutex, where
 * notify and removeListener meet so that a removal can wait for calls in flight.
 */
#include "player/audio/RNVAudioSettingsManager.h"

#include "player/audio/RNVAudioDeviceBackend.h"
#include "player/audio/RNVRemoteOutputDevice.h"

#include <algorithm>

namespace RNV {

namespace {
std::mutex g_instanceMutex;
std::shared_ptr<RNVAudioSettingsManager> g_instance;
}  // namespace

std::shared_ptr<RNVAudioSettingsManager> RNVAudioSettingsManager::getInstance() {
    std::lock_guard lock(g_instanceMutex);
    // The backend is looked up inside the lambda, at the first need of a device, so a backend
    // replaced after this point but before that need is the one asked.
    if (!g_instance)
        g_instance = std::make_shared<RNVAudioSettingsManager>(
            [] { return RNVAudioDeviceBackend::shared()->defaultDevice(); });
    return g_instance;
}

void RNVAudioSettingsManager::setInstanceForTesting(std::shared_ptr<RNVAudioSettingsManager> instance) {
    std::lock_guard lock(g_instanceMutex);
    g_instance = std::move(instance);
}

RNVAudioSettingsManager::RNVAudioSettingsManager(AudioDeviceID defaultDevice)
    : m_selectedDevice(defaultDevice), m_defaultDevice(defaultDevice) {}

RNVAudioSettingsManager::RNVAudioSettingsManager(std::function<std::optional<AudioDeviceID>()> readDefault)
    : m_readDefault(std::move(readDefault)), m_selectedDevice(kUnknownDevice), m_defaultDevice(kUnknownDevice) {}

// Must be called without m_mutex, which it takes itself. call_once makes concurrent first callers
// wait until both device fields are set. A read that gives nullopt stores kUnknownDevice and is
// not repeated; with no reader the constructor's values stay.
void RNVAudioSettingsManager::learnDefaultDevice() const {
    // Not under m_mutex: the server may take a while, and volume changes need not wait for it.
    std::call_once(m_defaultLearned, [this] {
        if (!m_readDefault) return;
        const AudioDeviceID device = m_readDefault().value_or(kUnknownDevice);
        std::lock_guard lock(m_mutex);
        m_defaultDevice = device;
        m_selectedDevice = device;  // nothing chose one before: every choice learns first
    });
}

template <typename T>
T RNVAudioSettingsManager::read(const T& member) const {
    std::lock_guard lock(m_mutex);
    return member;
}

// Listeners get a pointer to the local copy, not to the member, so they see the value of this call
// even if another thread stores a new one meanwhile.
template <typename T>
void RNVAudioSettingsManager::store(T& member, T value, RNVAudioSettingKind kind) {
    {
        std::lock_guard lock(m_mutex);
        member = value;
    }
    notify(kind, &value);
}

float RNVAudioSettingsManager::getVolume() const { return read(m_volume); }
void RNVAudioSettingsManager::setVolume(float volume) { store(m_volume, volume, RNVAudioSettingVolume); }

AudioDeviceID RNVAudioSettingsManager::getOutputDevice() const {
    learnDefaultDevice();
    std::lock_guard lock(m_mutex);
    return m_selectedDevice;
}

AudioDeviceID RNVAudioSettingsManager::getDefaultDevice() const {
    learnDefaultDevice();
    std::lock_guard lock(m_mutex);
    return m_defaultDevice;
}

// Falls back to the default device for 0 or an id missing from the current list; the default
// itself is not checked against the list. Choosing any device, even by fallback, ends the
// use-default mode.
void RNVAudioSettingsManager::setOutputDevice(AudioDeviceID device) {
    AudioDeviceID fallback = getDefaultDevice();
    if (device == 0) device = fallback;
    auto devices = GetAllOutputDevices();
    bool present = std::any_of(devices.begin(), devices.end(),
                               [&](const RNVRemoteOutputDevice& d) { return d.getDeviceID() == device; });
    if (!present) device = fallback;
    {
        std::lock_guard lock(m_mutex);
        m_usesDefaultOutput = false;
        m_selectedDevice = device;
    }
    notify(RNVAudioSettingOutputDevice, &device);
}

// Leaves m_selectedDevice alone, so getOutputDevice still returns the last choice while this mode
// is on.
void RNVAudioSettingsManager::useDefaultOutputDevice() {
    {
        std::lock_guard lock(m_mutex);
        m_usesDefaultOutput = true;
    }
    notify(RNVAudioSettingUseDefaultOutput, nullptr);
}

bool RNVAudioSettingsManager::usesDefaultOutputDevice() const {
    std::lock_guard lock(m_mutex);
    return m_usesDefaultOutput;
}

void RNVAudioSettingsManager::resendSelectedDevice() {
    AudioDeviceID device = getOutputDevice();
    notify(RNVAudioSettingResendSelectedDevice, &device);
}

int16_t RNVAudioSettingsManager::getSetting1() const { return read(m_setting1); }
void RNVAudioSettingsManager::setSetting1(int16_t value) { store(m_setting1, value, RNVAudioSettingReserved1); }
uint8_t RNVAudioSettingsManager::getSetting5() const { return read(m_setting5); }
void RNVAudioSettingsManager::setSetting5(uint8_t value) { store(m_setting5, value, RNVAudioSettingReserved5); }
uint8_t RNVAudioSettingsManager::getSetting6() const { return read(m_setting6); }
void RNVAudioSettingsManager::setSetting6(uint8_t value) { store(m_setting6, value, RNVAudioSettingReserved6); }

void RNVAudioSettingsManager::addListener(RNVAudioSettingsManagerInterface* listener) {
    auto entry = std::make_shared<Entry>();
    entry->listener = listener;
    std::lock_guard lock(m_mutex);
    m_listeners.push_back(std::move(entry));
}

void RNVAudioSettingsManager::removeListener(RNVAudioSettingsManagerInterface* listener) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        // Takes out the first matching entry only: a listener added twice needs two removals.
        auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                               [&](const std::shared_ptr<Entry>& e) { return e->listener == listener; });
        if (it == m_listeners.end()) return;
        entry = *it;
        m_listeners.erase(it);
    }
    // Wait for calls in flight on other threads; a call on this thread (removal from inside
    // settingChanged) is the caller itself.
    std::unique_lock lock(entry->mutex);
    // Set before waiting, so a notify that already copied the list skips this entry instead of
    // starting a new call.
    entry->removed = true;
    auto self = std::this_thread::get_id();
    entry->idle.wait(lock, [&] {
        // True at once when no call is running, since all_of holds for an empty set.
        return std::all_of(entry->callers.begin(), entry->callers.end(), [&](auto id) { return id == self; });
    });
}

void RNVAudioSettingsManager::notify(int kind, const void* value) {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard lock(m_mutex);
        // The copied shared_ptrs keep each Entry alive even if its listener is removed during the
        // loop.
        snapshot = m_listeners;
    }
    auto self = std::this_thread::get_id();
    for (auto& entry : snapshot) {
        {
            std::lock_guard lock(entry->mutex);
            if (entry->removed) continue;
            entry->callers.insert(self);
        }
        entry->listener->settingChanged(kind, value);
        {
            std::lock_guard lock(entry->mutex);
            // Erases one occurrence, not all with this id: a listener that changes a setting from
            // settingChanged puts the same thread in the set twice, and the outer call is still
            // running.
            entry->callers.erase(entry->callers.find(self));
        }
        entry->idle.notify_all();
    }
}

}  // namespace RNV
