#pragma once

#include "data/database/SqliteFile.h"
#include "data/provider/RNVDataProvider.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

// A private home under /tmp (named from `prefix`) whose working folder holds an empty catalogue
// of the program's schema, for the data provider the benchmark then makes. Answers the home.
inline std::filesystem::path MakeEmptyCatalogueHome(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    const std::filesystem::path home = pattern;
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    std::filesystem::create_directories(RNVDataProvider::workingDirectory());
    SqliteFile file;
    file.open(RNVDataProvider::databaseFilePath(), false);
    file.executeScript(QUORVEL_SCHEMA_SCRIPT);
    file.close();
    return home;
}
