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

    // While one lives, tasks of the queue that come due (timers' too) are kept, not run; they run
    // once the last one goes. For a window that must not let the program's work run under it.
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };
};

}  // namespace platform
