/*
 * Checks file writes that replace a target in one step, bounded whole-file reads, and the
 * splitting of text into lines. The write tests work in a temporary folder and look at three
 * things afterwards: the bytes, the mode and the number of entries in the folder. That count is
 * how a leftover temporary file would show, so nothing else may be put in the folder.
 */
#include "platform/foundation/AsciiText.h"
#include "platform/foundation/AtomicFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Binary mode and the stream buffer bring NULs and line ends through unchanged. A file that cannot
// be opened gives an empty text.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts direct entries only, files and folders alike, without going down into subfolders.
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
    // The length is given because a plain literal would end at the NUL: 3 + 1 + 5 = 9 bytes.
    ASSERT_TRUE(platform::writeFileAtomically(file, std::string("new\0bytes", 9), 0600, &error)) << error.description;
    EXPECT_EQ(readWhole(file), std::string("new\0bytes", 9));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits. The old file had 0644, so 0600 can only come from the
    // mode passed in.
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
    // Only "busy" itself is counted, as "child" lies one level deeper.
    EXPECT_EQ(entryCount(dir.path()), 1u);
    // Here the parent folder does not exist, so there is nowhere to put even a temporary file.
    EXPECT_FALSE(platform::writeFileAtomically(dir.path() / "missing" / "file", "bytes", 0600, &error));
}

// Whole-file reads without streams: what reads and what does not.
TEST(AtomicFile, ReadFileReadsRegularFilesWithinTheirBound) {
    testsupport::TempDir dir("read-file");
    const fs::path file = dir.path() / "text";
    std::ofstream(file, std::ios::binary) << std::string("a\0b\nc", 5);
    const fs::path big = dir.path() / "big";
    std::ofstream(big, std::ios::binary) << std::string(10000, 'x');
    struct Case {
        const char* name;
        fs::path path;
        std::size_t limit;
        std::optional<std::string> expected;
    } cases[] = {
        {"a file, bytes as they are", file, SIZE_MAX, std::string("a\0b\nc", 5)},
        {"a file at its bound", big, 10000, std::string(10000, 'x')},
        {"a file beyond its bound", big, 9999, std::nullopt},
        {"a missing file", dir.path() / "missing", SIZE_MAX, std::nullopt},
        {"a folder", dir.path(), SIZE_MAX, std::nullopt},
    };
    // A file over its limit is refused whole, not cut: 10000 bytes read with limit 10000, but with
    // 9999 they give no value.
    for (const auto& c : cases) EXPECT_EQ(platform::readFile(c.path, c.limit), c.expected) << c.name;
    // A kernel file says it holds nothing and still reads.
    const auto ostype = platform::readFile("/proc/sys/kernel/ostype");
    ASSERT_TRUE(ostype);
    EXPECT_EQ(*ostype, "Linux\n");
}

TEST(AsciiText, TextLinesSplitAtEachLineEnd) {
    using Lines = std::vector<std::string_view>;
    // A line end closes a line and does not open another, so "a\n" is one line and "\n\n" is two
    // empty ones. Only "\n" splits; a "\r" before it stays in the line.
    const std::pair<std::string_view, Lines> cases[] = {
        {"", {}},           {"a", {"a"}},          {"a\n", {"a"}},
        {"a\nb", {"a", "b"}}, {"\n\n", {"", ""}}, {"a\r\nb\n", {"a\r", "b"}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(platform::textLines(text), lines) << text;
}
