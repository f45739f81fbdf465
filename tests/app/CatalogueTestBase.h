/*
 * Gives each test its own catalogue database and opens the shared data provider on it. SetUp
 * redirects the provider's folders first, because the catalogue is created at the path the
 * provider then reports, and opens the database last.
 */
#pragma once

#include "data/database/SqliteFile.h"
#include "data/provider/RNVDataProvider.h"
#include "tests/app/FixtureCatalogue.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

// The data provider working on the fixture catalogue in a temporary folder.
class CatalogueTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "working");
        std::filesystem::create_directories(dir.path() / "resources");
        RNVDataProviderTestPeer::setWorkingDirectory(dir.path() / "working");
        RNVDataProviderTestPeer::setResourceDirectory(dir.path() / "resources");
        // FAIL leaves only the lambda, so the asserts below are what stop SetUp.
        RNVDataProviderTestPeer::setStartupErrorHandler([](const std::string& message) { FAIL() << message; });
        catalogue = std::make_unique<FixtureCatalogue>(RNVDataProvider::databaseFilePath());
        ASSERT_TRUE(catalogue->ok());
        ASSERT_TRUE(RNVDataProvider::sharedInstance()->dbController());
    }
    void TearDown() override { RNVDataProviderTestPeer::reset(); }

    // Points the station's streams at this URL (a local tone stream, say).
    void pointStationAt(int64_t radio, const std::string& url) {
        // A failed assert ends this helper but not the calling test.
        SqliteFile file;
        SqliteStatus status;
        ASSERT_TRUE(file.open(catalogue->path(), false, &status));
        ASSERT_TRUE(
            file.exec("UPDATE stream SET url = '" + url + "' WHERE radio = " + std::to_string(radio) + ";", &status));
        file.close();
    }

    // Declared before the catalogue: members are destroyed in reverse order, so the folder
    // outlives it.
    testsupport::TempDir dir{"app-catalogue"};
    std::unique_ptr<FixtureCatalogue> catalogue;
};
