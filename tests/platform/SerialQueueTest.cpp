/*
 * Checks a queue that runs its tasks one at a time on a worker thread of its own: order, delays,
 * waiting from inside and outside, and how the worker ends. Tasks go in through async(),
 * asyncAfter() or sync(), and an empty sync() serves as a barrier, since it returns only after the
 * ready tasks queued before it. The later tests drop the last reference while work is pending,
 * because the worker has to outlive the handle, finish that work and then end.
 */
#include "platform/dispatch/SerialQueue.h"
#include "tests/support/ThreadCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <algorithm>
#include <pthread.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::SerialQueue;

TEST(SerialQueue, RunsTasksInSubmissionOrderOnOneThread) {
    auto queue = SerialQueue::create("com.example.order");
    std::vector<int> seen;
    std::set<std::thread::id> threads;
    std::mutex m;
    for (int i = 0; i < 500; ++i)
        queue->async([&, i] {
            std::lock_guard lock(m);
            seen.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    // Waits for all 500 tasks, as they were queued before it.
    queue->sync([] {});
    std::lock_guard lock(m);
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(SerialQueue, SyncOnItsOwnQueueRunsInline) {
    auto queue = SerialQueue::create("com.example.inline");
    std::vector<std::string> steps;
    queue->sync([&] {
        steps.push_back("outer");
        EXPECT_TRUE(queue->isCurrent());
        // Queued in the usual way, this would wait for the task that is waiting for it, so a
        // sync() from the queue's own thread has to run at once.
        queue->sync([&] { steps.push_back("inner"); });
        steps.push_back("after");
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "after"}));
    EXPECT_FALSE(queue->isCurrent());
}

TEST(SerialQueue, SyncPassesExceptionsBack) {
    auto queue = SerialQueue::create("com.example.throw");
    // The task throws on the worker, where nothing could catch it; sync() has to carry the
    // exception over to the caller.
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("x"); }), std::runtime_error);
    // The queue still works afterwards.
    int ran = 0;
    queue->sync([&] { ran = 1; });
    EXPECT_EQ(ran, 1);
}

TEST(SerialQueue, DelayedTasksRunInDueOrderAfterReadyOnes) {
    auto queue = SerialQueue::create("com.example.after");
    std::mutex m;
    std::vector<int> seen;
    std::promise<void> done;
    auto record = [&](int v) {
        std::lock_guard lock(m);
        seen.push_back(v);
    };
    // Taken before the delay is requested, so the time measured can't come out below 60 ms if the
    // delay is kept.
    auto start = std::chrono::steady_clock::now();
    // Submitted in the reverse of the expected order: the ready task runs first, then the 20 ms
    // one, then this one, which also ends the wait.
    queue->asyncAfter(60ms, [&] {
        record(3);
        done.set_value();
    });
    queue->asyncAfter(20ms, [&] { record(2); });
    queue->async([&] { record(1); });
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
    std::lock_guard lock(m);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, LastReferenceDroppedFromItsOwnTask) {
    std::promise<void> done;
    auto queue = SerialQueue::create("com.example.self");
    // The capture below moves the shared pointer away, so the call goes through this plain one.
    SerialQueue* raw = queue.get();
    // The task holds the only reference and drops it on the queue's own thread.
    raw->async([queue = std::move(queue), &done]() mutable {
        // This may destroy the queue on its own worker, where joining the thread would mean
        // waiting for itself. The promise is set afterwards to show that the task still runs to
        // its end.
        queue.reset();
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(SerialQueue, PendingTasksStillRunAfterTheLastReferenceIsDropped) {
    std::atomic<int> ran{0};
    std::promise<void> done;
    {
        auto queue = SerialQueue::create("com.example.drain");
        for (int i = 0; i < 10; ++i) queue->async([&] { ++ran; });
        // Due after the ten ready tasks, so once it has run they have too. The reference is
        // normally gone well before the 30 ms are over.
        queue->asyncAfter(30ms, [&] { done.set_value(); });
    }
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(ran.load(), 10);
}

TEST(SerialQueue, KeepsTheLabelInFullAndShortensTheThreadName) {
    auto queue = SerialQueue::create("com.corvanta.Pelmar.audio_decode");
    EXPECT_EQ(queue->label(), "com.corvanta.Pelmar.audio_decode");
    std::string name;
    queue->sync([&] {
        // Linux keeps thread names to 15 characters and a terminating zero, which fits here with
        // room to spare.
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
    });
    EXPECT_EQ(name, "audio_decode");
    EXPECT_EQ(SerialQueue::shortThreadName("com.corvanta.requests.pls"), "pls");
    // No dot to cut at, so the first 15 characters are kept.
    EXPECT_EQ(SerialQueue::shortThreadName("a_very_long_label_without_dots"), "a_very_long_lab");
    // Nothing follows the last dot, so the whole label is used instead of an empty name.
    EXPECT_EQ(SerialQueue::shortThreadName("trailing."), "trailing.");
}

TEST(SerialQueue, ManyProducersKeepPerProducerOrder) {
    auto queue = SerialQueue::create("com.example.mpsc");
    std::mutex m;
    std::vector<std::vector<int>> perProducer(4);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < 200; ++i)
                queue->async([&, p, i] {
                    std::lock_guard lock(m);
                    perProducer[p].push_back(i);
                });
        });
    for (auto& t : producers) t.join();
    // All producers have been joined, so their 800 tasks are already queued ahead of this barrier.
    queue->sync([] {});
    for (auto& seen : perProducer) {
        ASSERT_EQ(seen.size(), 200u);
        // Only the order within one producer is promised; how the four interleave is left open.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
}

// Queues let go in every way (from outside, from their own task, with tasks and delayed tasks still
// pending) leave no thread behind once their work is done.
TEST(SerialQueue, WorkersEndWhenTheirQueuesAreGone) {
    // A first thread may start helper threads of the runtime (a sanitizer's) that stay.
    SerialQueue::create("com.example.first")->sync([] {});
    const long before = testsupport::settledThreadCount();
    ASSERT_GT(before, 0);
    std::atomic<int> ran{0};
    for (int round = 0; round < 3; ++round) {
        std::vector<std::shared_ptr<SerialQueue>> queues;
        for (int i = 0; i < 8; ++i) queues.push_back(SerialQueue::create("com.example.reap"));
        queues[0]->async([&] { ++ran; });
        queues[1]->asyncAfter(50ms, [&] { ++ran; });
        // Taken before the move below empties the slot in the vector.
        auto* own = queues[2].get();
        own->async([q = std::move(queues[2]), &ran]() mutable {
            q.reset();
            ++ran;
        });
        // Slot 2 is empty after the move. The barrier makes sure the other seven workers have
        // started before the threads are counted.
        for (auto& q : queues)
            if (q) q->sync([] {});
        // Seven queues are still held here, each with a live worker. The eighth may have ended
        // already, so it is not counted on.
        EXPECT_GE(testsupport::threadCount(), before + 7);
    }
    // Workers end in their own time after the vector is gone, the delayed task's not before its 50
    // ms, so the count is polled.
    EXPECT_TRUE(testsupport::waitForThreadCount(before, 30s))
        << testsupport::threadCount() << " threads, " << before << " before";
    // Three tasks in each of three rounds, the delayed ones included.
    EXPECT_EQ(ran.load(), 9);
}

// At exit, tasks given to released queues still run; delayed ones not yet due are dropped, so the
// exit does not wait for them.
TEST(SerialQueue, ExitFinishesReleasedQueuesWithoutWaitingForDelayedTasks) {
    // This style starts the test program afresh for the child, so no threads of earlier tests are
    // involved in its exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The 300 ms task is still unfinished when exit() is called, so "drained" shows that the exit
    // waited for it. The anchored pattern allows no other output, which rules out the task due in
    // an hour.
    EXPECT_EXIT(
        {
            auto slow = SerialQueue::create("com.example.exit");
            slow->async([] {
                std::this_thread::sleep_for(300ms);
                std::fputs("drained\n", stderr);
            });
            slow->asyncAfter(std::chrono::hours(1), [] { std::fputs("delayed ran\n", stderr); });
            slow.reset();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^drained\n$");
}
