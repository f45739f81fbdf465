/*
 * Runs a private sound server for tests, either pulseaudio or a PipeWire session with its
 * PulseAudio front end, and points this process at it through environment variables. The
 * constructor writes the configuration into a temporary folder and calls start(), which spawns the
 * processes and returns once pactl gets an answer and, for PipeWire, the sinks are in place. m_pid
 * holds the protocol server and m_session the processes beneath it; stop() ends them in reverse
 * order. Sink changes go through pactl and are polled until the sink list shows them.
 */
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
#include <utility>
#include <vector>

// POSIX leaves this declaration to the program. spawn() builds the children's environment from it.
extern char** environ;

namespace testsupport {

namespace {

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

// The order matters: startPipeWire() compares the sink list with these names in this order.
// addSink() also takes the description from here, so a sink that returns looks as before.
const std::pair<const char*, const char*> kPulseDaemonSinks[] = {
    {PulseDaemon::kSinkA, PulseDaemon::kSinkADescription},
    {PulseDaemon::kSinkB, PulseDaemon::kSinkBDescription},
};

// The command that makes one of the sinks, as its words.
std::vector<std::string> sinkLoadCommand(const std::string& name, const std::string& description) {
    // The inner quotes are for the module's argument parser and keep a description with spaces in
    // one piece. They are part of the word, so a shell needs the whole word quoted once more.
    return {"load-module", "module-null-sink", "sink_name=" + name,
            "sink_properties=\"device.description='" + description + "'\""};
}

// The sinks and the default: the commands of a start script, each as its words.
std::vector<std::vector<std::string>> sinkCommands() {
    std::vector<std::vector<std::string>> commands;
    for (auto [name, description] : kPulseDaemonSinks) commands.push_back(sinkLoadCommand(name, description));
    // Comes after the loads, because the default has to name a sink that exists.
    commands.push_back({"set-default-sink", PulseDaemon::kSinkA});
    return commands;
}

}  // namespace

PulseDaemon::Kind PulseDaemon::chosenKind() {
    const char* name = std::getenv("QUORVEL_SOUND_SERVER");
    // Unset and empty both mean pulseaudio. Any other unknown value throws below, so that a
    // misspelt name does not quietly test the wrong server.
    if (!name || !*name || std::strcmp(name, "pulseaudio") == 0) return Kind::PulseAudio;
    if (std::strcmp(name, "pipewire") == 0) return Kind::PipeWire;
    throw std::runtime_error(std::string("QUORVEL_SOUND_SERVER names no known sound server: ") + name +
                             " (pulseaudio or pipewire)");
}

const char* PulseDaemon::kindName(Kind kind) {
    return kind == Kind::PipeWire ? "pipewire" : "pulseaudio";
}

PulseDaemon::PulseDaemon(Kind kind) : m_kind(kind), m_dir("quorvel-pulse") {
    // Saved before start() overwrites it, so that the destructor can restore it, or unset it if
    // there was none.
    if (const char* old = std::getenv("PULSE_SERVER")) m_savedServer = old;
    for (const char* sub : {"home", "runtime", "state", "pulse"}) {
        std::filesystem::create_directories(m_dir.path() / sub);
        std::filesystem::permissions(m_dir.path() / sub, std::filesystem::perms::owner_all);
    }
    // pulseaudio makes its socket where it is told; pipewire-pulse in PULSE_RUNTIME_PATH.
    const std::string socket = m_kind == Kind::PipeWire ? m_dir.file("pulse/native") : m_dir.file("native");
    // The address stays the same for the object's lifetime, so clients can reconnect to it after
    // restart().
    m_server = "unix:" + socket;
    std::string script = "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket + "\n";
    for (const auto& words : sinkCommands()) {
        for (const auto& word : words) script += word + " ";
        // Turns the space after the last word into the end of the line.
        script.back() = '\n';
    }
    writeFile(m_dir.file("server.pa"), script);
    // The session's own policy: no hardware monitors, and no stream volume or target restored
    // from an earlier stream (pulseaudio -n restores nothing either).
    std::filesystem::create_directories(m_dir.path() / "home/wireplumber/main.lua.d");
    std::filesystem::create_directories(m_dir.path() / "home/wireplumber/bluetooth.lua.d");
    writeFile(m_dir.file("home/wireplumber/main.lua.d/60-test-session.lua"),
              "alsa_monitor.enabled = false\n"
              "v4l2_monitor.enabled = false\n"
              "libcamera_monitor.enabled = false\n"
              "stream_defaults.enabled = false\n"
              "device_defaults.properties[\"use-persistent-storage\"] = false\n");
    writeFile(m_dir.file("home/wireplumber/bluetooth.lua.d/60-test-session.lua"), "bluez_monitor.enabled = false\n");
    // Clients of this process (and the tools it runs) talk over the socket alone: no shared
    // memory, whose lock-free ring ThreadSanitizer cannot follow.
    writeFile(m_dir.file("client.conf"), "autospawn = no\nenable-shm = no\nenable-memfd = no\n");
    if (const char* old = std::getenv("PULSE_CLIENTCONFIG")) m_savedClientConfig = old;
    // Set before start(), because the pactl calls made there inherit it from this process. spawn()
    // passes it on to the servers as well.
    setenv("PULSE_CLIENTCONFIG", m_dir.file("client.conf").c_str(), 1);
    start();
}

PulseDaemon::~PulseDaemon() {
    // The processes end first, while the temporary folder with their sockets and logs still
    // exists; members are destroyed after this body.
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

pid_t PulseDaemon::spawn(const std::string& name, std::vector<std::string> args,
                         const std::vector<std::string>& extraEnv) {
    const std::string home = m_dir.file("home"), runtime = m_dir.file("runtime"), state = m_dir.file("state");
    // Runs as root in CI: a per-user server whose home, runtime, state and bus are all in the
    // temporary folder, so nothing of the machine's own sound setup is touched.
    std::vector<std::string> env;
    // Inherited values are removed rather than just followed by new ones: with two entries for one
    // name, it would depend on the reader which one counts.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        for (const char* drop : {"HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "XDG_STATE_HOME=",
                                 "XDG_DATA_HOME=", "PULSE_RUNTIME_PATH=", "PULSE_STATE_PATH=", "PULSE_SERVER=",
                                 "DBUS_SESSION_BUS_ADDRESS=", "PIPEWIRE_REMOTE=", "PIPEWIRE_RUNTIME_DIR="})
            if (entry.rfind(drop, 0) == 0) entry.clear();
        if (!entry.empty()) env.push_back(entry);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home);
    env.push_back("XDG_STATE_HOME=" + state);
    env.push_back("XDG_DATA_HOME=" + home);
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    env.push_back("PULSE_STATE_PATH=" + state);
    // PULSE_RUNTIME_PATH arrives this way, since the two kinds use different folders for it.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // These arrays point into the strings of args and env, so neither may change between here and
    // the spawn call. Both lists end with a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Each process logs into its own file; log() gives them all.
    const std::string logFile = m_dir.file(name + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier runs, so after restart() the log still shows what
    // happened before.
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The actions run in order, so descriptor 1 is already the log file when 2 becomes a copy of
    // it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // Searches PATH for the program and returns the error number itself instead of setting errno.
    int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("The test sound server could not start: " + args[0] +
                                 " is not installed or cannot run (" + std::string(strerror(rc)) + ")");
    return pid;
}

void PulseDaemon::start() {
    // A running server is left alone, so a second call does nothing.
    if (m_pid > 0) return;
    try {
        if (m_kind == Kind::PipeWire)
            startPipeWire();
        else
            startPulseAudio();
    } catch (...) {
        // When the constructor throws, the destructor does not run, so processes already spawned
        // have to be ended here. This also covers a PipeWire session that came up only in part.
        stop();
        throw;
    }
}

void PulseDaemon::startPulseAudio() {
    std::filesystem::remove(m_dir.file("native"));
    // "-n" skips the default script and "-F" loads the one written by the constructor. The server
    // stays in the foreground, so m_pid is the server itself and waitpid() can watch it; the idle
    // time of -1 keeps it running without clients.
    m_pid = spawn("pulseaudio",
                  {"pulseaudio", "-n", "-F", m_dir.file("server.pa"), "--daemonize=no", "--system=no",
                   "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                   "--log-target=stderr", "--log-level=info"},
                  {"PULSE_RUNTIME_PATH=" + m_dir.file("runtime")});
    setenv("PULSE_SERVER", m_server.c_str(), 1);
    waitForPactl("pulseaudio");
}

void PulseDaemon::startPipeWire() {
    std::filesystem::remove(m_dir.file("pulse/native"));
    // A bus socket left by an earlier run would satisfy waitForSocket() before the new daemon
    // listens.
    std::filesystem::remove(m_dir.file("bus"));
    const std::string bus = "unix:path=" + m_dir.file("bus");
    const std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + bus,
                                          "PULSE_RUNTIME_PATH=" + m_dir.file("pulse")};
    // Each process id is stored as soon as it is known, so that stop() finds it if a later step
    // throws.
    m_session.push_back(spawn("dbus-daemon", {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                              "--address=" + bus},
                              env));
    // Each one gives up when the socket of the one before is not there yet.
    auto waitForSocket = [&](const std::filesystem::path& socket) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(socket)) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("The test PipeWire session did not start within 20 s:\n" + log());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    waitForSocket(m_dir.path() / "bus");
    m_session.push_back(spawn("pipewire", {"pipewire"}, env));
    waitForSocket(m_dir.path() / "runtime/pipewire-0");
    m_session.push_back(spawn("wireplumber", {"wireplumber"}, env));
    // Kept in m_pid rather than m_session, because this is the process that waitForPactl() watches
    // and the one that clients talk to.
    m_pid = spawn("pipewire-pulse", {"pipewire-pulse"}, env);
    setenv("PULSE_SERVER", m_server.c_str(), 1);
    waitForPactl("pipewire-pulse");
    // The same sinks as pulseaudio's start script, then wait for the session manager to have made
    // Sink_A the default and to have dropped its fallback sink.
    // The default sink is kept by wireplumber, which may not have joined yet: that command is
    // repeated until the sinks are as pulseaudio's script leaves them.
    std::string setDefault;
    for (const auto& words : sinkCommands()) {
        std::string line;
        // These words pass through a shell, unlike those in server.pa, so each one is quoted.
        for (const auto& word : words) line += shellQuote(word) + " ";
        if (words[0] == "set-default-sink") {
            setDefault = line;
        } else if (pactlStatus(line) != 0) {
            throw std::runtime_error("pactl " + line + "failed:\n" + log());
        }
    }
    // The whole list is compared, so an extra fallback sink also counts as not ready.
    const std::string expected = std::string(kSinkA) + "\n" + kSinkB + "\n";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pactl("get-default-sink") == std::string(kSinkA) + "\n" &&
            pactl("list short sinks | cut -f2") == expected)
            return;
        // The status is ignored: if the command fails, the next round finds the default still
        // wrong and sends it again.
        pactlStatus(setDefault);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("The test PipeWire session did not show its sinks within 20 s:\n" +
                             pactl("list short sinks") + log());
}

void PulseDaemon::waitForPactl(const std::string& name) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG returns at once while the server runs. If it has ended, this call also reaps it,
        // and m_pid is reset so that stop() does not signal an id the system may have given to
        // another process.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("The test sound server (" + name + ") ended at start:\n" + log());
        }
        // An answer to "info" shows that the server accepts connections on its socket, which a
        // running process alone does not.
        if (pactlStatus("info") == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("The test sound server (" + name + ") did not answer within 20 s:\n" + log());
}

void PulseDaemon::stopProcess(pid_t pid) {
    // Guards the kill below: an id of -1 would signal every process this one may signal, and 0 its
    // own process group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // A negative result means there is no such child to wait for, for instance because it was
        // reaped already.
        if (r == pid || r < 0) break;
        if (std::chrono::steady_clock::now() > deadline) {
            // After 5 s the process is forced to end. SIGKILL cannot be caught or ignored, so the
            // wait that follows may block.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PulseDaemon::stop() {
    // The protocol server first, then the session it ran in, last started first.
    stopProcess(m_pid);
    m_pid = -1;
    for (auto it = m_session.rbegin(); it != m_session.rend(); ++it) stopProcess(*it);
    // With the list empty and m_pid at -1, another stop() does nothing, as when the destructor
    // follows an explicit stop.
    m_session.clear();
}

// The folder, configuration and address are kept. Both sinks are made anew, including one that
// removeSink() took away.
void PulseDaemon::restart() {
    stop();
    start();
}

bool PulseDaemon::sinkListed(const std::string& name) const {
    // The leading newline lets each name be matched between two line ends, so "out" is not found
    // in "out2". If pactl fails, the output is empty and no sink counts as listed.
    const std::string sinks = "\n" + pactl("list short sinks | cut -f2");
    return sinks.find("\n" + name + "\n") != std::string::npos;
}

// Works in both directions: listed says whether to wait for the sink to appear or to vanish.
void PulseDaemon::waitForSink(const std::string& name, bool listed) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sinkListed(name) != listed) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("The sink " + name + (listed ? " did not come" : " did not go") +
                                     " within 20 s:\n" + pactl("list short sinks") + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PulseDaemon::removeSink(const std::string& name) {
    // "<index>\tmodule-null-sink\tsink_name=<name> ..." for the module that made it.
    std::istringstream modules(pactl("list short modules"));
    for (std::string line; std::getline(modules, line);) {
        // The space after the name keeps a longer name with the same beginning from matching. It
        // is there because sinkLoadCommand() puts sink_properties next.
        if (line.find("\tmodule-null-sink\tsink_name=" + name + " ") == std::string::npos) continue;
        const std::string index = line.substr(0, line.find('\t'));
        if (pactlStatus("unload-module " + index) != 0)
            throw std::runtime_error("pactl unload-module " + index + " failed:\n" + log());
    }
    // With no matching module the loop unloads nothing, and this returns at once if the sink is
    // not listed.
    waitForSink(name, false);
}

// Accepts just the names in kPulseDaemonSinks and throws for others. It does not set the default
// sink again.
void PulseDaemon::addSink(const std::string& name) {
    for (auto [sink, description] : kPulseDaemonSinks) {
        if (name != sink) continue;
        std::string line;
        for (const auto& word : sinkLoadCommand(sink, description)) line += shellQuote(word) + " ";
        if (pactlStatus(line) != 0) throw std::runtime_error("pactl " + line + "failed:\n" + log());
        waitForSink(name, true);
        return;
    }
    throw std::runtime_error("The test sound server has no sink named " + name);
}

// The arguments go to the shell as they are, which lets callers add a pipe such as "| cut -f2" but
// leaves quoting to them. Error output is discarded, so a failed call shows as missing text;
// pactlStatus() gives the exit status instead.
std::string PulseDaemon::pactl(const std::string& args) const {
    return capture("PULSE_SERVER=" + shellQuote(m_server) + " pactl " + args + " 2>/dev/null");
}

int PulseDaemon::pactlStatus(const std::string& args) const {
    return run("PULSE_SERVER=" + shellQuote(m_server) + " pactl " + args + " >/dev/null 2>&1");
}

std::string PulseDaemon::log() const {
    if (m_kind == Kind::PulseAudio) return readFile(m_dir.file("pulseaudio.log"));
    std::string all;
    // These names have to match the ones given to spawn(), which names the log files after them.
    // They are in start order, so the first failure tends to stand nearest the top.
    for (const char* name : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse"})
        all += std::string("--- ") + name + ":\n" + readFile(m_dir.file(std::string(name) + ".log"));
    return all;
}

}  // namespace testsupport
