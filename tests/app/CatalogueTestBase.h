#pragma once

#include "data/provider/RNVDataProvider.h"
#include "tests/app/FixtureCatalogue.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

// The data provider working on the fixture catalogue in a temporary folder.
class CatalogueTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "working");
        std::filesystem::create_directories(dir.path() / "resources");
        RNVDataProviderTestPeer::setWorkingDirectory(dir.path() / "working");
        RNVDataProviderTestPeer::setResourceDirectory(dir.path() / "resources");
        RNVDataProviderTestPeer::setStartupErrorHandler([](const std::string& message) { FAIL() << message; });
        catalogue = std::make_unique<FixtureCatalogue>(RNVDataProvider::databaseFilePath());
        ASSERT_TRUE(catalogue->ok());
        ASSERT_TRUE(RNVDataProvider::sharedInstance()->dbController());
    }
    void TearDown() override { RNVDataProviderTestPeer::reset(); }

    testsupport::TempDir dir{"app-catalogue"};
    std::unique_ptr<FixtureCatalogue> catalogue;
};
