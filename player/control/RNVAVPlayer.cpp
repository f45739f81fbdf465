#include "player/control/RNVAVPlayer.h"

#include "platform/audio/AudioSystem.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "player/audio/RNVAudioSettingsManager.h"

#include <algorithm>
#include <cmath>

using platform::HlsEngine;
using platform::MainQueue;

namespace {

double clamp01(double value) { return value >= 0.0 ? std::min(value, 1.0) : 0.0; }  // NaN gives 0

void logFailure(const platform::Error& error) {
    platform::Log::info("------player item failed:%s", error.fullDescription().c_str());
}

}  // namespace

// Registered with the settings manager, which calls it on whatever thread changes a setting: it
// only hands the change to the main queue, where the player owns its engine and fade state.
class RNVAVPlayer::SettingsListener final : public RNV::RNVAudioSettingsManagerInterface {
public:
    SettingsListener(std::weak_ptr<RNVAVPlayer> player, uint64_t generation)
        : m_player(std::move(player)), m_generation(generation) {}

    void settingChanged(int kind, const void*) override {
        bool device = false;
        switch (kind) {
            case RNV::RNVAudioSettingVolume: break;
            case RNV::RNVAudioSettingOutputDevice:
            case RNV::RNVAudioSettingUseDefaultOutput:
            case RNV::RNVAudioSettingResendSelectedDevice: device = true; break;
            default: return;
        }
        MainQueue::async([player = m_player, generation = m_generation, device] {
            if (auto self = player.lock()) self->refreshFromSettings(generation, device);
        });
    }

private:
    const std::weak_ptr<RNVAVPlayer> m_player;
    const uint64_t m_generation;
};

std::shared_ptr<RNVAVPlayer> RNVAVPlayer::initPlayerWithURL(const std::optional<platform::Url>& url,
                                                            std::weak_ptr<RNVAVPlayerProtocol> delegate) {
    std::shared_ptr<RNVAVPlayer> player(new RNVAVPlayer(std::move(delegate)));
    player->createPlayerWithURL(url);
    return player;
}

RNVAVPlayer::RNVAVPlayer(std::weak_ptr<RNVAVPlayerProtocol> delegate)
    : m_delegate(std::move(delegate)), m_manager(RNV::RNVAudioSettingsManager::getInstance()) {}

RNVAVPlayer::~RNVAVPlayer() { destroyPlayer(); }

std::optional<std::string> RNVAVPlayer::chosenSink(RNV::RNVAudioSettingsManager& manager) {
    if (manager.usesDefaultOutputDevice()) return std::nullopt;
    const auto id = manager.getOutputDevice();
    if (id == 0 || id == RNV::RNVAudioSettingsManager::kUnknownDevice) return std::nullopt;
    // A device that has gone leaves the sound on the server's default sink.
    return platform::AudioSystem::shared()->sinkName(id);
}

void RNVAVPlayer::createPlayerWithURL(const std::optional<platform::Url>& url) {
    if (tracksPlayer()) destroyPlayer();
    uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        generation = ++m_generation;
    }
    m_fadesApplied = false;  // applyFades starts the fade state afresh

    // Listening before the settings are read, so that no change falls in between.
    auto settings = std::make_shared<SettingsListener>(weak_from_this(), generation);
    m_manager->addListener(settings.get());
    HlsEngine::Options options;
    options.volume = 0.0;  // the fade-in starts from silence
    options.device = chosenSink(*m_manager);

    platform::Error error;
    std::shared_ptr<HlsEngine> engine;
    if (url) {
        engine = HlsEngine::create(
            *url,
            [player = weak_from_this(), generation](const HlsEngine::Event& event) {
                if (auto self = player.lock()) self->handleEvent(generation, event);
            },
            options, &error);
    } else {
        error = platform::Error::errorWithDomain(HlsEngine::kErrorDomain, HlsEngine::NotNetworkUrl, "No URL to play");
    }
    platform::Log::info("Tracks player %p and currentItem %s [IS MAIN THREAD? %d]", static_cast<void*>(engine.get()),
                        url ? url->str().c_str() : "(null)", MainQueue::isMainThread() ? 1 : 0);

    if (!engine) {
        m_manager->removeListener(settings.get());
        // The owner hears of it once this call has returned, so that it can go on to another stream.
        MainQueue::async([player = weak_from_this(), generation, error] {
            if (auto self = player.lock()) self->reportCreateFailure(generation, error);
        });
        return;
    }
    bool current;
    {
        std::lock_guard lock(m_mutex);
        current = m_generation == generation;
        if (current) {
            m_engine = engine;
            m_settings = settings;
        }
    }
    if (!current) {  // destroyed from another thread meanwhile
        m_manager->removeListener(settings.get());
        engine->destroy();
    }
}

void RNVAVPlayer::destroyPlayer() {
    std::shared_ptr<HlsEngine> engine;
    std::shared_ptr<SettingsListener> settings;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;  // pending reports, timer ticks and setting refreshes see they are stale
        engine = std::move(m_engine);
        settings = std::move(m_settings);
    }
    if (settings) m_manager->removeListener(settings.get());
    if (engine) engine->destroy();
}

std::shared_ptr<HlsEngine> RNVAVPlayer::tracksPlayer() const {
    std::lock_guard lock(m_mutex);
    return m_engine;
}

std::shared_ptr<HlsEngine> RNVAVPlayer::engineOf(uint64_t generation) const {
    std::lock_guard lock(m_mutex);
    return m_generation == generation ? m_engine : nullptr;
}

std::shared_ptr<RNVAVPlayerProtocol> RNVAVPlayer::reportTarget(uint64_t generation) const {
    {
        std::lock_guard lock(m_mutex);
        if (m_generation != generation) return nullptr;
    }
    return m_delegate.lock();
}

void RNVAVPlayer::reportCreateFailure(uint64_t generation, const platform::Error& error) {
    auto delegate = reportTarget(generation);
    if (!delegate) return;
    logFailure(error);
    delegate->streamDidReceiveError(error);
}

void RNVAVPlayer::handleEvent(uint64_t generation, const HlsEngine::Event& event) {
    auto engine = engineOf(generation);
    if (!engine) return;
    switch (event.kind) {
        case HlsEngine::EventKind::Ready: startPlaying(); break;
        case HlsEngine::EventKind::Buffering:
            if (event.percent < 100) {
                if (auto delegate = reportTarget(generation)) delegate->streamIsBufferingWithPercentage(0);
            } else {
                engine->play();
                if (auto delegate = reportTarget(generation)) delegate->streamDidStartPlayingObject(std::any{});
            }
            break;
        case HlsEngine::EventKind::EndOfStream:
            if (auto delegate = reportTarget(generation)) delegate->streamDidComplete();
            break;
        case HlsEngine::EventKind::Error: {
            logFailure(event.error);
            auto delegate = m_delegate.lock();
            destroyPlayer();
            if (delegate) delegate->streamDidReceiveError(event.error);
            break;
        }
    }
}

std::pair<uint64_t, std::shared_ptr<HlsEngine>> RNVAVPlayer::current() const {
    std::lock_guard lock(m_mutex);
    return {m_generation, m_engine};
}

void RNVAVPlayer::startPlaying() {
    auto [generation, engine] = current();
    if (!engine) return;
    applyFades();
    engine->play();
    if (auto delegate = reportTarget(generation)) delegate->streamDidStartPlayingObject(std::any{});
}

void RNVAVPlayer::applyFades() {
    auto [generation, engine] = current();
    if (!engine || m_fadesApplied) return;
    m_fadesApplied = true;
    m_fadeStart = engine->position();
    m_fadeIn = 0.0;
    m_fadeOut = 1.0;
    m_lastGain = -1.0;
    fadeTick(generation);
}

void RNVAVPlayer::fadeTick(uint64_t generation) {
    auto engine = engineOf(generation);
    if (!engine) return;  // destroyed or replaced: the timer ends here

    // Fade-in over the first seconds played; fade-out over the last seconds of a finite item. A
    // live playlist has no duration, so it never fades out.
    bool nearEnd = false;
    if (auto position = engine->position()) {
        if (!m_fadeStart) m_fadeStart = *position;
        m_fadeIn = clamp01((*position - *m_fadeStart) / kFadeSeconds);
        auto duration = engine->duration();
        if (duration && std::isfinite(*duration) && *duration > 0) {
            const double remaining = *duration - *position;
            m_fadeOut = clamp01(remaining / kFadeSeconds);
            nearEnd = remaining < kFadeSeconds + 1.0;
        } else {
            m_fadeOut = 1.0;
        }
    }
    applyGain(*engine);

    // Small steps while a ramp runs; between ramps a slower look at the position is enough.
    const auto step = m_fadeIn < 1.0 || nearEnd ? kFadeStep : kFadeStep * 5;
    MainQueue::after(step, [player = weak_from_this(), generation] {
        if (auto self = player.lock()) self->fadeTick(generation);
    });
}

void RNVAVPlayer::applyGain(HlsEngine& engine) {
    const double full = clamp01(m_manager->getVolume());
    const double gain = full * m_fadeIn * m_fadeOut;
    // Steps too small to hear are not sent, but a ramp always ends exactly at silence or at full
    // volume: a last step of the fade-in a hair below full would otherwise stay there.
    const bool rampEnd = gain == 0.0 || gain == full;
    if (gain == m_lastGain || (std::abs(gain - m_lastGain) < 1e-4 && !rampEnd)) return;
    m_lastGain = gain;
    engine.setVolume(gain);
}

void RNVAVPlayer::refreshFromSettings(uint64_t generation, bool device) {
    auto engine = engineOf(generation);
    if (!engine) return;
    if (device) engine->setDevice(chosenSink(*m_manager));
    // Before the item is ready it stays silent; the fade-in picks the volume up from there.
    if (m_fadesApplied) applyGain(*engine);
}
