#include "tests/support/pulse/PulseDaemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

namespace {

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

}  // namespace

PulseDaemon::PulseDaemon() : m_dir("quorvel-pulse") {
    if (const char* old = std::getenv("PULSE_SERVER")) m_savedServer = old;
    std::filesystem::create_directories(m_dir.path() / "home");
    std::filesystem::create_directories(m_dir.path() / "runtime");
    std::filesystem::create_directories(m_dir.path() / "state");
    std::filesystem::permissions(m_dir.path() / "runtime", std::filesystem::perms::owner_all);
    const std::string socket = m_dir.file("native");
    m_server = "unix:" + socket;
    std::ostringstream script;
    script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
           << "load-module module-null-sink sink_name=" << kSinkA << " sink_properties=\"device.description='"
           << kSinkADescription << "'\"\n"
           << "load-module module-null-sink sink_name=" << kSinkB << " sink_properties=\"device.description='"
           << kSinkBDescription << "'\"\n"
           << "set-default-sink " << kSinkA << "\n";
    writeFile(m_dir.file("server.pa"), script.str());
    // Clients of this process (and the tools it runs) talk over the socket alone: no shared
    // memory, whose lock-free ring ThreadSanitizer cannot follow.
    writeFile(m_dir.file("client.conf"), "autospawn = no\nenable-shm = no\nenable-memfd = no\n");
    if (const char* old = std::getenv("PULSE_CLIENTCONFIG")) m_savedClientConfig = old;
    setenv("PULSE_CLIENTCONFIG", m_dir.file("client.conf").c_str(), 1);
    start();
}

PulseDaemon::~PulseDaemon() {
    stop();
    if (m_savedServer)
        setenv("PULSE_SERVER", m_savedServer->c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
    if (m_savedClientConfig)
        setenv("PULSE_CLIENTCONFIG", m_savedClientConfig->c_str(), 1);
    else
        unsetenv("PULSE_CLIENTCONFIG");
}

void PulseDaemon::start() {
    if (m_pid > 0) return;
    std::filesystem::remove(m_dir.file("native"));
    const std::string home = m_dir.file("home"), runtime = m_dir.file("runtime"), state = m_dir.file("state");
    // Runs as root in CI: a per-user server (--system=no) whose home, runtime and state folders
    // are all in the temporary folder, so nothing of the machine's own sound setup is touched.
    std::vector<std::string> args = {"pulseaudio",
                                     "-n",
                                     "-F",
                                     m_dir.file("server.pa"),
                                     "--daemonize=no",
                                     "--system=no",
                                     "--exit-idle-time=-1",
                                     "--use-pid-file=no",
                                     "--realtime=no",
                                     "--high-priority=no",
                                     "--log-target=stderr",
                                     "--log-level=info"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        for (const char* drop : {"HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "PULSE_RUNTIME_PATH=",
                                 "PULSE_STATE_PATH=", "PULSE_SERVER="})
            if (entry.rfind(drop, 0) == 0) entry.clear();
        if (!entry.empty()) env.push_back(entry);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home);
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    env.push_back("PULSE_RUNTIME_PATH=" + runtime);
    env.push_back("PULSE_STATE_PATH=" + state);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, m_dir.file("server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("The test sound server could not start: pulseaudio is not installed or cannot run (" +
                                 std::string(strerror(rc)) + ")");
    m_pid = pid;
    setenv("PULSE_SERVER", m_server.c_str(), 1);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("The test sound server (pulseaudio) ended at start:\n" + log());
        }
        if (pactlStatus("info") == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    throw std::runtime_error("The test sound server (pulseaudio) did not answer within 20 s:\n" + log());
}

void PulseDaemon::stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid || r < 0) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
}

void PulseDaemon::restart() {
    stop();
    start();
}

std::string PulseDaemon::pactl(const std::string& args) const {
    return capture("PULSE_SERVER=" + shellQuote(m_server) + " pactl " + args + " 2>/dev/null");
}

int PulseDaemon::pactlStatus(const std::string& args) const {
    return run("PULSE_SERVER=" + shellQuote(m_server) + " pactl " + args + " >/dev/null 2>&1");
}

std::string PulseDaemon::log() const {
    std::ifstream in(m_dir.file("server.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testsupport
