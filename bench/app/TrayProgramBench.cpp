// The tray program beside goodvibes (a GTK tray radio player from Debian), in one run, from the same
// origins: one X server (Xvfb, no window manager), one private sound server, one session bus, one
// icecast2 mount with a 440 Hz MP3 tone (a fixture tone stream when icecast2 cannot start).
//
//   quorvel_tray_program_bench [ROUNDS]
//
// A first start of each program (its caches empty, its idle memory shown apart) comes before the
// rounds. Each round runs, in turn:
// - quorvel, unconfigured, at a usual start (the shipped catalogue already in place, not the first
//   run): process start to its panel shown, then idle memory and threads 5 s later;
// - the bare Qt tray program with quorvel's libraries (quorvel_bare_tray), the same: the floor of
//   what a Qt tray program with those libraries weighs;
// - goodvibes with one station: start to its window shown, idle memory, then a click on the station
//   to its first sound on the sink, memory while playing, and SIGTERM while playing to process gone;
// - quorvel with a small catalogue whose first station is the mount, its panel used first (a
//   search typed and cleared, a star, the settings menu opened and closed): the same click, memory
//   and quit (a recording running), the recording checked whole; then once more, quit by the
//   settings menu's Quit instead of SIGTERM;
// - quorvel on a station that drops (its server closes every listener after a few seconds), quit
//   by SIGTERM while it drops: from the cut of the sound on, a little later in each run.
// "Shown" is the first viewable top-level window of at least 200 by 200 pixels; a click is an
// xdotool click timed from its start; first sound is the first 10 ms above RMS 0.01 on the sink.
// Memory is shown three ways: RSS counts every resident page the process maps, library pages that
// every desktop program shares included; PSS splits each shared page among the processes mapping it
// and private memory (clean and dirty) is the pages no other process maps: both are the program's
// own share. PSS depends on what else runs: a library page mapped by no other process counts whole,
// so the other processes that map Qt's and GTK's libraries at each idle figure are counted too (on
// a desktop, its other Qt and GTK programs share those pages). Medians over the rounds are printed
// side by side with the ratios, then where quorvel's idle PSS goes beyond the bare program's,
// mapping by mapping (the last round's).
#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"
#include "tests/app/FixtureCatalogue.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/icecast/IcecastServer.h"
#include "tests/support/media/ToneStreams.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"

#include <X11/Xlib.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using testsupport::Clock;
namespace fs = std::filesystem;

namespace {

constexpr double kThreshold = 0.01;
constexpr auto kSettle = 5s;  // from the window shown to the idle figures
const char* const kGoodvibes = "/usr/bin/goodvibes";
// The dropping station's server closes each listener after this long.
constexpr std::chrono::seconds kListenerTime{4};
// Quits on the dropping station in a round, each this much later after the cut than the one before.
constexpr int kDropQuits = 4;
constexpr auto kDropQuitStep = 100ms;

double msSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// A process with the bench's environment plus some variables, output to a file.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
            const std::string& output) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto eq = entry.find('=');
            // The program's own service settings would configure it: every run is unconfigured.
            if (eq != std::string::npos && entry.rfind("QUORVEL_", 0) != 0) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : extra) env[k] = v;
        std::vector<std::string> entries;
        for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> copy = argv;
        for (auto& a : copy) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        start = Clock::now();
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() { end(SIGKILL, 5s); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Sends the signal and waits for the process to end; the time from the signal to its end.
    std::optional<double> end(int signal, std::chrono::milliseconds timeout) {
        if (pid <= 0) return std::nullopt;
        const auto sent = Clock::now();
        ::kill(pid, signal);
        return gone(sent, timeout);
    }
    // Waits for the process to end by itself; the time from <asked> to its end (killed and
    // nullopt after the timeout).
    std::optional<double> gone(Clock::time_point asked, std::chrono::milliseconds timeout) {
        if (pid <= 0) return std::nullopt;
        while (Clock::now() - asked < timeout) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return msSince(asked, Clock::now());
            }
            std::this_thread::sleep_for(1ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
        return std::nullopt;
    }
    struct Memory {
        double rss = 0, pss = 0, priv = 0;  // MB
        int threads = 0;
    };
    // Resident, proportional and private memory and the thread count, from /proc.
    Memory memory() const {
        Memory memory;
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) memory.rss = std::atof(line.c_str() + 6) / 1024.0;
            if (line.rfind("Threads:", 0) == 0) memory.threads = std::atoi(line.c_str() + 8);
        }
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);) {
            std::istringstream fields(line);
            std::string name;
            double kb = 0;
            fields >> name >> kb;
            if (name == "Pss:") memory.pss = kb / 1024.0;
            if (name == "Private_Clean:" || name == "Private_Dirty:") memory.priv += kb / 1024.0;
        }
        return memory;
    }
    // PSS in MB of each mapped file (the heap, stacks and anonymous memory under their own names).
    std::map<std::string, double> pssByMapping() const {
        std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
        std::map<std::string, double> resident;
        std::string mapping = "[anon]";
        for (std::string line; std::getline(smaps, line);) {
            std::istringstream fields(line);
            std::string first;
            fields >> first;
            if (first == "Pss:") {
                double kb = 0;
                fields >> kb;
                resident[mapping] += kb / 1024.0;
            } else if (!first.empty() && first.back() != ':' && first.find('-') != std::string::npos) {
                std::string perms, offset, device, inode, name;
                fields >> perms >> offset >> device >> inode;
                std::getline(fields >> std::ws, name);
                mapping = name.empty() ? "[anon]" : name;
            }
        }
        return resident;
    }

    pid_t pid = -1;
    Clock::time_point start;
};

// Xvfb on a free display, 800 by 700 on a white root.
class XServer {
public:
    XServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x700x24", "-wr", "-nolisten",
                  "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        name = ":" + number;
        m_display = XOpenDisplay(name.c_str());
    }
    ~XServer() {
        if (m_display) XCloseDisplay(m_display);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool ok() const { return m_display != nullptr; }

    // A viewable top-level window of at least that size.
    bool windowShown(int width, int height) const {
        Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
        unsigned count = 0;
        bool shown = false;
        if (XQueryTree(m_display, root, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !shown; ++i) {
                XWindowAttributes a;
                if (XGetWindowAttributes(m_display, children[i], &a) && a.map_state == IsViewable && a.width >= width &&
                    a.height >= height)
                    shown = true;
            }
            if (children) XFree(children);
        }
        return shown;
    }
    // Milliseconds from the process start until a window is shown; nullopt after 30 s.
    std::optional<double> untilWindowShown(const Process& process) const {
        while (Clock::now() - process.start < 30s) {
            if (windowShown(200, 200)) return msSince(process.start, Clock::now());
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }
    int click(int x, int y) const {
        return xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    // xdotool with these arguments on this display.
    int xdotool(const std::string& arguments) const {
        const std::string command = "DISPLAY=" + name + " xdotool " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str());
    }

    std::string name;

private:
    pid_t m_pid = -1;
    Display* m_display = nullptr;
};

// A private session bus for the programs (goodvibes registers its application on it).
class SessionBus {
public:
    explicit SessionBus(const testsupport::TempDir& dir) {
        address = "unix:path=" + dir.file("bus");
        m_pid = testsupport::spawnProcess(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}, dir.file("bus.log"));
        for (int i = 0; i < 200 && !fs::exists(dir.file("bus")); ++i) std::this_thread::sleep_for(10ms);
    }
    ~SessionBus() { testsupport::stopProcess(m_pid); }
    std::string address;

private:
    pid_t m_pid = -1;
};

// A home of its own for one run of a program.
std::map<std::string, std::string> homeVariables(const fs::path& home) {
    std::map<std::string, std::string> env = {{"HOME", home.string()}};
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const fs::path folder = home / name;
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        env[name] = folder.string();
    }
    return env;
}

std::string settingOf(const std::string& database, const std::string& key) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = ?", -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
                value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

bool execSql(const std::string& database, const std::string& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(database.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// quorvel's home at a usual start: the catalogue in place and the first run behind it.
void prepareQuorvelHome(const fs::path& home, const fs::path& catalogue) {
    const fs::path data = home / "XDG_DATA_HOME" / "PelmarOSX";
    fs::create_directories(data);
    fs::copy_file(catalogue, data / "PelmarOSX.sqlite", fs::copy_options::overwrite_existing);
    const fs::path config = home / "XDG_CONFIG_HOME" / "quorvel";
    fs::create_directories(config);
    std::ofstream(config / "preferences.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>secondOrMoreTimeLoading</key><true/></dict></plist>\n";
}

void prepareGoodvibesHome(const fs::path& home, const std::string& stream) {
    const fs::path data = home / "XDG_DATA_HOME" / "goodvibes";
    fs::create_directories(data);
    std::ofstream(data / "stations.xml") << "<Stations>\n  <Station>\n    <uri>" << stream
                                         << "</uri>\n    <name>Bench</name>\n  </Station>\n</Stations>\n";
}

std::vector<fs::path> mp3Files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->path().extension() == ".mp3") files.push_back(it->path());
    return files;
}

// A recording that decodes without an error and whose encoder header was finished at its close.
bool wholeRecording(const fs::path& file) {
    const std::string quoted = testsupport::shellQuote(file.string());
    if (testsupport::capture("ffmpeg -nostdin -v error -i " + quoted + " -f null - 2>&1") != "") return false;
    const std::string head = testsupport::readFile(file).substr(0, 4096);
    return head.find("Xing") != std::string::npos || head.find("Info") != std::string::npos;
}

// Waits for the first 10 ms window from <from> on that is silent (or, <silent> false, sounds).
std::optional<Clock::time_point> waitForWindow(const testsupport::SinkCapture& sink, Clock::time_point from,
                                               bool silent, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    for (auto seen = from; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
        if (auto window = testsupport::FirstWindow(sink, seen, silent)) return window;
        // Windows looked at already are not looked at again.
        if (const auto frames = sink.frameCount(); frames > 0)
            seen = std::max(seen, sink.timeOfFrame(frames - 1) - 20ms);
    }
    return std::nullopt;
}

void waitForSilence(const testsupport::SinkCapture& sink) {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
        const auto now = Clock::now();
        sink.waitUntilRecorded(now, 2s);
        if (!sink.soundStarted(now - 300ms, now, kThreshold)) return;
        std::this_thread::sleep_for(50ms);
    }
}

// The processes other than <except> that map a file whose name contains <library>.
int processesMapping(const char* library, pid_t except) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(except)) continue;
        std::ifstream maps(entry.path() / "maps");
        for (std::string line; std::getline(maps, line);) {
            if (line.find(library) != std::string::npos) {
                ++count;
                break;
            }
        }
    }
    return count;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
    std::map<std::string, std::vector<double>> values;
    std::map<std::string, double> idleMappings;  // of the last round
    std::map<std::string, int> missing;  // figures not had (a quit that timed out, ...)
    void add(const std::string& name, std::optional<double> value) {
        if (value)
            values[name].push_back(*value);
        else
            ++missing[name];
    }
    std::optional<double> median(const std::string& name) const {
        auto it = values.find(name);
        if (it == values.end() || it->second.empty()) return std::nullopt;
        return ::median(it->second);
    }
};

std::string shown(std::optional<double> value, const char* unit) {
    if (!value) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", *value >= 100 ? 0 : 1, *value, unit);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path here = fs::path(argv[0]).parent_path();
    const std::string quorvel = QUORVEL_PROGRAM;
    const std::string bare = (fs::absolute(here) / "quorvel_bare_tray").string();
    if (access(kGoodvibes, X_OK) != 0) {
        std::printf("goodvibes is not installed (scripts/install-deps.sh --bench)\n");
        return 1;
    }

    testsupport::TempDir dir("quorvel-tray-bench");
    XServer x;
    if (!x.ok()) {
        std::printf("Xvfb did not start\n");
        return 1;
    }
    SessionBus bus(dir);
    testsupport::PulseDaemon daemon;  // PULSE_SERVER for this process and its children
    testsupport::SinkCapture sink(testsupport::PulseDaemon::kSinkA);
    testsupport::FixtureHttpServer server;
    testsupport::ToneStreams tones(server);
    testsupport::IcecastServer icecast;
    std::string stream, dropping, whyNot;
    icecast.limitListenerTime("/drop.mp3", kListenerTime);
    if (icecast.start(&whyNot) && icecast.feed("/bench.mp3", 440) && icecast.feed("/drop.mp3", 440)) {
        stream = icecast.url("/bench.mp3");
        dropping = icecast.url("/drop.mp3");
    } else {
        std::printf("icecast2 not available (%s): fixture tone streams instead\n", whyNot.c_str());
        tones.add("/bench.mp3", {});
        testsupport::ToneStreamOptions drop;
        drop.endAfterSeconds = static_cast<double>(kListenerTime.count());
        drop.burstSeconds = 4;
        tones.add("/drop.mp3", drop);
        server.start();
        stream = server.url("/bench.mp3");
        dropping = server.url("/drop.mp3");
    }

    // The catalogues: the shipped one, and small ones whose first station of Germany (the country
    // of the locale given below) plays the mount, or the dropping one.
    const fs::path shipped = platform::Resources::directoryForExecutable(quorvel) / "PelmarOSX.sqlite";
    auto smallCatalogue = [&](const std::string& path, const std::string& url) {
        platform::Log::Capture quiet;  // the writers' chatter
        FixtureCatalogue fixture(path);
        const auto now = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
        const std::string version = settingOf(shipped.string(), "setting_key.database_version");
        char* sql = sqlite3_mprintf(
            "UPDATE stream SET url = %Q WHERE radio = %lld;"
            "INSERT OR REPLACE INTO settings(key, value) VALUES ('setting_key.database_version', %Q),"
            "('setting_key.network_requests.last_received', %Q), ('setting_key.network_requests.last_requested', %Q);",
            url.c_str(), static_cast<long long>(FixtureCatalogue::RockFm), version.c_str(), now.c_str(), now.c_str());
        const bool ok = fixture.ok() && !version.empty() && execSql(path, sql);
        sqlite3_free(sql);
        return ok;
    };
    const std::string small = dir.file("small.sqlite"), smallDropping = dir.file("dropping.sqlite");
    if (!smallCatalogue(small, stream) || !smallCatalogue(smallDropping, dropping)) {
        std::printf("the small catalogues could not be made\n");
        return 1;
    }

    const std::map<std::string, std::string> common = {{"DISPLAY", x.name},
                                                       {"QT_QPA_PLATFORM", "xcb"},
                                                       {"DBUS_SESSION_BUS_ADDRESS", bus.address},
                                                       {"PULSE_SERVER", daemon.server()},
                                                       {"LC_ALL", ""},
                                                       {"LANG", "de_DE.UTF-8"}};
    // Each program keeps one cache folder from run to run, as at a user's usual start (GStreamer's
    // plug-in registry, for one, is built on a first start only).
    auto environment = [&](const fs::path& home, const std::string& program) {
        auto env = homeVariables(home);
        env.insert(common.begin(), common.end());
        env["XDG_MUSIC_DIR"] = (home / "music").string();
        const fs::path cache = dir.path() / ("cache-" + program);
        fs::create_directories(cache);
        env["XDG_CACHE_HOME"] = cache.string();
        return env;
    };
    // A first start of each program fills those caches; its idle memory is shown apart.
    Figures quorvelFigures, goodvibesFigures, bareFigures;
    for (auto [program, figures] : {std::pair{quorvel, &quorvelFigures}, std::pair{bare, &bareFigures},
                                    std::pair{std::string(kGoodvibes), &goodvibesFigures}}) {
        testsupport::TempDir home("quorvel-bench-warm");
        prepareQuorvelHome(home.path(), shipped);
        Process p({program}, environment(home.path(), fs::path(program).filename()), home.file("log.txt"));
        x.untilWindowShown(p);
        std::this_thread::sleep_for(kSettle);
        const auto memory = p.memory();
        figures->add("first idle MB", memory.rss);
        figures->add("first idle PSS", memory.pss);
    }
    // Where the first station row is: quorvel's panel lies under the item at the right edge;
    // goodvibes's window at the top-left corner.
    const int quorvelRowX = 800 - 482 + 150, quorvelRowY = 24 + 125;
    const int quorvelRecordX = 800 - 482 + 402, quorvelRecordY = 24 + 473;
    const int goodvibesRowX = 40, goodvibesRowY = 149;
    const int quorvelSearchX = 800 - 482 + 240, quorvelSearchY = 24 + 80;
    const int quorvelStarX = 800 - 482 + 438, quorvelStarY = 24 + 125;
    const int quorvelSettingsX = 800 - 482 + 456, quorvelSettingsY = 24 + 26;
    // The panel used as a person would before playing: a search typed and cleared, the first
    // station starred, the settings menu opened and closed.
    auto usePanel = [&] {
        x.click(quorvelSearchX, quorvelSearchY);
        x.xdotool("type --delay 60 rock");
        std::this_thread::sleep_for(1s);
        x.xdotool("key ctrl+a BackSpace");
        std::this_thread::sleep_for(500ms);
        x.click(quorvelStarX, quorvelStarY);
        std::this_thread::sleep_for(500ms);
        x.click(quorvelSettingsX, quorvelSettingsY);
        std::this_thread::sleep_for(1s);
        x.xdotool("key Escape");
        std::this_thread::sleep_for(500ms);
    };

    // Spawn to window shown, then memory and threads once start-up has settled.
    auto startAndIdle = [&](Process& p, Figures& figures) {
        figures.add("start", x.untilWindowShown(p));
        std::this_thread::sleep_for(kSettle);
        const auto memory = p.memory();
        figures.add("idle MB", memory.rss);
        figures.add("idle PSS", memory.pss);
        figures.add("idle private", memory.priv);
        figures.add("idle threads", memory.threads);
        figures.add("Qt neighbours", processesMapping("libQt6Core.so", p.pid));
        figures.add("GTK neighbours", processesMapping("libgtk-3.so", p.pid));
        figures.idleMappings = p.pssByMapping();
    };
    std::printf("X server %s, sound server %s, stream %s, %d rounds\n", x.name.c_str(), daemon.server().c_str(),
                stream.c_str(), rounds);
    int wholeRecordings = 0, recordings = 0;
    for (int round = 1; round <= rounds; ++round) {
        // quorvel at a usual start, idle.
        {
            testsupport::TempDir home("quorvel-bench-home");
            prepareQuorvelHome(home.path(), shipped);
            Process p({quorvel}, environment(home.path(), "quorvel"), home.file("log.txt"));
            startAndIdle(p, quorvelFigures);
            quorvelFigures.add("quit idle", p.end(SIGTERM, 10s));
        }
        // The bare Qt tray program, idle.
        {
            testsupport::TempDir home("quorvel-bench-bare");
            Process p({bare}, environment(home.path(), "quorvel_bare_tray"), home.file("log.txt"));
            startAndIdle(p, bareFigures);
            bareFigures.add("quit idle", p.end(SIGTERM, 10s));
        }
        // goodvibes: idle, then a click on its station.
        {
            testsupport::TempDir home("quorvel-bench-goodvibes");
            prepareGoodvibesHome(home.path(), stream);
            Process p({kGoodvibes}, environment(home.path(), "goodvibes"), home.file("log.txt"));
            startAndIdle(p, goodvibesFigures);
            waitForSilence(sink);
            const auto clicked = Clock::now();
            x.click(goodvibesRowX, goodvibesRowY);
            if (auto heard = sink.waitForSound(clicked, kThreshold, 30s)) {
                goodvibesFigures.add("sound", msSince(clicked, *heard));
                std::this_thread::sleep_for(kSettle);
                const auto memory = p.memory();
                goodvibesFigures.add("playing MB", memory.rss);
                goodvibesFigures.add("playing PSS", memory.pss);
                goodvibesFigures.add("quit playing", p.end(SIGTERM, 10s));
            } else {
                std::printf("  round %d: goodvibes played nothing\n%s", round, testsupport::readFile(home.file("log.txt")).c_str());
            }
        }
        // quorvel: its panel used, a click on its first station, a recording, and the quit: by
        // SIGTERM, then (a second run) by the settings menu's Quit.
        for (const bool byMenu : {false, true}) {
            testsupport::TempDir home("quorvel-bench-play");
            prepareQuorvelHome(home.path(), small);
            Process p({quorvel}, environment(home.path(), "quorvel"), home.file("log.txt"));
            x.untilWindowShown(p);
            std::this_thread::sleep_for(2s);
            usePanel();
            waitForSilence(sink);
            const auto clicked = Clock::now();
            x.click(quorvelRowX, quorvelRowY);
            if (auto heard = sink.waitForSound(clicked, kThreshold, 30s)) {
                quorvelFigures.add("sound", msSince(clicked, *heard));
                std::this_thread::sleep_for(2s);
                x.click(quorvelRecordX, quorvelRecordY);
                std::this_thread::sleep_for(kSettle - 2s);
                if (byMenu) {
                    x.click(quorvelSettingsX, quorvelSettingsY);
                    std::this_thread::sleep_for(1s);
                    const auto asked = Clock::now();
                    x.xdotool("key Up Return");  // the menu's last entry
                    quorvelFigures.add("quit by menu", p.gone(asked, 10s));
                } else {
                    const auto memory = p.memory();
                    quorvelFigures.add("playing MB", memory.rss);
                    quorvelFigures.add("playing PSS", memory.pss);
                    quorvelFigures.add("quit playing", p.end(SIGTERM, 10s));
                }
                const auto files = mp3Files(home.path() / "music");
                recordings += static_cast<int>(files.size());
                for (const auto& file : files) wholeRecordings += wholeRecording(file) ? 1 : 0;
            } else {
                std::printf("  round %d: quorvel played nothing\n%s", round, testsupport::readFile(home.file("log.txt")).c_str());
            }
        }
        // quorvel on the dropping station: SIGTERM from the cut of the sound at a drop on, each run
        // a step later, over the gap and the sound coming back.
        for (int run = 0; run < kDropQuits; ++run) {
            testsupport::TempDir home("quorvel-bench-drop");
            prepareQuorvelHome(home.path(), smallDropping);
            Process p({quorvel}, environment(home.path(), "quorvel"), home.file("log.txt"));
            x.untilWindowShown(p);
            std::this_thread::sleep_for(2s);
            waitForSilence(sink);
            const auto clicked = Clock::now();
            x.click(quorvelRowX, quorvelRowY);
            const auto heard = sink.waitForSound(clicked, kThreshold, 30s);
            const auto cut = heard ? waitForWindow(sink, *heard + 100ms, true, 2 * kListenerTime + 10s) : std::nullopt;
            if (!cut) {
                std::printf("  round %d: no drop heard on the dropping station\n%s", round,
                            testsupport::readFile(home.file("log.txt")).c_str());
                continue;
            }
            std::this_thread::sleep_until(*cut + run * kDropQuitStep);
            quorvelFigures.add("quit dropping", p.end(SIGTERM, 10s));
        }
        std::printf("  round %d done\n", round);
        std::fflush(stdout);
    }

    struct Row {
        const char* label;
        const char* figure;
        const char* unit;
    };
    const Row rows[] = {{"idle memory (RSS)", "idle MB", "MB"},
                        {"idle memory (PSS)", "idle PSS", "MB"},
                        {"idle private memory", "idle private", "MB"},
                        {"idle RSS, first start", "first idle MB", "MB"},
                        {"idle PSS, first start", "first idle PSS", "MB"},
                        {"idle threads", "idle threads", ""},
                        {"other processes with Qt", "Qt neighbours", ""},
                        {"other processes with GTK", "GTK neighbours", ""},
                        {"start to window shown", "start", "ms"},
                        {"click to first sound", "sound", "ms"},
                        {"memory while playing (RSS)", "playing MB", "MB"},
                        {"memory while playing (PSS)", "playing PSS", "MB"},
                        {"quit while playing to gone", "quit playing", "ms"},
                        {"menu's Quit while playing", "quit by menu", "ms"},
                        {"quit while dropping", "quit dropping", "ms"},
                        {"quit idle to gone", "quit idle", "ms"}};
    std::printf("\nmedians of %d rounds     %14s %14s %8s %18s\n", rounds, "quorvel", "goodvibes", "ratio",
                "bare Qt tray");
    for (const Row& row : rows) {
        const auto ours = quorvelFigures.median(row.figure);
        const auto theirs = goodvibesFigures.median(row.figure);
        char ratio[32] = "-";
        if (ours && theirs && *theirs > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", *ours / *theirs);
        std::printf("%-27s %14s %14s %8s %18s\n", row.label, shown(ours, row.unit).c_str(), shown(theirs, row.unit).c_str(),
                    ratio, shown(bareFigures.median(row.figure), row.unit).c_str());
    }
    if (auto ours = quorvelFigures.median("idle MB"), floor = bareFigures.median("idle MB"); ours && floor)
        std::printf("quorvel's idle RSS against the bare Qt tray program: %.2fx\n", *ours / *floor);
    if (auto ours = quorvelFigures.median("idle PSS"), floor = bareFigures.median("idle PSS"); ours && floor)
        std::printf("quorvel's idle PSS against the bare Qt tray program: %.2fx\n", *ours / *floor);
    // The figure to hold: the idle program's own share no larger than goodvibes'.
    if (auto ours = quorvelFigures.median("idle PSS"), theirs = goodvibesFigures.median("idle PSS"); ours && theirs)
        std::printf("idle PSS at most goodvibes': %s (%.1f MB against %.1f MB)\n",
                    *ours <= *theirs ? "holds" : "DOES NOT HOLD", *ours, *theirs);
    // A median hides a slow exit: every quit is shown, against the goal of 300 ms.
    bool quickQuits = true;
    for (const char* figure : {"quit playing", "quit by menu", "quit dropping", "quit idle"}) {
        std::printf("quorvel's %s, every run (ms):", figure);
        const auto it = quorvelFigures.values.find(figure);
        if (it != quorvelFigures.values.end())
            for (double ms : it->second) {
                std::printf(" %.0f", ms);
                quickQuits = quickQuits && ms <= 300;
            }
        if (const int timedOut = quorvelFigures.missing[figure]) {
            std::printf(" (and %d past 10 s)", timedOut);
            quickQuits = false;
        }
        std::printf("\n");
    }
    std::printf("every quit within 300 ms: %s\n", quickQuits ? "holds" : "DOES NOT HOLD");
    // Where quorvel's idle PSS goes beyond the bare program's (last round).
    std::vector<std::pair<double, std::string>> differences;
    auto names = quorvelFigures.idleMappings;
    for (const auto& [name, mb] : bareFigures.idleMappings) names.emplace(name, 0.0);
    for (const auto& [name, mb] : names) {
        const auto floor = bareFigures.idleMappings.find(name);
        const double difference = mb - (floor == bareFigures.idleMappings.end() ? 0.0 : floor->second);
        if (std::abs(difference) >= 0.1) differences.emplace_back(difference, name);
    }
    std::sort(differences.rbegin(), differences.rend());
    std::printf("idle PSS beyond the bare Qt tray program, by mapping (MB):\n");
    for (const auto& [difference, name] : differences) std::printf("  %+6.2f  %s\n", difference, name.c_str());
    std::printf("recordings left by quorvel's quit while recording: %d, whole: %d\n", recordings, wholeRecordings);
    sink.stop();
    return 0;
}
