/*
 * Measures 16-bit PCM so that a test can tell which tone a buffer holds and how loud it is.
 * toneSteps() drives the tone check: it cuts the first channel into windows, takes a pitch from
 * toneFrequency(), picks the nearest candidate and lets toneShare() confirm it. The functions keep
 * no state between calls. Callers pass a positive channel count and a channel index below it.
 */
#include "tests/support/media/PcmAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace testsupport {

double toneFrequency(const std::vector<int16_t>& pcm, int channels, int channel, int rate) {
    const std::size_t frames = pcm.size() / channels;
    // Only crossings that swing past a tenth of the peak count, so noise near silence does not.
    int peak = 0;
    for (std::size_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(int(pcm[i * channels + channel])));
    // A peak of 20000 gives 2000. The floor of 1 keeps digital silence from arming, since its
    // samples never reach -1.
    const int threshold = std::max(1, peak / 10);
    double first = -1, last = -1;
    std::size_t crossings = 0;
    bool armed = false;
    for (std::size_t i = 1; i < frames; ++i) {
        const int a = pcm[(i - 1) * channels + channel], b = pcm[i * channels + channel];
        if (a <= -threshold) armed = true;
        if (armed && a < 0 && b >= 0) {
            // Linear interpolation between the two samples: a = -300 and b = 100 at i = 5 give 4 +
            // 300/400 = 4.75. As a < 0 <= b, the divisor is positive.
            const double at = static_cast<double>(i - 1) + static_cast<double>(-a) / (b - a);
            if (first < 0) first = at;
            last = at;
            ++crossings;
            armed = false;
        }
    }
    if (crossings < 2) return 0;
    // n crossings enclose n - 1 periods: 11 crossings over 1000 frames at 44100 Hz give 441 Hz.
    return (crossings - 1) * static_cast<double>(rate) / (last - first);
}

double toneShare(const std::vector<int16_t>& pcm, int channels, int channel, int rate, double frequency) {
    const std::size_t frames = pcm.size() / channels;
    if (frames == 0) return 0;
    const double w = 2 * M_PI * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = pcm[i * channels + channel];
        energy += x * x;
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    if (energy == 0) return 0;
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // A pure tone of N samples gives power = energy * N / 2.
    return power / (energy * frames / 2.0);
}

std::vector<ToneStep> toneSteps(const std::vector<int16_t>& pcm, int channels, int rate,
                                const std::vector<double>& frequencies, double window) {
    std::vector<ToneStep> steps;
    const auto frames = static_cast<std::size_t>(window * rate);
    // A window of zero frames would keep the loop below from advancing.
    if (frames == 0 || frequencies.empty()) return steps;
    for (std::size_t at = 0; (at + frames) * channels <= pcm.size(); at += frames) {
        const std::vector<int16_t> part(pcm.begin() + at * channels, pcm.begin() + (at + frames) * channels);
        const double heard = toneFrequency(part, channels, 0, rate);
        int nearest = 0;
        for (int i = 1; i < static_cast<int>(frequencies.size()); ++i)
            if (std::abs(frequencies[i] - heard) < std::abs(frequencies[nearest] - heard)) nearest = i;
        // Silence is dropped here too: its heard frequency is 0, so some candidate is still
        // nearest, but its share is 0.
        if (toneShare(part, channels, 0, rate, frequencies[nearest]) < 0.8) continue;
        // A skipped window does not close a run: the same tone after a gap extends the last step.
        if (!steps.empty() && steps.back().index == nearest)
            steps.back().seconds += window;
        else
            steps.push_back({nearest, window});
    }
    return steps;
}

double rms(const std::vector<int16_t>& pcm, int channels, int channel) {
    const std::size_t frames = pcm.size() / channels;
    if (frames == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < frames; ++i) sum += double(pcm[i * channels + channel]) * pcm[i * channels + channel];
    return std::sqrt(sum / frames);
}

}  // namespace testsupport
