/*
 * Formats each message into one line and sends it to the newest Capture or, without one, to the
 * system log and sometimes standard error. The level methods pass through write, which asks the
 * calling thread's gate, and then writeLine, which picks the destination. One mutex guards the
 * capture stack, the captured lines and the texts errorOnce remembers. The debug switch is a
 * process-wide atomic, while the gate belongs to each thread.
 */
#include "platform/foundation/Log.h"

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace platform {

namespace {
std::mutex& captureMutex() {
    static auto* mutex = new std::mutex;  // never destroyed: threads may log during exit
    return *mutex;
}
// Newest last; use only with captureMutex held.
std::vector<Log::Capture*>& captures() {
    static auto* stack = new std::vector<Log::Capture*>;
    return *stack;
}
void openSystemLog() {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("quorvel", LOG_PID, LOG_USER); });
}

// The environment is read once, at first use: unset, "" and "0" give false, while "1" or even "no"
// gives true.
std::atomic<bool>& debugFlag() {
    static std::atomic<bool> flag = [] {
        const char* value = std::getenv("QUORVEL_DEBUG");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return flag;
}

thread_local Log::Gate tl_gate = nullptr;

// One formatted line, cut at its buffer's end.
struct Line {
    // Keeps at most 2047 characters plus the terminator; the rest is dropped.
    Line(const char* format, va_list args) { vsnprintf(text, sizeof text, format, args); }
    char text[2048];
};

bool gateOpen() { return !tl_gate || tl_gate(); }
}  // namespace

Log::Gate Log::threadGate() { return tl_gate; }
void Log::setThreadGate(Gate gate) { tl_gate = gate; }

// Restores the previous gate at the end, so scopes nest, but each must end on the thread that
// began it.
Log::GateScope::GateScope(Gate gate) : m_saved(tl_gate) { tl_gate = gate; }
Log::GateScope::~GateScope() { tl_gate = m_saved; }

bool Log::debugEnabled() { return debugFlag().load(std::memory_order_relaxed); }
void Log::setDebugEnabled(bool enabled) { debugFlag().store(enabled, std::memory_order_relaxed); }

void Log::write(int priority, const char* format, va_list args) {
    if (!gateOpen()) return;
    writeLine(priority, Line(format, args).text);
}

// Does not ask the gate; callers have done so. The lock is released before the system log is
// written.
void Log::writeLine(int priority, const char* line) {
    {
        std::lock_guard lock(captureMutex());
        if (!captures().empty()) {
            captures().back()->m_lines.emplace_back(line);
            return;
        }
    }
    openSystemLog();
    // A line a library's own switch let through (the gate is open, or it would not be here) was
    // asked for by whoever turned the switch on.
    if (priority <= LOG_ERR || debugEnabled() || tl_gate) std::fprintf(stderr, "%s\n", line);
    // Passed as an argument, so a percent sign in the line is not read as a format.
    syslog(priority, "%s", line);
}

void Log::toSystemLog(const char* format, ...) {
    if (!gateOpen()) return;
    va_list args;
    va_start(args, format);
    const Line line(format, args);
    va_end(args);
    openSystemLog();
    syslog(LOG_INFO, "%s", line.text);
}

void Log::debug(const char* format, ...) {
    // Skips the formatting, but the caller has already evaluated the arguments.
    if (!debugEnabled()) return;
    va_list args;
    va_start(args, format);
    write(LOG_DEBUG, format, args);
    va_end(args);
}

void Log::info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write(LOG_INFO, format, args);
    va_end(args);
}

void Log::warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write(LOG_WARNING, format, args);
    va_end(args);
}

void Log::error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write(LOG_ERR, format, args);
    va_end(args);
}

// Compares finished text, so the same format with another path counts as new.
void Log::errorOnce(const char* format, ...) {
    if (!gateOpen()) return;
    va_list args;
    va_start(args, format);
    const Line line(format, args);
    va_end(args);
    bool first;
    {
        static auto* said = new std::set<std::string>;  // never destroyed: threads may log during exit
        std::lock_guard lock(captureMutex());
        first = said->insert(line.text).second;
    }
    // Called after the lock is released, since writeLine takes the same non-recursive mutex.
    writeLine(first ? LOG_ERR : LOG_WARNING, line.text);
}

Log::Capture::Capture() {
    std::lock_guard lock(captureMutex());
    captures().push_back(this);
}

Log::Capture::~Capture() {
    std::lock_guard lock(captureMutex());
    auto& stack = captures();
    // Removes this capture wherever it stands, so captures need not end in reverse order.
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
}

std::vector<std::string> Log::Capture::lines() const {
    std::lock_guard lock(captureMutex());
    return m_lines;
}

std::string Log::Capture::text() const {
    std::string text;
    // lines() locks and returns a copy; holding the mutex here as well would deadlock.
    for (const auto& line : lines()) text += line + '\n';
    return text;
}

}  // namespace platform
