#pragma once

#include <functional>
#include <memory>
#include <string>

namespace testsupport {

// A network namespace made for one test, joined to this process's namespace by a veth pair with
// addresses in a private /30 used only between the two: this side has localAddress(), the
// namespace side peerAddress(). Needs root (or CAP_NET_ADMIN and CAP_SYS_ADMIN) and iproute2.
// The namespace and both links are removed when the object goes; namespaces left behind by a test
// process that died are removed by the next create().
//
// Threads: one test thread; runInside() runs its function on a thread of its own.
class NetworkNamespace {
public:
    // Null, with the reason in *whyNot, when namespaces cannot be made here.
    static std::unique_ptr<NetworkNamespace> create(std::string* whyNot);
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    const std::string& name() const { return m_name; }
    const std::string& localAddress() const { return m_local; }
    const std::string& peerAddress() const { return m_peer; }

    // Takes the namespace side of the link down or up, and waits until this side has lost or
    // regained its carrier.
    bool setPeerLinkUp(bool up);
    bool waitForCarrier(bool present);

    // Runs the function on a thread that entered the namespace, and waits for it. Sockets made
    // there belong to the namespace, and threads started there stay in it.
    bool runInside(const std::function<void()>& function);

private:
    NetworkNamespace() = default;
    std::string m_name, m_localLink, m_peerLink, m_local, m_peer;
};

}  // namespace testsupport
