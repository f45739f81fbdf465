#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

// One step of an animation queue: it stays executing from start() until its work calls finish().
//
// Threads: the main thread only.
class RNVAnimateLoadOperation : public std::enable_shared_from_this<RNVAnimateLoadOperation> {
public:
    using Block = std::function<void(const std::shared_ptr<RNVAnimateLoadOperation>&)>;

    static std::shared_ptr<RNVAnimateLoadOperation> create(Block weakSelfBlock);

    // Marks the step executing and calls the block with the step itself.
    void start();
    // Ends the step; the queue then starts the next one. A second call does nothing.
    void finish();
    bool isExecuting() const { return m_executing; }
    bool isFinished() const { return m_finished; }

private:
    friend class RNVAnimationQueue;
    explicit RNVAnimateLoadOperation(Block block) : m_block(std::move(block)) {}

    Block m_block;
    std::function<void()> m_onFinished;  // set by the queue
    bool m_executing = false;
    bool m_finished = false;
};

// A serial queue of animation steps: one step at a time, in the order they were added; each
// starts on a later turn of the main queue after the previous one finished.
//
// Threads: the main thread only (steps are started through MainQueue).
class RNVAnimationQueue {
public:
    RNVAnimationQueue();
    ~RNVAnimationQueue();
    RNVAnimationQueue(const RNVAnimationQueue&) = delete;
    RNVAnimationQueue& operator=(const RNVAnimationQueue&) = delete;

    void addOperation(std::shared_ptr<RNVAnimateLoadOperation> operation);
    // Steps waiting or running.
    std::size_t operationCount() const;

private:
    struct State {
        std::deque<std::shared_ptr<RNVAnimateLoadOperation>> waiting;
        std::shared_ptr<RNVAnimateLoadOperation> running;
        bool startPosted = false;
    };
    static void scheduleNext(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
};
