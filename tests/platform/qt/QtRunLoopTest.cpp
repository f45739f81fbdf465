/*
 * Checks that MainQueue works on top of Qt's event loop: tasks posted from any thread must run on
 * the GUI thread, in order and not before their time. The fixture installs a fresh QtRunLoop for
 * each test and removes it afterwards. No test enters a blocking event loop; spinUntil processes
 * events in short slices instead, so posted tasks run only while a test spins.
 */
#include "platform/dispatch/MainQueue.h"
#include "platform/qt/QtRunLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::MainQueue;

namespace {
// Handles events in slices of up to 10 ms until `done` holds or the time is up. The condition is
// asked once more at the end, so a task that finished in the last slice still counts.
bool spinUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

class QtRunLoopTest : public ::testing::Test {
protected:
    void SetUp() override { loop = platform::QtRunLoop::install(); }
    void TearDown() override { MainQueue::install(nullptr); }
    // Held here as well as installed, so that a test can drop the loop itself.
    std::shared_ptr<platform::QtRunLoop> loop;
};
}  // namespace

TEST_F(QtRunLoopTest, PostsFromWorkersRunOnTheGuiThreadInOrder) {
    // Needs no lock: the tasks that fill it run on the main thread, which is also the one that
    // reads it.
    std::vector<int> seen;
    std::atomic<bool> allOnMain{true};
    std::thread worker([&] {
        EXPECT_FALSE(MainQueue::isMainThread());
        for (int i = 0; i < 50; ++i)
            MainQueue::async([&, i] {
                if (!MainQueue::isMainThread()) allOnMain = false;
                seen.push_back(i);
            });
    });
    // Joining before any event is processed also shows that async does not wait for its task;
    // otherwise this would hang.
    worker.join();
    EXPECT_TRUE(MainQueue::isMainThread());
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 50; }));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(allOnMain);
}

TEST_F(QtRunLoopTest, SyncFromAWorkerWaitsForTheEventLoopAndInlineOnMain) {
    std::atomic<bool> done{false};
    int value = 0;
    std::thread worker([&] {
        // The value tells three cases apart: 1 ran on the main thread, -1 ran elsewhere, 0 never
        // ran.
        MainQueue::sync([&] { value = MainQueue::isMainThread() ? 1 : -1; });
        done = true;
    });
    // Must come before the join: the worker is blocked in sync until this thread processes events,
    // so joining first would deadlock.
    ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(value, 1);
    bool inline_ = false;
    MainQueue::sync([&] { inline_ = true; });
    EXPECT_TRUE(inline_) << "sync on the main thread runs at once";
}

TEST_F(QtRunLoopTest, DelayedTasksWaitTheirTimeAndRunInDueOrder) {
    std::vector<int> order;
    QElapsedTimer clock;
    clock.start();
    qint64 lateRanAt = -1;
    std::thread worker([&] {
        MainQueue::after(300ms, [&] {
            order.push_back(2);
            lateRanAt = clock.elapsed();
        });
    });
    // The longest delay is certain to be posted first, so the order 0, 1, 2 can only come from the
    // due times.
    worker.join();
    MainQueue::after(50ms, [&] { order.push_back(1); });
    MainQueue::async([&] { order.push_back(0); });
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Measured from before the post, with 10 ms of tolerance for timer precision.
    EXPECT_GE(lateRanAt, 290) << "a delay is never cut short";
}

TEST_F(QtRunLoopTest, TasksPostedToADroppedLoopNeverRun) {
    bool ran = false;
    MainQueue::async([&] { ran = true; });
    MainQueue::after(10ms, [&] { ran = true; });
    MainQueue::install(nullptr);
    // Drops the fixture's reference after the queue has let go of the loop. The 100 ms of spinning
    // below is well past the 10 ms delay.
    loop.reset();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(ran);
}

namespace {
// Global because Qt takes a plain function pointer as message handler, which cannot capture
// anything.
std::vector<std::string> g_qtWarnings;
void keepQtWarning(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_qtWarnings.push_back(message.toStdString());
}
}  // namespace

// A delay past Qt's int of milliseconds (24.8 days), as a server-pushed action may ask for: the
// timer is set (chained), not refused as a negative time-out that would never fire.
TEST_F(QtRunLoopTest, ADelayOfMoreThan25DaysIsSetNotRefused) {
    g_qtWarnings.clear();
    auto previous = qInstallMessageHandler(keepQtWarning);
    bool ran = false;
    // 30 days are 2,592,000,000 ms, above the 2,147,483,647 that a 32-bit int can hold.
    MainQueue::after(std::chrono::hours(24 * 30), [&] { ran = true; });
    MainQueue::after(std::chrono::milliseconds(20), [] {});
    // The condition never holds, so this simply processes events for 100 ms.
    spinUntil([] { return false; }, 100);
    qInstallMessageHandler(previous);
    EXPECT_FALSE(ran);
    for (const auto& warning : g_qtWarnings) ADD_FAILURE() << "Qt: " << warning;
}
