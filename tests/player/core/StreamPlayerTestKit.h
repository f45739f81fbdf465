/*
 * Gathers the events a player reports from its own threads so that a test can wait for them and
 * examine them. Callback() turns the user pointer back into the log, and add() stores a
 * timestamped event under the mutex and wakes the waiters. The readers take the same mutex and
 * hand out copies, so a result stays valid while more events arrive.
 */
#pragma once

// Recording the events of a stream player, for the stream player and its object tests.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace streamtest {

using Clock = std::chrono::steady_clock;

struct Event {
    int kind;
    int code;
    std::optional<std::string> text;
    float value;
    Clock::time_point time;
};

// Threads: add() from the player's threads; the rest from the test thread.
class EventLog {
public:
    static void Callback(void* user, int kind, int code, const char* text, float value) {
        static_cast<EventLog*>(user)->add(kind, code, text, value);
    }

    void add(int kind, int code, const char* text, float value) {
        std::lock_guard lock(m_mutex);
        // A null text is stored as nullopt, which keeps it distinct from an empty one.
        m_events.push_back({kind, code, text ? std::optional<std::string>(text) : std::nullopt, value, Clock::now()});
        m_changed.notify_all();
    }

    std::vector<Event> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<Event> of(int kind) const {
        std::vector<Event> result;
        // events() gives a copy, so the filtering runs without the lock.
        for (auto& e : events())
            if (e.kind == kind) result.push_back(e);
        return result;
    }
    // The first event of a kind, waiting for it.
    std::optional<Event> waitFor(int kind, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        return waitUntil([kind](const Event& e) { return e.kind == kind; }, timeout);
    }
    std::optional<Event> waitUntil(const std::function<bool(const Event&)>& match,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        std::unique_lock lock(m_mutex);
        std::optional<Event> found;
        // The predicate is checked before the first sleep, so an event already recorded is
        // returned at once; a timeout leaves the result empty. match runs with the mutex held and
        // must not call back into this log.
        m_changed.wait_for(lock, timeout, [&] {
            for (auto& e : m_events)
                if (match(e)) {
                    found = e;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Event> m_events;
};

}  // namespace streamtest
