#pragma once

#include <cstdarg>
#include <string>
#include <vector>

namespace platform {

// Log lines go to standard error and to the system log (ident "quorvel", facility user; read them
// with `journalctl -t quorvel`). Each call is one line; the line end is added here.
// Threads: any.
class Log {
public:
    static void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // A line for the system log alone (info level), never standard error: traces a user running
    // the program from a terminal need not see. A Capture does not take these lines.
    static void toSystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // While one exists, lines logged on any thread go to it in place of standard error and the
    // system log. Captures nest: the newest one gets the lines.
    // Threads: made and destroyed on one thread; lines() and text() from any.
    class Capture {
    public:
        Capture();
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;

        std::vector<std::string> lines() const;
        // Every line followed by a line end, as standard error would have shown them.
        std::string text() const;

    private:
        friend class Log;
        std::vector<std::string> m_lines;  // guarded by the log's lock
    };

private:
    static void write(int priority, const char* format, std::va_list args);
};

}  // namespace platform
