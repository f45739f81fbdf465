/*
 * Keeps tasks in two stores under one mutex: a first-in, first-out ready list and a map of timers
 * ordered by due time. On the real clock runOne() moves due timers to the ready list as runUntil()
 * turns; on the virtual clock only advance() does, so runUntil() alone leaves virtual timers
 * waiting. Tasks and predicates run with the mutex released, so they may post to the loop or query
 * it.
 */
#include "platform/dispatch/TestRunLoop.h"

#include "platform/dispatch/MainQueue.h"

namespace platform {

std::shared_ptr<TestRunLoop> TestRunLoop::install(Clock clock) {
    auto loop = std::make_shared<TestRunLoop>(clock);
    MainQueue::install(loop);
    return loop;
}

TestRunLoop::TestRunLoop(Clock clock)
    : m_clock(clock), m_thread(std::this_thread::get_id()), m_virtualNow(std::chrono::steady_clock::now()) {}

TestRunLoop::~TestRunLoop() = default;

void TestRunLoop::post(Task task) {
    {
        std::lock_guard lock(m_mutex);
        m_ready.push_back(std::move(task));
    }
    m_wake.notify_all();
}

void TestRunLoop::postAfter(Duration delay, Task task) {
    {
        std::lock_guard lock(m_mutex);
        // On the virtual clock, a delay asked for by a task inside advance() counts from the due
        // time reached so far, not from the target.
        auto base = m_clock == Clock::Virtual ? m_virtualNow : std::chrono::steady_clock::now();
        m_timers.emplace(base + delay, std::move(task));
    }
    m_wake.notify_all();
}

bool TestRunLoop::isLoopThread() const { return std::this_thread::get_id() == m_thread; }

std::chrono::steady_clock::time_point TestRunLoop::now() const {
    std::lock_guard lock(m_mutex);
    return m_clock == Clock::Virtual ? m_virtualNow : std::chrono::steady_clock::now();
}

std::size_t TestRunLoop::pendingTimers() const {
    std::lock_guard lock(m_mutex);
    return m_timers.size();
}

// Runs one ready task (or, on the real clock, one due timer) with the lock released.
bool TestRunLoop::runOne(std::unique_lock<std::mutex>& lock) {
    if (m_clock == Clock::Real) {
        auto now = std::chrono::steady_clock::now();
        while (!m_timers.empty() && m_timers.begin()->first <= now) {
            m_ready.push_back(std::move(m_timers.begin()->second));
            m_timers.erase(m_timers.begin());
        }
    }
    if (m_ready.empty()) return false;
    Task task = std::move(m_ready.front());
    m_ready.pop_front();
    lock.unlock();
    task();
    // Destroys the captures while the lock is still released, since their destructors may post
    // tasks too.
    task = nullptr;
    lock.lock();
    return true;
}

bool TestRunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    for (;;) {
        lock.unlock();
        if (predicate()) return true;
        lock.lock();
        // A loop that always has a task due (a predicate slower than a repeating timer) still ends.
        const bool ran = runOne(lock);
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        if (ran) continue;
        auto wakeAt = deadline;
        if (m_clock == Clock::Real && !m_timers.empty() && m_timers.begin()->first < wakeAt)
            wakeAt = m_timers.begin()->first;
        // Predicates may depend on other threads' work: look again at least every 10 ms.
        wakeAt = std::min(wakeAt, now + std::chrono::milliseconds(10));
        m_wake.wait_until(lock, wakeAt);
    }
    lock.unlock();
    // The last task may have met the predicate just as the deadline passed, so it gets one more
    // look.
    return predicate();
}

void TestRunLoop::runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

void TestRunLoop::advance(Duration duration) {
    std::unique_lock lock(m_mutex);
    auto target = m_virtualNow + duration;
    for (;;) {
        // Ready tasks go first, so what one timer posts runs before the next timer. With a task
        // that posts itself again every hour, advance() by 3 hours runs it at 1, 2 and 3 hours, as
        // a timer due exactly at the target still counts.
        while (runOne(lock)) {
        }
        if (m_timers.empty() || m_timers.begin()->first > target) break;
        auto due = m_timers.begin();
        // A timer posted with a negative delay is due in the past; the clock must not go back for
        // it.
        m_virtualNow = std::max(m_virtualNow, due->first);
        m_ready.push_back(std::move(due->second));
        m_timers.erase(due);
    }
    m_virtualNow = target;
}

}  // namespace platform
