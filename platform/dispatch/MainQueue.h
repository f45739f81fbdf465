#pragma once

#include "platform/dispatch/RunLoop.h"

#include <memory>

namespace platform {

// The main queue: tasks for the thread that runs the installed run loop.
// Threads: every member may be called from any thread.
class MainQueue {
public:
    // Installs the loop that serves the queue (replacing any earlier one); null uninstalls.
    static void install(std::shared_ptr<RunLoop> loop);
    static std::shared_ptr<RunLoop> installed();

    static void async(Task task);
    // Runs the task on the main thread and returns when it has run; inline on the main thread.
    static void sync(const Task& task);
    static void after(Duration delay, Task task);
    static bool isMainThread();
};

}  // namespace platform
