/*
 * Tests reachability against a real link between the test process and a separate network
 * namespace, whose far end can be switched off and on. The first test asks for the status
 * directly, from both sides of the link. The second starts a notifier and drives the main queue by
 * hand, so that link changes arrive as listener calls. Both are skipped, with the reason, where a
 * namespace cannot be created.
 */
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/net/ReachabilityMonitor.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/netns/NetworkNamespace.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::MainQueue;
using platform::ReachabilityMonitor;
using platform::TestRunLoop;
using Status = ReachabilityMonitor::Status;

namespace {

// Returns null when the namespace cannot be set up and leaves the reason in `why`, which becomes
// the skip message.
std::unique_ptr<testsupport::NetworkNamespace> makeNamespace(std::string& why) {
    return testsupport::NetworkNamespace::create(&why);
}

TEST(ReachabilityMonitor, AHostIsReachableOnlyThroughARouteOverAWorkingLink) {
    std::string why;
    auto ns = makeNamespace(why);
    if (!ns) GTEST_SKIP() << why;
    EXPECT_EQ(ReachabilityMonitor::check("127.0.0.1"), Status::Reachable);
    EXPECT_EQ(ReachabilityMonitor::check("localhost"), Status::Reachable);
    EXPECT_EQ(ReachabilityMonitor::check(""), Status::NotReachable);
    EXPECT_EQ(ReachabilityMonitor::check(ns->peerAddress()), Status::Reachable);
    // Inside the namespace only the /30 and loopback have routes.
    struct Case {
        std::string host;
        Status expected;
    };
    // The last entry is the IPv6-mapped spelling of the one before it, so both forms must get the
    // same answer.
    const std::vector<Case> inside = {
        {ns->localAddress(), Status::Reachable},
        {ns->peerAddress(), Status::Reachable},  // its own address
        {"192.0.2.200", Status::NotReachable},   // no default route there
        {"::ffff:192.0.2.200", Status::NotReachable},
    };
    ASSERT_TRUE(ns->runInside([&] {
        for (const auto& c : inside) {
            EXPECT_EQ(ReachabilityMonitor::check(c.host), c.expected) << c.host;
            // A monitor must know its status without its notifier having been started.
            EXPECT_EQ(ReachabilityMonitor::create(c.host)->currentStatus(), c.expected) << c.host;
        }
    }));
    // A link without carrier keeps its route but does not count.
    ASSERT_TRUE(ns->setPeerLinkUp(false));
    EXPECT_EQ(ReachabilityMonitor::check(ns->peerAddress()), Status::NotReachable);
}

TEST(ReachabilityMonitor, ReportsTheServersLinkGoingDownAndComingBackOnTheMainQueue) {
    std::string why;
    auto ns = makeNamespace(why);
    if (!ns) GTEST_SKIP() << why;
    auto loop = TestRunLoop::install();
    testsupport::FixtureHttpServer server;
    server.serve("/ping", "pong");
    // Started inside the namespace so that it listens at the peer's address, at the far end of the
    // link.
    ASSERT_TRUE(ns->runInside([&] { server.start(ns->peerAddress()); }));
    httplib::Client client(ns->peerAddress(), server.port());
    client.set_connection_timeout(5);
    // Shows that the link really carries traffic before its status is judged.
    ASSERT_TRUE(client.Get("/ping"));

    auto monitor = ReachabilityMonitor::create(ns->peerAddress());
    EXPECT_EQ(monitor->host(), ns->peerAddress());
    EXPECT_EQ(monitor->currentStatus(), Status::Reachable);
    std::vector<Status> seen;
    // The returned handle is kept for the whole test, because resetting one removes its listener,
    // as `dropped` shows below.
    auto registration = monitor->addListener([&](Status status) {
        EXPECT_TRUE(MainQueue::isMainThread());
        seen.push_back(status);
    });
    int droppedCalls = 0;
    auto dropped = monitor->addListener([&](Status) { ++droppedCalls; });
    // Removed before the notifier starts, so its counter must still be 0 after every later change.
    dropped.reset();
    ASSERT_TRUE(monitor->startNotifier());
    EXPECT_TRUE(monitor->startNotifier());  // already running
    // The loop has to run here, or a report wrongly sent at the start would sit in the queue
    // unseen.
    loop->runFor(400ms);
    EXPECT_TRUE(seen.empty());  // nothing changed yet

    ASSERT_TRUE(ns->setPeerLinkUp(false));
    ASSERT_TRUE(loop->runUntil([&] { return !seen.empty(); }, 15s));
    EXPECT_EQ(seen, std::vector<Status>{Status::NotReachable});
    EXPECT_EQ(monitor->currentStatus(), Status::NotReachable);

    // The link stays down a few seconds; the main queue keeps running meanwhile.
    bool ticked = false;
    MainQueue::after(3s, [&] { ticked = true; });
    ASSERT_TRUE(loop->runUntil([&] { return ticked; }, 10s));
    // Still one entry after three seconds: a link that stays down is not reported again.
    EXPECT_EQ(seen.size(), 1u);

    ASSERT_TRUE(ns->setPeerLinkUp(true));
    ASSERT_TRUE(loop->runUntil([&] { return seen.size() >= 2; }, 15s));
    // Comparing the whole list also rules out repeated or intermediate reports.
    EXPECT_EQ(seen, (std::vector<Status>{Status::NotReachable, Status::Reachable}));
    EXPECT_EQ(monitor->currentStatus(), Status::Reachable);
    // The same client and server work again, so the reported return matches real traffic.
    auto again = client.Get("/ping");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "pong");

    // After the notifier stops nothing more arrives.
    monitor->stopNotifier();
    ASSERT_TRUE(ns->setPeerLinkUp(false));
    // Gives a late report the time and the running loop it would need to arrive; without this the
    // count would prove little.
    loop->runFor(1s);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(droppedCalls, 0);
    server.stop();
    MainQueue::install(nullptr);
}

}  // namespace
