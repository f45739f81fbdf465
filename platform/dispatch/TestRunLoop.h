#pragma once

#include "platform/dispatch/RunLoop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// A run loop for tests. The thread that creates it is the main thread; tasks run only inside
// runUntil() or runFor(). Timers follow either the real clock or a virtual one that moves only
// through advance(), so timers of hours are tested without sleeping.
//
// Threads: post/postAfter from any thread; everything else on the creating thread.
class TestRunLoop : public RunLoop, public std::enable_shared_from_this<TestRunLoop> {
public:
    enum class Clock { Real, Virtual };

    // Creates the loop and installs it as the main queue's loop.
    static std::shared_ptr<TestRunLoop> install(Clock clock = Clock::Real);
    explicit TestRunLoop(Clock clock);
    ~TestRunLoop() override;

    void post(Task task) override;
    void postAfter(Duration delay, Task task) override;
    bool isLoopThread() const override;

    // Runs tasks until the predicate holds (checked after each task) or the real-time timeout
    // passes; returns the predicate's last value.
    bool runUntil(const std::function<bool()>& predicate,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs tasks for this long in real time.
    void runFor(std::chrono::milliseconds duration);
    // Virtual clock only: moves time forward and runs every timer that falls due, in order.
    void advance(Duration duration);
    // The loop's notion of now: real steady time, or the virtual time.
    std::chrono::steady_clock::time_point now() const;
    std::size_t pendingTimers() const;

private:
    bool runOne(std::unique_lock<std::mutex>& lock);

    Clock m_clock;
    std::thread::id m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_ready;
    std::multimap<std::chrono::steady_clock::time_point, Task> m_timers;
    std::chrono::steady_clock::time_point m_virtualNow;
};

}  // namespace platform
