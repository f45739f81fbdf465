#pragma once

#include <cstdarg>
#include <string>
#include <vector>

namespace platform {

// Log lines go to the system log (ident "quorvel", facility user; read them with
// `journalctl -t quorvel`). Each call is one line; the line end is added here.
// A terminal the program was started from stays quiet in normal use: only error lines, what the
// user must act on (a start that fails, a file that cannot be written, a settings file that is not
// used), are also written to standard error; a caller writes such a line once, not at every retry.
// Debug lines (details a user needs only when hunting a fault: FFmpeg's own messages, device
// controls a sound server lacks) are written only when the environment variable QUORVEL_DEBUG is
// set to anything but "" or "0" when the process starts; it also brings every line to standard
// error.
// Threads: any.
class Log {
public:
    static void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static bool debugEnabled();
    // In place of the environment (tests; a command-line switch would use it too).
    static void setDebugEnabled(bool enabled);
    // What happened (info) and what went wrong but is dealt with (warning): the system log.
    static void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // What the user must act on: also standard error.
    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // An error for what may be met again and again (a settings file read by every service, a
    // folder asked for at every recording): the first line of a text is an error, the same text
    // again a warning.
    static void errorOnce(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // A line for the system log alone (info level), never standard error: traces a user running
    // the program from a terminal need not see. A Capture does not take these lines.
    static void toSystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // A library with a logging switch of its own (Promenta) shares this layer with the program.
    // While a gate is set on a thread, every line logged there (also by the platform layer on the
    // library's behalf) is written only when the gate answers true, and then to standard error too
    // (the switch asked for it); threads without a gate, the program's, are not affected. The library sets it on the threads that work for it alone and
    // for the spells it runs on the program's threads; the HTTP layer carries the gate of the
    // thread that started a request to the transfer thread and to the delivery of its answer.
    using Gate = bool (*)();
    static Gate threadGate();
    // For a thread that works only for one library: it stays until changed.
    static void setThreadGate(Gate gate);
    class GateScope {
    public:
        explicit GateScope(Gate gate);
        ~GateScope();
        GateScope(const GateScope&) = delete;
        GateScope& operator=(const GateScope&) = delete;

    private:
        Gate m_saved;
    };

    // While one exists, lines logged on any thread go to it in place of standard error and the
    // system log (those a gate or the debug switch hold back do not). Captures nest: the newest
    // one gets the lines.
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
    static void writeLine(int priority, const char* line);
};

}  // namespace platform
