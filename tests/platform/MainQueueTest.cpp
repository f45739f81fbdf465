/*
 * Checks the main queue together with the test run loop that stands in for an application's event
 * loop. Each test installs a loop first, posts work through MainQueue, then drives the loop with
 * runUntil() or advance(), because queued work waits until the loop is driven. Each one ends by
 * installing nullptr, so that the next starts without this loop. Timing tests use the virtual
 * clock where real waits would be long.
 */
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/dispatch/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::MainQueue;
using platform::TestRunLoop;

TEST(MainQueue, TasksFromOtherThreadsRunOnTheMainThreadInOrder) {
    auto loop = TestRunLoop::install();
    // Needs no lock: it is filled by tasks on the main thread and read there.
    std::vector<int> seen;
    std::thread worker([] {
        EXPECT_FALSE(MainQueue::isMainThread());
        for (int i = 0; i < 5; ++i) MainQueue::async([i] { (void)i; });
    });
    worker.join();
    for (int i = 0; i < 5; ++i)
        MainQueue::async([&, i] {
            EXPECT_TRUE(MainQueue::isMainThread());
            seen.push_back(i);
        });
    EXPECT_TRUE(loop->runUntil([&] { return seen.size() == 5; }));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    MainQueue::install(nullptr);
}

TEST(MainQueue, SyncFromAWorkerWaitsForTheMainThread) {
    auto loop = TestRunLoop::install();
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    std::thread worker([&] {
        MainQueue::sync([&] { ranOn = std::this_thread::get_id(); });
        done = true;
    });
    // The loop has to run before the join: the worker is blocked in sync() until this thread takes
    // its task, so joining first would deadlock.
    EXPECT_TRUE(loop->runUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    int inlineRan = 0;
    MainQueue::sync([&] { inlineRan = 1; });  // on the main thread: inline
    EXPECT_EQ(inlineRan, 1);
    MainQueue::install(nullptr);
}

// Under a hold nothing of the queue runs, however it came (a post, a delay, a timer); once the
// last hold goes, what came due runs in the order it did.
TEST(MainQueue, AHoldKeepsTasksAndTimersUntilItsEnd) {
    auto loop = TestRunLoop::install(TestRunLoop::Clock::Virtual);
    std::vector<std::string> ran;
    MainQueue::async([&] { ran.push_back("posted before"); });
    auto outer = std::make_unique<MainQueue::Hold>();
    auto inner = std::make_unique<MainQueue::Hold>();
    // Scheduled before the timer but due after it, at 2 s against 1 s, so the final order shows
    // that due time counts and not the order of the calls.
    MainQueue::after(2s, [&] { ran.push_back("after 2 s"); });
    auto timer = platform::Timer::scheduledTimer(1s, false, [&](platform::Timer&) { ran.push_back("timer"); });
    MainQueue::async([&] { ran.push_back("posted while held"); });
    // Both delays are now past due, and the two posts have been ready from the start.
    loop->advance(3s);
    EXPECT_TRUE(ran.empty()) << testing::PrintToString(ran);
    inner.reset();
    loop->advance(1s);
    EXPECT_TRUE(ran.empty()) << "an outer hold still holds";
    outer.reset();
    loop->advance(1s);
    EXPECT_EQ(ran, (std::vector<std::string>{"posted before", "posted while held", "timer", "after 2 s"}));
    MainQueue::install(nullptr);
}

TEST(TestRunLoop, VirtualClockFiresTimersOfHoursWithoutSleeping) {
    auto loop = TestRunLoop::install(TestRunLoop::Clock::Virtual);
    std::vector<std::string> fired;
    MainQueue::after(8h, [&] { fired.push_back("8h"); });
    MainQueue::after(2s, [&] {
        fired.push_back("2s");
        // Counted from the moment the outer task runs, so it is due at 2 s + 1 s = 3 s.
        MainQueue::after(1s, [&] { fired.push_back("3s"); });  // scheduled from a timer
    });
    // One millisecond short of the first delay; the next step lands exactly on 2 s, which has to
    // be enough to fire it.
    loop->advance(1999ms);
    EXPECT_TRUE(fired.empty());
    loop->advance(1ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"2s"}));
    loop->advance(1s);
    EXPECT_EQ(fired, (std::vector<std::string>{"2s", "3s"}));
    // The clock stands at 3 s, so this takes it to 8 h 3 s, past the last timer.
    loop->advance(8h);
    EXPECT_EQ(fired, (std::vector<std::string>{"2s", "3s", "8h"}));
    EXPECT_EQ(loop->pendingTimers(), 0u);
    MainQueue::install(nullptr);
}

TEST(TestRunLoop, RealClockTimersFireInsideRunUntil) {
    auto loop = TestRunLoop::install();
    bool fired = false;
    MainQueue::after(30ms, [&] { fired = true; });
    EXPECT_FALSE(fired);
    // The 2 s limit only bounds a failing run; the timer is due after 30 ms.
    EXPECT_TRUE(loop->runUntil([&] { return fired; }, 2s));
    MainQueue::install(nullptr);
}
