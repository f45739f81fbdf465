#pragma once

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A private sound server for one test process, speaking the PulseAudio protocol on a unix socket
// in a temporary folder, with two null sinks "Sink_A" (default) and "Sink_B". Which server runs
// is chosen by the test run through QUORVEL_SOUND_SERVER:
// - "pulseaudio" (or unset): `pulseaudio -n` with a generated configuration (anonymous access,
//   never exits when idle);
// - "pipewire": a private PipeWire session: a session D-Bus, pipewire, wireplumber (no hardware
//   monitors, nothing restored from earlier streams) and pipewire-pulse; the sinks are loaded
//   through pactl once it answers.
// The constructor starts it, points PULSE_SERVER at it and waits until `pactl info` answers and
// the sinks are there; it throws std::runtime_error with the server's log when it cannot start.
// Clients of the process get a configuration without shared memory (PULSE_CLIENTCONFIG). The
// destructor stops the server's processes by their pids and restores both variables.
//
// Threads: one test thread.
class PulseDaemon {
public:
    static constexpr const char* kSinkA = "Sink_A";
    static constexpr const char* kSinkB = "Sink_B";
    static constexpr const char* kSinkADescription = "Test Output A";
    static constexpr const char* kSinkBDescription = "Test Output B";

    enum class Kind { PulseAudio, PipeWire };
    // The server QUORVEL_SOUND_SERVER asks for; throws std::runtime_error for an unknown name.
    static Kind chosenKind();
    static const char* kindName(Kind kind);

    // The server QUORVEL_SOUND_SERVER names, or the one given (a benchmark runs both in turn).
    PulseDaemon() : PulseDaemon(chosenKind()) {}
    explicit PulseDaemon(Kind kind);
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    Kind kind() const { return m_kind; }

    // Stops the server's processes (SIGTERM, SIGKILL after 5 s) and waits for them to end.
    void stop();
    // Starts it again on the same socket with the same sinks; throws like the constructor.
    void start();
    void restart();
    bool isRunning() const { return m_pid > 0; }
    // The process that serves the PulseAudio protocol (pulseaudio or pipewire-pulse).
    pid_t pid() const { return m_pid; }

    // The PULSE_SERVER value: "unix:<socket path>".
    const std::string& server() const { return m_server; }
    // Runs `pactl <args>` against this server; returns what it printed (standard output).
    std::string pactl(const std::string& args) const;
    // Exit status of `pactl <args>`.
    int pactlStatus(const std::string& args) const;
    // Unloads one of the two sinks, as when a device is unplugged, or loads it again as it was
    // (same name and description); each returns once the server lists the sinks so. Throws
    // std::runtime_error when the server refuses or takes more than 20 s.
    void removeSink(const std::string& name);
    void addSink(const std::string& name);
    bool sinkListed(const std::string& name) const;
    // The server's log so far (every process of a PipeWire session, each under its name).
    std::string log() const;

private:
    void startPulseAudio();
    void startPipeWire();
    pid_t spawn(const std::string& name, std::vector<std::string> args, const std::vector<std::string>& extraEnv);
    void waitForPactl(const std::string& name);
    void waitForSink(const std::string& name, bool listed) const;
    void stopProcess(pid_t pid);

    Kind m_kind;
    TempDir m_dir;
    std::string m_server;
    pid_t m_pid = -1;
    // A PipeWire session's helpers, started before the protocol server: bus, pipewire, wireplumber.
    std::vector<pid_t> m_session;
    std::optional<std::string> m_savedServer;
    std::optional<std::string> m_savedClientConfig;
};

// The two ways a player's sink can be away (removeSink): taken away while it plays, or already
// gone when it starts.
struct SinkAwayCase {
    const char* name;
    bool goneBeforeStart;
};
inline constexpr SinkAwayCase kSinkAwayCases[] = {
    {"unplugged while playing", false},
    {"already gone at the start", true},
};

}  // namespace testsupport
