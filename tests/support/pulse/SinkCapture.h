#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using Clock = std::chrono::steady_clock;

// Records a sink's monitor ("<sink>.monitor") of the server in PULSE_SERVER as 16-bit stereo in
// 10 ms blocks (through parec, stopped by its pid), from construction until stop() or destruction. Each recorded frame has a time
// on the steady clock (from the block it arrived in), so that what was heard can be set against
// what the test did.
//
// Threads: a recording thread of its own; every member may be called from the test thread.
class SinkCapture {
public:
    // Returns once audio flows in real time (an idle null sink first hands out one long block);
    // throws std::runtime_error when the monitor cannot be recorded.
    explicit SinkCapture(const std::string& sinkName, uint32_t sampleRate = 44100);
    ~SinkCapture();
    SinkCapture(const SinkCapture&) = delete;
    SinkCapture& operator=(const SinkCapture&) = delete;

    void stop();
    uint32_t sampleRate() const { return m_rate; }

    // Frames recorded so far and the time of a frame.
    size_t frameCount() const;
    Clock::time_point timeOfFrame(size_t frame) const;
    // The first frame at or after a time, recorded or not yet: a capture running behind must not
    // lend a range its earlier frames (mono() stops at the last recorded frame).
    size_t frameAt(Clock::time_point time) const;
    // Mono (mean of the channels) frames [from, to), as -1..1.
    std::vector<float> mono(size_t from, size_t to) const;

    // Waits until frames up to `time` have been recorded; false on time-out.
    bool waitUntilRecorded(Clock::time_point time, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until sound (level of a 10 ms window above threshold) is heard after `since`.
    std::optional<Clock::time_point> waitForSound(Clock::time_point since, double threshold = 0.01,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // RMS level (0..1 of full scale) and dominant frequency of [from, until).
    double level(Clock::time_point from, Clock::time_point until) const;
    double dominantFrequency(Clock::time_point from, Clock::time_point until) const;
    // When sound was first / last heard in [from, until) (10 ms windows above threshold).
    std::optional<Clock::time_point> soundStarted(Clock::time_point from, Clock::time_point until,
                                                  double threshold = 0.01) const;
    std::optional<Clock::time_point> soundStopped(Clock::time_point from, Clock::time_point until,
                                                  double threshold = 0.01) const;

private:
    void record(int fd);

    uint32_t m_rate;
    pid_t m_pid = -1;
    bool m_ended = false;
    mutable std::mutex m_mutex;
    std::vector<int16_t> m_samples;  // interleaved stereo
    static constexpr int kSettleBlocks = 5;
    int m_blocks = 0;
    std::condition_variable m_flowing;
    std::optional<Clock::time_point> m_anchorTime;
    size_t m_anchorFrame = 0;
    std::thread m_thread;
};

// RMS of samples in -1..1.
double Rms(std::span<const float> samples);
// The frequency with the most energy (Hann-windowed FFT over 4096-frame windows, averaged, with
// the peak interpolated); 0 for silence or fewer than 4096 frames.
double DominantFrequency(const std::vector<float>& samples, uint32_t sampleRate);
// Energy of one frequency (Goertzel), normalised by the sample count.
double GoertzelPower(const std::vector<float>& samples, uint32_t sampleRate, double frequency);
// What a capture heard over the 10 ms windows whose level lies in [floor, ceiling): a loaded
// machine (or a sanitizer build) may drop some output, which must not count as a lower level.
struct HeardSound {
    double level = 0;          // RMS over the counted windows
    double frequency = 0;      // their dominant frequency
    double fraction = 0;       // share of the windows looked at that were counted
    double seconds = 0;        // how much sound the counted windows hold
    Clock::time_point until{};  // end of what was looked at
};
// Over [from, until).
HeardSound SoundHeard(const SinkCapture& capture, Clock::time_point from, Clock::time_point until, double floor,
                      double ceiling = std::numeric_limits<double>::infinity());
// Over what was recorded since `since`, once `amount` of sound is among it (until: the end of the
// window that made it enough); nothing before.
std::optional<HeardSound> SoundHeardFor(const SinkCapture& capture, Clock::time_point since,
                                        std::chrono::milliseconds amount, double floor,
                                        double ceiling = std::numeric_limits<double>::infinity());
// Waits until that much sound was recorded since `since`, at most `timeout`. Checks of what a
// listener hears use it rather than a fixed window after the first sound: a loaded machine (or a
// sanitizer build) may start the output with gaps, and the end of what played before may still
// sound for a moment.
std::optional<HeardSound> WaitForSoundHeard(const SinkCapture& capture, Clock::time_point since,
                                            std::chrono::milliseconds amount = std::chrono::seconds(1),
                                            double floor = 0.01,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Waits until the sink has been silent (below `threshold`) for the last 300 ms, at most 10 s, so
// that a next start is measured from silence.
void WaitForSilence(const SinkCapture& capture, double threshold);
// A sine tone as 16-bit stereo frames (both channels equal), amplitude 0..1 of full scale.
std::vector<int16_t> MakeTone(double frequency, uint32_t sampleRate, double seconds, double amplitude = 0.5,
                              double startPhase = 0.0);

// Below this level a 10 ms window is silence (a null sink with nothing playing gives zeros).
constexpr double kSilenceLevel = 0.001;
// The largest step between neighbouring samples (mono, -1..1) recorded in [from, until): a cut
// or start mid-wave shows as a step far above a steady tone's.
double LargestStep(const SinkCapture& capture, Clock::time_point from, Clock::time_point until);
// The first 10 ms window from `from` on, within what has been recorded, that is silent (below
// kSilenceLevel) or, with `silent` false, sounds (level 0.01 or more).
std::optional<Clock::time_point> FirstWindow(const SinkCapture& capture, Clock::time_point from, bool silent);

}  // namespace testsupport
