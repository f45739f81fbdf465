#include "crosspromo/CVCrossSelling2QueueManager.h"

#include "crosspromo/CVCrossSelling2Log.h"
#include "platform/foundation/Log.h"

#include <exception>

std::shared_ptr<CVCrossSelling2QueueManager> CVCrossSelling2QueueManager::sharedInstance() {
    static const auto instance = std::make_shared<CVCrossSelling2QueueManager>();
    return instance;
}

CVCrossSelling2QueueManager::CVCrossSelling2QueueManager()
    : m_csQueue(platform::SerialQueue::create("com.corvanta.cs2")) {}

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
