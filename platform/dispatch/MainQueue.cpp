#include "platform/dispatch/MainQueue.h"

#include "platform/foundation/Log.h"

#include <atomic>
#include <future>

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
}  // namespace

void MainQueue::install(std::shared_ptr<RunLoop> loop) { std::atomic_store(&slot(), std::move(loop)); }

std::shared_ptr<RunLoop> MainQueue::installed() { return std::atomic_load(&slot()); }

void MainQueue::async(Task task) {
    if (auto loop = current()) loop->post(std::move(task));
}

void MainQueue::after(Duration delay, Task task) {
    if (auto loop = current()) loop->postAfter(delay, std::move(task));
}

bool MainQueue::isMainThread() {
    auto loop = installed();
    return loop && loop->isLoopThread();
}

void MainQueue::sync(const Task& task) {
    auto loop = current();
    if (!loop) return;
    if (loop->isLoopThread()) {
        task();
        return;
    }
    runAndWait([&](Task t) { loop->post(std::move(t)); }, task);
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
    finished.get();
}

}  // namespace platform
