/*
 * Lets eight threads ask for the shared data provider at once, before anything else has created
 * it, and checks that they all get one instance and that each thread's setting can be read back.
 */
#include "data/provider/RNVDataProvider.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/data/provider/EnvGuard.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <thread>

using Peer = RNVDataProviderTestPeer;

TEST(DataProviderThreads, FirstUsesFromSeveralThreadsShareOneInstance) {
    testsupport::TempDir dir{"provider-threads"};
    EnvGuard env;
    env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
    std::filesystem::create_directories(dir.path() / "resources");
    makeCatalogueDb((dir.path() / "resources" / "PelmarOSX.sqlite").string());
    // Both folders are set before the threads start, since the first sharedInstance() call needs
    // them.
    Peer::setWorkingDirectory(dir.path() / "data");
    Peer::setResourceDirectory(dir.path() / "resources");

    constexpr int kThreads = 8;
    std::shared_ptr<RNVDataProvider> seen[kThreads];
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&seen, i] {
            // Each thread writes only its own element and its own key, so the array needs no lock;
            // it is read after the joins.
            seen[i] = RNVDataProvider::sharedInstance();
            seen[i]->dbController()->setSetting("thread." + std::to_string(i), "1");
        });
    for (auto& t : threads) t.join();
    for (const auto& provider : seen) EXPECT_EQ(provider, seen[0]);
    ASSERT_TRUE(seen[0]->dbController());
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(seen[0]->dbController()->settingWithKey("thread." + std::to_string(i)), "1");
    Peer::reset();
}
