/*
 * Drives a timer as a chain of single delayed tasks: schedule() posts one fire, and fire() runs
 * the block, then schedules the next if the timer repeats and is still valid. A timer invalidated
 * between fires drops its block, without running it, when the pending fire arrives.
 */
#include "platform/dispatch/Timer.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"

namespace platform {

Timer::Timer(Duration interval, bool repeats, Block block)
    : m_interval(interval), m_repeats(repeats), m_block(std::move(block)) {}

std::shared_ptr<Timer> Timer::scheduledTimer(Duration interval, bool repeats, Block block) {
    if (repeats && interval <= Duration::zero()) {
        Log::warning("Timer: a repeating timer needs a positive interval; it fires once");
        repeats = false;
    }
    if (interval < Duration::zero()) interval = Duration::zero();
    std::shared_ptr<Timer> timer(new Timer(interval, repeats, std::move(block)));
    timer->schedule();
    return timer;
}

void Timer::schedule() {
    // The captured pointer keeps the timer alive while a fire is pending.
    MainQueue::after(m_interval, [self = shared_from_this()] { self->fire(); });
}

void Timer::fire() {
    if (!m_valid) {
        m_block = nullptr;
        return;
    }
    // Cleared before the block runs, so isValid() is already false inside a one-shot timer's
    // block.
    if (!m_repeats) m_valid = false;
    if (m_block) m_block(*this);
    if (m_valid && m_repeats)
        schedule();
    else
        m_block = nullptr;  // breaks cycles through the block's captures
}

}  // namespace platform
