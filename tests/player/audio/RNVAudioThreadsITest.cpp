// Races between the audio thread, the settings thread and the owners (run under ThreadSanitizer).
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/audio/RNVGraphPlayer.h"
#include "tests/player/audio/FakeFramesSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

using RNV::RNVAudioSettingsManager;
using RNV::RNVAudioSettingsManagerInterface;
using RNV::RNVFFmpegGraphPlayer;
using testsupport::FakeFramesSource;

namespace {

class AudioThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto manager = std::make_shared<RNVAudioSettingsManager>(RNVAudioSettingsManager::kUnknownDevice);
        manager->useDefaultOutputDevice();
        RNVAudioSettingsManager::setInstanceForTesting(manager);
    }
    void TearDown() override { RNVAudioSettingsManager::setInstanceForTesting(nullptr); }
};

}  // namespace

// The audio thread keeps sending while the owner clears the callback: clearing waits for a
// delivery in flight, and nothing arrives after it returns.
TEST_F(AudioThreadsTest, ClearingTheGraphPlayerCallbackWhileTheAudioThreadSendsIsFinal) {
    struct Receiver {
        std::atomic<bool> cleared{false};
        std::atomic<int> afterClear{0};
        std::atomic<int> calls{0};
        static void Callback(void* context, RNVFFmpegGraphPlayer*, int, const char*, float) {
            auto* r = static_cast<Receiver*>(context);
            r->calls++;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (r->cleared) r->afterClear++;
        }
    };
    for (int round = 0; round < 20; ++round) {
        FakeFramesSource source;
        Receiver receiver;
        RNVFFmpegGraphPlayer player(&source);
        player.setEventCallback(Receiver::Callback, &receiver);
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            std::vector<uint8_t> out(1024);
            while (!stop) RNVFFmpegGraphPlayer::Render(&player, out.data(), 1024);
        });
        while (receiver.calls < 3) std::this_thread::yield();
        player.setEventCallback(nullptr, nullptr);
        receiver.cleared = true;
        stop = true;
        audio.join();
        player.waitForEvents();
        EXPECT_EQ(receiver.afterClear.load(), 0);
    }
}

// Players' threads and the main thread need the default device at once: the server is asked once,
// everyone sees its answer, and the volume is not held up by the read.
TEST(AudioThreads, TheDefaultDeviceIsReadOnceWhenSeveralThreadsFirstNeedIt) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> reads{0};
        std::atomic<bool> release{false};
        RNVAudioSettingsManager manager([&]() -> std::optional<RNV::AudioDeviceID> {
            ++reads;
            while (!release) std::this_thread::yield();
            return 42;
        });
        std::atomic<int> wrong{0};
        std::vector<std::thread> players;
        for (int i = 0; i < 4; ++i)
            players.emplace_back([&, i] {
                const auto device = i % 2 ? manager.getOutputDevice() : manager.getDefaultDevice();
                if (device != 42) ++wrong;
            });
        while (reads == 0) std::this_thread::yield();
        manager.setVolume(0.25f);  // while the read is still under way
        EXPECT_FLOAT_EQ(manager.getVolume(), 0.25f);
        release = true;
        for (auto& t : players) t.join();
        EXPECT_EQ(reads.load(), 1);
        EXPECT_EQ(wrong.load(), 0);
    }
}

// Listeners come and go on one thread (some remove themselves from inside a notification) while
// another thread notifies: a removed listener is never called after removeListener returned.
TEST(AudioThreads, ListenersRemovedDuringNotificationsAreNotCalledAgain) {
    RNVAudioSettingsManager manager(1);
    struct Listener final : RNVAudioSettingsManagerInterface {
        RNVAudioSettingsManager* manager = nullptr;
        std::atomic<bool> removed{false};
        std::atomic<int> lateCalls{0};
        std::atomic<int> calls{0};
        bool removeItself = false;
        void settingChanged(int, const void*) override {
            if (removed) lateCalls++;
            calls++;
            if (removeItself && calls == 1) manager->removeListener(this);  // same thread: no wait
        }
    };
    std::atomic<bool> stop{false};
    std::thread notifier([&] {
        float v = 0;
        while (!stop) manager.setVolume(v += 0.001f);
    });
    int late = 0;
    for (int i = 0; i < 2000; ++i) {
        auto listener = std::make_unique<Listener>();
        listener->manager = &manager;
        listener->removeItself = i % 3 == 0;
        manager.addListener(listener.get());
        while (i % 50 == 0 && listener->calls == 0) std::this_thread::yield();
        manager.removeListener(listener.get());
        listener->removed = true;
        late += listener->lateCalls;
        // The listener goes away here: a call after removal would touch freed memory.
    }
    stop = true;
    notifier.join();
    EXPECT_EQ(late, 0);
}
