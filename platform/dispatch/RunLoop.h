#pragma once

#include "platform/dispatch/Task.h"

namespace platform {

// The loop that serves the main queue. The program installs one backed by its UI toolkit; tests
// install a TestRunLoop.
class RunLoop {
public:
    virtual ~RunLoop() = default;
    // Both may be called from any thread; tasks run on the loop's thread in order.
    virtual void post(Task task) = 0;
    virtual void postAfter(Duration delay, Task task) = 0;
    virtual bool isLoopThread() const = 0;
};

}  // namespace platform
