#pragma once

#include "data/database/SqliteFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// Makes a fresh database file from the schema script; further SQL (test-only tables, triggers or
// drops) runs after the script.
inline void makeCatalogueDb(const std::string& path, const std::string& extraSql = "") {
    std::filesystem::remove(path);
    SqliteFile file;
    SqliteStatus status;
    ASSERT_TRUE(file.open(path, false, &status)) << status.message;
    ASSERT_TRUE(file.executeScript(QUORVEL_SCHEMA_SCRIPT, &status)) << status.message;
    if (!extraSql.empty()) {
        ASSERT_TRUE(file.exec(extraSql, &status)) << status.message;
    }
    file.close();
}
