#include "platform/foundation/Log.h"

#include <syslog.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex& captureMutex() {
    static auto* mutex = new std::mutex;  // never destroyed: threads may log during exit
    return *mutex;
}
std::vector<Log::Capture*>& captures() {
    static auto* stack = new std::vector<Log::Capture*>;
    return *stack;
}
void openSystemLog() {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("quorvel", LOG_PID, LOG_USER); });
}
}  // namespace

void Log::write(int priority, const char* format, va_list args) {
    char line[2048];
    vsnprintf(line, sizeof line, format, args);
    {
        std::lock_guard lock(captureMutex());
        if (!captures().empty()) {
            captures().back()->m_lines.emplace_back(line);
            return;
        }
    }
    openSystemLog();
    std::fprintf(stderr, "%s\n", line);
    syslog(priority, "%s", line);
}

void Log::toSystemLog(const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    openSystemLog();
    syslog(LOG_INFO, "%s", line);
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

Log::Capture::Capture() {
    std::lock_guard lock(captureMutex());
    captures().push_back(this);
}

Log::Capture::~Capture() {
    std::lock_guard lock(captureMutex());
    auto& stack = captures();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
}

std::vector<std::string> Log::Capture::lines() const {
    std::lock_guard lock(captureMutex());
    return m_lines;
}

std::string Log::Capture::text() const {
    std::string text;
    for (const auto& line : lines()) text += line + '\n';
    return text;
}

}  // namespace platform
