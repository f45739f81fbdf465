#pragma once

#include "platform/dispatch/Task.h"

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

// A timer on the main queue, over the installed run loop (so a test loop's virtual clock drives
// it). The first fire comes one interval after scheduling; a repeating timer then fires every
// interval after its previous fire, without catching up on missed ones. The run loop keeps a
// scheduled timer alive until it is invalidated or, for a one-shot timer, has fired; dropping the
// returned pointer does not stop it.
//
// Threads: invalidate() and isValid() from any thread; the block runs on the main thread only.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Block = std::function<void(Timer&)>;

    // A repeating timer needs a positive interval: with a non-positive one the block runs once,
    // on the next turn of the loop, so a bad setting can never spin the main thread.
    static std::shared_ptr<Timer> scheduledTimer(Duration interval, bool repeats, Block block);

    // No further fires; safe inside the block.
    void invalidate() { m_valid = false; }
    bool isValid() const { return m_valid; }
    Duration interval() const { return m_interval; }
    bool repeats() const { return m_repeats; }

private:
    Timer(Duration interval, bool repeats, Block block);
    void schedule();
    void fire();

    const Duration m_interval;
    const bool m_repeats;
    std::atomic<bool> m_valid{true};
    Block m_block;  // main thread only
};

}  // namespace platform
