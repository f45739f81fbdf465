/*
 * Runs icecast2 as a child process with one ffmpeg child per fed mount, and learns the server's
 * state through its HTTP admin pages. start() writes the configuration, spawns the server and
 * polls until it answers; the feed methods meet in feedFrom(), which replaces the mount's feeder
 * and polls until the mount is listed. The port and the generated passwords tie the parts
 * together: they go into the configuration, the feeders' target and the admin requests. Per-mount
 * limits and intervals are read when the configuration is written, so they must be set before
 * start(). stop() ends the feeders first, then the server.
 */
#include "tests/support/icecast/IcecastServer.h"

#include <httplib.h>

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

// posix_spawnp takes the child's environment as an argument; passing this one gives the children
// the test's own variables.
extern char** environ;

namespace testsupport {

namespace {

// Joins four random values as hex digits without padding, so the length varies. Hex digits need no
// escaping in the XML configuration or in the feeder's URL.
std::string randomPassword() {
    std::random_device device;
    std::ostringstream out;
    for (int i = 0; i < 4; ++i) out << std::hex << device();
    return out.str();
}

// A port nothing listens on right now; icecast binds it itself a moment later.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which makes bind() pick a free one; getsockname()
    // then reads back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace

pid_t spawnProcess(const std::vector<std::string>& arguments, const std::string& outputFile) {
    std::vector<char*> argv;
    // The pointers refer to the strings in `arguments`, which outlive the spawn call, so nothing
    // is copied.
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    // The argument list has no length of its own; the null pointer ends it.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // O_APPEND keeps earlier output when the same file is used again, as happens when the server
    // start is retried.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in the order they were added: stderr is duplicated from stdout after stdout
    // has been opened on the file, so both land there.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // The result is an error number, not -1 with errno, hence the comparison with 0 below.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// waitpid() with WNOHANG gives 0 while the child runs, its id once it has exited, and -1 when
// there is no such child. An exited child is reaped here, so its id must not be used after a false
// result.
bool processRunning(pid_t pid) {
    // To waitpid(), 0 and -1 mean a whole set of children, so a "not started" id must not get
    // through.
    if (pid <= 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

void stopProcess(pid_t pid, std::chrono::milliseconds grace) {
    // kill() would take 0 or -1 as a group of processes, not as one.
    if (pid <= 0) return;
    if (::kill(pid, SIGTERM) != 0) {
        ::waitpid(pid, nullptr, WNOHANG);
        return;
    }
    // SIGTERM has been sent; the child is polled every 20 ms until the grace time ends. Only then
    // comes SIGKILL, which cannot be ignored, so the last wait can block.
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        // Non-zero covers both a child reaped just now and one that was reaped before.
        if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The passwords are made once per object, so they stay the same across start attempts while the
// port changes.
IcecastServer::IcecastServer(int metadataInterval)
    : m_metadataInterval(metadataInterval), m_sourcePassword(randomPassword()), m_adminPassword(randomPassword()) {}

IcecastServer::~IcecastServer() { stop(); }

bool IcecastServer::start(std::string* whyNot) {
    if (m_server > 0) return true;
    // The port is chosen before icecast binds it: another process may take it meanwhile.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt takes a new port and rewrites the configuration. A failed one overwrites
        // the reason, so the caller sees that of the last attempt.
        if (startOnce(whyNot)) return true;
    }
    return false;
}

// One attempt: configuration, spawn, then up to about 15 seconds of polling. On failure no server
// process is left and m_server is -1, so the next attempt can begin afresh.
bool IcecastServer::startOnce(std::string* whyNot) {
    m_port = freePort();
    const auto logs = m_dir.path() / "log";
    std::filesystem::create_directories(logs);
    // Stays empty when not root, and the security section then holds just the chroot setting.
    std::string owner;
    if (::geteuid() == 0) {
        // icecast refuses to run as root unless it changes its owner; it then reads the
        // configuration folder and writes its logs as that user.
        const passwd* user = ::getpwnam("nobody");
        const group* group = user ? ::getgrgid(user->pw_gid) : nullptr;
        owner = std::string("<changeowner><user>") + (user ? user->pw_name : "nobody") + "</user><group>" +
                (group ? group->gr_name : "nogroup") + "</group></changeowner>";
        // Mode 0755 lets the new owner enter the folder and read the configuration; the log folder
        // needs write access as well, hence its wider mode.
        std::filesystem::permissions(m_dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                        std::filesystem::perms::others_exec);
        std::filesystem::permissions(logs, std::filesystem::perms::all);
    }
    const std::string config = m_dir.file("icecast.xml");
    {
        // The stream lives in its own block so that it is flushed and closed before icecast reads
        // the file.
        std::ofstream out(config);
        out << "<icecast>\n"
               "  <location>test</location><admin>test@localhost</admin>\n"
               "  <limits><clients>100</clients><sources>20</sources><queue-size>524288</queue-size>"
               "<client-timeout>30</client-timeout><header-timeout>15</header-timeout><source-timeout>10</source-timeout>"
               "<burst-on-connect>1</burst-on-connect><burst-size>65535</burst-size></limits>\n"
               "  <authentication><source-password>"
            << m_sourcePassword << "</source-password><relay-password>" << randomPassword()
            << "</relay-password><admin-user>admin</admin-user><admin-password>" << m_adminPassword
            << "</admin-password></authentication>\n"
               "  <hostname>127.0.0.1</hostname>\n"
               "  <listen-socket><port>"
            << m_port
            << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
               "  <mount type=\"default\"><mp3-metadata-interval>"
            << m_metadataInterval << "</mp3-metadata-interval></mount>\n";
        // The set merges the keys of both maps: a mount with a time limit and an interval gets one
        // <mount> element, not two.
        std::set<std::string> mounts;
        for (const auto& [mount, limit] : m_listenerTimeLimits) mounts.insert(mount);
        for (const auto& [mount, bytes] : m_metadataIntervals) mounts.insert(mount);
        for (const auto& mount : mounts) {
            // A mount listed just for its time limit still gets an interval, the server-wide one
            // (16000 unless the constructor was told otherwise).
            const auto interval = m_metadataIntervals.find(mount);
            out << "  <mount type=\"normal\"><mount-name>" << mount << "</mount-name><mp3-metadata-interval>"
                << (interval != m_metadataIntervals.end() ? interval->second : m_metadataInterval)
                << "</mp3-metadata-interval>";
            if (const auto limit = m_listenerTimeLimits.find(mount); limit != m_listenerTimeLimits.end())
                out << "<max-listener-duration>" << limit->second.count() << "</max-listener-duration>";
            out << "</mount>\n";
        }
        out << "  <fileserve>1</fileserve>\n"
               "  <paths><basedir>/usr/share/icecast2</basedir><logdir>"
            << logs.string()
            << "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
               "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>\n"
               "  <security><chroot>0</chroot>"
            << owner << "</security>\n</icecast>\n";
    }
    m_server = spawnProcess({"icecast2", "-c", config}, m_dir.file("icecast.out"));
    if (m_server <= 0) {
        if (whyNot) *whyNot = "icecast2 could not be started";
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        // Noticing an early exit, such as a port taken meanwhile, saves waiting for the deadline.
        if (!processRunning(m_server)) {
            // processRunning() has reaped the child, so the id is forgotten before stop() could
            // signal it.
            m_server = -1;
            if (whyNot) *whyNot = "icecast2 exited: " + readFile(m_dir.file("icecast.out")) + readFile(logs / "error.log");
            return false;
        }
        int status = 0;
        adminGet("/admin/listmounts", &status);
        // Until the server listens, the status is 0. 200 means that it answers and has accepted
        // the admin password from the configuration.
        if (status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    if (whyNot) *whyNot = "icecast2 did not answer";
    return false;
}

// Can be called repeatedly: the map is then empty and stopProcess() ignores -1.
void IcecastServer::stop() {
    for (auto& [mount, pid] : m_feeders) stopProcess(pid);
    m_feeders.clear();
    stopProcess(m_server);
    m_server = -1;
}

std::string IcecastServer::url(const std::string& mount) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + mount;
}

// Sends one authenticated GET on a new connection. When no response arrives, the status is 0 and
// the body empty, which the callers treat like a refusal.
std::string IcecastServer::adminGet(const std::string& pathAndQuery, int* status) const {
    httplib::Client client("127.0.0.1", m_port);
    client.set_connection_timeout(2);
    client.set_read_timeout(5);
    client.set_basic_auth("admin", m_adminPassword.c_str());
    auto res = client.Get(pathAndQuery.c_str());
    if (status) *status = res ? res->status : 0;
    return res ? res->body : std::string();
}

bool IcecastServer::feed(const std::string& mount, int frequencyHz, std::chrono::milliseconds timeout) {
    return feedFrom(mount, "sine=frequency=" + std::to_string(frequencyHz) + ":sample_rate=44100", timeout);
}

// Must match the expression in feedClockTone(): 300 Hz for second 0, 330 Hz for second 1, up to
// 300 + 30 * 59 = 2070 Hz.
std::vector<double> IcecastServer::clockToneFrequencies() {
    std::vector<double> frequencies;
    for (int second = 0; second < 60; ++second) frequencies.push_back(300 + 30 * second);
    return frequencies;
}

bool IcecastServer::feedClockTone(const std::string& mount, std::chrono::milliseconds timeout) {
    // At t = 61.5, floor gives 61, mod 60 gives 1, so the tone is 330 Hz. Frequencies are whole
    // numbers, so the sine is at zero phase on each full second and changes without a jump. The
    // backslash keeps the comma from being read as a separator between filters.
    return feedFrom(mount, "aevalsrc=0.125*sin(2*PI*(300+30*mod(floor(t)\\,60))*t):sample_rate=44100", timeout);
}

void IcecastServer::limitListenerTime(const std::string& mount, std::chrono::seconds duration) {
    m_listenerTimeLimits[mount] = duration;
}

void IcecastServer::setMetadataInterval(const std::string& mount, int bytes) { m_metadataIntervals[mount] = bytes; }

bool IcecastServer::feedFrom(const std::string& mount, const std::string& lavfiSource,
                             std::chrono::milliseconds timeout) {
    stopFeed(mount);
    const std::string target =
        "icecast://source:" + m_sourcePassword + "@127.0.0.1:" + std::to_string(m_port) + mount;
    // The codec follows the mount's name: ".aac" AAC in ADTS, ".ogg" Vorbis in Ogg, else MP3.
    auto endsWith = [&mount](const std::string& suffix) {
        // The length is tested first; for a mount shorter than the suffix the subtraction would
        // wrap around.
        return mount.size() >= suffix.size() && mount.compare(mount.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    std::vector<std::string> codec = {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3"};
    if (endsWith(".aac")) codec = {"-c:a", "aac", "-b:a", "128k", "-content_type", "audio/aac", "-f", "adts"};
    if (endsWith(".ogg")) codec = {"-c:a", "libvorbis", "-b:a", "128k", "-content_type", "application/ogg", "-f", "ogg"};
    std::vector<std::string> arguments = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re",       "-f",
        "lavfi",  "-i",       lavfiSource,    "-ac",       "2",     "-ice_name", "Quorvel test tone"};
    arguments.insert(arguments.end(), codec.begin(), codec.end());
    // ffmpeg applies output options to the output named after them, so the target comes last.
    arguments.push_back(target);
    pid_t pid = spawnProcess(arguments, m_dir.file("ffmpeg" + std::to_string(m_feeders.size()) + ".out"));
    if (pid <= 0) return false;
    // Recorded before the wait, so a feeder whose mount is not live in time is still ended by
    // stopFeed() or stop().
    m_feeders[mount] = pid;
    return waitUntilLive(mount, timeout);
}

void IcecastServer::stopFeed(const std::string& mount) {
    auto it = m_feeders.find(mount);
    if (it == m_feeders.end()) return;
    stopProcess(it->second);
    m_feeders.erase(it);
    // Wait until icecast has dropped the mount, so a new feeder is not refused.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // isLive() is also false when the server does not answer, so this does not hold up a test
    // whose server is gone.
    while (isLive(mount) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool IcecastServer::isLive(const std::string& mount) const {
    int status = 0;
    std::string body = adminGet("/admin/listmounts", &status);
    // The closing quote belongs to the search text: without it, "/tone" would also be found in
    // "/tone.mp3".
    return status == 200 && body.find("mount=\"" + mount + "\"") != std::string::npos;
}

// Looks at icecast's list and not at the feeder: an ffmpeg that quits early shows up as a timeout.
bool IcecastServer::waitUntilLive(const std::string& mount, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (isLive(mount)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool IcecastServer::setTitle(const std::string& mount, const std::string& title) {
    int status = 0;
    // Both values are encoded, since an "&" in a title would otherwise end the parameter.
    std::string body = adminGet("/admin/metadata?mount=" + httplib::detail::encode_query_param(mount) +
                                    "&mode=updinfo&charset=UTF-8&song=" + httplib::detail::encode_query_param(title),
                                &status);
    // The HTTP status alone is not enough; the body's return value tells whether the command was
    // accepted.
    return status == 200 && body.find("<return>1</return>") != std::string::npos;
}

// A failed request counts as 0 listeners too.
int IcecastServer::listenerCount(const std::string& mount) const {
    return static_cast<int>(listenerIds(mount).size());
}

std::vector<std::string> IcecastServer::listenerIds(const std::string& mount) const {
    int status = 0;
    const std::string body =
        adminGet("/admin/listclients?mount=" + httplib::detail::encode_query_param(mount), &status);
    std::vector<std::string> ids;
    if (status != 200) return ids;
    static const std::regex listener("<ID>([0-9]+)</ID>");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), listener); it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1].str());
    return ids;
}

int IcecastServer::dropListeners(const std::string& mount) {
    int dropped = 0;
    // Works on a list taken once: listeners who join during the loop stay, and one whose request
    // is not confirmed is not counted.
    for (const auto& id : listenerIds(mount)) {
        int status = 0;
        const std::string body = adminGet(
            "/admin/killclient?mount=" + httplib::detail::encode_query_param(mount) + "&id=" + id, &status);
        if (status == 200 && body.find("<return>1</return>") != std::string::npos) ++dropped;
    }
    return dropped;
}

}  // namespace testsupport
