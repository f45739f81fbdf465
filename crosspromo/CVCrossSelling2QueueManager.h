#pragma once

#include "platform/dispatch/SerialQueue.h"

#include <chrono>
#include <memory>

// The library queue "com.corvanta.cs2": all state of the library is touched there only.
// Threads: any thread may queue blocks; csQueue is set once in the constructor and never changes.
// At exit the queue is stopped: blocks not yet started are dropped, the running one finishes.
class CVCrossSelling2QueueManager {
public:
    static std::shared_ptr<CVCrossSelling2QueueManager> sharedInstance();

    const std::shared_ptr<platform::SerialQueue>& csQueue() const { return m_csQueue; }

    // Runs the block later on the library queue. An exception drops the rest of that block only;
    // the queue goes on with the next one.
    void executeBlockInCVCSQueue(platform::Task block);

    CVCrossSelling2QueueManager();

    // Stops the queue when the process exits, before the exit handlers and statics registered
    // until now run: called once the library is set up.
    void stopAtExit();
    // How long the exit waits for the block running then.
    static constexpr std::chrono::seconds kExitGrace{2};

private:
    std::shared_ptr<platform::SerialQueue> m_csQueue;
};
