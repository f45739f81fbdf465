#pragma once

#include <chrono>
#include <cstdint>

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// A sanitizer build on a loaded two-core machine falls behind the sound server now and then, so
// the audio heard runs late against the player's own timeline: checks that compare the two to
// within a fraction of a second hold only in the plain build.
inline constexpr bool kSoundOnTime = !kThreadSanitizer && !kAddressSanitizer;

// How much later than in the plain build the sanitizer builds may hear what was read: checks of
// the delay between reading and hearing keep their lower bound and add this to their upper one.
inline constexpr double kSoundLateSeconds = kSoundOnTime ? 0.0 : 2.0;

// GStreamer is not built with ThreadSanitizer, which intercepts every lock and atomic of its
// pipeline threads; they then fall behind the clock and the sink drops late buffers, so what a
// sink hears of GStreamer playback in that build says nothing about our code. Tests of the HLS
// path keep their player-side checks there and judge the heard sound only when this holds.
inline constexpr bool kGStreamerPlaysInRealTime = !kThreadSanitizer;

// A bound a test promises for how long something takes (a stop, a fail-over): kept as it is in the
// plain build, three times as long in the sanitizer builds, which run several times slower.
inline constexpr double kSanitizerSlack = kSoundOnTime ? 1.0 : 3.0;
inline std::chrono::milliseconds Bound(std::chrono::milliseconds promised) {
    return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(promised.count()) * kSanitizerSlack));
}

}  // namespace testsupport
