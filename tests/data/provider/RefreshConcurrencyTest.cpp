#include "tests/data/provider/RefreshFixture.h"
#include "tools/catalogue/CatalogueFeedGenerator.h"

using namespace RNVDataProviderKeys;

// A full refresh of 20,000 stations while the main queue keeps querying and adding favourites:
// every favourite stays, every station arrives.
TEST_F(RefreshFixture, FullRefreshWhileTheMainQueueQueriesAndAddsFavourites) {
    makeWorkingDb();
    startProvider(std::size_t(64) << 20);
    quorvel::tools::CatalogueFeedOptions options;
    options.stations = 20000;
    options.timestamp = 500;
    testsupport::FakeServices::Answer answer;
    answer.body = quorvel::tools::catalogueFeed(options);
    services.setAnswer(kRadiosPath, answer);

    provider->doNWRequestIfNeeded();
    const int before = ended.load();
    loop->advance(std::chrono::seconds(1));

    int added = 0;
    std::function<void()> work = [&] {
        if (ended.load() > before) return;
        // A favourite of type 0 (radio), subtype 0 (favourite), and the reads the panel makes.
        EXPECT_TRUE(db().addUserSelectedEntity(100000 + added, 0, 0));
        ++added;
        (void)db().userSelectedRadios(0);
        (void)db().radioWithID(1 + added % 20000);
        (void)db().settingWithKey(kLastReceived);
        platform::MainQueue::async(work);
    };
    platform::MainQueue::async(work);
    ASSERT_TRUE(loop->runUntil([&] { return ended.load() > before; }, std::chrono::minutes(5)));
    loop->runUntil([] { return false; }, std::chrono::milliseconds(50));
    RNVDataProviderRefreshTestPeer::drain(*provider);

    EXPECT_GT(added, 0);
    EXPECT_EQ(db().userSelectedEntities(0).size(), static_cast<size_t>(added));
    EXPECT_EQ(db().currentTimestamp(), "500");
    EXPECT_EQ(setting(kLastReceived), std::to_string(kNow));
    EXPECT_GE(db().allRadios().size(), 20000u);
    EXPECT_EQ(notifications.load(), 1);
}
