#pragma once

#include <filesystem>
#include <string>

namespace platform {

// What the program was doing when it crashed: key-values and the last breadcrumbs, kept in memory
// and written to a local file by a fatal-signal handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT).
// Nothing is uploaded. Every change renders the whole text into a buffer ahead of time, so the
// handler only opens, writes and closes (async-signal-safe), then lets the signal end the process.
//
// Threads: any thread may set values and leave breadcrumbs (a mutex serialises them); the signal
// handler reads only the published buffer and the pre-rendered file path.
class CrashContext {
public:
    static constexpr size_t kMaxBreadcrumbs = 20;

    // The file in the XDG state folder: <state>/quorvel/crash-context.txt.
    static std::filesystem::path defaultFilePath();

    // Installs the handlers once and makes the file's folder; later calls only change the path.
    static void install(const std::filesystem::path& filePath = defaultFilePath());
    static void setValue(const std::string& key, const std::string& value);
    static void leaveBreadcrumb(const std::string& text);
    // A line of the crash reporter's log: a breadcrumb, and the system log (not standard error).
    static void log(const std::string& line);
    // The text the handler would write now ("key: value" lines, then the breadcrumbs, oldest first).
    static std::string renderedText();
    // Tests: forgets every value and breadcrumb.
    static void clear();
};

}  // namespace platform
