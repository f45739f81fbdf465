#pragma once

#include "platform/dispatch/SerialQueue.h"

#include <memory>

// The library queue "com.corvanta.cs2": all state of the library is touched there only.
// Threads: any thread may queue blocks; csQueue is set once in the constructor and never changes.
class CVCrossSelling2QueueManager {
public:
    static std::shared_ptr<CVCrossSelling2QueueManager> sharedInstance();

    const std::shared_ptr<platform::SerialQueue>& csQueue() const { return m_csQueue; }

    // Runs the block later on the library queue. An exception drops the rest of that block only;
    // the queue goes on with the next one.
    void executeBlockInCVCSQueue(platform::Task block);

    CVCrossSelling2QueueManager();

private:
    std::shared_ptr<platform::SerialQueue> m_csQueue;
};
