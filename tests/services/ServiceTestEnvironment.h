/*
 * Builds a setting in which service code talks to a local fake server and keeps its files in a
 * temporary folder. SetUp starts the server first, because its port goes into the settings item,
 * then redirects the environment, creates the database and installs the run loop. Much of this
 * state is shared by the whole process, so TearDown puts it back or clears it before the next
 * test.
 */
#pragma once

// What the service clients and managers need around them in a test: the catalogue service faked,
// the preferences, credentials and working folder under a temporary folder, a catalogue database,
// and the main queue on a virtual clock.
#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVDataProviderSettings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/CredentialStore.h"
#include "services/remote/RNVAppEventsManager.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/services/FakeServices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace servicetest {

// The catalogue service on the fake's host, over http, with a test token.
struct ServiceItem : RNVDataProviderSettingsItem {
    // Host and port in one string, the form in which SetUp passes them.
    std::string hostValue;
    std::string token;
    std::string host() const override { return hostValue; }
    std::string baseURLPath() const override { return "/api/v1/pelmar/"; }
    std::string authenticationToken() const override { return token; }
    // No init script is named; the fixture's database comes from makeCatalogueDb instead.
    std::optional<std::string> databaseInitScriptFilePath() const override { return std::nullopt; }
    std::string scheme() const override { return "http"; }
};

inline testsupport::FakeServices::Answer answerOf(std::string body, int status = 200) {
    testsupport::FakeServices::Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// Preferences, credentials (in memory: no session bus), the working folder and the service
// settings under `root`. Also used by child processes a test starts.
inline void prepareServiceEnvironment(const std::filesystem::path& root, EnvGuard& env, const std::string& host,
                                      const std::string& token) {
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    env.set("XDG_DATA_HOME", (root / "data").string());
    env.set("XDG_CACHE_HOME", (root / "cache").string());
    // Nothing listens at this path, so a connection attempt fails instead of reaching the user's
    // real session bus.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-test-bus");
    // Cleared after the XDG variables change, so that preferences already loaded from another
    // folder don't carry over.
    platform::UserDefaults::setStandardUserDefaults(nullptr);
    platform::CredentialStore::setShared(std::make_shared<platform::CredentialStore>());
    auto item = std::make_shared<ServiceItem>();
    item->hostValue = host;
    item->token = token;
    RNVDataProviderSettings::setSettingsItem(item);
    // create_directories accepts folders that already exist, so a second call with the same root
    // passes here.
    std::filesystem::create_directories(root / "working");
    std::filesystem::create_directories(root / "resources");
    RNVDataProviderTestPeer::setWorkingDirectory(root / "working");
    RNVDataProviderTestPeer::setResourceDirectory(root / "resources");
}

// Call this after prepareServiceEnvironment; earlier, the token would go into whatever preferences
// were current.
inline void storeDeviceToken(const std::string& token) {
    auto defaults = platform::UserDefaults::standardUserDefaults();
    defaults->set(RNVAppEventsManager::kUDKeyDeviceToken, platform::PlistValue(token));
    defaults->synchronize();
}

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest(const std::string& tag, std::string token) : dir(tag), m_token(std::move(token)) {}

    void SetUp() override {
        ASSERT_GT(services.start(), 0);
        // Must be read before prepareServiceEnvironment installs its own item, as TearDown
        // restores this one.
        previousItem = RNVDataProviderSettings::sharedInstance()->setSettingsItem();
        prepareServiceEnvironment(dir.path(), env, "127.0.0.1:" + std::to_string(services.port()), m_token);
        // FAIL returns from the lambda only: it records the failure, and SetUp runs on to the
        // assertion on dbController.
        RNVDataProviderTestPeer::setStartupErrorHandler([](const std::string& message) { FAIL() << message; });
        makeCatalogueDb(RNVDataProvider::databaseFilePath());
        ASSERT_TRUE(RNVDataProvider::sharedInstance()->dbController());
        loop = platform::TestRunLoop::install(platform::TestRunLoop::Clock::Virtual);
    }
    void TearDown() override {
        RNVAppEventsManager::discardSharedInstance();
        services.stop();
        // The queue lets go of the run loop before the fixture drops its own reference.
        platform::MainQueue::install(nullptr);
        loop.reset();
        RNVDataProviderTestPeer::reset();
        RNVDataProviderSettings::setSettingsItem(previousItem);
        platform::UserDefaults::setStandardUserDefaults(nullptr);
        platform::CredentialStore::setShared(nullptr);
    }

    testsupport::FakeServices services;
    testsupport::TempDir dir;
    // Declared after dir, so it is destroyed first and the variables are restored before the
    // folder object goes.
    EnvGuard env;
    std::shared_ptr<RNVDataProviderSettingsItem> previousItem;
    std::shared_ptr<platform::TestRunLoop> loop;

private:
    std::string m_token;
};

}  // namespace servicetest
