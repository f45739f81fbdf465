#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// Measurements of interleaved signed 16-bit PCM, one channel at a time.

// The frequency of a tone from the mean distance of its rising zero crossings (Hz, 0 when fewer
// than two crossings).
double toneFrequency(const std::vector<int16_t>& pcm, int channels, int channel, int rate);

// Goertzel power of one frequency relative to the channel's total power (1 for a pure tone at
// that frequency, near 0 when it is absent).
double toneShare(const std::vector<int16_t>& pcm, int channels, int channel, int rate, double frequency);

// The steps of a clock tone (one of `frequencies` at a time, a new one each second), as runs of
// windows of `window` seconds: the index of the frequency each run holds and its length in
// seconds. A window without a clean tone of one of the frequencies (silence, a window across a
// step) belongs to no run.
struct ToneStep {
    int index;
    double seconds;
};
std::vector<ToneStep> toneSteps(const std::vector<int16_t>& pcm, int channels, int rate,
                                const std::vector<double>& frequencies, double window = 0.1);

// Root mean square of a channel, in sample units.
double rms(const std::vector<int16_t>& pcm, int channels, int channel);

}  // namespace testsupport
