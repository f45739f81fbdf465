#include "player/audio/RNVGraphPlayer.h"

#include "platform/audio/AudioSystem.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace RNV {

namespace {
// About 5 ms at 44.1 kHz: short enough to cut at once, long enough that no step is heard.
constexpr uint32_t kFadeFrames = 220;
// The longest stop waits for the fade to be heard: the fade written ahead of where the server
// reads, and a device's usual latency.
constexpr std::chrono::microseconds kFadeHeardWait{150000};
// The server's latency report may lag a little behind what it holds.
constexpr std::chrono::milliseconds kFadeHeardMargin{40};

int64_t steadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct RenderMark {
    std::atomic<bool>& flag;
    explicit RenderMark(std::atomic<bool>& f) : flag(f) { flag.store(true); }
    ~RenderMark() { flag.store(false); }
};
}  // namespace

// RNVGraphPlayer

RNVGraphPlayer::RNVGraphPlayer(RNVFramesSource* reader)
    : m_pReader(reader), m_outputUnit("Output AU", nullptr, nullptr, nullptr) {
    m_pcmFormat = RNVMakePCMFormat(reader ? reader->getOutputSampleRate() : 44100);
    m_outputUnit.setStreamFormat(kRNVScopeInput, m_pcmFormat);
}

RNVGraphPlayer::~RNVGraphPlayer() { m_outputUnit.stop(); }

bool RNVGraphPlayer::start() {
    platform::Error error;
    if (!m_outputUnit.start(&error)) {
        CheckError(error.code ? static_cast<RNVStatus>(error.code) : -1, "Start System");
        setLastError(error);
        return false;
    }
    return true;
}

void RNVGraphPlayer::stop() { m_outputUnit.stop(); }

std::optional<platform::Error> RNVGraphPlayer::getLastError() const {
    std::lock_guard lock(m_errorMutex);
    return m_lastError;
}

void RNVGraphPlayer::setLastError(const platform::Error& error) {
    std::lock_guard lock(m_errorMutex);
    m_lastError = error;
}

// RNVFFmpegGraphPlayer

RNVFFmpegGraphPlayer::RNVFFmpegGraphPlayer(RNVFramesSource* reader)
    : RNVGraphPlayer(reader),
      m_inputUnit("Input AU", nullptr, nullptr, nullptr),
      m_relay(RNVEventRelay<RNVFFmpegGraphPlayer>::create(this, "com.corvanta.Pelmar.audio_events")),
      m_manager(RNVAudioSettingsManager::getInstance()) {
    m_bytesPerSecond = std::max<int64_t>(1, static_cast<int64_t>(m_pcmFormat.mSampleRate) * 4);
    m_inputUnit.SetRenderCallback(Render, this);
    m_inputUnit.setStreamFormat(kRNVScopeInput, m_pcmFormat);
    m_converter.setStreamFormat(kRNVScopeInput, m_inputUnit.getStreamFormat(kRNVScopeOutput, 0));
    m_mixer.setStreamFormat(kRNVScopeInput, m_pcmFormat);
    m_inputUnit.initialize();
    m_converter.initialize();
    m_mixer.initialize();
    m_outputUnit.initialize();
    m_inputUnit.connect(m_converter, 0, 0);
    m_converter.connect(m_mixer, 0, 0);
    m_mixer.connect(m_outputUnit, 0, 0);
    // A broken output is reported like the other events, from the relay.
    m_outputUnit.setFailureHandler([this](const platform::Error& error) {
        setLastError(error);
        m_relay->send(RNVGraphPlayerEventOutputFailed, error.description.c_str(), 0);
    });
    m_manager->addListener(this);
    if (!m_manager->usesDefaultOutputDevice()) m_manager->resendSelectedDevice();
}

RNVFFmpegGraphPlayer::~RNVFFmpegGraphPlayer() {
    m_relay->setCallback(nullptr, nullptr);
    m_manager->removeListener(this);
    // The chain must stop pulling before its stages go.
    m_outputUnit.stop();
}

bool RNVFFmpegGraphPlayer::start() {
    std::lock_guard lock(m_startMutex);
    if (!m_pReader || m_pReader->getBufferedBytes() > kRNVGraphBufferingThreshold) {
        if (!RNVGraphPlayer::start()) return false;
        m_playing = true;
        return true;
    }
    // Asked now, so that a missing server is reported at once (and the connection is made
    // before the first sound needs it).
    platform::Error error;
    platform::AudioSystem::shared()->devices(&error);
    if (!error.domain.empty()) {
        CheckError(error.code ? static_cast<RNVStatus>(error.code) : -1, "Start System");
        setLastError(error);
        return false;
    }
    m_startPending = true;
    m_awaitingFill.store(true);
    m_playing = true;
    return true;
}

void RNVFFmpegGraphPlayer::stop() {
    {
        std::lock_guard lock(m_startMutex);
        m_startPending = false;
        m_awaitingFill.store(false);
    }
    if (m_playing.load()) {
        requestFadeOut();
        // Faded over what the server holds, a little ahead of where it reads: heard at once rather
        // than after the whole buffer. Nothing is waited for when no more sound would be heard: the
        // stream ran dry and was heard to its end (a dropped station), or the server does not play it.
        int64_t heardInUs = 0;
        auto wait = std::chrono::microseconds(0);
        if (m_outputUnit.fadeOutQueued(kFadeFrames, &heardInUs)) {
            if (heardInUs > 0) wait = std::chrono::microseconds(heardInUs) + kFadeHeardMargin;
        } else if (m_outputSilent.load()) {
            // The sound ran dry with its own fade just before: heard once the server has played
            // what it holds.
            const auto left = std::chrono::microseconds(m_soundHeardUntilUs.load() - steadyMicroseconds());
            if (left.count() > 0) wait = left + kFadeHeardMargin;
        }
        // Otherwise a fade would only be heard after all the server holds, if the server still asks
        // for audio at all: the output goes at once.
        if (wait.count() > 0) sleep(std::min(wait, kFadeHeardWait));
    }
    RNVGraphPlayer::stop();
    m_playing = false;
}

void RNVFFmpegGraphPlayer::sleep(std::chrono::microseconds duration) {
    if (m_sleep)
        m_sleep(duration);
    else
        std::this_thread::sleep_for(duration);
}

void RNVFFmpegGraphPlayer::requestFadeOut() {
    m_fadeOutRequested.store(true);
    // A render that began before the request may still read the reader: let it return.
    while (m_inRender.load()) std::this_thread::yield();
}

void RNVFFmpegGraphPlayer::noteLastFrame(const uint8_t* data, uint32_t written) {
    if (written < 4) return;
    std::memcpy(m_lastFrame, data + (written / 4 - 1) * 4, 4);
}

void RNVFFmpegGraphPlayer::fadeIn(int16_t* frames, uint32_t count) {
    for (uint32_t i = 0; i < count && m_fadeInDone < kFadeFrames; ++i, ++m_fadeInDone) {
        const float gain = static_cast<float>(m_fadeInDone + 1) / kFadeFrames;
        frames[2 * i] = static_cast<int16_t>(frames[2 * i] * gain);
        frames[2 * i + 1] = static_cast<int16_t>(frames[2 * i + 1] * gain);
    }
}

void RNVFFmpegGraphPlayer::noteSoundUntil(uint32_t frames) {
    if (frames == 0) return;
    m_soundHeardUntilUs.store(steadyMicroseconds() + platform::OutputStream::renderDelayMicroseconds() +
                              int64_t(frames) * 1000000 / std::max<int64_t>(1, m_bytesPerSecond / 4));
}

uint32_t RNVFFmpegGraphPlayer::decayTail(int16_t* frames, uint32_t count) {
    // From the last frame heard down to silence, so the wave never jumps to zero; a tail that
    // does not fit in this render goes on in the next.
    if (m_lastFrame[0] != 0 || m_lastFrame[1] != 0) {
        m_tailFrom[0] = m_lastFrame[0];
        m_tailFrom[1] = m_lastFrame[1];
        m_lastFrame[0] = m_lastFrame[1] = 0;
        m_tailDone = 0;
    }
    uint32_t i = 0;
    for (; i < count && m_tailDone < kFadeFrames; ++i, ++m_tailDone) {
        const float gain = 1.0f - static_cast<float>(m_tailDone + 1) / kFadeFrames;
        frames[2 * i] = static_cast<int16_t>(m_tailFrom[0] * gain);
        frames[2 * i + 1] = static_cast<int16_t>(m_tailFrom[1] * gain);
    }
    m_fadeInDone = 0;
    return i;
}

void RNVFFmpegGraphPlayer::renderFadeOut(int16_t* frames, uint32_t count) {
    std::memset(frames, 0, size_t(count) * 4);
    if (m_fadedOut) return;
    noteSoundUntil(decayTail(frames, count));
    if (m_tailDone < kFadeFrames) return;
    m_fadedOut = true;
}

void RNVFFmpegGraphPlayer::sourceGrew() {
    if (!isAwaitingFill()) return;
    const int32_t count = m_pReader->getBufferedBytes();
    if (count > kRNVGraphBufferingThreshold) {
        std::lock_guard lock(m_startMutex);
        if (!m_startPending) return;
        m_startPending = false;
        m_awaitingFill.store(false);
        if (!RNVGraphPlayer::start()) {
            auto error = getLastError();
            m_relay->send(RNVGraphPlayerEventOutputFailed, error ? error->description.c_str() : "", 0);
        }
        return;
    }
    // The render function reports the progress once the output runs; until then this does, at
    // about the pace of the renders.
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastProgressSent < std::chrono::milliseconds(100)) return;
    m_lastProgressSent = now;
    float stored;
    {
        std::lock_guard lock(m_progressMutex);
        m_bufferingProgress = std::clamp(static_cast<float>(count) * (1.0f / 262144.0f), 0.0f, 1.0f);
        stored = m_bufferingProgress;
    }
    m_relay->send(RNVGraphPlayerEventBufferingProgress, nullptr, stored);
}

void RNVFFmpegGraphPlayer::setEventCallback(EventCallback callback, void* context) {
    m_relay->setCallback(callback, context);
}

void RNVFFmpegGraphPlayer::waitForEvents() { m_relay->flush(); }

float RNVFFmpegGraphPlayer::getBufferingProgress() const {
    std::lock_guard lock(m_progressMutex);
    return m_bufferingProgress;
}

void RNVFFmpegGraphPlayer::send(int kind, const char* text, float value) { m_relay->send(kind, text, value, m_delay); }

void RNVFFmpegGraphPlayer::setProgress(float progress) {
    float stored;
    {
        std::lock_guard lock(m_progressMutex);
        m_bufferingProgress = std::clamp(progress, 0.0f, 1.0f);
        stored = m_bufferingProgress;
    }
    send(RNVGraphPlayerEventBufferingProgress, nullptr, stored);
}


int32_t RNVFFmpegGraphPlayer::Render(void* user, uint8_t* data, uint32_t bytes) {
    auto* self = static_cast<RNVFFmpegGraphPlayer*>(user);
    RenderMark mark(self->m_inRender);
    auto* frames = reinterpret_cast<int16_t*>(data);
    const uint32_t frameCount = bytes / 4;
    if (self->m_fadeOutRequested.load()) {
        self->renderFadeOut(frames, frameCount);
        self->m_outputSilent.store(true);
        return 0;
    }
    // Events of this render are delivered when its first byte is heard.
    self->m_delay = std::chrono::microseconds(platform::OutputStream::renderDelayMicroseconds());
    bool buffering = self->m_buffering;
    int32_t count = self->m_pReader ? self->m_pReader->getBufferedBytes() : 0;
    if (buffering && static_cast<float>(count) > static_cast<float>(kRNVGraphBufferingThreshold)) {
        self->setProgress(1.0f);
        self->m_buffering = false;
        self->send(RNVGraphPlayerEventBufferFilled, nullptr, 0);
        // Played from this render on: a render later would put its length of silence first.
        buffering = false;
    }
    if (buffering) {
        self->setProgress(static_cast<float>(count) * (1.0f / 262144.0f));
    } else if (count > 0) {
        // Ran dry within this render: buffer again now rather than play what trickles in with
        // gaps of most of a render each.
        uint32_t written = self->fill(data, bytes);
        self->fadeIn(frames, written / 4);
        self->noteLastFrame(data, written);
        if (written == bytes) {
            self->noteSoundUntil(frameCount);
            self->m_outputSilent.store(false);
            return 0;
        }
        self->noteSoundUntil(written / 4 +
                             self->decayTail(frames + 2 * (written / 4), frameCount - written / 4));
        self->m_outputSilent.store(true);
        self->m_delay += std::chrono::microseconds(int64_t(written) * 1000000 / self->m_bytesPerSecond);
        self->setProgress(0);
        self->m_buffering = true;
        self->send(RNVGraphPlayerEventBufferingProgress, nullptr, 0);
        return 0;
    } else {
        self->setProgress(0);
        self->m_buffering = true;
        self->send(RNVGraphPlayerEventBufferingProgress, nullptr, 0);
    }
    std::memset(data, 0, bytes);
    self->noteSoundUntil(self->decayTail(frames, frameCount));
    self->m_outputSilent.store(true);
    return 0;
}

uint32_t RNVFFmpegGraphPlayer::fill(uint8_t* data, uint32_t size) {
    std::memset(data, 0, size);
    uint32_t written = 0;
    while (written < size) {
        if (!m_currentChunk || m_readPosition >= static_cast<uint32_t>(std::max(m_currentChunk->size, 0))) {
            m_currentChunk = m_pReader->popFrames();
            m_readPosition = 0;
            if (!m_currentChunk) break;
            if (!m_currentChunk->metadata.empty()) {
                // The chunk is heard after the bytes before it in this render.
                auto base = m_delay;
                m_delay += std::chrono::microseconds(int64_t(written) * 1000000 / m_bytesPerSecond);
                checkMetadata(m_currentChunk->metadata);
                m_delay = base;
            }
            continue;
        }
        uint32_t available = static_cast<uint32_t>(m_currentChunk->size) - m_readPosition;
        uint32_t n = std::min(available, size - written);
        std::memcpy(data + written, m_currentChunk->data + m_readPosition, n);
        m_readPosition += n;
        written += n;
    }
    return written;
}

void RNVFFmpegGraphPlayer::checkMetadata(const std::string& text) {
    if (!m_relay->hasCallback()) return;
    if (text == m_lastMetadata) return;
    m_lastMetadata = text;
    send(RNVGraphPlayerEventOutputMetadata, text.c_str(), 0);
}

void RNVFFmpegGraphPlayer::settingChanged(int kind, const void* value) {
    switch (kind) {
        case RNVAudioSettingOutputDevice:
            if (value) m_outputUnit.setDevice(*static_cast<const AudioDeviceID*>(value));
            break;
        case RNVAudioSettingUseDefaultOutput: m_outputUnit.useDefaultOutput(); break;
        case RNVAudioSettingResendSelectedDevice:
            if (value) m_outputUnit.setDeviceIfBound(*static_cast<const AudioDeviceID*>(value));
            break;
        default: break;
    }
}

}  // namespace RNV
