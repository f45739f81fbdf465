/*
 * Starts a message bus and then a keyring daemon as child processes, and returns from construction
 * only when the second has claimed its name on the first. The order matters, because the keyring
 * daemon finds the bus through the address put in its environment, so the bus socket must exist
 * first. Both daemons append to one log file, which log() reads back for the exception texts.
 * Stopping runs the other way round, keyring before bus, and reaps each child.
 */
#include "tests/support/secrets/SecretServiceDaemon.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace testsupport {

namespace {

// Starts the program with standard input from `input` and both outputs appended to `log`; the
// environment is the process's with `extra` on top.
pid_t spawn(const std::vector<std::string>& args, const std::string& input, const std::string& log,
            const std::vector<std::string>& extra) {
    std::vector<std::string> env(extra);
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        // The comparison includes the equals sign, so an extra "HOME=/x" replaces HOME but not
        // HOMEPAGE. Each extra entry must contain one.
        for (const auto& x : extra)
            if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    // Filled only once env is complete: the pointers lead into its strings, which a later
    // push_back could move.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    // Append mode puts each write at the file's end, so the two daemons sharing this log do not
    // overwrite each other.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number instead of setting errno.
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

}  // namespace

SecretServiceDaemon::SecretServiceDaemon() : m_dir("secrets") {
    const auto dir = m_dir.path();
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    // The temporary stream closes at the end of this statement, so the password is written out
    // before the file becomes the keyring daemon's standard input.
    std::ofstream(dir / "password") << "quorvel-test";
    const std::string socket = (dir / "bus").string();
    m_address = "unix:path=" + socket;
    const std::string log = (dir / "daemons.log").string();

    // With --nofork the spawned process stays the daemon itself, so m_bus is the pid that stop()
    // can signal and reap.
    m_bus = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_address}, "/dev/null", log, {});
    const std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + m_address, "HOME=" + home(),
                                          "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                          "XDG_DATA_HOME=" + home() + "/.local/share"};
    // One deadline covers both waits: if the socket takes 10 seconds, the service has 20 left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(socket)) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no session bus: " + this->log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                      (dir / "password").string(), log, env);
    const std::string ask = "DBUS_SESSION_BUS_ADDRESS=" + shellQuote(m_address) +
                            " dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                            "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null";
    while (capture(ask).find("boolean true") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The destructor does not run for a constructor that throws, so the children are ended
            // here.
            std::string logs = this->log();
            stop(m_keyring);
            stop(m_bus);
            throw std::runtime_error("no secret service: " + logs);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

SecretServiceDaemon::~SecretServiceDaemon() {
    stop(m_keyring);
    stop(m_bus);
}

// Asks with SIGTERM, then kills after 5 seconds. The pid ends as -1, which makes a second call do
// nothing; passing 0 or -1 on to kill() would signal a whole group of processes.
void SecretServiceDaemon::stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Zero means the child still runs; its pid (now reaped) or -1 (no such child) ends the loop.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

std::string SecretServiceDaemon::log() const {
    std::ifstream in(m_dir.path() / "daemons.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testsupport
