/*
 * Runs timers against a virtual clock, so that hours of timer time need no real waiting. The
 * fixture installs a virtual run loop for each test; the test schedules a timer, moves the clock
 * with advance and compares a captured counter with the fires expected. pendingTimers then tells
 * whether the loop still holds a timer that has ended. Blocks capture their counters by reference,
 * so a timer has to end before its counter leaves scope.
 */
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/dispatch/Timer.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using platform::MainQueue;
using platform::TestRunLoop;
using platform::Timer;

namespace {

class TimerOnVirtualClock : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the loop is uninstalled while the fixture still
    // holds it.
    void TearDown() override { MainQueue::install(nullptr); }
    std::shared_ptr<TestRunLoop> loop = TestRunLoop::install(TestRunLoop::Clock::Virtual);
};

}  // namespace

TEST_F(TimerOnVirtualClock, ARepeatingTimerFiresOncePerIntervalAndNeverEarly) {
    for (int n : {1, 3, 1000}) {
        SCOPED_TRACE(n);
        int fired = 0;
        auto timer = Timer::scheduledTimer(30s, true, [&](Timer&) {
            EXPECT_TRUE(MainQueue::isMainThread());
            ++fired;
        });
        loop->advance(30s - 1ms);
        EXPECT_EQ(fired, 0);  // the first fire comes one whole interval after scheduling
        // Lands exactly on fire n: for n = 3 it adds 1 ms + 60 s to the 29.999 s already passed,
        // which makes 90 s.
        loop->advance(1ms + (n - 1) * 30s);
        EXPECT_EQ(fired, n);
        loop->advance(30s - 1ms);
        EXPECT_EQ(fired, n);
        // The rounds share one loop: a timer left running would fire in the next round, on a
        // counter that no longer exists.
        timer->invalidate();
        loop->advance(1h);
        EXPECT_EQ(fired, n);
        EXPECT_EQ(loop->pendingTimers(), 0u);
    }
}

TEST_F(TimerOnVirtualClock, InvalidatingInsideItsOwnBlockStopsIt) {
    int fired = 0;
    std::weak_ptr<Timer> weak;
    {
        auto timer = Timer::scheduledTimer(30s, true, [&](Timer& self) {
            if (++fired == 3) self.invalidate();
        });
        weak = timer;
    }  // the caller's pointer is gone: the loop keeps the timer going
    loop->advance(10 * 30s);
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(loop->pendingTimers(), 0u);
    EXPECT_TRUE(weak.expired());  // nothing keeps a finished timer
}

TEST_F(TimerOnVirtualClock, AOneShotTimerFiresOnce) {
    int fired = 0;
    auto timer = Timer::scheduledTimer(2s, false, [&](Timer&) { ++fired; });
    loop->advance(10s);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerOnVirtualClock, ANonPositiveIntervalNeverMakesARepeatingTimer) {
    for (auto interval : {platform::Duration::zero(), -platform::Duration(5s)}) {
        int fired = 0;
        auto timer = Timer::scheduledTimer(interval, true, [&](Timer&) { ++fired; });
        EXPECT_FALSE(timer->repeats());
        loop->advance(1min);
        EXPECT_EQ(fired, 1);
        EXPECT_EQ(loop->pendingTimers(), 0u);
    }
}

TEST_F(TimerOnVirtualClock, InvalidatedFromAnotherThreadBeforeItIsDueItNeverFires) {
    int fired = 0;
    // 28800 s are 8 hours, so the 24 hours below would hold three fires if the invalidation were
    // missed.
    auto timer = Timer::scheduledTimer(28800s, true, [&](Timer&) { ++fired; });
    std::thread other([timer] { timer->invalidate(); });
    other.join();
    loop->advance(24h);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(loop->pendingTimers(), 0u);
}
