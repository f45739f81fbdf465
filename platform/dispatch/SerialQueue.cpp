#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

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

    void run() {
        t_currentQueue = this;
        std::unique_lock lock(mutex);
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            while (!delayed.empty() && delayed.begin()->first <= now) {
                ready.push_back(std::move(delayed.begin()->second));
                delayed.erase(delayed.begin());
            }
            if (!ready.empty()) {
                Task task = std::move(ready.front());
                ready.pop_front();
                lock.unlock();
                task();
                // The task's captures go before the lock is taken again: they may hold the
                // last reference to this queue.
                task = nullptr;
                lock.lock();
                continue;
            }
            if (released && delayed.empty()) break;
            if (delayed.empty())
                wake.wait(lock);
            else
                wake.wait_until(lock, delayed.begin()->first);
        }
        t_currentQueue = nullptr;
    }
};

std::string SerialQueue::shortThreadName(const std::string& label) {
    auto dot = label.find_last_of('.');
    std::string name = dot == std::string::npos ? label : label.substr(dot + 1);
    if (name.empty()) name = label;
    if (name.size() > 15) name.resize(15);
    return name;
}

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label) {
    auto state = std::make_shared<State>();
    state->label = std::move(label);
    std::thread worker([state] {
        auto name = shortThreadName(state->label);
        pthread_setname_np(pthread_self(), name.c_str());
        state->run();
    });
    worker.detach();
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
        m_state->ready.push_back(std::move(task));
        // Notified under the lock: once it is released, the task may drop the last reference
        // to this queue, so nothing here touches it again.
        m_state->wake.notify_one();
    }
}

void SerialQueue::asyncAfter(Duration delay, Task task) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->delayed.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
        m_state->wake.notify_one();
    }
}

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    runAndWait([this](Task t) { async(std::move(t)); }, task);
}

const std::string& SerialQueue::label() const { return m_state->label; }

bool SerialQueue::isCurrent() const { return t_currentQueue == m_state.get(); }

}  // namespace platform
