/*
 * Hands tasks from any thread to one installed run loop and sets them aside while a Hold lives.
 * Each posted task is wrapped, and the wrapper checks for holds only when the loop runs it, so
 * delayed tasks are covered too. The last Hold to go posts the kept tasks again.
 */
#include "platform/dispatch/MainQueue.h"

#include "platform/foundation/Log.h"

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace platform {

namespace {
std::shared_ptr<RunLoop>& slot() {
    static std::shared_ptr<RunLoop> loop;
    return loop;
}

std::shared_ptr<RunLoop> current() {
    auto loop = std::atomic_load(&slot());
    if (!loop) Log::error("MainQueue: no run loop installed; task dropped");
    return loop;
}

struct Held {
    std::atomic<int> holds{0};
    std::mutex mutex;
    std::vector<Task> kept;  // came due while held, in that order
};

Held& held() {
    static Held state;
    return state;
}

// The task as posted: when it comes due under a hold it is kept for the release.
Task keptWhileHeld(Task task) {
    return [task = std::move(task)]() mutable {
        Held& state = held();
        if (state.holds.load() > 0) {
            // Checked again under the lock: the last Hold may just have emptied `kept`, and a task
            // added then would wait for another Hold to end.
            std::lock_guard guard(state.mutex);
            if (state.holds.load() > 0) {
                state.kept.push_back(std::move(task));
                return;
            }
        }
        task();
    };
}
}  // namespace

MainQueue::Hold::Hold() {
    std::lock_guard guard(held().mutex);
    ++held().holds;
}

MainQueue::Hold::~Hold() {
    std::vector<Task> released;
    {
        std::lock_guard guard(held().mutex);
        if (--held().holds == 0) released.swap(held().kept);
    }
    // Posted outside the lock and wrapped anew, so a Hold begun before they run keeps them again.
    for (Task& task : released) async(std::move(task));
}

void MainQueue::install(std::shared_ptr<RunLoop> loop) { std::atomic_store(&slot(), std::move(loop)); }

std::shared_ptr<RunLoop> MainQueue::installed() { return std::atomic_load(&slot()); }

void MainQueue::async(Task task) {
    if (auto loop = current()) loop->post(keptWhileHeld(std::move(task)));
}

void MainQueue::after(Duration delay, Task task) {
    if (auto loop = current()) loop->postAfter(delay, keptWhileHeld(std::move(task)));
}

bool MainQueue::isMainThread() {
    auto loop = installed();
    return loop && loop->isLoopThread();
}

void MainQueue::sync(const Task& task) {
    auto loop = current();
    if (!loop) return;
    // Runs inline even under a Hold; posting and waiting here would block the loop's own thread
    // for ever.
    if (loop->isLoopThread()) {
        task();
        return;
    }
    runAndWait([&](Task t) { loop->post(keptWhileHeld(std::move(t))); }, task);
}

void runAndWait(const std::function<void(Task)>& post, const Task& task) {
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
        try {
            task();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    // Rethrows what the task threw. The wait keeps `done` alive for the lambda's references, so
    // `post` must get the lambda run.
    finished.get();
}

}  // namespace platform
