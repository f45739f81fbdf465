/*
 * Checks that an exception thrown in a block on the shared library queue ends that block alone,
 * and that the blocks queued behind it still run in order.
 */
#include "crosspromo/CVCrossSelling2QueueManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

TEST(CVCrossSelling2QueueManager, ABlockThatThrowsDropsOnlyItsOwnRest) {
    auto manager = CVCrossSelling2QueueManager::sharedInstance();
    ASSERT_EQ(manager, CVCrossSelling2QueueManager::sharedInstance());
    EXPECT_EQ(manager->csQueue()->label(), "com.corvanta.cs2");

    std::vector<int> ran;  // touched on the library queue only, read after the last block
    std::promise<void> done;
    manager->executeBlockInCVCSQueue([&] { ran.push_back(1); });
    manager->executeBlockInCVCSQueue([&] {
        ran.push_back(2);
        throw std::runtime_error("broken reply");
        ran.push_back(99);  // never reached
    });
    manager->executeBlockInCVCSQueue([&] { throw std::out_of_range("index"); });
    manager->executeBlockInCVCSQueue([&] {
        // A block run off the library queue would record -3 and fail the comparison.
        ran.push_back(manager->csQueue()->isCurrent() ? 3 : -3);
        done.set_value();
    });
    // Waiting for the promise also makes reading the vector from this thread well ordered after
    // the last push.
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}
