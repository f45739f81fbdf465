/*
 * Passes control from step to step through the main queue: a posted start moves the front step
 * into the running slot, and that step's finish clears the slot and posts the next start. Posted
 * closures hold the shared State only weakly, so once the queue is destroyed the remaining starts
 * do nothing.
 */
#include "app/look/RNVAnimationQueue.h"

#include "platform/dispatch/MainQueue.h"

std::shared_ptr<RNVAnimateLoadOperation> RNVAnimateLoadOperation::create(Block weakSelfBlock) {
    return std::shared_ptr<RNVAnimateLoadOperation>(new RNVAnimateLoadOperation(std::move(weakSelfBlock)));
}

void RNVAnimateLoadOperation::start() {
    m_executing = true;
    if (m_block)
        m_block(shared_from_this());
    else
        finish();
}

void RNVAnimateLoadOperation::finish() {
    if (m_finished) return;
    m_executing = false;
    m_finished = true;
    if (auto next = std::move(m_onFinished)) next();
}

RNVAnimationQueue::RNVAnimationQueue() : m_state(std::make_shared<State>()) {}
RNVAnimationQueue::~RNVAnimationQueue() = default;

void RNVAnimationQueue::addOperation(std::shared_ptr<RNVAnimateLoadOperation> operation) {
    m_state->waiting.push_back(std::move(operation));
    scheduleNext(m_state);
}

std::size_t RNVAnimationQueue::operationCount() const {
    return m_state->waiting.size() + (m_state->running ? 1 : 0);
}

void RNVAnimationQueue::scheduleNext(const std::shared_ptr<State>& state) {
    if (state->running || state->startPosted || state->waiting.empty()) return;
    // Set before posting, so several additions in one turn post a single start.
    state->startPosted = true;
    std::weak_ptr<State> weak = state;
    platform::MainQueue::async([weak] {
        auto s = weak.lock();
        if (!s) return;  // the queue is gone
        s->startPosted = false;
        if (s->running || s->waiting.empty()) return;
        s->running = std::move(s->waiting.front());
        s->waiting.pop_front();
        s->running->m_onFinished = [weak] {
            auto again = weak.lock();
            if (!again) return;
            again->running.reset();
            scheduleNext(again);
        };
        // This local reference keeps the step alive while its block runs: a block that finishes at
        // once resets running.
        auto step = s->running;
        step->start();
    });
}
