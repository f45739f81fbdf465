/*
 * Judges whether a host is reachable by resolving its name and asking the kernel, over netlink,
 * for a route to the addresses found; the host itself is not probed. A detached worker sleeps on
 * kernel change messages, repeats the check once they settle and records a changed status, which
 * is then handed to the listeners on the main queue. Monitor, worker and registrations meet in one
 * State, whose mutex guards the status, the listeners and the current run. The worker shares
 * ownership of State, so it may outlast the monitor; queued deliveries and registrations hold it
 * weakly.
 */
#include "platform/net/ReachabilityMonitor.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Changes come in bursts (link, then addresses, then routes): check once they have settled.
constexpr auto kSettleTime = std::chrono::milliseconds(150);

// Owns a descriptor and closes it on scope exit, which covers the many early returns below.
// Copying is deleted because two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Returns the IPv4 and IPv6 addresses of the host, or an empty list when the name is empty or does
// not resolve, which check() then reports as not reachable. This may block for as long as the
// system resolver takes.
std::vector<sockaddr_storage> resolve(const std::string& host) {
    std::vector<sockaddr_storage> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing one socket type keeps getaddrinfo from listing the same address once per type; no
    // socket of this type is opened from the result.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return out;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        sockaddr_storage ss{};
        std::memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
        out.push_back(ss);
    }
    ::freeaddrinfo(list);
    return out;
}

// True when the interface is both switched on (IFF_UP) and operational (IFF_RUNNING). A cable
// pulled from an enabled interface typically leaves the first flag set and clears the second, so
// neither is enough alone.
bool interfaceWorks(int index) {
    char name[IF_NAMESIZE] = {};
    if (!::if_indextoname(static_cast<unsigned>(index), name)) return false;
    // The ioctl needs some socket to go through; this one is neither bound nor connected.
    Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.fd < 0) return false;
    ifreq req{};
    std::memcpy(req.ifr_name, name, sizeof req.ifr_name);
    if (::ioctl(sock.fd, SIOCGIFFLAGS, &req) != 0) return false;
    return (req.ifr_flags & IFF_UP) && (req.ifr_flags & IFF_RUNNING);
}

// Asks the kernel which route it would take to the address (RTM_GETROUTE).
bool routeWorks(const sockaddr_storage& address) {
    Fd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (sock.fd < 0) return false;
    // Bounds the recv below to two seconds, so a reply that does not come counts as no route
    // instead of holding the caller.
    timeval timeout{2, 0};
    ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[64];
    } request{};
    const void* bytes = nullptr;
    std::size_t length = 0;
    if (address.ss_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in&>(address).sin_addr;
        length = 4;
    } else {
        bytes = &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        length = 16;
    }
    // The length first covers only the header and rtmsg, since that is where the attribute is
    // placed; it grows once the attribute is written. For IPv4 it goes from 16 + 12 = 28 to 28 + 8
    // = 36 bytes, for IPv6 from 28 to 28 + 20 = 48.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = static_cast<unsigned char>(address.ss_family);
    // The prefix length is in bits: 32 for IPv4 and 128 for IPv6, meaning one exact address.
    request.route.rtm_dst_len = static_cast<unsigned char>(length * 8);
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = RTA_DST;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(attribute), bytes, length);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);

    // A zero nl_pid addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return false;
    alignas(nlmsghdr) char buffer[8192];
    ssize_t received = ::recv(sock.fd, buffer, sizeof buffer, 0);
    if (received <= 0) return false;
    auto remaining = static_cast<unsigned>(received);
    for (auto* msg = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(msg, remaining); msg = NLMSG_NEXT(msg, remaining)) {
        if (msg->nlmsg_type == NLMSG_ERROR) return false;  // no route (ENETUNREACH and the like)
        if (msg->nlmsg_type != RTM_NEWROUTE) continue;
        auto* route = static_cast<rtmsg*>(NLMSG_DATA(msg));
        if (route->rtm_type == RTN_LOCAL) return true;  // an address of this machine
        if (route->rtm_type != RTN_UNICAST) return false;  // unreachable, prohibit, blackhole
        if (route->rtm_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)) return false;
        // Stays 0 when the reply names no output interface, and the test after the loop then
        // reports failure.
        int outputInterface = 0;
        unsigned attributesLength = RTM_PAYLOAD(msg);
        for (auto* a = RTM_RTA(route); RTA_OK(a, attributesLength); a = RTA_NEXT(a, attributesLength)) {
            if (a->rta_type == RTA_OIF) std::memcpy(&outputInterface, RTA_DATA(a), sizeof outputInterface);
        }
        return outputInterface > 0 && interfaceWorks(outputInterface);
    }
    return false;
}

}  // namespace

// Everything the worker and the monitor share. The mutex guards status, alive, run, nextId and
// listeners; host is const and is read without it.
struct ReachabilityMonitor::State {
    // One run of the notifier: its stop signal, closed when both the worker and the monitor let go.
    struct Run {
        int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ~Run() {
            if (stopFd >= 0) ::close(stopFd);
        }
        // Makes stopFd readable for good, as watch() only polls it and does not read it. A stop
        // sent during a long check is therefore still seen afterwards.
        void stop() const {
            uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(stopFd, &one, sizeof one);
        }
    };

    const std::string host;
    mutable std::mutex mutex;
    Status status = Status::NotReachable;
    bool alive = true;  // false once the monitor is gone: nothing more is delivered
    std::shared_ptr<Run> run;
    // Starts at 1 because 0 marks a registration that holds no listener.
    uint64_t nextId = 1;
    std::map<uint64_t, std::shared_ptr<const Listener>> listeners;

    explicit State(std::string h) : host(std::move(h)) {}

    // On the worker: record a new status and hand it to the main queue.
    static void publish(const std::shared_ptr<State>& state, Status next) {
        {
            std::lock_guard lock(state->mutex);
            // Only a change goes further: if a burst of kernel messages leaves the status as it
            // was, nothing is logged and no listener is called.
            if (!state->alive || state->status == next) return;
            state->status = next;
        }
        Log::info("Reachability of %s: %s", state->host.c_str(),
                  next == Status::Reachable ? "reachable" : "not reachable");
        // Posted after the lock is released, and with a weak reference so that a waiting delivery
        // does not keep the state alive.
        MainQueue::async([weak = std::weak_ptr<State>(state), next] {
            if (auto self = weak.lock()) self->deliver(next);
        });
    }

    // On the main queue.
    void deliver(Status next) {
        // Listeners run without the mutex, so they may add or drop registrations from inside the
        // call. The copied pointers keep a listener alive even if it drops itself while running;
        // one added during the loop first hears of the next change. Map order makes this the order
        // of registration.
        std::vector<std::pair<uint64_t, std::shared_ptr<const Listener>>> snapshot;
        {
            std::lock_guard lock(mutex);
            if (!alive) return;
            snapshot.assign(listeners.begin(), listeners.end());
        }
        for (const auto& [id, listener] : snapshot) {
            {
                std::lock_guard lock(mutex);
                if (!alive || !listeners.count(id)) continue;  // dropped by an earlier listener
            }
            (*listener)(next);
        }
    }

    // The worker's loop: waits for a kernel message, the stop signal or the time of a due check.
    // It takes ownership of netlinkFd, which closes on whichever exit is taken.
    static void watch(std::shared_ptr<State> state, std::shared_ptr<Run> run, int netlinkFd) {
        Fd netlink(netlinkFd);
        using Clock = std::chrono::steady_clock;
        bool checkDue = true;  // catch changes made before the start
        Clock::time_point checkAt = Clock::now();
        alignas(nlmsghdr) char buffer[16384];
        for (;;) {
            // With no check due, poll sleeps until a descriptor is ready. Otherwise it wakes at
            // checkAt, and a time already past is raised to 0, since a negative timeout would mean
            // waiting forever.
            int timeout = -1;
            if (checkDue) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(checkAt - Clock::now()).count();
                timeout = static_cast<int>(std::max<long long>(0, left));
            }
            pollfd fds[2] = {{netlink.fd, POLLIN, 0}, {run->stopFd, POLLIN, 0}};
            int ready = ::poll(fds, 2, timeout);
            // An interrupted poll leaves both revents at 0, so the pass only looks at the clock
            // and goes round again.
            if (ready < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            if (ready > 0 && fds[0].revents) {
                // Drain; an overrun (ENOBUFS) only means changes were missed: check anyway.
                while (::recv(netlink.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0 || errno == ENOBUFS) {
                }
                // The deadline counts from the first message of a burst and later ones do not move
                // it, so steady traffic cannot postpone the check forever. Messages at 0, 50 and
                // 140 ms give one check at 150 ms; another at 160 ms schedules the next for 310
                // ms.
                if (!checkDue) {
                    checkDue = true;
                    checkAt = Clock::now() + kSettleTime;
                }
            }
            if (checkDue && Clock::now() >= checkAt) {
                // Cleared before the check, so that messages arriving while it runs stay in the
                // socket and schedule a new one.
                checkDue = false;
                Status status = check(state->host);
                // The check may have taken seconds. If a stop was signalled meanwhile, its result
                // is dropped here rather than published.
                if (run->stopFd >= 0) {
                    pollfd stop{run->stopFd, POLLIN, 0};
                    if (::poll(&stop, 1, 0) > 0) break;
                }
                publish(state, status);
            }
        }
    }
};

ReachabilityMonitor::Registration::~Registration() { reset(); }

ReachabilityMonitor::Registration::Registration(Registration&& other) noexcept
    : m_state(std::move(other.m_state)), m_id(std::exchange(other.m_id, 0)) {}

ReachabilityMonitor::Registration& ReachabilityMonitor::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

// Removes the listener and leaves the registration empty; calling it again, or after the state is
// gone, does nothing. A call already running is not waited for.
void ReachabilityMonitor::Registration::reset() {
    if (auto state = m_state.lock()) {
        std::shared_ptr<const Listener> dropped;  // destroyed outside the lock
        std::lock_guard lock(state->mutex);
        auto it = state->listeners.find(m_id);
        if (it != state->listeners.end()) {
            dropped = std::move(it->second);
            state->listeners.erase(it);
        }
    }
    m_state.reset();
    m_id = 0;
}

// One usable address is enough. On a machine with only IPv4 connectivity, a host with both kinds
// fails for its IPv6 address and still counts as reachable through the IPv4 one.
ReachabilityMonitor::Status ReachabilityMonitor::check(const std::string& host) {
    for (const auto& address : resolve(host)) {
        if (routeWorks(address)) return Status::Reachable;
    }
    return Status::NotReachable;
}

// Runs the first check on the calling thread, so currentStatus() is meaningful at once, but the
// call can block on name resolution. This first status is not announced to listeners.
std::shared_ptr<ReachabilityMonitor> ReachabilityMonitor::create(std::string host) {
    auto state = std::make_shared<State>(std::move(host));
    state->status = check(state->host);
    return std::shared_ptr<ReachabilityMonitor>(new ReachabilityMonitor(std::move(state)));
}

ReachabilityMonitor::ReachabilityMonitor(std::shared_ptr<State> state) : m_state(std::move(state)) {}

// Stopping only signals the worker. Clearing alive is what silences a publish or delivery still
// under way, as both test it under this mutex.
ReachabilityMonitor::~ReachabilityMonitor() {
    stopNotifier();
    std::lock_guard lock(m_state->mutex);
    m_state->alive = false;
}

const std::string& ReachabilityMonitor::host() const { return m_state->host; }

ReachabilityMonitor::Status ReachabilityMonitor::currentStatus() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->status;
}

// Returns true without a second worker when one is already running. On failure nothing is stored,
// so a later call may try again.
bool ReachabilityMonitor::startNotifier() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->run) return true;
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        Log::warning("Reachability: netlink unavailable: %s", std::strerror(errno));
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Membership in these groups makes the kernel send link, address and route changes for both IP
    // versions to this socket.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    auto run = std::make_shared<State::Run>();
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || run->stopFd < 0) {
        Log::warning("Reachability: netlink unavailable: %s", std::strerror(errno));
        ::close(fd);
        return false;
    }
    // The worker gets its own reference to this Run. A restart creates a new one, so a worker
    // still finishing from an earlier start keeps seeing its own stop signal.
    m_state->run = run;
    // Detached: a check may sit in name resolution for seconds, and stopping never waits for it.
    std::thread(&State::watch, m_state, std::move(run), fd).detach();
    return true;
}

void ReachabilityMonitor::stopNotifier() {
    std::shared_ptr<State::Run> run;
    {
        std::lock_guard lock(m_state->mutex);
        // Moving the pointer out leaves run null, which lets startNotifier() start afresh and
        // makes a second stop do nothing.
        run = std::move(m_state->run);
    }
    if (run) run->stop();
}

// The listener stays registered only as long as the returned object lives, so discarding the
// result removes it at once. It is called for later changes, not with the present status.
ReachabilityMonitor::Registration ReachabilityMonitor::addListener(Listener listener) {
    Registration registration;
    std::lock_guard lock(m_state->mutex);
    registration.m_state = m_state;
    registration.m_id = m_state->nextId++;
    m_state->listeners.emplace(registration.m_id, std::make_shared<const Listener>(std::move(listener)));
    return registration;
}

}  // namespace platform
