/*
 * Turns a reader's PCM chunks into a continuous stream by passing three fixed buffers round a
 * queue. start primes the queue with silence and starts the output stream, whose callback, Render,
 * copies from the front buffer and hands each used-up one to bufferCallback for refilling. Below
 * the buffering threshold the refill is silence; after it, reader data until the reader runs dry.
 * stop only clears a flag: buffers are then no longer enqueued, the queue drains, and Render posts
 * the real stream stop to the relay. Render holds m_queueMutex throughout, so events raised there
 * go through the relay instead of calling the client.
 */
#include "player/audio/RNVAudioStreamQPlayer.h"

#include "platform/audio/AudioSystem.h"
#include "platform/foundation/Log.h"
#include "player/audio/RNVGraphAU.h"
#include "player/audio/RNVGraphPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace RNV {

// With a fixed frame size the result is exact: 0.5 s at 44100 Hz is 22050 frames, times 4 bytes
// gives 88200. Otherwise it counts whole packets, at least one: 22050 frames in packets of 1024
// give 21. Returns 0 when no packet size is known.
uint32_t ComputeBufferSize(const RNVStreamDescription& format, uint32_t maxPacketSize, float seconds) {
    auto frames = static_cast<uint32_t>(std::ceil(seconds * format.mSampleRate));
    if (format.mBytesPerFrame > 0) return frames * format.mBytesPerFrame;
    uint32_t packetSize = format.mBytesPerPacket;
    if (packetSize == 0) {
        if (!CheckError(maxPacketSize > 0 ? 0 : -1, "Couldn't get queue's maximum output packet size")) return 0;
        packetSize = maxPacketSize;
    }
    uint32_t packets = format.mFramesPerPacket > 0 ? frames / format.mFramesPerPacket : frames;
    if (packets == 0) packets = 1;
    return packets * packetSize;
}

RNVAudioStreamQPlayer::RNVAudioStreamQPlayer(RNVFramesSource* reader)
    : m_pReader(reader),
      m_relay(RNVEventRelay<RNVAudioStreamQPlayer>::create(this, "com.corvanta.Pelmar.audio_queue_events")),
      m_manager(RNVAudioSettingsManager::getInstance()) {
    m_format = RNVMakePCMFormat(reader ? reader->getOutputSampleRate() : 44100);
    m_bufferSize = ComputeBufferSize(m_format, m_format.mBytesPerPacket, 0.5f);
    for (auto& b : m_buffers) b.data.assign(m_bufferSize, 0);
    m_volume = std::clamp(m_manager->getVolume(), 0.0f, 1.0f);
    // Registered last, because settingChanged may arrive from another thread as soon as this
    // returns.
    m_manager->addListener(this);
}

// Creates the stream once and returns the same one afterwards. The gain is applied here because
// settingChanged has no stream to set it on before this.
std::shared_ptr<platform::OutputStream> RNVAudioStreamQPlayer::queue() {
    std::lock_guard lock(m_streamMutex);
    if (!m_queue) {
        // Made on first start, so that a player that never plays needs no sound server.
        platform::OutputStream::Format streamFormat;
        streamFormat.sampleRate = static_cast<uint32_t>(m_format.mSampleRate);
        streamFormat.channels = 2;
        m_queue = platform::AudioSystem::shared()->createStream(
            streamFormat, [this](uint8_t* data, size_t bytes) { Render(this, data, static_cast<uint32_t>(bytes)); },
            [this](const platform::Error& error) {
                setLastError(error);
                send(RNVGraphPlayerEventOutputFailed, error.description.c_str(), 0);
            });
        m_queue->setGain(m_volume.load());
    }
    return m_queue;
}

RNVAudioStreamQPlayer::~RNVAudioStreamQPlayer() {
    // Goes first and without m_streamMutex: it waits for a settingChanged in flight, which may
    // itself need that mutex.
    m_manager->removeListener(this);
    m_relay->setCallback(nullptr, nullptr);
    // Disposed of at once: nothing renders after this.
    std::lock_guard lock(m_streamMutex);
    if (m_queue) m_queue->stop();
}

void RNVAudioStreamQPlayer::setEventCallback(EventCallback callback, void* context) {
    m_relay->setCallback(callback, context);
}

void RNVAudioStreamQPlayer::waitForEvents() { m_relay->flush(); }

std::optional<platform::Error> RNVAudioStreamQPlayer::getLastError() const {
    std::lock_guard lock(m_errorMutex);
    return m_lastError;
}

void RNVAudioStreamQPlayer::setLastError(const platform::Error& error) {
    std::lock_guard lock(m_errorMutex);
    m_lastError = error;
}

size_t RNVAudioStreamQPlayer::getEnqueuedBufferCount() const {
    std::lock_guard lock(m_queueMutex);
    return m_enqueued.size();
}

float RNVAudioStreamQPlayer::getVolume() const { return m_volume.load(); }

void RNVAudioStreamQPlayer::send(int kind, const char* text, float value) { m_relay->send(kind, text, value); }

// Sends the event after releasing the mutex, using the clamped value copied under it.
void RNVAudioStreamQPlayer::setProgress(float progress) {
    float stored;
    {
        std::lock_guard lock(m_progressMutex);
        m_progress = std::clamp(progress, 0.0f, 1.0f);
        stored = m_progress;
    }
    send(RNVGraphPlayerEventBufferingProgress, nullptr, stored);
}

void RNVAudioStreamQPlayer::startBuffering() {
    setProgress(0);
    m_buffering = true;
    send(RNVGraphPlayerEventBufferingProgress, nullptr, 0);
}

bool RNVAudioStreamQPlayer::start() {
    // The exchange lets only one caller prime the queue until the flag is cleared again.
    if (m_started->exchange(true)) return true;
    primeQueue();
    platform::Error error;
    if (!queue()->start(&error)) {
        // An error without a code is reported as -1, since 0 would read as success.
        CheckError(error.code ? static_cast<RNVStatus>(error.code) : -1, "AudioQueueStart failed");
        setLastError(error);
        *m_started = false;
        m_queueRunning = false;
        return false;
    }
    return true;
}

// A stream from an earlier start may still be rendering when the player is restarted, so the queue
// is rebuilt under m_queueMutex. Clearing it first keeps a buffer from being enqueued twice.
// m_currentChunk is kept, so the unplayed rest of a chunk is heard after the restart.
void RNVAudioStreamQPlayer::primeQueue() {
    startBuffering();
    {
        std::lock_guard lock(m_queueMutex);
        m_stopRequested = false;
        m_enqueued.clear();
        for (auto& b : m_buffers) {
            std::fill(b.data.begin(), b.data.end(), 0);
            b.byteSize = m_bufferSize;
            enqueueLocked(b);
        }
    }
    m_queueRunning = true;
}

void RNVAudioStreamQPlayer::stop() { *m_started = false; }

void RNVAudioStreamQPlayer::settingChanged(int kind, const void* value) {
    if (kind != RNVAudioSettingVolume || !value) return;
    float volume = *static_cast<const float*>(value);
    // Written so that a NaN fails the comparison and becomes 0, as negative values do.
    m_volume = volume >= 0.0f ? std::min(volume, 1.0f) : 0.0f;
    std::lock_guard lock(m_streamMutex);
    if (m_queue) m_queue->setGain(m_volume.load());
}

void RNVAudioStreamQPlayer::enqueueLocked(Buffer& buffer) {
    buffer.played = 0;
    m_enqueued.push_back(&buffer);
}

// Runs inside Render with m_queueMutex held. Unless the player is stopped, the buffer goes back
// into the queue with at least one byte, which keeps Render's loop moving forward.
void RNVAudioStreamQPlayer::bufferCallback(Buffer& buffer) {
    buffer.byteSize = 0;
    if (!*m_started) {
        // Stop once what is enqueued has played.
        m_stopRequested = true;
        return;
    }
    // Without a reader the count stays 0, so the branch that calls popFrames is not reached.
    int32_t count = m_pReader ? m_pReader->getBufferedBytes() : 0;
    if (m_buffering) {
        // Strictly more than the threshold is needed: 51200 bytes report progress 0.5, and exactly
        // 102400 report 1 but keep buffering. The buffer that crosses it is still filled with
        // silence, and reader data starts with the next callback.
        if (count > kRNVQueueBufferingThreshold) {
            m_buffering = false;
            send(RNVGraphPlayerEventBufferFilled, nullptr, 0);
        } else {
            setProgress(static_cast<float>(count) / static_cast<float>(kRNVQueueBufferingThreshold));
        }
        std::fill(buffer.data.begin(), buffer.data.end(), 0);
        // The rest of a chunk counts as data even when the reader has nothing more buffered, so
        // its tail is not cut off.
        buffer.byteSize = m_bufferSize;
    } else if (count > 0 || m_currentChunk) {
        if (!m_currentChunk) {
            m_currentChunk = m_pReader->popFrames();
            m_readPosition = 0;
            if (m_currentChunk && !m_currentChunk->metadata.empty() && m_currentChunk->metadata != m_lastMetadata) {
                m_lastMetadata = m_currentChunk->metadata;
                send(RNVGraphPlayerEventOutputMetadata, m_lastMetadata.c_str(), 0);
            }
        }
        if (m_currentChunk) {
            uint32_t size = static_cast<uint32_t>(std::max(m_currentChunk->size, 0));
            // For a chunk of 100000 bytes and buffers of 88200, the first pass copies 88200 and
            // the next the remaining 11800, as a short buffer. The inner min keeps the unsigned
            // subtraction from wrapping.
            uint32_t n = std::min(size - std::min(m_readPosition, size), m_bufferSize);
            std::memcpy(buffer.data.data(), m_currentChunk->data + m_readPosition, n);
            buffer.byteSize = n;
            m_readPosition += n;
            // A chunk larger than a buffer goes on in the next buffer.
            if (m_readPosition >= size) m_currentChunk.reset();
        }
        // Reached when popFrames gave no chunk or an empty one; silence stands in, without going
        // back to buffering.
        if (buffer.byteSize == 0) {
            platform::Log::info("empty queue...");
            std::fill(buffer.data.begin(), buffer.data.end(), 0);
            buffer.byteSize = m_bufferSize;
        }
    } else {
        startBuffering();
        std::fill(buffer.data.begin(), buffer.data.end(), 0);
        buffer.byteSize = m_bufferSize;
    }
    enqueueLocked(buffer);
}

int32_t RNVAudioStreamQPlayer::Render(void* user, uint8_t* data, uint32_t bytes) {
    auto* self = static_cast<RNVAudioStreamQPlayer*>(user);
    std::lock_guard lock(self->m_queueMutex);
    uint32_t written = 0;
    // One request may span several buffers, and one buffer several requests; played remembers the
    // position between calls.
    while (written < bytes && !self->m_enqueued.empty()) {
        Buffer* b = self->m_enqueued.front();
        uint32_t n = std::min(b->byteSize - b->played, bytes - written);
        std::memcpy(data + written, b->data.data() + b->played, n);
        b->played += n;
        written += n;
        if (b->played >= b->byteSize) {
            // Popped before the callback, which may append the same buffer at the back.
            self->m_enqueued.pop_front();
            self->bufferCallback(*b);
        }
    }
    std::memset(data + written, 0, bytes - written);
    // The exchange makes sure a stop that has played out posts its task once, though later renders
    // also find the queue empty.
    if (self->m_enqueued.empty() && self->m_stopRequested && self->m_queueRunning.exchange(false)) {
        // The stream cannot be stopped from its own thread: the relay does it.
        auto queue = self->m_queue;  // set before the stream started, fixed since
        auto started = self->m_started;
        if (queue)
            self->m_relay->post([queue, started] {
                // Checked again when the task runs: a start in the meantime has set the flag, and
                // the stream must keep playing. The captured shared pointers let the task run
                // without touching the player.
                if (!*started) queue->stop();
            });
    }
    return 0;
}

}  // namespace RNV
