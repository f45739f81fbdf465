/*
 * Makes, switches, enters and removes a network namespace by running the ip tool. create() clears
 * leftovers of dead processes, picks names and a free address pair, runs one shell script and
 * waits for the link. When a step fails, dropping the half-made object runs the destructor, which
 * cleans up. The process id in each name lets a later process recognise orphans.
 */
#include "tests/support/netns/NetworkNamespace.h"

#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

constexpr const char* kPrefix = "qvl-";

// Namespaces of earlier test processes that are gone: "qvl-<pid>-<n>".
void removeStale() {
    std::istringstream names(capture("ip netns list 2>/dev/null"));
    std::string line;
    while (std::getline(names, line)) {
        // A line may carry an id after the name, as in "name (id: 0)"; without a space the whole
        // line is the name.
        std::string name = line.substr(0, line.find(' '));
        if (name.rfind(kPrefix, 0) != 0) continue;
        long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
        // Signal 0 just probes for the process. Only ESRCH proves that it is gone; a process of
        // another user fails with EPERM and keeps its namespace.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            run("ip netns del " + shellQuote(name) + " >/dev/null 2>&1");
    }
}

std::string address(unsigned index, unsigned host) {
    // 10.240.0.0/16 cut into /30s.
    unsigned value = (10u << 24) | (240u << 16) | (index * 4 + host);
    std::ostringstream out;
    out << (value >> 24) << '.' << ((value >> 16) & 255) << '.' << ((value >> 8) & 255) << '.' << (value & 255);
    return out.str();
}

}  // namespace

std::unique_ptr<NetworkNamespace> NetworkNamespace::create(std::string* whyNot) {
    static std::atomic<unsigned> counter{0};
    removeStale();
    const unsigned n = counter++;
    const long pid = static_cast<long>(::getpid());
    std::unique_ptr<NetworkNamespace> ns(new NetworkNamespace);
    ns->m_name = kPrefix + std::to_string(pid) + "-" + std::to_string(n);
    ns->m_localLink = "qv" + std::to_string(pid) + "x" + std::to_string(n) + "a";
    ns->m_peerLink = "qv" + std::to_string(pid) + "x" + std::to_string(n) + "b";
    // Linux interface names hold at most 15 characters. The shortened form needs 12 at most.
    if (ns->m_localLink.size() > 15) {
        ns->m_localLink = "qv" + std::to_string(pid % 1000000) + "x" + std::to_string(n % 100) + "a";
        ns->m_peerLink = ns->m_localLink.substr(0, ns->m_localLink.size() - 1) + "b";
    }
    // A /30 that no interface of this machine uses yet.
    const std::string used = capture("ip -4 -o addr show 2>/dev/null");
    unsigned index = static_cast<unsigned>(pid * 8 + n) % 16384;
    for (int tries = 0; tries < 16384 && used.find(address(index, 1) + "/") != std::string::npos; ++tries)
        index = (index + 1) % 16384;
    ns->m_local = address(index, 1);
    ns->m_peer = address(index, 2);

    // "set -e" stops at the first failing command, so "ready" appears only after full success, and
    // "exec 2>&1" puts the error text into the reason given to the caller.
    const std::string output = capture(
        "set -e; exec 2>&1; ip netns add " + ns->m_name + "; ip link add " + ns->m_localLink + " type veth peer name " +
        ns->m_peerLink + "; ip link set " + ns->m_peerLink + " netns " + ns->m_name + "; ip addr add " + ns->m_local +
        "/30 dev " + ns->m_localLink + "; ip link set " + ns->m_localLink + " up; ip -n " + ns->m_name + " addr add " +
        ns->m_peer + "/30 dev " + ns->m_peerLink + "; ip -n " + ns->m_name + " link set " + ns->m_peerLink +
        " up; ip -n " + ns->m_name + " link set lo up; echo ready");
    if (output.find("ready") == std::string::npos) {
        if (whyNot) *whyNot = "network namespace could not be made: " + output;
        return nullptr;  // the destructor removes what was made
    }
    if (!ns->waitForCarrier(true)) {
        if (whyNot) *whyNot = "the veth link of the network namespace did not come up";
        return nullptr;
    }
    return ns;
}

// Polls for about 5 s. A missing link prints nothing and so counts as having no carrier.
bool NetworkNamespace::waitForCarrier(bool present) {
    // Carrier follows "link set up" asynchronously.
    for (int i = 0; i < 500; ++i) {
        bool lowerUp = capture("ip link show " + m_localLink + " 2>/dev/null").find("LOWER_UP") != std::string::npos;
        if (lowerUp == present) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

NetworkNamespace::~NetworkNamespace() {
    // Removing the namespace removes its end of the pair, and with it this end.
    run("ip netns del " + m_name + " >/dev/null 2>&1");
    // Needed when setup stopped after the pair was made but before one end moved into the
    // namespace.
    run("ip link del " + m_localLink + " >/dev/null 2>&1");
}

bool NetworkNamespace::setPeerLinkUp(bool up) {
    return run("ip -n " + m_name + " link set " + m_peerLink + (up ? " up" : " down") + " >/dev/null 2>&1") == 0 &&
           waitForCarrier(up);
}

bool NetworkNamespace::runInside(const std::function<void()>& function) {
    bool entered = false;
    // setns() changes just the calling thread, so a short-lived thread keeps the caller in its own
    // namespace. The function must not throw: an exception leaving a std::thread ends the process.
    std::thread([&] {
        int fd = ::open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (entered) function();
    }).join();
    return entered;
}

}  // namespace testsupport
