/*
 * Checks a store of preferences kept in a file: what reaches the disk, what another process sees
 * and how stored values convert when read. The tests change an object in memory with set and
 * remove, and push the changes out with synchronize or by letting the object go. Most then read
 * through a fresh object or search the raw text, since the writer's own answers would not show
 * that anything was saved. Work for a second process goes to a probe program run through the
 * shell. The file tests share a fixture that gives each of them its own temporary folder.
 */
#include "platform/foundation/UserDefaults.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

using platform::PlistDictionary;
using platform::PlistValue;
using platform::UserDefaults;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not a failure, so searching the result for
// absent text tells something only once the file is known to exist.
std::string fileContents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mask drops the file type bits, so a regular file with st_mode 0100600 compares as 0600. If
// stat fails, the test is marked failed and the zeroed struct gives 0.
mode_t permissionsOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The program and the file path are quoted, but the arguments are not: "keys a 25" has to split
// into three words. Callers must pass text the shell can take as it is.
std::string probeCommand(const fs::path& file, const std::string& arguments) {
    return testsupport::shellQuote(QUORVEL_DEFAULTS_PROBE) + " " + testsupport::shellQuote(file.string()) + " " +
           arguments;
}

class UserDefaultsFile : public ::testing::Test {
protected:
    testsupport::TempDir dir{"defaults"};
    // Built from dir, so it must stay declared after it. Nothing here creates "prefs"; the store
    // has to do that when it first writes, which is why a test can check the mode of that folder.
    fs::path file = dir.path() / "prefs" / "preferences.plist";
};

}  // namespace

TEST_F(UserDefaultsFile, AnotherProcessReadsTheTypesItWasGiven) {
    ASSERT_EQ(testsupport::run(probeCommand(file, "sample")), 0);
    UserDefaults defaults(file);
    // Compared as floats: 0.7 narrowed to float equals 0.7f exactly, while the double 0.7 does
    // not.
    EXPECT_EQ(defaults.floatForKey("volume"), 0.7f);
    // The largest unsigned 32-bit value. A stored -1 would pass this cast too; only the uncast
    // comparison below tells the two apart.
    EXPECT_EQ(static_cast<uint32_t>(defaults.integerForKey("device")), 4294967295u);
    EXPECT_EQ(defaults.integerForKey("device"), 4294967295);
    // Compared as whole values, because boolForKey also accepts numbers and text and would hide a
    // changed type.
    EXPECT_EQ(defaults.objectForKey("yes"), PlistValue(true));
    EXPECT_EQ(defaults.objectForKey("no"), PlistValue(false));
    EXPECT_EQ(defaults.integerForKey("negative"), -42);
    EXPECT_EQ(defaults.doubleForKey("real"), -1234.5678);
    EXPECT_EQ(defaults.stringForKey("text"), "Radio \"Ö\" <1>");
    // The writer's registered default stays in its memory.
    EXPECT_FALSE(defaults.objectForKey("registered"));
    // The raw text is searched as well, as the getter only shows this object's view of the file.
    EXPECT_EQ(fileContents(file).find("registered"), std::string::npos);
    // The file holds the device token later: owner only.
    EXPECT_EQ(permissionsOf(file), 0600u);
    EXPECT_EQ(permissionsOf(file.parent_path()), 0700u);
}

// Whether two writers collide depends on timing, so the race is run eight times, each on a new
// file in a folder that does not exist yet.
TEST_F(UserDefaultsFile, TwoProcessesWritingDifferentKeysAtOnceLoseNeither) {
    constexpr int kRounds = 8;
    constexpr int kKeys = 25;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        fs::path roundFile = dir.path() / ("round" + std::to_string(round)) / "preferences.plist";
        // Both probes start in the background and are waited for by process id, because a bare
        // wait would lose their exit codes. The whole command gives 0 only if both did.
        std::string both = probeCommand(roundFile, "keys a " + std::to_string(kKeys)) + " & a=$!; " +
                           probeCommand(roundFile, "keys b " + std::to_string(kKeys)) + " & b=$!; " +
                           "wait $a; ra=$?; wait $b; rb=$?; [ $ra -eq 0 ] && [ $rb -eq 0 ]";
        ASSERT_EQ(testsupport::run(both), 0);
        UserDefaults defaults(roundFile);
        const PlistDictionary domain = defaults.persistentDomain();
        // 25 keys from each writer make 50. A writer that saved its own view over the other's
        // would leave fewer; the loop then names the lost keys.
        EXPECT_EQ(domain.size(), 2u * kKeys);
        for (int i = 0; i < kKeys; ++i) {
            EXPECT_EQ(defaults.objectForKey("a" + std::to_string(i)), PlistValue(i));
            EXPECT_EQ(defaults.objectForKey("b" + std::to_string(i)), PlistValue(i));
        }
    }
}

// Two objects on one file stand in for two programs. Synchronize has to read the file again and
// apply just the keys this object set or removed, not write out its whole view.
TEST_F(UserDefaultsFile, SynchronizeAppliesOnlyThisObjectsChangesAndRemovals) {
    UserDefaults first(file);
    UserDefaults second(file);  // both read the file before either wrote
    first.set("shared", PlistValue("first"));
    first.set("firstOnly", PlistValue(1));
    ASSERT_TRUE(first.synchronize());
    second.set("secondOnly", PlistValue(2));
    ASSERT_TRUE(second.synchronize());
    EXPECT_EQ(second.objectForKey("firstOnly"), PlistValue(1));  // picked up while merging

    first.remove("firstOnly");
    ASSERT_TRUE(first.synchronize());
    // At this point second still remembers firstOnly = 1 from its last merge. Writing that view
    // whole would undo the removal first has just saved.
    second.set("secondOnly", PlistValue(3));
    ASSERT_TRUE(second.synchronize());  // must not bring back the removed key

    UserDefaults reader(file);
    EXPECT_EQ(reader.persistentDomain(),
              (PlistDictionary{{"shared", PlistValue("first")}, {"secondOnly", PlistValue(3)}}));
}

// Lookup goes to the set values first and falls back to the registered ones: 0.7, then 0.25 once
// set, then 0.7 again after the removal.
TEST_F(UserDefaultsFile, RegisteredValuesAreReadButNeverWritten) {
    UserDefaults defaults(file);
    defaults.registerDefaults({{"volume", PlistValue(0.7)}, {"split", PlistValue(true)}});
    EXPECT_EQ(defaults.doubleForKey("volume"), 0.7);
    defaults.set("volume", PlistValue(0.25));
    EXPECT_EQ(defaults.doubleForKey("volume"), 0.25);
    // This puts "volume" in the file, so its absence at the end shows that the removal was saved
    // too.
    ASSERT_TRUE(defaults.synchronize());
    defaults.remove("volume");
    EXPECT_EQ(defaults.doubleForKey("volume"), 0.7);  // the registered value shows again
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_TRUE(defaults.boolForKey("split"));
    EXPECT_EQ(fileContents(file).find("split"), std::string::npos);
    EXPECT_EQ(fileContents(file).find("volume"), std::string::npos);
}

// The text breaks off inside a key element, as after an interrupted write. The folder is made
// first because ofstream does not create one, and the temporary stream closes at the end of its
// statement, before the store reads the file.
TEST_F(UserDefaultsFile, ACorruptFileReadsAsEmptyAndIsReplacedWhole) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "<?xml version=\"1.0\"?><plist><dict><key>half";
    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.persistentDomain().empty());
    defaults.set("k", PlistValue(5));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(file).integerForKey("k"), 5);
}

TEST_F(UserDefaultsFile, UnsynchronisedChangesAreWrittenWhenTheObjectGoes) {
    {
        // The inner block ends the object's life before the file is read again. With no call to
        // synchronize, the write has to come from its destructor.
        UserDefaults defaults(file);
        defaults.set("late", PlistValue(true));
    }
    EXPECT_TRUE(UserDefaults(file).boolForKey("late"));
}

// A file in place of the parent folder fails for every user, whereas permission bits would not
// stop root. The failed save must not drop the value from memory.
TEST_F(UserDefaultsFile, AnUnwritableFolderReportsFailureAndKeepsTheChange) {
    fs::create_directories(dir.path() / "blocker");
    std::ofstream(dir.path() / "blocker" / "file") << "x";
    UserDefaults defaults(dir.path() / "blocker" / "file" / "preferences.plist");  // parent is a file
    defaults.set("k", PlistValue(1));
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(defaults.integerForKey("k"), 1);
}

// Each row overwrites the same key and reads it through four getters. Numbers are true when not
// zero, so 0.25 is true although its integer is 0. Text is read up to the end of its leading
// number: " 42.5" gives 42 and "12abc" gives 12. Data and arrays have no string form.
TEST(UserDefaultsCoercion, TypedGettersFollowThePlatformsRules) {
    testsupport::TempDir dir("coercion");
    UserDefaults defaults(dir.path() / "p.plist");
    struct Case {
        const char* name;
        PlistValue stored;
        bool asBool;
        int64_t asInteger;
        double asDouble;
        std::optional<std::string> asString;
    };
    const Case cases[] = {
        {"true", PlistValue(true), true, 1, 1.0, "1"},
        {"false", PlistValue(false), false, 0, 0.0, "0"},
        {"negative integer", PlistValue(-7), true, -7, -7.0, "-7"},
        {"zero", PlistValue(0), false, 0, 0.0, "0"},
        {"real", PlistValue(2.75), true, 2, 2.75, "2.75"},
        {"small real", PlistValue(0.25), true, 0, 0.25, "0.25"},
        {"YES text", PlistValue("YES"), true, 0, 0.0, "YES"},
        {"yes text", PlistValue("yes"), true, 0, 0.0, "yes"},
        {"true text", PlistValue("true"), true, 0, 0.0, "true"},
        {"1 text", PlistValue("1"), true, 1, 1.0, "1"},
        {"NO text", PlistValue("NO"), false, 0, 0.0, "NO"},
        {"0 text", PlistValue("0"), false, 0, 0.0, "0"},
        {"numeric text", PlistValue(" 42.5"), true, 42, 42.5, " 42.5"},
        {"text with a number first", PlistValue("12abc"), true, 12, 12.0, "12abc"},
        {"plain text", PlistValue("abc"), false, 0, 0.0, "abc"},
        {"data", PlistValue(PlistValue::Data{1}), false, 0, 0.0, std::nullopt},
        {"array", PlistValue(PlistValue::Array{PlistValue(1)}), false, 0, 0.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.set("k", c.stored);
        EXPECT_EQ(defaults.boolForKey("k"), c.asBool);
        EXPECT_EQ(defaults.integerForKey("k"), c.asInteger);
        EXPECT_EQ(defaults.doubleForKey("k"), c.asDouble);
        EXPECT_EQ(defaults.stringForKey("k"), c.asString);
    }
    // With the key gone, the getters fall back to false, zero and no string.
    defaults.remove("k");
    EXPECT_FALSE(defaults.boolForKey("k"));
    EXPECT_EQ(defaults.integerForKey("k"), 0);
    EXPECT_EQ(defaults.floatForKey("k"), 0.0f);
    EXPECT_FALSE(defaults.stringForKey("k"));
    // NaN compares unequal to zero, so a plain "not zero" test would call it true, and casting it
    // to an integer is undefined in C++. Both need a case of their own.
    defaults.set("nan", PlistValue(std::nan("")));
    EXPECT_FALSE(defaults.boolForKey("nan"));
    EXPECT_EQ(defaults.integerForKey("nan"), 0);
    // This is 2^53 + 1. Passing through a double would round it to 9007199254740992.
    defaults.set("big", PlistValue(int64_t{9007199254740993}));  // beyond a double's precision
    EXPECT_EQ(defaults.integerForKey("big"), 9007199254740993);
}

TEST(UserDefaultsStandard, LivesUnderTheConfigFolderFromTheEnvironment) {
    testsupport::TempDir dir("standard");
    EnvGuard env;
    env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
    // Drops any shared object made earlier, so the next call builds one from the variable just
    // set.
    UserDefaults::setStandardUserDefaults(nullptr);
    auto defaults = UserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults->filePath(), dir.path() / "config" / "quorvel" / "preferences.plist");
    EXPECT_EQ(UserDefaults::standardUserDefaults(), defaults);
    defaults->set("k", PlistValue(1));
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(permissionsOf(dir.path() / "config" / "quorvel"), 0700u);
    // Later tests must not be handed an object that points into this test's temporary folder.
    UserDefaults::setStandardUserDefaults(nullptr);
}
