#include "crosspromo/CVCrossSelling2QueueManager.h"

#include "crosspromo/CVCrossSelling2Log.h"
#include "platform/foundation/Log.h"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

namespace {
// The queues stopped at exit; never destroyed, as the exit handler runs after the statics that
// hold the queue managers are gone.
std::mutex g_exitMutex;
std::vector<std::shared_ptr<platform::SerialQueue>>* g_exitQueues = nullptr;
}  // namespace

std::shared_ptr<CVCrossSelling2QueueManager> CVCrossSelling2QueueManager::sharedInstance() {
    static const auto instance = std::make_shared<CVCrossSelling2QueueManager>();
    return instance;
}

CVCrossSelling2QueueManager::CVCrossSelling2QueueManager()
    : m_csQueue(platform::SerialQueue::create("com.corvanta.cs2")) {
    cvcs2::gateQueue(m_csQueue);
}

void CVCrossSelling2QueueManager::stopAtExit() {
    // The queue lives as long as the process: at exit it is stopped in order, its running block
    // allowed to finish, before OpenSSL and the statics made so far (which a block may be using)
    // are cleaned up.
    std::lock_guard lock(g_exitMutex);
    if (!g_exitQueues) {
        g_exitQueues = new std::vector<std::shared_ptr<platform::SerialQueue>>();
        std::atexit([] {
            std::lock_guard exitLock(g_exitMutex);
            for (const auto& queue : *g_exitQueues) queue->stop(kExitGrace);
        });
    }
    g_exitQueues->push_back(m_csQueue);
}

void CVCrossSelling2QueueManager::executeBlockInCVCSQueue(platform::Task block) {
    m_csQueue->async([block = std::move(block)] {
        try {
            block();
        } catch (const std::exception& exception) {
            if (cvcs2::isLogEnabled())
                platform::Log::info("%s [%s:%d] Exception : %s", __func__, "CVCrossSelling2QueueManager.cpp", __LINE__,
                                    exception.what());
        }
    });
}
