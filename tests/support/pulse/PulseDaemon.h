#pragma once

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace testsupport {

// A private sound server for one test process: `pulseaudio -n` with a generated configuration
// (native protocol on a unix socket in a temporary folder, anonymous access, two null sinks
// "Sink_A" (default) and "Sink_B", never exits when idle). The constructor starts it, points
// PULSE_SERVER at it and waits until `pactl info` answers; it throws std::runtime_error with the
// server's log when it cannot start. Clients of the process get a configuration without shared
// memory (PULSE_CLIENTCONFIG). The destructor stops the server by its pid and restores both
// variables.
//
// Threads: one test thread.
class PulseDaemon {
public:
    static constexpr const char* kSinkA = "Sink_A";
    static constexpr const char* kSinkB = "Sink_B";
    static constexpr const char* kSinkADescription = "Test Output A";
    static constexpr const char* kSinkBDescription = "Test Output B";

    PulseDaemon();
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // Stops the server (SIGTERM, SIGKILL after 5 s) and waits for it to end.
    void stop();
    // Starts it again on the same socket with the same sinks; throws like the constructor.
    void start();
    void restart();
    bool isRunning() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The PULSE_SERVER value: "unix:<socket path>".
    const std::string& server() const { return m_server; }
    // Runs `pactl <args>` against this server; returns what it printed (standard output).
    std::string pactl(const std::string& args) const;
    // Exit status of `pactl <args>`.
    int pactlStatus(const std::string& args) const;
    // The server's log so far.
    std::string log() const;

private:
    TempDir m_dir;
    std::string m_server;
    pid_t m_pid = -1;
    std::optional<std::string> m_savedServer;
    std::optional<std::string> m_savedClientConfig;
};

}  // namespace testsupport
