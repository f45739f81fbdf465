#pragma once

namespace platform {

// Log lines go to standard error and to the system log.
// Threads: any.
class Log {
public:
    static void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

}  // namespace platform
