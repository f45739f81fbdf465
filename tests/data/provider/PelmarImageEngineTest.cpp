/*
 * Fetches one picture twice through the image engine from a local HTTP server and compares the
 * answers, in order, with the expected bytes and origin. The shared settings item supplies the
 * server's host, the cache lies in a temporary folder, and a test run loop is pumped until the
 * callbacks have arrived. The settings item and the main queue outlive the test body, so it ends
 * by clearing the queue and putting the previous item back.
 */
#include "data/provider/RNVDataProviderSettings.h"
#include "data/provider/RNVPelmarImageEngine.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/net/ImageFetcher.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {
struct Item : RNVDataProviderSettingsItem {
    std::string hostValue;
    std::string host() const override { return hostValue; }
    std::string baseURLPath() const override { return "/api/v1/pelmar/"; }
    std::string authenticationToken() const override { return "Token secret"; }
    std::optional<std::string> databaseInitScriptFilePath() const override { return std::nullopt; }
    std::string scheme() const override { return "http"; }
};
}  // namespace

// The image engine sits on the catalogue host, sends no token, and answers a picture fetched
// before from its cache first, then from the network.
TEST(PelmarImageEngine, CachedPicturesOnTheCatalogueHost) {
    testsupport::TempDir dir{"image-engine"};
    testsupport::FixtureHttpServer server;
    // The explicit length covers the 8 bytes of the PNG signature and the 14 of "-picture-bytes":
    // 8 + 14 = 22.
    const std::string picture("\x89PNG\r\n\x1a\n-picture-bytes", 22);
    server.serve("/images/radio_1.png", picture, "image/png");
    ASSERT_GT(server.start(), 0);
    auto previous = RNVDataProviderSettings::sharedInstance()->setSettingsItem();
    auto item = std::make_shared<Item>();
    item->hostValue = "127.0.0.1:" + std::to_string(server.port());
    RNVDataProviderSettings::setSettingsItem(item);
    auto loop = platform::TestRunLoop::install();

    {
        // The inner block destroys the engine before the main queue is cleared and the settings
        // item is swapped back.
        auto engine = RNVPelmarImageEngine::create((dir.path() / "cache").string());
        EXPECT_EQ(engine->baseUrl(), server.url(""));
        EXPECT_TRUE(engine->options().cache);
        EXPECT_TRUE(engine->options().headerFields.empty());

        std::vector<std::pair<std::string, bool>> answers;
        auto fetch = [&] {
            platform::ImageFetcher::fetch(*engine, engine->urlFor("images/radio_1.png"),
                                          [&](const std::string& bytes, bool fromCache) {
                                              answers.emplace_back(bytes, fromCache);
                                          });
        };
        fetch();
        ASSERT_TRUE(loop->runUntil([&] { return answers.size() == 1; }, std::chrono::seconds(30)));
        fetch();
        // The second fetch answers twice, from the cache and then from the network, so the total
        // is 1 + 2 = 3.
        ASSERT_TRUE(loop->runUntil([&] { return answers.size() == 3; }, std::chrono::seconds(30)));
        EXPECT_EQ(answers[0], std::make_pair(picture, false));
        EXPECT_EQ(answers[1], std::make_pair(picture, true));
        EXPECT_EQ(answers[2], std::make_pair(picture, false));
        for (const auto& request : server.requests()) EXPECT_EQ(request.headers.count("Authorization"), 0u);
    }
    platform::MainQueue::install(nullptr);
    RNVDataProviderSettings::setSettingsItem(previous);
}
