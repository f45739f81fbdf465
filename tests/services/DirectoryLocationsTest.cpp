/*
 * Checks which folders are chosen or created for recordings and application data, inside a
 * temporary home directory. The environment, a user-dirs.dirs file and the stored records path
 * steer the choice. The tests use both the short functions, which return an optional path, and
 * findOrCreateDirectory, which can also fill a platform::Error.
 */
#include "services/settings/DirectoryLocations.h"
#include "services/settings/RNMDefaults.h"

#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace DirectoryLocations;

namespace {

// A temporary home with no XDG variables of the real user.
class TemporaryHome : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", home.path().string());
        // Setting HOME alone is not enough: a set XDG_DATA_HOME or XDG_MUSIC_DIR decides the
        // folder, so an inherited value would lead out of the temporary home.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_MUSIC_DIR"}) env.unset(name);
    }
    testsupport::TempDir home{"home"};
    EnvGuard env;
};

}  // namespace

TEST_F(TemporaryHome, RecordDirectoryIsTheSameFolderEveryTimeAndMadeOnce) {
    const fs::path expected = home.path() / "Music" / "Quorvel";
    ASSERT_FALSE(fs::exists(home.path() / "Music"));
    auto first = recordDirectory();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, expected.string());
    EXPECT_TRUE(fs::is_directory(expected));
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // second call.
    std::ofstream(expected / "song.mp3") << "x";  // a recording made in between
    auto second = recordDirectory();
    EXPECT_EQ(second, first);
    EXPECT_TRUE(fs::exists(expected / "song.mp3"));  // found, not made again
}

TEST_F(TemporaryHome, TheMusicFolderOfUserDirsIsUsed) {
    fs::create_directories(home.path() / ".config");
    // The file holds the literal text $HOME, so the lookup has to expand it. The file is read from
    // .config because XDG_CONFIG_HOME is unset.
    std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
    EXPECT_EQ(recordDirectory(), (home.path() / "Musik" / "Quorvel").string());
}

TEST_F(TemporaryHome, AMusicFolderThatCannotBeWrittenGivesNothing) {
    struct Case {
        const char* name;
        // Runs only when its case is reached, so a skipped case creates nothing.
        std::function<fs::path()> makeMusicFolder;
        bool needsUnprivileged;
    };
    const Case cases[] = {
        {"a file where the folder should be",
         [&] {
             std::ofstream(home.path() / "MusicFile") << "x";
             return home.path() / "MusicFile";
         },
         false},
        {"a read-only file system", [] { return fs::path("/proc/self/quorvel-music"); }, false},
        {"a folder without write permission",
         [&] {
             fs::create_directories(home.path() / "Locked");
             ::chmod((home.path() / "Locked").c_str(), 0555);
             return home.path() / "Locked";
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsUnprivileged && ::geteuid() == 0) continue;  // root writes anywhere
        env.set("XDG_MUSIC_DIR", c.makeMusicFolder().string());
        EXPECT_FALSE(recordDirectory());
        // Filled with marker values to show that the call writes the error. The code check alone
        // would pass with the old 99; the changed domain proves the write.
        platform::Error error{"unset", 99, "unset"};
        EXPECT_FALSE(findOrCreateDirectory(SearchPathDirectory::Music, UserDomainMask, kExecutableName, &error));
        EXPECT_NE(error.code, 0);
        EXPECT_NE(error.domain, "unset");
    }
}

TEST_F(TemporaryHome, ApplicationSupportIsTheDataFolder) {
    EXPECT_EQ(applicationSupportDirectory(), (home.path() / ".local" / "share" / "Quorvel").string());
    env.set("XDG_DATA_HOME", (home.path() / "data").string());
    platform::Error error{"stale", 1, "stale"};
    // Without a name to append, the result is the data folder itself. The short function above
    // returns a "Quorvel" folder inside it.
    EXPECT_EQ(findOrCreateDirectory(SearchPathDirectory::ApplicationSupport, UserDomainMask, std::nullopt, &error),
              (home.path() / "data").string());
    EXPECT_EQ(error, platform::Error{});  // success clears the error
}

// The error names what was asked for: the folder kind and the domain mask, as numbers.
TEST_F(TemporaryHome, ADomainWithoutTheFolderGivesTheDirectoryLocationError) {
    for (auto kind : {SearchPathDirectory::Music, SearchPathDirectory::ApplicationSupport}) {
        for (unsigned mask : {0u, 8u}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " in " + std::to_string(mask));
            platform::Error error;
            EXPECT_FALSE(findOrCreateDirectory(kind, mask, kExecutableName, &error));
            // This error has code 0, so the code cannot tell failure from success. The empty
            // result and the domain do.
            platform::Error expected{"DirectoryLocationDomain", 0, "No path found for directory in domain."};
            expected.userInfo = {{"NSLocalizedDescription", std::string("No path found for directory in domain.")},
                                 {"NSSearchPathDirectory", int64_t(kind == SearchPathDirectory::Music ? 18 : 14)},
                                 {"NSSearchPathDomainMask", int64_t(mask)}};
            EXPECT_EQ(error, expected);
            // The error pointer may be left out; the result is the same.
            EXPECT_FALSE(findOrCreateDirectory(kind, mask, kExecutableName));  // no error asked for
        }
    }
}

// The folder the user chose takes the recordings when it is an existing folder; anything else
// falls back to the music folder.
TEST_F(TemporaryHome, RecordDirectoryIsTheChosenFolderWhenItCanTakeFiles) {
    const fs::path music = home.path() / "Music" / "Quorvel";
    const fs::path chosen = home.path() / "My Records";
    fs::create_directories(chosen);
    std::ofstream(home.path() / "plain-file") << "x";
    struct Case {
        const char* name;
        std::string stored;
        fs::path expected;
    };
    // A chosen folder is used as it stands, without the "Quorvel" subfolder that the music folder
    // gets. The relative path falls back although a folder of that name exists in the home: it is
    // not resolved against HOME.
    const Case cases[] = {
        {"nothing chosen", "", music},
        {"a writable folder", chosen.string(), chosen},
        {"a folder that is gone", (home.path() / "gone").string(), music},
        {"a plain file", (home.path() / "plain-file").string(), music},
        {"a relative path", "My Records", music},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RNMDefaults::setDefaultRecordsPath(c.stored);
        EXPECT_EQ(recordDirectory(), c.expected.string());
    }
    // Root ignores permission bits, so this part would fail for it. The same folder was accepted
    // in the table, so only the missing write permission can cause the fallback.
    if (::geteuid() != 0) {
        RNMDefaults::setDefaultRecordsPath(chosen.string());
        ::chmod(chosen.c_str(), 0500);
        EXPECT_EQ(recordDirectory(), music.string());
        ::chmod(chosen.c_str(), 0700);
    }
    // The stored path is set through a static function and does not belong to the fixture. Left
    // set, it could redirect recordDirectory in a later test of the same process.
    RNMDefaults::setDefaultRecordsPath("");
}
