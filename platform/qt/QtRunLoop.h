#pragma once

#include "platform/dispatch/RunLoop.h"

#include <memory>

class QObject;
class QThread;

namespace platform {

// The main queue's loop on the Qt event loop: posts are queued invocations on an object of the
// thread that made the loop, delays are single-shot timers started on that thread.
//
// Threads: post/postAfter/isLoopThread from any thread; construction and destruction on the thread
// that runs the Qt event loop (the application's thread).
class QtRunLoop : public RunLoop {
public:
    // Makes a loop for the calling thread (which must run the Qt event loop) and installs it into
    // MainQueue.
    static std::shared_ptr<QtRunLoop> install();
    QtRunLoop();
    ~QtRunLoop() override;
    QtRunLoop(const QtRunLoop&) = delete;
    QtRunLoop& operator=(const QtRunLoop&) = delete;

    void post(Task task) override;
    void postAfter(Duration delay, Task task) override;
    bool isLoopThread() const override;

private:
    QObject* m_context;  // receives the invocations; lives on m_thread
    QThread* m_thread;
};

}  // namespace platform
