#pragma once

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

namespace testsupport {

// Threads of this process as the kernel sees them: an ended thread is gone from here even before it
// is joined.
inline long threadCount() {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    return error ? -1 : static_cast<long>(std::distance(tasks, std::filesystem::directory_iterator()));
}

// Waits until the process has at most `count` threads; false if it still has more after `timeout`.
inline bool waitForThreadCount(long count, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (threadCount() <= count) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The thread count once threads of earlier work have finished ending: the same for a quarter of a
// second (or whatever it is after ten seconds).
inline long settledThreadCount() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    long count = threadCount();
    for (int same = 0; same < 12 && std::chrono::steady_clock::now() < until; ++same) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const long now = threadCount();
        if (now != count) same = -1;
        count = now;
    }
    return count;
}

}  // namespace testsupport
