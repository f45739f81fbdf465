#pragma once

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <string>

namespace testsupport {

// A private session bus (dbus-daemon) with a Secret Service on it (gnome-keyring-daemon, its
// keyrings under a temporary home, unlocked with a fixed password). The constructor starts both
// and waits until the service owns its bus name; it throws std::runtime_error with the logs when
// they cannot start. The caller points DBUS_SESSION_BUS_ADDRESS at address(). The destructor stops
// both by their pids. GLib keeps a process's session-bus connection once made, even after that
// bus is gone: one daemon per test process (ctest runs each test in its own).
//
// Threads: one test thread.
class SecretServiceDaemon {
public:
    SecretServiceDaemon();
    ~SecretServiceDaemon();
    SecretServiceDaemon(const SecretServiceDaemon&) = delete;
    SecretServiceDaemon& operator=(const SecretServiceDaemon&) = delete;

    const std::string& address() const { return m_address; }
    // Where the service keeps its keyrings.
    std::string home() const { return (m_dir.path() / "home").string(); }
    std::string log() const;

private:
    void stop(pid_t& pid);

    TempDir m_dir;
    std::string m_address;
    pid_t m_bus = -1;
    pid_t m_keyring = -1;
};

}  // namespace testsupport
