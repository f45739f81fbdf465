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

// Root mean square of a channel, in sample units.
double rms(const std::vector<int16_t>& pcm, int channels, int channel);

}  // namespace testsupport
