#pragma once

#include "platform/dispatch/Task.h"

#include <memory>
#include <string>

namespace platform {

// A queue that runs its tasks one at a time, in the order they were given, on one worker thread
// of its own.
//
// Threads: every member may be called from any thread. Tasks run on the worker thread.
// Lifetime: tasks already given (delayed ones included) still run after the last reference is
// dropped; the worker then ends by itself and is joined by a reaper (when the next worker ends, the
// next queue is made, or at exit). Dropping the last reference from one of the queue's own tasks is
// safe, and the destructor never waits. At exit, released queues drop delayed tasks not yet due.
class SerialQueue {
public:
    static std::shared_ptr<SerialQueue> create(std::string label);
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task);
    // Runs the task and returns when it has run. On the queue's own thread it runs inline. On a
    // stopped queue nothing runs and it returns at once.
    void sync(const Task& task);
    void asyncAfter(Duration delay, Task task);

    // Ends the queue in order, for a queue that lives until the process ends: tasks not yet started
    // (delayed ones too) are dropped, later ones are refused, and the call returns once the task
    // running now has finished, or after the grace time when it does not (never waiting from the
    // queue's own thread). Meant for exit handlers, so no task runs while libraries clean up.
    void stop(Duration grace);
    bool isStopped() const;

    const std::string& label() const;
    bool isCurrent() const;

    // The 15-character form of a label used as the thread's name: the text after the last dot.
    static std::string shortThreadName(const std::string& label);

    struct State;

private:
    explicit SerialQueue(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}  // namespace platform
