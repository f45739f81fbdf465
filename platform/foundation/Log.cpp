#include "platform/foundation/Log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {
void write(int priority, const char* format, va_list args) {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("quorvel", LOG_PID, LOG_USER); });
    char line[2048];
    vsnprintf(line, sizeof line, format, args);
    std::fprintf(stderr, "%s\n", line);
    syslog(priority, "%s", line);
}
}  // namespace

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

}  // namespace platform
