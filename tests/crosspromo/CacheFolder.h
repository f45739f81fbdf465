#pragma once

#include "crosspromo/CVCrossSelling2Files.h"
#include "platform/foundation/PlistValue.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

// A temporary cache folder for the library's files, for the length of one test.
class CrossPromoCacheFolder : public ::testing::Test {
protected:
    CrossPromoCacheFolder() { m_env.set("XDG_CACHE_HOME", m_dir.path().string()); }

    std::filesystem::path libraryFile(const std::string& name) const {
        return m_dir.path() / "com.corvanta.cvcs2" / name;
    }
    // The file as a dictionary; nothing when missing or not one.
    std::optional<platform::PlistDictionary> readLibraryFile(const std::string& name) const {
        auto value = platform::PlistValue::readFile(libraryFile(name));
        if (!value || !value->dictionary()) return std::nullopt;
        return *value->dictionary();
    }
    void writeLibraryFile(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(libraryFile(name).parent_path());
        std::ofstream(libraryFile(name), std::ios::binary | std::ios::trunc) << bytes;
    }

private:
    testsupport::TempDir m_dir{"cvcs2"};
    EnvGuard m_env;
};
