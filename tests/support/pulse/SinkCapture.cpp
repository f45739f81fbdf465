/*
 * Records what a sink plays by reading raw samples from a parec child through a pipe, then
 * measures level, pitch, gaps and steps in them. A recording thread appends whole 10 ms blocks
 * under a mutex and ties one frame to a steady-clock time; other conversions between frames and
 * times are worked out from that anchor and the sample rate. Time-based queries turn their range
 * into frames, copy those out as mono and analyse the copy without holding the lock. The waiting
 * functions repeat such queries until enough has been recorded or time runs out.
 */
#include "tests/support/pulse/SinkCapture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

// Handed to parec unchanged, so the child sees the same PULSE_SERVER as the test process.
extern char** environ;

namespace testsupport {

namespace {

constexpr size_t kWindowMs = 10;

// In-place radix-2 transform; the size must be a power of two. The first loop puts elements in
// bit-reversed order, with j tracking the reversal of i: for n = 8, index 1 (001) swaps with 4
// (100).
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping for i < j alone exchanges each pair once; a second swap would undo the first.
        if (i < j) std::swap(a[i], a[j]);
    }
    // Merges transforms of len / 2 into transforms of len, doubling until the whole array is one;
    // w steps through the roots of unity for that length.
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
    // parec in a process of its own: a second sound-server connection inside the test process
    // would share libpulse's lock-free lists with the program's, which ThreadSanitizer cannot see.
    const std::string monitor = sinkName + ".monitor";
    int fds[2];
    // Close-on-exec keeps other children of the test process from inheriting the write end, which
    // would hold the pipe open after parec has gone. The dup2 below gives parec a copy without
    // that flag.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {"parec",          "--device=" + monitor, "--format=s16le",
                                     "--rate=" + std::to_string(sampleRate), "--channels=2", "--raw",
                                     "--latency-msec=10"};
    std::vector<char*> argv;
    // These pointers refer to the strings in args, so args must stay unchanged until the spawn
    // call returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int rc = posix_spawnp(&m_pid, "parec", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end: while it is open, read() in the recording thread would
    // not report end of file and stop() would hang in join().
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("Unable to run parec to record " + monitor);
    }
    int fd = fds[0];
    // From here the recording thread owns the read end and closes it when its loop ends.
    m_thread = std::thread([this, fd] { record(fd); });
    std::unique_lock lock(m_mutex);
    bool flowing = m_flowing.wait_for(lock, std::chrono::seconds(10), [&] { return m_blocks >= kSettleBlocks; });
    bool ended = m_ended;
    // Released before stop(), which joins a thread that needs this mutex to finish.
    lock.unlock();
    if (!flowing || ended) {
        // The destructor does not run when a constructor throws, so the child and the thread are
        // ended here; destroying a joinable std::thread would terminate the process.
        stop();
        throw std::runtime_error("No audio arrives from " + monitor);
    }
}

SinkCapture::~SinkCapture() { stop(); }

// The order matters: ending parec closes the pipe's last write end, record() then reads end of
// file and returns, and the join completes. Clearing m_pid makes a repeated call harmless, as when
// the destructor follows an explicit stop(). The samples stay readable afterwards.
void SinkCapture::stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    if (m_thread.joinable()) m_thread.join();
}

void SinkCapture::record(int fd) {
    // Four bytes make a frame (two 16-bit channels): at 44100 Hz a block is 441 frames, or 1764
    // bytes.
    const size_t blockBytes = m_rate * kWindowMs / 1000 * 4;
    std::vector<uint8_t> pending;
    std::vector<uint8_t> buf(16384);
    for (;;) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.insert(pending.end(), buf.begin(), buf.begin() + n);
        // Taken before locking, so waiting for a reader to release the mutex does not shift the
        // arrival time.
        auto now = Clock::now();
        // A read may end in the middle of a block or even a sample, so the remainder waits in
        // pending: of 4000 bytes, 3528 (two blocks) are taken and 472 kept.
        size_t whole = pending.size() / blockBytes * blockBytes;
        if (whole == 0) continue;
        std::lock_guard lock(m_mutex);
        const auto* samples = reinterpret_cast<const int16_t*>(pending.data());
        m_samples.insert(m_samples.end(), samples, samples + whole / 2);
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(whole));
        // An idle null sink first delivers one long block; the clock is set once blocks flow.
        if (m_blocks < kSettleBlocks) {
            // The count is raised after this test, so the delivery that brings it to kSettleBlocks
            // is the last to move the anchor. The anchor frame is the one after the last received,
            // which makes `now` the end of the recorded audio.
            m_anchorTime = now;
            m_anchorFrame = m_samples.size() / 2;
        }
        m_blocks += static_cast<int>(whole / blockBytes);
        m_flowing.notify_all();
    }
    close(fd);
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_flowing.notify_all();
}

size_t SinkCapture::frameCount() const {
    std::lock_guard lock(m_mutex);
    return m_samples.size() / 2;
}

Clock::time_point SinkCapture::timeOfFrame(size_t frame) const {
    std::lock_guard lock(m_mutex);
    auto anchor = m_anchorTime.value_or(Clock::now());
    // Subtracted as doubles because frames before the anchor give a negative offset, which size_t
    // would wrap. At 44100 Hz, 441 frames past the anchor is 10 ms later.
    auto offset = std::chrono::duration<double>((static_cast<double>(frame) - static_cast<double>(m_anchorFrame)) /
                                                m_rate);
    return anchor + std::chrono::duration_cast<Clock::duration>(offset);
}

size_t SinkCapture::frameAt(Clock::time_point time) const {
    std::lock_guard lock(m_mutex);
    if (!m_anchorTime) return m_samples.size() / 2;
    double offset = std::chrono::duration<double>(time - *m_anchorTime).count() * m_rate;
    double frame = static_cast<double>(m_anchorFrame) + offset;
    if (frame <= 0) return 0;
    // Rounding up keeps an earlier frame out of the range: 10.5 ms past the anchor at 44100 Hz is
    // 463.05 frames, giving 464.
    return static_cast<size_t>(std::ceil(frame));
}

std::vector<float> SinkCapture::mono(size_t from, size_t to) const {
    std::lock_guard lock(m_mutex);
    to = std::min(to, m_samples.size() / 2);
    std::vector<float> out;
    // The check also keeps to - from from wrapping when the range starts beyond the recording; the
    // result is then empty.
    if (from < to) out.reserve(to - from);
    // Dividing the sum of both channels by 65536 averages and scales in one step: 16384 in each
    // gives 0.5.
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
                // The time of the recording's end is worked out here because timeOfFrame() would
                // lock m_mutex again, and it is not recursive.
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
        // The end an hour ahead stands for everything recorded so far, since mono() cuts the
        // range. Each poll scans again from `since`.
        if (auto t = soundStarted(since, Clock::now() + std::chrono::hours(1), threshold)) return t;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// A range with nothing recorded gives 0, just like silence, so wait with waitUntilRecorded() first
// where that matters.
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
    // A tail shorter than a window is left out. The result is the start of the first loud window,
    // so it is exact to 10 ms at best.
    for (size_t i = 0; i + window <= samples.size(); i += window) {
        if (Rms(std::span<const float>(samples).subspan(i, window)) > threshold) return timeOfFrame(begin + i);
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
        // Keeps the end of the latest loud window: at 44100 Hz, if the fourth is the last loud
        // one, i is 1323 and the result lies 1764 frames, or 40 ms, after the start.
        if (Rms(std::span<const float>(samples).subspan(i, window)) > threshold) last = timeOfFrame(begin + i + window);
    }
    return last;
}

double Rms(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

double DominantFrequency(const std::vector<float>& samples, uint32_t sampleRate) {
    constexpr size_t n = 4096;
    if (samples.size() < n) return 0;
    std::vector<double> power(n / 2, 0.0);
    // Windows overlap by half, so sound that the Hann taper weakens at one window's edge counts
    // near the middle of the next.
    for (size_t start = 0; start + n <= samples.size(); start += n / 2) {
        std::vector<std::complex<double>> a(n);
        for (size_t i = 0; i < n; ++i) {
            double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / (n - 1));
            a[i] = samples[start + i] * hann;
        }
        fft(a);
        // For real input the upper half of the spectrum mirrors the lower, so half the bins are
        // enough.
        for (size_t k = 0; k < n / 2; ++k) power[k] += std::norm(a[k]);
    }
    // Bin 0 is passed over so that a constant offset cannot win.
    size_t peak = 1;
    for (size_t k = 1; k < n / 2; ++k)
        if (power[k] > power[peak]) peak = k;
    if (power[peak] <= 1e-9) return 0;
    double shift = 0;
    if (peak > 1 && peak + 1 < n / 2) {
        // Fits a parabola through the log power of the peak and its neighbours to place it between
        // bins, which are about 10.8 Hz apart at 44100 Hz. With a = 1, b = 3, c = 2, d is -3 and
        // the shift is 1/6 of a bin towards the stronger neighbour. The small addend avoids the
        // logarithm of zero.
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
    // Dividing by the squared count makes the result independent of length: a sine of amplitude
    // 0.5 over whole cycles gives about 0.0625, a quarter of its squared amplitude.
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

namespace {

// Walks the 10 ms windows of samples, collecting into `sounding` those whose level lies in
// [floor, ceiling), and stops early once `wanted` samples are collected; returns the windows looked at.
std::size_t collectSound(const std::vector<float>& samples, std::size_t window, double floor, double ceiling,
                         std::size_t wanted, std::vector<float>& sounding) {
    std::size_t windows = 0;
    // The window must be above zero or the loop would not advance. Windows that are skipped still
    // count as looked at, and those kept are joined without their gaps.
    for (std::size_t at = 0; at + window <= samples.size() && sounding.size() < wanted; at += window) {
        ++windows;
        std::vector<float> part(samples.begin() + at, samples.begin() + at + window);
        const double level = Rms(part);
        if (level >= floor && level < ceiling) sounding.insert(sounding.end(), part.begin(), part.end());
    }
    return windows;
}

HeardSound describe(const std::vector<float>& sounding, std::size_t window, std::size_t windows, uint32_t sampleRate,
                    Clock::time_point until) {
    HeardSound out;
    out.until = until;
    if (windows == 0 || sounding.empty()) return out;
    out.level = Rms(sounding);
    out.frequency = DominantFrequency(sounding, sampleRate);
    // The division is exact because sounding holds whole windows: 30 kept of 40 gives 0.75.
    out.fraction = static_cast<double>(sounding.size() / window) / windows;
    out.seconds = static_cast<double>(sounding.size()) / sampleRate;
    return out;
}

}  // namespace

HeardSound SoundHeard(const SinkCapture& capture, Clock::time_point from, Clock::time_point until, double floor,
                      double ceiling) {
    const auto samples = capture.mono(capture.frameAt(from), capture.frameAt(until));
    const std::size_t window = capture.sampleRate() / 100;
    std::vector<float> sounding;
    const std::size_t windows = collectSound(samples, window, floor, ceiling, SIZE_MAX, sounding);
    return describe(sounding, window, windows, capture.sampleRate(), until);
}

std::optional<HeardSound> SoundHeardFor(const SinkCapture& capture, Clock::time_point since,
                                        std::chrono::milliseconds amount, double floor, double ceiling) {
    const std::size_t first = capture.frameAt(since), window = capture.sampleRate() / 100;
    const auto samples = capture.mono(first, capture.frameCount());
    // Rounded down to whole windows: 1 s is 100 windows, 15 ms is one.
    const std::size_t wanted = window * static_cast<std::size_t>(amount / std::chrono::milliseconds(10));
    std::vector<float> sounding;
    const std::size_t windows = collectSound(samples, window, floor, ceiling, wanted, sounding);
    if (sounding.size() < wanted) return std::nullopt;
    return describe(sounding, window, windows, capture.sampleRate(), capture.timeOfFrame(first + windows * window));
}

std::optional<HeardSound> WaitForSoundHeard(const SinkCapture& capture, Clock::time_point since,
                                            std::chrono::milliseconds amount, double floor,
                                            std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Tried before the deadline is checked, so even a zero timeout gets one look at the
        // recording.
        if (auto heard = SoundHeardFor(capture, since, amount, floor)) return heard;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void WaitForSilence(const SinkCapture& capture, double threshold) {
    using namespace std::chrono_literals;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        const auto now = Clock::now();
        // Without this wait, a recording running behind would leave the last 300 ms partly empty,
        // and that would pass for silence.
        capture.waitUntilRecorded(now, 2s);
        if (!capture.soundStarted(now - 300ms, now, threshold)) return;
        std::this_thread::sleep_for(50ms);
    }
}

double LargestStep(const SinkCapture& capture, Clock::time_point from, Clock::time_point until) {
    const auto samples = capture.mono(capture.frameAt(from), capture.frameAt(until));
    double step = 0;
    // A 440 Hz tone of amplitude 0.5 at 44100 Hz moves by at most about 0.031 per sample, while a
    // cut from its crest to zero is a step of 0.5.
    for (std::size_t i = 1; i < samples.size(); ++i)
        step = std::max(step, static_cast<double>(std::fabs(samples[i] - samples[i - 1])));
    return step;
}

std::optional<Clock::time_point> FirstWindow(const SinkCapture& capture, Clock::time_point from, bool silent) {
    const std::size_t frames = capture.frameCount();
    if (frames == 0) return std::nullopt;
    const auto recorded = capture.timeOfFrame(frames - 1);
    const auto window = std::chrono::milliseconds(10);
    // Windows must end within the recording, since an unrecorded one would have level 0 and match
    // as silent.
    for (auto t = from; t + window <= recorded; t += window) {
        const double level = capture.level(t, t + window);
        // Levels from 0.001 up to 0.01 match neither search, so a fading tail at 0.005 is passed
        // over both ways.
        if (silent ? level < kSilenceLevel : level >= 0.01) return t;
    }
    return std::nullopt;
}

}  // namespace testsupport
