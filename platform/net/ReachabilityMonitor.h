#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Name of the notification posted when the reachability of a watched host changes.
inline constexpr const char* kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

// Watches whether the network path to one host exists: the host resolves, the kernel has a route
// to one of its addresses, and the route's interface is up with its link (carrier) present. Route,
// address and link changes are read from rtnetlink; every change of the status is delivered to the
// listeners on the main queue.
//
// Threads: every member may be called from any thread. A worker thread of the monitor reads
// netlink and checks the route (name resolution may block it, never the caller); it only touches
// the shared state under its mutex and posts deliveries to the main queue. Listeners run on the
// main queue; a listener whose registration was dropped is not called any more. The destructor
// never waits for the worker.
class ReachabilityMonitor {
public:
    enum class Status { NotReachable, Reachable };
    using Listener = std::function<void(Status)>;
    struct State;

    // Keeps a listener registered while it lives.
    class Registration {
    public:
        Registration() = default;
        ~Registration();
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        void reset();

    private:
        friend class ReachabilityMonitor;
        std::weak_ptr<State> m_state;
        uint64_t m_id = 0;
    };

    // A monitor for a host name or address. Checks the status once at once (this resolves the
    // name, which can take a while for a name on a broken network).
    static std::shared_ptr<ReachabilityMonitor> create(std::string host);
    ~ReachabilityMonitor();
    ReachabilityMonitor(const ReachabilityMonitor&) = delete;
    ReachabilityMonitor& operator=(const ReachabilityMonitor&) = delete;

    const std::string& host() const;
    // The status last seen.
    Status currentStatus() const;

    // Starts watching the network; false when netlink cannot be opened. Starting twice is harmless.
    bool startNotifier();
    void stopNotifier();

    [[nodiscard]] Registration addListener(Listener listener);

    // The check itself: a route to one of the host's addresses over a working link.
    static Status check(const std::string& host);

private:
    explicit ReachabilityMonitor(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}  // namespace platform
