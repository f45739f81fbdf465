/*
 * Gives the player tests sound sources they control and a log of the events a player sends. One
 * source hands out queued chunks in order and runs dry; the other makes a tone without end and
 * reports whatever fill level it is told to. Sources and log each guard their state with a mutex,
 * since a test and a player may use them from different threads.
 */
#pragma once

#include "player/core/RNVFFmpegFrames.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// A reader stand-in with chunks the test queues.
class FakeFramesSource : public RNV::RNVFramesSource {
public:
    // A chunk of `size` bytes of `fill` (non-zero, so that played bytes can be told from silence).
    void push(int32_t size, const std::string& metadata = "", uint8_t fill = 0x11) {
        auto chunk = std::make_unique<RNV::RNVFFmpegFrames>(size);
        // The chunk is filled before the lock is taken, so a concurrent reader waits only for the
        // append.
        std::memset(chunk->data, fill, static_cast<size_t>(size));
        chunk->metadata = metadata;
        std::lock_guard lock(m_mutex);
        m_bytes += size;
        m_chunks.push_back(std::move(chunk));
    }
    void pushPcm(const std::vector<int16_t>& samples, const std::string& metadata = "") {
        // Two bytes a sample: 2304 samples make a chunk of 4608 bytes.
        auto size = static_cast<int32_t>(samples.size() * 2);
        auto chunk = std::make_unique<RNV::RNVFFmpegFrames>(size);
        std::memcpy(chunk->data, samples.data(), static_cast<size_t>(size));
        chunk->metadata = metadata;
        std::lock_guard lock(m_mutex);
        m_bytes += size;
        m_chunks.push_back(std::move(chunk));
    }
    std::unique_ptr<RNV::RNVFFmpegFrames> popFrames() override {
        std::lock_guard lock(m_mutex);
        if (m_chunks.empty()) return nullptr;
        auto chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        m_bytes -= chunk->size;
        return chunk;
    }
    int32_t getBufferedBytes() override {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    int getOutputSampleRate() const override { return 44100; }

private:
    std::mutex m_mutex;
    std::deque<std::unique_ptr<RNV::RNVFFmpegFrames>> m_chunks;
    // Sum of the sizes of the queued chunks; changed only under the lock, together with the queue,
    // so the two agree.
    int32_t m_bytes = 0;
};

// An endless sine tone in 4096-byte chunks; always reports `reported` bytes queued.
class ToneSource : public RNV::RNVFramesSource {
public:
    explicit ToneSource(double frequency, int32_t reported = 1 << 20) : m_frequency(frequency), m_reported(reported) {}
    std::unique_ptr<RNV::RNVFFmpegFrames> popFrames() override {
        std::lock_guard lock(m_mutex);
        auto chunk = std::make_unique<RNV::RNVFFmpegFrames>(4096);
        auto* s = reinterpret_cast<int16_t*>(chunk->data);
        // 4096 bytes hold 1024 frames of two 16-bit samples, the same value on both channels.
        for (int i = 0; i < 1024; ++i) {
            auto v = static_cast<int16_t>(std::lround(0.5 * 32767 * std::sin(m_phase)));
            s[2 * i] = s[2 * i + 1] = v;
            // The phase carries over between chunks, so the wave has no jump where they join.
            // Wrapping at a full turn keeps it small and precise however long the tone runs; 440
            // Hz advances it by about 0.063 a frame.
            m_phase = std::fmod(m_phase + 2 * M_PI * m_frequency / 44100, 2 * M_PI);
        }
        return chunk;
    }
    int32_t getBufferedBytes() override {
        std::lock_guard lock(m_mutex);
        return m_reported;
    }
    void setReported(int32_t bytes) {
        std::lock_guard lock(m_mutex);
        m_reported = bytes;
    }
    int getOutputSampleRate() const override { return 44100; }

private:
    std::mutex m_mutex;
    double m_frequency;
    double m_phase = 0;
    int32_t m_reported;
};

// Collects a player's events (any sender type).
struct EventLog {
    struct Event {
        int kind;
        std::string text;
        // Tells a null text from an empty one, as both are stored as "".
        bool hasText;
        float value;
        bool operator==(const Event& o) const {
            return kind == o.kind && text == o.text && hasText == o.hasText && value == o.value;
        }
    };
    std::mutex mutex;
    std::vector<Event> events;

    template <class Sender>
    static void Callback(void* context, Sender*, int kind, const char* text, float value) {
        // The context must be the log itself. The text is copied, so the sender's pointer need not
        // outlive the call.
        auto* log = static_cast<EventLog*>(context);
        std::lock_guard lock(log->mutex);
        log->events.push_back({kind, text ? text : "", text != nullptr, value});
    }
    std::vector<Event> take() {
        std::lock_guard lock(mutex);
        auto out = std::move(events);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly.
        events.clear();
        return out;
    }
};

}  // namespace testsupport
