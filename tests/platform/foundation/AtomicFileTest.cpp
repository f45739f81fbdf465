#include "platform/foundation/AtomicFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t entryCount(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

TEST(AtomicFile, ReplacesTheContentsWithTheModeAndLeavesNoTemporaryFile) {
    testsupport::TempDir dir("atomic");
    const fs::path file = dir.path() / "prefs.plist";
    std::ofstream(file) << "old contents that are longer than the new ones";
    ::chmod(file.c_str(), 0644);
    platform::Error error;
    ASSERT_TRUE(platform::writeFileAtomically(file, std::string("new\0bytes", 9), 0600, &error)) << error.description;
    EXPECT_EQ(readWhole(file), std::string("new\0bytes", 9));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(entryCount(dir.path()), 1u);
}

TEST(AtomicFile, AFailedRenameKeepsTheOldFileAndRemovesTheTemporaryOne) {
    testsupport::TempDir dir("atomic-fail");
    const fs::path target = dir.path() / "busy";
    fs::create_directories(target / "child");  // a non-empty folder cannot be renamed over
    platform::Error error;
    EXPECT_FALSE(platform::writeFileAtomically(target, "bytes", 0600, &error));
    EXPECT_EQ(error.domain, "POSIX");
    EXPECT_NE(error.code, 0);
    EXPECT_TRUE(fs::is_directory(target / "child"));
    EXPECT_EQ(entryCount(dir.path()), 1u);
    EXPECT_FALSE(platform::writeFileAtomically(dir.path() / "missing" / "file", "bytes", 0600, &error));
}
