#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"
#include "platform/media/HlsEngine.h"
#include "player/control/RNVAVPlayerProtocol.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace RNV {
class RNVAudioSettingsManager;
}

// Plays one HLS URL through the platform media engine, fades it in over the first 5 s and out over
// the last 5 s of a finite item, and reports to a weak delegate. The sound follows the process-wide
// volume and output device of RNVAudioSettingsManager.
//
// Threads:
// - main thread: the factory, createPlayerWithURL, applyFades, startPlaying, the engine's events,
//   the fade timer and every report to the delegate. The fade state (m_fade*) is main-thread only.
// - any thread: destroyPlayer and the destructor (the owner may stop from elsewhere); a report the
//   main thread is making at that moment may still finish. m_mutex guards m_engine, m_generation
//   and m_settings.
// - the thread that changes the audio settings: SettingsListener::settingChanged, which only posts
//   a refresh to the main queue.
class RNVAVPlayer : public std::enable_shared_from_this<RNVAVPlayer> {
public:
    static constexpr double kFadeSeconds = 5.0;
    static constexpr std::chrono::milliseconds kFadeStep{50};

    // Main thread. Makes the player and its engine for the URL. When no engine can be made (not
    // http(s), missing plug-in, no output), the delegate gets streamDidReceiveError asynchronously
    // on the main queue (never from inside this call).
    static std::shared_ptr<RNVAVPlayer> initPlayerWithURL(const std::optional<platform::Url>& url,
                                                          std::weak_ptr<RNVAVPlayerProtocol> delegate);
    ~RNVAVPlayer();
    RNVAVPlayer(const RNVAVPlayer&) = delete;
    RNVAVPlayer& operator=(const RNVAVPlayer&) = delete;

    // Main thread. Replaces any engine with a new one for the URL.
    void createPlayerWithURL(const std::optional<platform::Url>& url);
    // Stops the sound and releases the engine; safe twice; no report after it returns on the main
    // thread.
    void destroyPlayer();

    // Main thread: starts the fades from the current position (called once the item is ready).
    void applyFades();
    // Main thread: applyFades, play, then streamDidStartPlayingObject.
    void startPlaying();

    // The engine of the current URL; null after destroyPlayer.
    std::shared_ptr<platform::HlsEngine> tracksPlayer() const;
    std::weak_ptr<RNVAVPlayerProtocol> delegate() const { return m_delegate; }

private:
    class SettingsListener;

    explicit RNVAVPlayer(std::weak_ptr<RNVAVPlayerProtocol> delegate);
    // The generation and engine of the moment.
    std::pair<uint64_t, std::shared_ptr<platform::HlsEngine>> current() const;
    // The engine of this generation, or null when it was destroyed or replaced meanwhile.
    std::shared_ptr<platform::HlsEngine> engineOf(uint64_t generation) const;
    void handleEvent(uint64_t generation, const platform::HlsEngine::Event& event);
    // The delegate, when this generation is still current and the delegate lives.
    std::shared_ptr<RNVAVPlayerProtocol> reportTarget(uint64_t generation) const;
    void reportCreateFailure(uint64_t generation, const platform::Error& error);
    void fadeTick(uint64_t generation);
    void refreshFromSettings(uint64_t generation, bool device);
    // Gain of the settings volume and both fades, applied to the engine.
    void applyGain(platform::HlsEngine& engine);
    static std::optional<std::string> chosenSink(RNV::RNVAudioSettingsManager& manager);

    const std::weak_ptr<RNVAVPlayerProtocol> m_delegate;
    const std::shared_ptr<RNV::RNVAudioSettingsManager> m_manager;

    mutable std::mutex m_mutex;  // the three fields below
    std::shared_ptr<platform::HlsEngine> m_engine;
    uint64_t m_generation = 0;  // moves on with every new engine and every destroyPlayer
    std::shared_ptr<SettingsListener> m_settings;

    // Main thread only.
    bool m_fadesApplied = false;
    std::optional<double> m_fadeStart;  // engine position where the fade-in starts
    double m_fadeIn = 0.0;
    double m_fadeOut = 1.0;
    double m_lastGain = -1.0;
};
