/*
 * Runs a data provider against a temporary database and a fake HTTP service on this machine, so
 * that a test can step a refresh by hand. A test calls makeWorkingDb, then startProvider, then
 * asks for a refresh; sendAndWait moves the virtual clock past the one-second delay and returns
 * once the ended hook has counted. The hooks raise atomic counters, which tests compare before and
 * after a step. SetUp redirects state shared by the whole process, such as the settings item and
 * the main queue, so TearDown has to undo it in a fixed order.
 */
#pragma once

#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVDataProviderRefresh.h"
#include "data/provider/RNVDataProviderSettings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/support/EnvGuard.h"
#include "tests/data/provider/RNVDataProviderRefreshTestPeer.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/services/FakeServices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

// A data provider on a working database of its own, bound to the fake catalogue service, with a
// test clock and a virtual-clock main queue.
class RefreshFixture : public ::testing::Test {
protected:
    // In seconds. The test clock starts here and moves only when a test changes now, so stored
    // times can be compared exactly.
    static constexpr int64_t kNow = 1'700'000'000;
    static constexpr const char* kRadiosPath = "/api/v1/pelmar/radios/";

    struct ServiceItem : RNVDataProviderSettingsItem {
        std::string hostValue;
        std::string host() const override { return hostValue; }
        std::string baseURLPath() const override { return "/api/v1/pelmar/"; }
        std::string authenticationToken() const override { return "Token refresh-test-token"; }
        std::optional<std::string> databaseInitScriptFilePath() const override { return std::nullopt; }
        std::string scheme() const override { return "http"; }
    };

    void SetUp() override {
        env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
        env.set("XDG_CACHE_HOME", (dir.path() / "cache").string());
        // The service starts before the settings item is built, because the host value below needs
        // its port.
        ASSERT_GT(services.start(), 0);
        // Without an argument this call reads the current item; TearDown hands it back.
        previousItem = RNVDataProviderSettings::sharedInstance()->setSettingsItem();
        auto item = std::make_shared<ServiceItem>();
        item->hostValue = "127.0.0.1:" + std::to_string(services.port());
        RNVDataProviderSettings::setSettingsItem(item);
        std::filesystem::create_directories(working);
        std::filesystem::create_directories(dir.path() / "resources");
        RNVDataProviderTestPeer::setWorkingDirectory(working);
        RNVDataProviderTestPeer::setResourceDirectory(dir.path() / "resources");
        loop = platform::TestRunLoop::install(platform::TestRunLoop::Clock::Virtual);
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            RNVDataProviderKeys::kNewDataFromServer, [this](const platform::Notification&) { ++notifications; });
    }

    // Running work is drained while the provider, the counters and the service still exist. The
    // fixture drops its own reference before the test peer drops the shared one, and the main
    // queue lets go of the loop before the loop is reset. The provider is null if the test never
    // started one.
    void TearDown() override {
        if (provider) RNVDataProviderRefreshTestPeer::drain(*provider);
        observer.reset();
        provider.reset();
        RNVDataProviderTestPeer::reset();
        platform::MainQueue::install(nullptr);
        loop.reset();
        RNVDataProviderSettings::setSettingsItem(previousItem);
        services.stop();
    }

    // The working database: radios 1 (two old streams), 2 (with a last-open URL) and 4; stored
    // timestamp "100", sync on, interval "3600".
    void makeWorkingDb(const std::string& extraSql = "") {
        makeCatalogueDb(database().string(), extraSql);
        DatabaseController c(database().string(), true);
        ASSERT_TRUE(c.open());
        ASSERT_TRUE(c.setSetting("setting_key.server_timestamp", "100"));
        ASSERT_TRUE(c.setSetting("setting_key.server_timestamp.sync", "1"));
        ASSERT_TRUE(c.setSetting(RNVDataProviderKeys::kTimeInterval, "3600"));
        using RNV::Data::Radio;
        Radio one(1, 10, "Radio Norte", "", "", 34, true, false, false, "");
        // These streams and city 8 differ from what the feed brings (streams 101 and 102, city 5),
        // so a test can tell replaced rows from merged ones.
        one.streams = {RNV::Data::Stream(11, "http://127.0.0.1:9/old-11", 1, 32),
                       RNV::Data::Stream(12, "http://127.0.0.1:9/old-12", 2, 32)};
        one.genres = {9};
        one.frequencies = {RNV::Data::Frequency("88.0 FM", 8)};
        Radio two(2, 20, "Costa Jazz", "", "", 34, true, false, false, "");
        two.streams = {RNV::Data::Stream(21, "http://127.0.0.1:9/21", 1, 64)};
        Radio four(4, 40, "Cuatro", "", "", 34, true, false, false, "");
        ASSERT_TRUE(c.updateRadios({one, two, four}));
        ASSERT_TRUE(c.addLastOpenURL(2, 21, "http://127.0.0.1:9/21"));
    }

    // Makes the shared provider with the test clock.
    void startProvider(std::size_t bodyCap = std::size_t(1) << 20) {
        provider = RNVDataProvider::sharedInstance();
        ASSERT_TRUE(provider->dbController());
        auto& state = RNVDataProviderRefreshTestPeer::state(*provider);
        // The hooks capture this fixture, so no refresh may outlive it.
        state.now = [this] { return now.load(); };
        state.appVersion = "2.1";
        // The default cap is 1 << 20 = 1,048,576 bytes; a test passes less to make an answer too
        // large, or more for a big feed.
        state.bodyCap = bodyCap;
        state.ended = [this] { ++ended; };
    }

    // Valid only after startProvider, since it dereferences the provider.
    DatabaseController& db() { return *provider->dbController(); }
    std::string setting(const std::string& key) { return db().settingWithKey(key); }

    // Sends the due request (one second after the check) and waits until its refresh ended.
    bool sendAndWait() {
        // Read before the clock moves, because the refresh could already end during the advance.
        const int before = ended.load();
        loop->advance(std::chrono::seconds(1));
        bool done = loop->runUntil([&] { return ended.load() > before; }, std::chrono::seconds(30));
        RNVDataProviderRefreshTestPeer::drain(*provider);
        return done;
    }

    std::filesystem::path database() const { return working / "PelmarOSX.sqlite"; }
    // The committed database in one file: what the write-ahead log holds is moved into it first,
    // as a refresh does when it ends.
    std::string fileBytes() {
        db().truncateWriteAheadLog();
        std::ifstream in(database(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Declared before working, whose initialiser reads dir.path().
    testsupport::TempDir dir{"refresh"};
    EnvGuard env;
    testsupport::FakeServices services;
    std::filesystem::path working = dir.path() / "data";
    std::shared_ptr<RNVDataProviderSettingsItem> previousItem;
    std::shared_ptr<platform::TestRunLoop> loop;
    platform::NotificationCenter::Token observer;
    std::shared_ptr<RNVDataProvider> provider;
    std::atomic<int64_t> now{kNow};
    std::atomic<int> ended{0};
    std::atomic<int> notifications{0};
};
