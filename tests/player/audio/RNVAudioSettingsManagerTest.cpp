/*
 * Runs the audio settings manager and the per-device volume, name and data source code against an
 * in-memory backend, so no sound server takes part. The fixture installs that fake as the shared
 * backend for the length of one test. A test fills the fake's device list, acts through a device
 * object or the manager, and then checks the fake's volumes, the log text or the notifications a
 * listener recorded. The manager is shared through getInstance as well, so tests that fetch it
 * there reset it before and after, or an earlier choice of device would carry over.
 */
#include "platform/foundation/Log.h"
#include "player/audio/RNVAudioDeviceBackend.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/audio/RNVRemoteOutputDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using RNV::AudioDeviceID;
using RNV::kRNVPropertyMissing;
using RNV::RNVAudioDeviceBackend;
using RNV::RNVAudioSettingsManager;
using RNV::RNVAudioSettingsManagerInterface;
using RNV::RNVDeviceString;
using RNV::RNVRemoteOutputDevice;

namespace {

// Packs four characters with the first in the highest byte, so "ispk" becomes 0x6973706B. The
// uint8_t casts keep a negative char from spreading sign bits over the other bytes, and the array
// reference to five chars rejects literals of another length at compile time.
constexpr uint32_t FourCC(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

// Devices with elements: 0 is the master (absent when not in the map), 1.. are channels.
class FakeBackend : public RNVAudioDeviceBackend {
public:
    // Tests fill this by position (id, outputChannels, elements, dataSource), so reordering the
    // fields changes what their braces mean. The name comes last and keeps its default.
    struct FakeDevice {
        AudioDeviceID id;
        uint32_t outputChannels = 2;
        std::map<uint32_t, float> elements;
        std::optional<uint32_t> dataSource;
        std::string name = "Device";
    };
    std::vector<FakeDevice> list;
    // Makes devices() fail with status 6. The other calls ignore it.
    bool fails = false;
    std::optional<AudioDeviceID> defaultId;

    // The pointer aims into the list, so it is good only until a test assigns a new list.
    FakeDevice* find(AudioDeviceID id) {
        for (auto& d : list)
            if (d.id == id) return &d;
        return nullptr;
    }
    std::optional<std::vector<Device>> devices(int32_t* status) override {
        if (fails) {
            *status = 6;
            return std::nullopt;
        }
        std::vector<Device> out;
        for (auto& d : list) out.push_back({d.id, d.outputChannels});
        return out;
    }
    std::optional<AudioDeviceID> defaultDevice() override {
        ++defaultReads;
        return defaultId;
    }
    // Counts calls to defaultDevice(), which lets a test prove when the default is looked up and
    // that it isn't looked up again.
    int defaultReads = 0;
    std::optional<std::string> stringProperty(AudioDeviceID id, RNVDeviceString) override {
        if (auto* d = find(id)) return d->name;
        return std::nullopt;
    }
    // Keeps two failures apart: 7 for an unknown device and kRNVPropertyMissing for a known device
    // without that element. On either one *v is left untouched.
    int32_t getVolume(AudioDeviceID id, uint32_t element, float* v) override {
        auto* d = find(id);
        if (!d) return 7;
        auto it = d->elements.find(element);
        if (it == d->elements.end()) return kRNVPropertyMissing;
        *v = it->second;
        return 0;
    }
    // Writes to an element the device already has and never creates one, so setting a missing
    // control can't make it appear.
    int32_t setVolume(AudioDeviceID id, uint32_t element, float v) override {
        auto* d = find(id);
        if (!d) return 7;
        auto it = d->elements.find(element);
        if (it == d->elements.end()) return kRNVPropertyMissing;
        it->second = v;
        return 0;
    }
    // Reports channels 1 and 2 whatever the device's elements hold. A device with just element 1
    // is therefore still asked for channel 2, which is how a missing channel is produced.
    int32_t getPreferredChannels(AudioDeviceID id, std::vector<uint32_t>* channels) override {
        auto* d = find(id);
        if (!d) return 7;
        *channels = {1, 2};
        return 0;
    }
    std::optional<uint32_t> getDataSource(AudioDeviceID id) override {
        auto* d = find(id);
        return d ? d->dataSource : std::nullopt;
    }
};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { RNVAudioDeviceBackend::setSharedForTesting(backend); }
    void TearDown() override { RNVAudioDeviceBackend::setSharedForTesting(nullptr); }
    // GoogleTest builds a new fixture object for each test, so the list, the flags and the counter
    // start fresh.
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
};

struct Recorder final : RNVAudioSettingsManagerInterface {
    std::vector<std::pair<int, AudioDeviceID>> seen;
    // The value is read as a device ID for kinds 2 and 4 alone. Other kinds, and a null value, are
    // recorded with ID 0.
    void settingChanged(int kind, const void* value) override {
        AudioDeviceID id = 0;
        if ((kind == 2 || kind == 4) && value) id = *static_cast<const AudioDeviceID*>(value);
        seen.emplace_back(kind, id);
    }
};

}  // namespace

TEST_F(DeviceTest, VolumeRulesForMasterAndChannels) {
    struct Case {
        const char* name;
        std::map<uint32_t, float> elements;
        // What getVolume must return before the set; "after" holds the elements expected once
        // "set" has been applied.
        float read;
        float set;
        std::map<uint32_t, float> after;
    };
    // Scaling multiplies each channel by new over current volume, the current one being the
    // loudest: 0.5 and 0.25 set to 1.0 gives a factor of 2, so 1.0 and 0.5. A channel at 0.495
    // beside 0.5 counts as near and becomes 1.0, not the 0.99 that scaling would give. A master
    // reading -1 sends the read to the channels, yet the set still lands on the master alone.
    const std::vector<Case> cases = {
        {"master only is set when there is one", {{0, 0.4f}, {1, 0.3f}, {2, 0.2f}}, 0.4f, 0.8f,
         {{0, 0.8f}, {1, 0.3f}, {2, 0.2f}}},
        {"channels scale from the loudest", {{1, 0.5f}, {2, 0.25f}}, 0.5f, 1.0f, {{1, 1.0f}, {2, 0.5f}}},
        // A small move keeps the balance: each channel is compared with the current volume.
        {"a small move scales the channels", {{1, 0.5f}, {2, 0.25f}}, 0.5f, 0.505f, {{1, 0.505f}, {2, 0.2525f}}},
        {"channels near the current volume are set to the new one", {{1, 0.5f}, {2, 0.495f}}, 0.5f, 1.0f,
         {{1, 1.0f}, {2, 1.0f}}},
        {"scaled channels stay within 0..1", {{1, 0.2f}, {2, 0.1f}}, 0.2f, 0.6f, {{1, 0.6f}, {2, 0.3f}}},
        {"a set volume is clamped", {{1, 0.5f}, {2, 0.5f}}, 0.5f, 1.5f, {{1, 1.0f}, {2, 1.0f}}},
        {"silent channels are set outright", {{1, 0.0f}, {2, 0.0f}}, 0.0f, 0.5f, {{1, 0.5f}, {2, 0.5f}}},
        {"an unreadable master falls back to the channels", {{0, -1.0f}, {1, 0.3f}, {2, 0.6f}}, 0.6f, 0.7f,
         {{0, 0.7f}, {1, 0.3f}, {2, 0.6f}}},
        {"no readable volume reads -1", {}, -1.0f, 0.5f, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend->list = {{42, 2, c.elements, std::nullopt}};
        RNVRemoteOutputDevice device(42);
        platform::Log::Capture capture;
        EXPECT_FLOAT_EQ(device.getVolume(), c.read);
        device.setVolume(c.set);
        // Checks just the elements named in "after", so the row without any verifies the read and
        // that the set gets through. The 1e-6 tolerance is tight enough to tell 1.0 from 0.99.
        for (auto& [element, value] : c.after) EXPECT_NEAR(backend->list[0].elements[element], value, 1e-6) << element;
    }
}

// A control a device lacks (a PulseAudio sink has no master volume) is said once per device and
// control, as a debug line: the settings menu reads every device each time it opens.
TEST_F(DeviceTest, AMissingControlIsADebugLineOncePerDeviceAndControl) {
    // Ids of their own: what was said stays said for the process.
    backend->list = {{7101, 2, {{1, 0.5f}}, {}}, {7102, 2, {{1, 0.5f}}, {}}};
    // The quiet pass has to come first: the second pass still expects each line, which proves that
    // a line held back doesn't count as said.
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug lines asked for" : "by default");
        platform::Log::setDebugEnabled(debug);
        testing::internal::CaptureStderr();
        // Two openings read both devices twice. Without the once-only rule the master and channel
        // lines would come to eight instead of four.
        for (int opening = 0; opening < 2; ++opening)
            for (AudioDeviceID id : {7101u, 7102u}) RNVRemoteOutputDevice(id).getVolume();
        RNVRemoteOutputDevice(7101).setVolume(0.4f);
        RNVRemoteOutputDevice(7101).setVolume(0.3f);
        // This also ends the capture, so it must run before the continue; the next pass starts a
        // new one.
        const std::string written = testing::internal::GetCapturedStderr();
        if (!debug) {
            EXPECT_EQ(written, "");
            continue;
        }
        // Channel 2 is missing too; the fake lists channels 1 and 2 (at positions 0 and 1).
        EXPECT_EQ(written,
                  "AudioDeviceManager: The target device does not support getting the master volume\n"
                  "AudioDeviceManager: The target device does not support getting the channel #1 volume\n"
                  "AudioDeviceManager: The target device does not support getting the master volume\n"
                  "AudioDeviceManager: The target device does not support getting the channel #1 volume\n"
                  "AudioDeviceManager: The target device does not support setting the master volume\n");
    }
    // The debug switch is global, so it is put back for the tests that follow.
    platform::Log::setDebugEnabled(false);
}

// A device with no output channels is dropped and the rest keep the backend's order. A failed
// listing gives an empty result and an error line.
TEST_F(DeviceTest, ListsOnlyDevicesWithOutputChannels) {
    backend->list = {{1, 2, {}, {}}, {2, 0, {}, {}}, {3, 6, {}, {}}};
    auto devices = RNV::GetAllOutputDevices();
    // An assert rather than an expect, because the next lines index into the vector.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].getDeviceID(), 1u);
    EXPECT_EQ(devices[1].getDeviceID(), 3u);

    backend->fails = true;
    platform::Log::Capture capture;
    EXPECT_TRUE(RNV::GetAllOutputDevices().empty());
    EXPECT_NE(capture.text().find("Error: "), std::string::npos);
}

TEST_F(DeviceTest, DataSourceAndNames) {
    // The built-in speaker maps to 0, headphones to 1, other sources to 2, and a device that
    // reports no source to -1.
    const std::vector<std::pair<std::optional<uint32_t>, int>> cases = {
        {FourCC("ispk"), 0}, {FourCC("hdpn"), 1}, {FourCC("line"), 2}, {FourCC("hdmi"), 2}, {std::nullopt, -1}};
    for (auto& [source, expected] : cases) {
        backend->list = {{5, 2, {}, source}};
        platform::Log::Capture capture;
        EXPECT_EQ(RNVRemoteOutputDevice(5).getDataSource(), expected);
    }
    std::string name = "unchanged";
    platform::Log::Capture capture;
    // Device 99 isn't in the list, so the call fails and must leave the caller's string as it was.
    EXPECT_FALSE(RNVRemoteOutputDevice(99).getName(name));
    EXPECT_EQ(capture.text(), "AudioObjectGetPropertyData failed\n");
    EXPECT_EQ(name, "unchanged");
    // Device 5 is still listed from the last round of the loop above.
    EXPECT_TRUE(RNVRemoteOutputDevice(5).getName(name));
    EXPECT_EQ(name, "Device");
}

TEST_F(DeviceTest, OutputDeviceChoiceFallsBackToTheRecordedDefault) {
    backend->list = {{10, 2, {}, {}}, {20, 2, {}, {}}};
    backend->defaultId = 10;
    // Drops any earlier instance, so that the next getInstance builds a manager that sees the
    // default of 10 set above.
    RNVAudioSettingsManager::setInstanceForTesting(nullptr);
    auto manager = RNVAudioSettingsManager::getInstance();
    EXPECT_EQ(manager->getDefaultDevice(), 10u);
    EXPECT_EQ(manager->getOutputDevice(), 10u);
    Recorder recorder;
    manager->addListener(&recorder);
    // Pairs of the device asked for and the device that ends up selected: 0 stands for the
    // default, and the unlisted 12345 falls back to it as well.
    const std::vector<std::pair<AudioDeviceID, AudioDeviceID>> cases = {{20, 20}, {0, 10}, {20, 20}, {12345, 10}};
    for (auto [asked, selected] : cases) {
        // Going back to the default first makes the later check meaningful: an explicit choice
        // clears the flag even when it resolves to the default device, as 0 does.
        manager->useDefaultOutputDevice();
        EXPECT_TRUE(manager->usesDefaultOutputDevice());
        manager->setOutputDevice(asked);
        EXPECT_FALSE(manager->usesDefaultOutputDevice());
        EXPECT_EQ(manager->getOutputDevice(), selected) << asked;
        ASSERT_FALSE(recorder.seen.empty());
        // Kind 2 carries the device selected, not the one asked for.
        EXPECT_EQ(recorder.seen.back(), (std::pair<int, AudioDeviceID>{2, selected}));
    }
    manager->resendSelectedDevice();
    // Kind 4 repeats the current selection, which is 10 because the last case fell back.
    EXPECT_EQ(recorder.seen.back(), (std::pair<int, AudioDeviceID>{4, 10}));
    // The listener is registered by address, so it has to be removed before the recorder goes out
    // of scope.
    manager->removeListener(&recorder);
    RNVAudioSettingsManager::setInstanceForTesting(nullptr);

    backend->defaultId = std::nullopt;
    auto noServer = RNVAudioSettingsManager::getInstance();
    // With no default to record, the manager answers with its unknown marker.
    EXPECT_EQ(noServer->getDefaultDevice(), RNVAudioSettingsManager::kUnknownDevice);
    RNVAudioSettingsManager::setInstanceForTesting(nullptr);
}

// A start that never plays must not reach the sound server: the shared manager asks for the
// default device only when a device is first needed, and then once.
TEST_F(DeviceTest, TheDefaultDeviceIsAskedForWhenFirstNeededAndOnce) {
    backend->list = {{10, 2, {}, {}}, {20, 2, {}, {}}};
    backend->defaultId = 10;
    using Need = std::function<void(RNVAudioSettingsManager&)>;
    // Each entry is a first need for a device and runs against a new manager. Naming device 20
    // outright still costs one read of the default.
    const std::vector<std::pair<const char*, Need>> needs = {
        {"output device", [](RNVAudioSettingsManager& m) { EXPECT_EQ(m.getOutputDevice(), 10u); }},
        {"default device", [](RNVAudioSettingsManager& m) { EXPECT_EQ(m.getDefaultDevice(), 10u); }},
        {"choice of the default", [](RNVAudioSettingsManager& m) { m.setOutputDevice(0); }},
        {"choice of a device", [](RNVAudioSettingsManager& m) { m.setOutputDevice(20); }},
        {"resend", [](RNVAudioSettingsManager& m) { m.resendSelectedDevice(); }},
    };
    for (const auto& [name, need] : needs) {
        SCOPED_TRACE(name);
        backend->defaultReads = 0;
        RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        auto manager = RNVAudioSettingsManager::getInstance();
        Recorder recorder;
        manager->addListener(&recorder);
        // What a start does.
        manager->useDefaultOutputDevice();
        manager->setVolume(0.5f);
        EXPECT_TRUE(manager->usesDefaultOutputDevice());
        EXPECT_EQ(backend->defaultReads, 0);
        // Kind 3 comes from switching to the default and kind 0 from the volume; neither has
        // looked up a device yet.
        EXPECT_EQ(recorder.seen, (std::vector<std::pair<int, AudioDeviceID>>{{3, 0}, {0, 0}}));

        need(*manager);
        EXPECT_EQ(backend->defaultReads, 1);
        EXPECT_EQ(manager->getDefaultDevice(), 10u);
        // The fallback uses the default recorded earlier, so the read count stays at 1.
        manager->setOutputDevice(12345);
        EXPECT_EQ(manager->getOutputDevice(), 10u) << "an absent device falls back to the default";
        EXPECT_EQ(backend->defaultReads, 1);
        manager->removeListener(&recorder);
    }
    RNVAudioSettingsManager::setInstanceForTesting(nullptr);
}

// Uses a manager of its own rather than the shared one, and no fake backend.
TEST(RNVAudioSettingsManager, NotifiesInOrderAndKeepsEveryKind) {
    RNVAudioSettingsManager manager(1);
    EXPECT_FLOAT_EQ(manager.getVolume(), 0.7f);
    Recorder a, b;
    manager.addListener(&a);
    manager.addListener(&b);
    manager.setVolume(0.2f);
    manager.setSetting1(-3);
    manager.setSetting5(5);
    manager.setSetting6(6);
    manager.useDefaultOutputDevice();
    manager.removeListener(&a);
    manager.removeListener(&a);  // absent: ignored
    manager.setVolume(0.9f);
    std::vector<int> kindsA, kindsB;
    for (auto& [k, id] : a.seen) kindsA.push_back(k);
    for (auto& [k, id] : b.seen) kindsB.push_back(k);
    // The first listener left before the second volume change, so it lacks the final 0 that the
    // other one has.
    EXPECT_EQ(kindsA, (std::vector<int>{0, 1, 5, 6, 3}));
    EXPECT_EQ(kindsB, (std::vector<int>{0, 1, 5, 6, 3, 0}));
    EXPECT_EQ(manager.getSetting1(), -3);
    EXPECT_EQ(manager.getSetting5(), 5);
    EXPECT_EQ(manager.getSetting6(), 6);
    EXPECT_FLOAT_EQ(manager.getVolume(), 0.9f);
    manager.removeListener(&b);
}
