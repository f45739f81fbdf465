#pragma once

#include "platform/dispatch/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace RNV {

// Carries a player's events from the audio thread to the owner's callback on a queue of its own,
// in the order they were sent, so that the audio thread never runs client code or waits for it.
//
// Threads: send() from any thread (the audio thread); setCallback() from any thread; the callback
// runs on the relay's queue (a delayed event holds back the ones after it). Clearing the callback
// waits for a delivery in flight (unless called from inside the callback) and drops every event
// not yet delivered: once setCallback(null) returns, the old callback is not called again.
template <class Sender>
class RNVEventRelay : public std::enable_shared_from_this<RNVEventRelay<Sender>> {
public:
    using Callback = void (*)(void* context, Sender* sender, int kind, const char* text, float value);

    static std::shared_ptr<RNVEventRelay> create(Sender* sender, const std::string& label) {
        return std::shared_ptr<RNVEventRelay>(new RNVEventRelay(sender, label));
    }

    void setCallback(Callback callback, void* context) {
        if (m_queue->isCurrent()) {  // from inside a delivery, which holds the lock
            assign(callback, context);
            return;
        }
        std::lock_guard lock(m_deliverMutex);
        assign(callback, context);
    }

    bool hasCallback() const { return m_attached.load(std::memory_order_acquire); }

    // Does nothing when no callback is set at this moment. With a delay the event is delivered
    // no sooner than that from now (and after the events sent before it): the audio thread
    // reports what it writes when the output will play it.
    void send(int kind, const char* text, float value, std::chrono::microseconds delay = {}) {
        if (!hasCallback()) return;
        auto self = this->shared_from_this();
        uint64_t generation = m_generation.load(std::memory_order_acquire);
        auto due = std::chrono::steady_clock::now() + delay;
        m_queue->async([self, generation, kind, text = std::string(text ? text : ""), hasText = text != nullptr, value,
                        due, delayed = delay.count() > 0] {
            if (delayed) std::this_thread::sleep_until(due);
            self->deliver(generation, kind, hasText ? text.c_str() : nullptr, value);
        });
    }

    // Runs a task on the relay's queue after the events sent so far.
    void post(platform::Task task) { m_queue->async(std::move(task)); }

    // Returns once every event sent so far has been delivered or dropped (not on the relay's queue).
    void flush() { m_queue->sync([] {}); }

private:
    RNVEventRelay(Sender* sender, const std::string& label)
        : m_sender(sender), m_queue(platform::SerialQueue::create(label)) {}

    void assign(Callback callback, void* context) {
        if (callback != m_callback || context != m_context) m_generation.fetch_add(1, std::memory_order_acq_rel);
        m_callback = callback;
        m_context = context;
        m_attached.store(callback != nullptr, std::memory_order_release);
    }

    void deliver(uint64_t generation, int kind, const char* text, float value) {
        std::lock_guard lock(m_deliverMutex);
        // Events sent to an earlier callback are not handed to a later one.
        if (!m_callback || generation != m_generation.load(std::memory_order_acquire)) return;
        m_callback(m_context, m_sender, kind, text, value);
    }

    Sender* m_sender;
    std::shared_ptr<platform::SerialQueue> m_queue;
    std::mutex m_deliverMutex;  // held while the callback runs; guards m_callback and m_context
    Callback m_callback = nullptr;
    void* m_context = nullptr;
    std::atomic<bool> m_attached{false};
    std::atomic<uint64_t> m_generation{0};
};

}  // namespace RNV
