/*
 * Checks the small building blocks that other code rests on: error values, the lookup of shipped
 * files, regular expressions and URLs. The tests are independent of each other, and only the
 * resource lookup touches the disk, in a temporary tree of its own. Much of the weight is on input
 * that fails: a bad pattern, a group that took no part or a relative URL has to come back as an
 * empty result or no match.
 */
#include "platform/foundation/Error.h"
#include "platform/foundation/Regex.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/Url.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using platform::Regex;
using platform::Url;

TEST(Error, MissingDescriptionIsEmptyText) {
    auto e = platform::Error::errorWithDomain("Playlists", 14, std::nullopt);
    EXPECT_EQ(e.domain, "Playlists");
    EXPECT_EQ(e.code, 14);
    EXPECT_EQ(e.description, "");
}

TEST(Error, FullDescriptionNamesDomainCodeAndText) {
    EXPECT_EQ((platform::Error{"Playback", -5, "Stream stalled"}).fullDescription(),
              "Error Domain=Playback Code=-5 \"Stream stalled\"");
    EXPECT_EQ(platform::Error::errorWithDomain("Playlists", 0, std::nullopt).fullDescription(),
              "Error Domain=Playlists Code=0 \"\"");
}

// Shipped files are found from the executable: an installed prefix first, then the top of a build
// tree, wherever either was moved; never a folder compiled in.
TEST(Resources, FoundFromTheExecutable) {
    namespace fs = std::filesystem;
    testsupport::TempDir dir{"resources"};
    const fs::path root = dir.path();
    fs::create_directories(root / "prefix" / "bin");
    fs::create_directories(root / "prefix" / "share" / "quorvel");
    fs::create_directories(root / "build" / "tests" / "data");
    fs::create_directories(root / "build" / "resources");
    // CMakeCache.txt marks the top of a build tree. From build/tests/data the search has to climb
    // two folders to reach it.
    std::ofstream(root / "build" / "CMakeCache.txt") << "";
    fs::create_directories(root / "bare" / "bin");
    fs::create_directories(root / "tree-without-resources" / "tools");
    std::ofstream(root / "tree-without-resources" / "CMakeCache.txt") << "";
    // The last two executables have no resources to find: one has neither layout around it, the
    // other a build tree without a resources folder. Both still get the installed path, although
    // no such folder exists.
    const struct Case {
        fs::path executable, expected;
    } cases[] = {
        {root / "prefix" / "bin" / "quorvel", root / "prefix" / "bin" / ".." / "share" / "quorvel"},
        {root / "build" / "tests" / "data" / "quorvel_data_tests", root / "build" / "resources"},
        {root / "build" / "quorvel", root / "build" / "resources"},
        {root / "bare" / "bin" / "quorvel", root / "bare" / "bin" / ".." / "share" / "quorvel"},
        {root / "tree-without-resources" / "tools" / "x", root / "tree-without-resources" / "tools" / ".." / "share" / "quorvel"},
    };
    // Both sides are normalized because the installed path is spelled through "bin/..":
    // prefix/bin/../share/quorvel and prefix/share/quorvel have to compare equal.
    for (const auto& c : cases)
        EXPECT_EQ(platform::Resources::directoryForExecutable(c.executable).lexically_normal(), c.expected.lexically_normal())
            << c.executable;
    EXPECT_TRUE(platform::Resources::directory().is_absolute());
}

TEST(Regex, FirstMatchWithCaptures) {
    // The lazy group stops at the first "';". A greedy one would run on to the last and capture
    // "Artist - Song';StreamUrl='".
    Regex title("StreamTitle='(.*?)';");
    auto m = title.firstMatch("StreamTitle='Artist - Song';StreamUrl='';");
    ASSERT_TRUE(m);
    // Group 0 is the whole match, so captures count from 1.
    EXPECT_EQ(*m->groups[1], "Artist - Song");
    EXPECT_EQ(m->position, 0u);
    EXPECT_FALSE(title.matches("StreamUrl='x';"));
}

TEST(Regex, OptionalGroupThatDidNotTakePartIsAbsent) {
    Regex re("(a)|(b)");
    auto m = re.firstMatch("b");
    ASSERT_TRUE(m);
    // Absent differs from empty: a group that matched no characters would still have a value.
    EXPECT_FALSE(m->groups[1].has_value());
    EXPECT_EQ(*m->groups[2], "b");
}

TEST(Regex, InvalidPatternCountsAsNoMatch) {
    Regex bad("(unclosed");
    EXPECT_FALSE(bad.isValid());
    EXPECT_FALSE(bad.matches("unclosed"));
    // With an invalid pattern nothing is replaced, so the input comes back unchanged.
    EXPECT_EQ(bad.replaceAll("abc", "x"), "abc");
}

TEST(Regex, LongInputDoesNotOverflowTheStack) {
    std::string line(200000, 'a');
    // The line has no "c", so this can't match, but a backtracking engine may keep state for each
    // of the 200000 repetitions before it gives up.
    Regex re("^(a|b)*c$");
    EXPECT_FALSE(re.matches(line));  // fails or hits the engine's limit: either way no match, no crash
    Regex words("\\w+");
    EXPECT_TRUE(words.matches(line));
}

TEST(Regex, ReplaceAllAndCaseInsensitive) {
    // After C++ unescaping the class holds an escaped backslash and a plain dot, so both are
    // removed along with < > : and /.
    Regex re("[<>:/\\\\.]");
    EXPECT_EQ(re.replaceAll("a<b>c:d/e\\f.g", ""), "abcdefg");
    Regex icase("^http", Regex::CaseInsensitive);
    EXPECT_TRUE(icase.matches("HTTP://x"));
    EXPECT_EQ(Regex("(\\d+)").replaceAll("a12b3", "[$1]"), "a[12]b[3]");
    auto all = Regex("\\d").allMatches("1a2b3");
    EXPECT_EQ(all.size(), 3u);
}

TEST(Url, ParsesAbsoluteUrlsOnly) {
    struct Case {
        const char* text;
        bool ok;
        const char* scheme;
        const char* host;
    } cases[] = {
        {"http://example.com:8000/live.mp3?x=1", true, "http", "example.com"},
        {"HTTPS://Example.com/a", true, "https", "Example.com"},
        {"mms://media.example.org/stream", true, "mms", "media.example.org"},
        {"", false, "", ""},
        {"not a url", false, "", ""},
        {"/relative/path", false, "", ""},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        EXPECT_EQ(url.has_value(), c.ok) << c.text;
        if (url && c.ok) {
            EXPECT_EQ(url->scheme(), c.scheme) << c.text;
            EXPECT_EQ(url->host(), c.host) << c.text;
        }
    }
    auto withPort = Url::parse("http://127.0.0.1:8123/s?a=b");
    ASSERT_TRUE(withPort);
    EXPECT_EQ(withPort->port(), 8123);
    EXPECT_EQ(withPort->path(), "/s");
    EXPECT_EQ(withPort->query(), "a=b");
}

TEST(Url, FileUrlsFromPathsAndEscaping) {
    auto url = Url::fromFilePath("/tmp/a b/c#d.mp3");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "file");
    // Slashes stay as separators, but "#" has to become %23 or the rest of the name would be read
    // as a fragment.
    EXPECT_EQ(url->str(), "file:///tmp/a%20b/c%23d.mp3");
    EXPECT_FALSE(Url::fromFilePath("relative"));
    // escape() is for a single component, so it also encodes the slash. The é is two bytes in
    // UTF-8 and gives two escapes.
    EXPECT_EQ(Url::escape("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
}
