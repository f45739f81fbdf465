#pragma once

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/services/FakeServices.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testsupport {

// A web-service client against the fake services: the services on a free port, the response
// caches under a temporary folder, the test run loop as the main queue. Subclasses make their
// clients with `serviceHost()` and `cacheFolder(name)`.
class ServiceClientTest : public ::testing::Test {
protected:
    explicit ServiceClientTest(const std::string& folderName) : dir(folderName) {}
    void SetUp() override {
        env.set("XDG_CACHE_HOME", (dir.path() / "cache").string());
        ASSERT_GT(services.start(), 0);
        loop = platform::TestRunLoop::install();
    }
    void TearDown() override {
        platform::MainQueue::install(nullptr);
        services.stop();
    }

    std::string serviceHost() const { return "127.0.0.1:" + std::to_string(services.port()); }
    // A response cache of a client's own.
    std::string cacheFolder(const std::string& name) const { return (dir.path() / name).string(); }

    TempDir dir;
    EnvGuard env;
    FakeServices services;
    std::shared_ptr<platform::TestRunLoop> loop;
};

}  // namespace testsupport
