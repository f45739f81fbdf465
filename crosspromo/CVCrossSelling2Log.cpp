/*
 * Gates log lines by one process-wide flag, applied per thread: permanently on a queue's thread,
 * or for the length of a LogScope elsewhere.
 */
#include "crosspromo/CVCrossSelling2Log.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace cvcs2 {

namespace {
std::atomic<bool> g_logEnabled{false};
}

bool isLogEnabled() { return g_logEnabled.load(std::memory_order_relaxed); }
void setLogEnabled(bool enabled) { g_logEnabled.store(enabled, std::memory_order_relaxed); }

void logWarning(const char* format, ...) {
    if (!isLogEnabled()) return;
    // Longer lines are cut to 2047 characters by vsnprintf.
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Under the switch's gate wherever it is called from: a line it asked for.
    LogScope scope;
    platform::Log::warning("%s", line);
}

void gateQueue(const std::shared_ptr<platform::SerialQueue>& queue) {
    // The gate belongs to the thread that sets it, so it is set from a task on the queue itself.
    queue->async([] { platform::Log::setThreadGate(&isLogEnabled); });
}

void onMainQueue(platform::Task task) {
    platform::MainQueue::async([task = std::move(task)] {
        LogScope scope;
        task();
    });
}

}  // namespace cvcs2
