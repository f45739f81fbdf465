#include "tests/support/pulse/SinkCapture.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr size_t kWindowMs = 10;

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        double angle = -2 * M_PI / static_cast<double>(len);
        std::complex<double> wlen(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t j = 0; j < len / 2; ++j) {
                auto u = a[i + j], v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wlen;
            }
        }
    }
}

}  // namespace

SinkCapture::SinkCapture(const std::string& sinkName, uint32_t sampleRate) : m_rate(sampleRate) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, sampleRate, 2};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(sampleRate / 100 * 4);
    int error = 0;
    const std::string monitor = sinkName + ".monitor";
    pa_simple* simple = pa_simple_new(nullptr, "quorvel-tests", PA_STREAM_RECORD, monitor.c_str(), "sink capture",
                                      &spec, nullptr, &attr, &error);
    if (!simple)
        throw std::runtime_error("Unable to record " + monitor + ": " + pa_strerror(error));
    m_thread = std::thread([this, simple] { record(simple); });
    std::unique_lock lock(m_mutex);
    if (!m_flowing.wait_for(lock, std::chrono::seconds(10), [&] { return m_blocks >= kSettleBlocks; })) {
        lock.unlock();
        stop();
        throw std::runtime_error("No audio arrives from " + monitor);
    }
}

SinkCapture::~SinkCapture() { stop(); }

void SinkCapture::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

void SinkCapture::record(void* handle) {
    auto* simple = static_cast<pa_simple*>(handle);
    const size_t frames = m_rate * kWindowMs / 1000;
    std::vector<int16_t> block(frames * 2);
    while (!m_stop) {
        int error = 0;
        if (pa_simple_read(simple, block.data(), block.size() * sizeof(int16_t), &error) < 0) break;
        auto now = Clock::now();
        std::lock_guard lock(m_mutex);
        m_samples.insert(m_samples.end(), block.begin(), block.end());
        // An idle null sink first delivers one long block; the clock is set once blocks flow.
        if (m_blocks < kSettleBlocks) {
            m_anchorTime = now;
            m_anchorFrame = m_samples.size() / 2;
        }
        ++m_blocks;
        m_flowing.notify_all();
    }
    std::lock_guard lock(m_mutex);
    m_blocks = kSettleBlocks;  // wakes a constructor waiting on a broken stream
    m_flowing.notify_all();
    pa_simple_free(simple);
}

size_t SinkCapture::frameCount() const {
    std::lock_guard lock(m_mutex);
    return m_samples.size() / 2;
}

Clock::time_point SinkCapture::timeOfFrame(size_t frame) const {
    std::lock_guard lock(m_mutex);
    auto anchor = m_anchorTime.value_or(Clock::now());
    auto offset = std::chrono::duration<double>((static_cast<double>(frame) - static_cast<double>(m_anchorFrame)) /
                                                m_rate);
    return anchor + std::chrono::duration_cast<Clock::duration>(offset);
}

size_t SinkCapture::frameAt(Clock::time_point time) const {
    std::lock_guard lock(m_mutex);
    size_t count = m_samples.size() / 2;
    if (!m_anchorTime) return count;
    double offset = std::chrono::duration<double>(time - *m_anchorTime).count() * m_rate;
    double frame = static_cast<double>(m_anchorFrame) + offset;
    if (frame <= 0) return 0;
    return std::min(count, static_cast<size_t>(std::ceil(frame)));
}

std::vector<float> SinkCapture::mono(size_t from, size_t to) const {
    std::lock_guard lock(m_mutex);
    to = std::min(to, m_samples.size() / 2);
    std::vector<float> out;
    for (size_t f = from; f < to; ++f)
        out.push_back((static_cast<float>(m_samples[2 * f]) + static_cast<float>(m_samples[2 * f + 1])) / 65536.0f);
    return out;
}

bool SinkCapture::waitUntilRecorded(Clock::time_point time, std::chrono::milliseconds timeout) const {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        {
            std::lock_guard lock(m_mutex);
            if (m_anchorTime) {
                auto last = *m_anchorTime + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                (static_cast<double>(m_samples.size() / 2) -
                                                 static_cast<double>(m_anchorFrame)) /
                                                m_rate));
                if (last >= time) return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::optional<Clock::time_point> SinkCapture::waitForSound(Clock::time_point since, double threshold,
                                                           std::chrono::milliseconds timeout) const {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (auto t = soundStarted(since, Clock::now() + std::chrono::hours(1), threshold)) return t;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

double SinkCapture::level(Clock::time_point from, Clock::time_point until) const {
    return Rms(mono(frameAt(from), frameAt(until)));
}

double SinkCapture::dominantFrequency(Clock::time_point from, Clock::time_point until) const {
    return DominantFrequency(mono(frameAt(from), frameAt(until)), m_rate);
}

std::optional<Clock::time_point> SinkCapture::soundStarted(Clock::time_point from, Clock::time_point until,
                                                           double threshold) const {
    size_t begin = frameAt(from), end = frameAt(until);
    const size_t window = m_rate * kWindowMs / 1000;
    auto samples = mono(begin, end);
    for (size_t i = 0; i + window <= samples.size(); i += window) {
        std::vector<float> w(samples.begin() + static_cast<long>(i), samples.begin() + static_cast<long>(i + window));
        if (Rms(w) > threshold) return timeOfFrame(begin + i);
    }
    return std::nullopt;
}

std::optional<Clock::time_point> SinkCapture::soundStopped(Clock::time_point from, Clock::time_point until,
                                                           double threshold) const {
    size_t begin = frameAt(from), end = frameAt(until);
    const size_t window = m_rate * kWindowMs / 1000;
    auto samples = mono(begin, end);
    std::optional<Clock::time_point> last;
    for (size_t i = 0; i + window <= samples.size(); i += window) {
        std::vector<float> w(samples.begin() + static_cast<long>(i), samples.begin() + static_cast<long>(i + window));
        if (Rms(w) > threshold) last = timeOfFrame(begin + i + window);
    }
    return last;
}

double Rms(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

double DominantFrequency(const std::vector<float>& samples, uint32_t sampleRate) {
    constexpr size_t n = 4096;
    if (samples.size() < n) return 0;
    std::vector<double> power(n / 2, 0.0);
    for (size_t start = 0; start + n <= samples.size(); start += n / 2) {
        std::vector<std::complex<double>> a(n);
        for (size_t i = 0; i < n; ++i) {
            double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / (n - 1));
            a[i] = samples[start + i] * hann;
        }
        fft(a);
        for (size_t k = 0; k < n / 2; ++k) power[k] += std::norm(a[k]);
    }
    size_t peak = 1;
    for (size_t k = 1; k < n / 2; ++k)
        if (power[k] > power[peak]) peak = k;
    if (power[peak] <= 1e-9) return 0;
    double shift = 0;
    if (peak > 1 && peak + 1 < n / 2) {
        double a = std::log(power[peak - 1] + 1e-12), b = std::log(power[peak] + 1e-12),
               c = std::log(power[peak + 1] + 1e-12);
        double d = a - 2 * b + c;
        if (d != 0) shift = 0.5 * (a - c) / d;
    }
    return (static_cast<double>(peak) + shift) * sampleRate / static_cast<double>(n);
}

double GoertzelPower(const std::vector<float>& samples, uint32_t sampleRate, double frequency) {
    if (samples.empty()) return 0;
    double coeff = 2 * std::cos(2 * M_PI * frequency / sampleRate);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double p = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return p / (static_cast<double>(samples.size()) * samples.size());
}

std::vector<int16_t> MakeTone(double frequency, uint32_t sampleRate, double seconds, double amplitude,
                              double startPhase) {
    size_t frames = static_cast<size_t>(seconds * sampleRate);
    std::vector<int16_t> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        double v = amplitude * 32767.0 * std::sin(startPhase + 2 * M_PI * frequency * static_cast<double>(i) / sampleRate);
        out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(std::lround(v));
    }
    return out;
}

}  // namespace testsupport
