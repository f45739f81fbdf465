#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {
thread_local const SerialQueue::State* t_currentQueue = nullptr;
}

struct SerialQueue::State {
    std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> ready;
    // Delayed tasks by due time; equal times keep their submission order.
    std::multimap<std::chrono::steady_clock::time_point, Task> delayed;
    bool released = false;
    bool dropDelayed = false;  // set at exit: a released queue ends without waiting for delayed tasks
    bool stopped = false;      // stop(): nothing more runs
    bool running = false;      // a task runs now
    std::condition_variable idle;
    std::thread worker;        // set by create(); handed to the reaper when the worker ends

    void run() {
        t_currentQueue = this;
        std::unique_lock lock(mutex);
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            while (!delayed.empty() && delayed.begin()->first <= now) {
                ready.push_back(std::move(delayed.begin()->second));
                delayed.erase(delayed.begin());
            }
            if (stopped) break;
            if (!ready.empty()) {
                Task task = std::move(ready.front());
                ready.pop_front();
                running = true;
                lock.unlock();
                task();
                // The task's captures go before the lock is taken again: they may hold the
                // last reference to this queue.
                task = nullptr;
                lock.lock();
                running = false;
                idle.notify_all();
                continue;
            }
            if (released && dropDelayed) delayed.clear();
            if (released && delayed.empty()) break;
            if (delayed.empty())
                wake.wait(lock);
            else
                wake.wait_until(lock, delayed.begin()->first);
        }
        t_currentQueue = nullptr;
    }
};

namespace {

// Joins the workers of queues that have ended. A worker cannot join itself, so an ended worker
// waits here for the next worker that ends, the next queue made, or the process exit.
// Threads: any; `mutex` guards every member, and is taken before a queue's own lock.
struct Reaper {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<SerialQueue::State*> live;  // queues whose worker has not ended
    std::vector<std::thread> ended;
    bool exiting = false;

    std::vector<std::thread> takeEnded() {
        std::lock_guard lock(mutex);
        return std::exchange(ended, {});
    }
};

// Never destroyed: workers may end after the statics are gone.
Reaper* g_reaper = nullptr;

// In a forked child the parent's workers do not exist, and the old reaper's lock may be held by
// one of them: the child starts a reaper of its own and leaves the old one untouched.
Reaper* g_parentReaper = nullptr;  // kept reachable, so leak checkers in the child stay quiet
void forgetParentWorkers() {
    g_parentReaper = g_reaper;
    g_reaper = new Reaper;
}

// At exit, released queues drop their delayed tasks and every ended worker is joined, so no queue
// thread outlives the program's statics. Queues still referenced, or whose task runs on past the
// grace time, are left detached.
struct ExitJoin {
    ~ExitJoin() {
        Reaper& r = *g_reaper;
        std::unique_lock lock(r.mutex);
        auto anyReleased = [&] {
            for (auto* state : r.live) {
                std::lock_guard stateLock(state->mutex);
                if (state->released) return true;
            }
            return false;
        };
        for (auto* state : r.live) {
            std::lock_guard stateLock(state->mutex);
            state->dropDelayed = true;
            state->wake.notify_one();
        }
        r.changed.wait_for(lock, std::chrono::seconds(5), [&] { return !anyReleased(); });
        r.exiting = true;
        auto ended = std::exchange(r.ended, {});
        lock.unlock();
        for (auto& thread : ended) thread.join();
    }
};

Reaper& reaper() {
    // Made after every static whose constructor made a queue, so it runs after their destructors.
    static ExitJoin exitJoin = [] {
        g_reaper = new Reaper;
        pthread_atfork(nullptr, nullptr, forgetParentWorkers);
        return ExitJoin{};
    }();
    return *g_reaper;
}

void joinAll(std::vector<std::thread> threads) {
    for (auto& thread : threads) thread.join();
}

void workerEnded(const std::shared_ptr<SerialQueue::State>& state) {
    auto& r = reaper();
    std::vector<std::thread> earlier;
    {
        std::lock_guard lock(r.mutex);
        earlier = std::exchange(r.ended, {});
        std::thread self;
        {
            std::lock_guard stateLock(state->mutex);
            self = std::move(state->worker);
        }
        r.live.erase(state.get());
        if (r.exiting)
            self.detach();
        else
            r.ended.push_back(std::move(self));
        r.changed.notify_all();
    }
    joinAll(std::move(earlier));
}

}  // namespace

std::string SerialQueue::shortThreadName(const std::string& label) {
    auto dot = label.find_last_of('.');
    std::string name = dot == std::string::npos ? label : label.substr(dot + 1);
    if (name.empty()) name = label;
    if (name.size() > 15) name.resize(15);
    return name;
}

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
    auto& r = reaper();
    joinAll(r.takeEnded());
    auto state = std::make_shared<State>();
    state->label = std::move(label);
    {
        std::lock_guard lock(r.mutex);
        r.live.insert(state.get());
    }
    std::thread worker([state] {
        auto name = shortThreadName(state->label);
        pthread_setname_np(pthread_self(), name.c_str());
        state->run();
        workerEnded(state);
    });
    {
        // The worker reads this once its queue is released, which cannot happen before create returns.
        std::lock_guard lock(state->mutex);
        state->worker = std::move(worker);
    }
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(state)));
}

SerialQueue::SerialQueue(std::shared_ptr<State> state) : m_state(std::move(state)) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
    }
    m_state->wake.notify_one();
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stopped) return;
        m_state->ready.push_back(std::move(task));
        // Notified under the lock: once it is released, the task may drop the last reference
        // to this queue, so nothing here touches it again.
        m_state->wake.notify_one();
    }
}

void SerialQueue::asyncAfter(Duration delay, Task task) {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stopped) return;
        m_state->delayed.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
        m_state->wake.notify_one();
    }
}

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    // The promise lives in the task: a task that stop() drops (or refuses) breaks it, and the
    // caller returns rather than waiting for ever.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    async([done, &task] {
        try {
            task();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    try {
        finished.get();
    } catch (const std::future_error& error) {
        if (error.code() != std::future_errc::broken_promise) throw;
    }
}

void SerialQueue::stop(Duration grace) {
    std::deque<Task> dropped;
    std::multimap<std::chrono::steady_clock::time_point, Task> droppedLater;
    {
        std::unique_lock lock(m_state->mutex);
        m_state->stopped = true;
        dropped.swap(m_state->ready);
        droppedLater.swap(m_state->delayed);
        m_state->wake.notify_one();
        if (!isCurrent()) m_state->idle.wait_for(lock, grace, [this] { return !m_state->running; });
    }
    // Dropped outside the lock: their captures may run any destructor.
}

bool SerialQueue::isStopped() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->stopped;
}

const std::string& SerialQueue::label() const { return m_state->label; }

bool SerialQueue::isCurrent() const { return t_currentQueue == m_state.get(); }

}  // namespace platform
