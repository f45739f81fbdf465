/*
 * Checks how the provider gets its working catalogue database at start: installing the shipped
 * copy, upgrading an older file while carrying the user's data over, and refusing or setting aside
 * what it cannot use. The fixture builds a shipped and an old database in a temporary folder and
 * points the provider there through its test peer, which also collects start-up errors. Provider
 * state is static, so a test that wants a second start calls Peer::reset and then SetUp again.
 * Tests that need a full or read-only disk run in a child process with mounts of its own and
 * report back through its exit status.
 */
#include "data/provider/DateRFC1123.h"
#include "data/provider/RNVDataProvider.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/Log.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/data/provider/RNVDataProviderRefreshTestPeer.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tools/catalogue/CatalogueFeedGenerator.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cctype>
#include <clocale>
#include <fstream>
#include <functional>
#include <set>
#include <tuple>

using namespace RNV::Data;
using Peer = RNVDataProviderTestPeer;
namespace fs = std::filesystem;

namespace {

// Midnight UTC, the same instant as the "2014-03-01T01:00:00+0100" that makeOld stores: 01:00 less
// the one hour offset is 00:00.
const DateTime kMarch1st2014 = std::chrono::sys_days{std::chrono::year{2014} / std::chrono::March / 1};

// The cast to unsigned char matters because std::tolower is undefined for negative values, which a
// plain char above 0x7f can be.
std::string lowerCaseForTest(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads in binary so that two databases can be compared byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a private folder tree with no database in it; a test calls makeShipped and
// makeOld for the files its case needs. Both helpers use ASSERT, which on failure leaves the
// helper but not the calling test.
class DataProviderStartup : public ::testing::Test {
protected:
    void SetUp() override {
        // The variables decide the default paths, which PathsAndFileHelpers looks at without the
        // overrides set below.
        env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
        env.set("XDG_DATA_HOME", (dir.path() / "data").string());
        fs::create_directories(resources);
        Peer::setWorkingDirectory(working);
        Peer::setResourceDirectory(resources);
        // With a handler set, a start-up error is recorded and the call returns to the test; with
        // none, the process exits with status 1, as StartupErrorEndsTheProcessWithStatusOne
        // checks.
        Peer::setStartupErrorHandler([this](const std::string& message) { errors.push_back(message); });
    }
    void TearDown() override { Peer::reset(); }

    // A shipped database: version, settings, one radio.
    void makeShipped(const std::string& version) {
        makeCatalogueDb(shipped.string());
        DatabaseController c(shipped.string(), true);
        ASSERT_TRUE(c.open());
        ASSERT_TRUE(c.setSetting("setting_key.database_version", version));
        // The old file gets "1000" here, so the timestamp read after an upgrade tells which of the
        // two files it came from.
        ASSERT_TRUE(c.setSetting("setting_key.server_timestamp", "2000"));
        Radio radio(7, 1, "Shipped FM", "", "", 1, true, false, false, "");
        radio.streams = {Stream(70, "http://127.0.0.1:9/7", 1, 128)};
        ASSERT_TRUE(c.updateRadios({radio}));
    }

    // A working database with user data, settings, a last-open URL and a pending event.
    void makeOld(const std::string& version) {
        // The provider has not run yet, so the folder it would make itself has to be made here.
        fs::create_directories(working);
        makeCatalogueDb(database.string());
        DatabaseController c(database.string(), true);
        ASSERT_TRUE(c.open());
        ASSERT_TRUE(c.setSetting("setting_key.database_version", version));
        ASSERT_TRUE(c.setSetting("setting_key.server_timestamp", "1000"));
        // The arguments are id, type and subtype. Two radios, one song and one podcast are
        // selected; the last two share their ids, 5 and 9, with the song and podcast rows added
        // below.
        ASSERT_TRUE(c.addUserSelectedEntity(1, 0, 0));
        ASSERT_TRUE(c.addUserSelectedEntity(2, 0, 0));
        ASSERT_TRUE(c.addUserSelectedEntity(5, 1, 1));
        ASSERT_TRUE(c.addUserSelectedEntity(9, 2, 0));
        ASSERT_TRUE(c.addPodcast(9, "Pod", "Host", "http://img/9", "de"));
        ASSERT_TRUE(c.addMusic(5, "Song", "Artist", "http://s/5", "http://i/5", "http://img/5", "us"));
        // The date carries its own offset, so it names one instant whatever zone the upgrade runs
        // in. The second record's date is not ISO 8601, for the case of a date that cannot be
        // converted.
        ASSERT_TRUE(c.addRecord("Rec", "rec.mp3", "http://img/r", "2014-03-01T01:00:00+0100", 5));
        ASSERT_TRUE(c.addRecord("Bad date", "bad.mp3", "", "01.03.2014", 0));
        // The URL and the usage event are here to be lost: an upgrade is expected to leave both
        // behind.
        ASSERT_TRUE(c.addLastOpenURL(1, 11, "http://s/11"));
        ASSERT_TRUE(c.addAppUsageEvent("session", "2014-03-01T01:00:00+0100", 1));
    }

    // Members are initialised in the order declared, and the paths below are built from dir, so
    // dir has to stay ahead of them.
    testsupport::TempDir dir{"provider"};
    EnvGuard env;
    fs::path working = dir.path() / "data" / "PelmarOSX";
    fs::path database = working / "PelmarOSX.sqlite";
    fs::path resources = dir.path() / "resources";
    // The shipped and working files have the same name and differ in folder alone.
    fs::path shipped = resources / "PelmarOSX.sqlite";
    std::vector<std::string> errors;
};

}  // namespace

TEST_F(DataProviderStartup, PathsAndFileHelpers) {
    // Drops the directories SetUp put in place, so the next checks see the provider's own
    // defaults. The environment still points into the temporary folder.
    Peer::reset();
    EXPECT_EQ(RNVDataProvider::workingDirectory(), dir.path() / "data" / "PelmarOSX");
    EXPECT_EQ(RNVDataProvider::databaseFilePath(), (dir.path() / "data" / "PelmarOSX" / "PelmarOSX.sqlite").string());
    // Found from this executable, at the top of its build tree.
    EXPECT_TRUE(fs::equivalent(RNVDataProvider::resourceDirectory(), fs::path(QUORVEL_SHIPPED_CATALOGUE).parent_path()));
    ASSERT_TRUE(RNVDataProvider::bundleDatabaseFilePath());
    EXPECT_TRUE(fs::equivalent(*RNVDataProvider::bundleDatabaseFilePath(), QUORVEL_SHIPPED_CATALOGUE));
    // Puts the test directories back. The resource folder exists but is empty at this point, so
    // there is nothing to find or copy.
    SetUp();
    EXPECT_FALSE(RNVDataProvider::bundleDatabaseFilePath());
    EXPECT_FALSE(RNVDataProvider::copyDatabaseFromMainBundle()) << "nothing shipped";
    makeShipped("1");
    EXPECT_EQ(RNVDataProvider::bundleDatabaseFilePath(), shipped.string());
    EXPECT_FALSE(RNVDataProvider::databaseFileExist());
    // Removing a file that is not there answers false, the same as a failed removal would.
    EXPECT_FALSE(RNVDataProvider::removeDatabaseFile());
    EXPECT_TRUE(RNVDataProvider::copyDatabaseFromMainBundle());
    EXPECT_TRUE(RNVDataProvider::databaseFileExist());
    EXPECT_EQ(bytes(database), bytes(shipped));
    EXPECT_FALSE(RNVDataProvider::copyDatabaseFromMainBundle()) << "an existing file is never overwritten";
    EXPECT_TRUE(RNVDataProvider::removeDatabaseFile());
    EXPECT_FALSE(RNVDataProvider::databaseFileExist());
    EXPECT_TRUE(errors.empty());
}

TEST_F(DataProviderStartup, VersionsCompareByteForByte) {
    // The second case differs by one trailing space, which must count as another version. In the
    // last, two empty versions are equal.
    struct Case {
        std::string working, shipped;
        bool equal;
    } cases[] = {{"1", "1", true}, {"1 ", "1", false}, {"1", "2", false}, {"", "", true}};
    for (const auto& c : cases) {
        makeShipped(c.shipped);
        makeOld(c.working);
        EXPECT_EQ(RNVDataProvider::bundleDBVersionEqualsToLibraryDBVersion(), c.equal) << '"' << c.working << '"';
    }
    // The last case left both versions equal, so a false answer here can come from the missing
    // file alone.
    fs::remove(database);
    EXPECT_FALSE(RNVDataProvider::bundleDBVersionEqualsToLibraryDBVersion()) << "no working file";
}

TEST_F(DataProviderStartup, UpgradeCarriesUserDataOverUnderAnyLocaleAndZone) {
    // POSIX zone strings count westwards, so the sign is the reverse of the usual one: CET-1 is
    // one hour ahead of UTC, EST5 five hours behind, NPT-5:45 five hours and 45 minutes ahead.
    // Each row changes zone between writing and upgrading.
    const std::tuple<const char*, const char*, const char*> settings[] = {
        // locale, zone the old record was written in, zone of the upgrade
        {"C", "CET-1", "UTC0"},
        {"C.utf8", "UTC0", "EST5"},
        {"de_DE.UTF-8", "NPT-5:45", "CET-1"},
        {"POSIX", "EST5", "NPT-5:45"},
    };
    for (const auto& [locale, oldZone, zone] : settings) {
        SCOPED_TRACE(std::string(locale) + " " + zone);
        EnvGuard local;
        local.set("LC_ALL", locale);
        // An empty name makes setlocale take the locale from the environment, so LC_ALL has to be
        // set first. If the system lacks that locale, the call changes nothing.
        std::setlocale(LC_ALL, "");
        local.set("TZ", oldZone);
        makeOld("1");
        makeShipped("2");
        // The old file is already written, so from here on the upgrade and the expected texts
        // below use the new zone.
        local.set("TZ", zone);

        ASSERT_TRUE(RNVDataProvider::copyDBFromBundleIfLibraryDBVersionDiffers());
        // Back to the plain locale, so that the upgrade alone runs under the one being tried.
        std::setlocale(LC_ALL, "C");
        EXPECT_TRUE(errors.empty());

        DatabaseController c(database.string(), true);
        ASSERT_TRUE(c.open());
        // A set makes the comparison independent of the order in which rows are returned.
        std::set<std::tuple<int64_t, int64_t, int64_t>> entities;
        for (const auto& e : c.allEntities()) entities.emplace(e.id, e.type, e.subtype);
        EXPECT_EQ(entities, (std::set<std::tuple<int64_t, int64_t, int64_t>>{{1, 0, 0}, {2, 0, 0}, {5, 1, 1}, {9, 2, 0}}));
        auto podcasts = c.allPodcasts();
        ASSERT_EQ(podcasts.size(), 1u);
        EXPECT_EQ(podcasts[0].country_code, "de");
        auto musics = c.allMusics();
        ASSERT_EQ(musics.size(), 1u);
        EXPECT_EQ(musics[0].itunes_url, "http://i/5");
        EXPECT_EQ(musics[0].country_code, "") << "chart songs are carried without their country code";
        auto records = c.allRecords();
        ASSERT_EQ(records.size(), 2u);
        // The instant is compared first, then the exact text. Midnight UTC on 1 March is 19:00 on
        // 28 February under EST5 and 05:45 on 1 March under NPT-5:45, so the text differs by case
        // while the instant does not.
        EXPECT_EQ(dateFromISO8601(records[0].record_date), kMarch1st2014) << records[0].record_date;
        EXPECT_EQ(records[0].record_date, ISO8601String(kMarch1st2014)) << "re-stored in the current zone";
        EXPECT_EQ(records[0].top_id, 5);
        EXPECT_EQ(records[1].record_date, "") << "a date that does not parse is stored empty";
        // Everything else comes from the shipped file.
        EXPECT_EQ(c.settingWithKey("setting_key.database_version"), "2");
        EXPECT_EQ(c.currentTimestamp(), "2000");
        EXPECT_TRUE(c.lastOpenURLs(1).empty());
        EXPECT_TRUE(c.allAppUsageEvents().empty());
        EXPECT_TRUE(c.radioWithID(7));
        // The upgraded database is built beside the old one under this name and then renamed over
        // it; a finished upgrade leaves no such file.
        EXPECT_FALSE(fs::exists(database.string() + ".new"));
    }
}

// The steps run on the same two files, each starting from what the one before left, so their order
// matters.
TEST_F(DataProviderStartup, UpgradeCases) {
    // Equal versions: the working file is not touched.
    makeOld("1");
    makeShipped("1");
    // The time is compared as well as the bytes, because a rewrite with identical contents would
    // pass a comparison of bytes alone.
    auto time = fs::last_write_time(database);
    std::string before = bytes(database);
    EXPECT_TRUE(RNVDataProvider::copyDBFromBundleIfLibraryDBVersionDiffers());
    EXPECT_EQ(bytes(database), before);
    EXPECT_EQ(fs::last_write_time(database), time);

    // No working file: a plain copy.
    fs::remove(database);
    EXPECT_TRUE(RNVDataProvider::copyDBFromBundleIfLibraryDBVersionDiffers());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary databases.
    EXPECT_TRUE(bytes(database) == bytes(shipped));

    // A failure just before the rename leaves the old file whole.
    makeOld("1");
    makeShipped("2");
    before = bytes(database);
    // The hook runs once the new file is ready and its false stands for a failure at that point.
    // The upgrade must then delete the new file, keep the old one and report a single error.
    Peer::setBeforeRename([] { return false; });
    EXPECT_FALSE(RNVDataProvider::copyDBFromBundleIfLibraryDBVersionDiffers());
    EXPECT_TRUE(bytes(database) == before);
    EXPECT_FALSE(fs::exists(database.string() + ".new"));
    ASSERT_EQ(errors.size(), 1u);
    Peer::setBeforeRename(nullptr);
    // The handler appends, so the list is emptied before the next step counts its own errors.
    errors.clear();

    // No shipped file: the old file stays and start-up fails.
    fs::remove(shipped);
    EXPECT_FALSE(RNVDataProvider::copyDBFromBundleIfLibraryDBVersionDiffers());
    EXPECT_TRUE(bytes(database) == before);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("missing"), std::string::npos) << errors[0];
    errors.clear();

    // A working file that cannot be opened is kept aside, and the shipped one installed.
    makeShipped("2");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // upgrade looks at it.
    std::ofstream(database, std::ios::trunc) << "not a database";
    platform::Log::Capture capture;
    EXPECT_TRUE(RNVDataProvider::copyDBFromBundleIfLibraryDBVersionDiffers());
    // A file that does not open at all is replaced in the same start, with no error reported. One
    // that opens but cannot be read through stops the start instead, as
    // UpgradeKeepsAWorkingFileWhoseUserDataCannotBeRead checks.
    EXPECT_EQ(bytes(database.string() + ".unreadable"), "not a database");
    DatabaseController c(database.string(), true);
    ASSERT_TRUE(c.open());
    EXPECT_EQ(c.settingWithKey("setting_key.database_version"), "2");
    EXPECT_TRUE(errors.empty());
}

// Overwrites the first page of a table's tree with bytes no page can hold.
void damageTable(const fs::path& database, const std::string& table) {
    // Asks SQLite where the table's root page lies, then overwrites that page directly in the
    // file. The inner block closes the database before the raw write begins.
    int64_t root = 0, pageSize = 0;
    {
        SqliteFile file;
        ASSERT_TRUE(file.open(database.string(), SQLITE_OPEN_READONLY, false));
        auto page = file.query("SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = ?", {table});
        auto size = file.query("PRAGMA page_size", {});
        ASSERT_TRUE(page && size);
        root = (*page)[0][0].toInt64();
        pageSize = (*size)[0][0].toInt64();
    }
    // Opening for both reading and writing keeps the existing contents; writing alone would
    // truncate the file.
    std::fstream out(database, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1, so root page 5 with 4096-byte pages begins at byte 4 * 4096 =
    // 16384.
    out.seekp((root - 1) * pageSize);
    // The first byte of a tree page gives its type, and 0xff is none of the valid ones, so SQLite
    // reports corruption when it reads the table.
    out << std::string(static_cast<size_t>(pageSize), '\xff');
    ASSERT_TRUE(out.good());
}

// A working file that opens but whose user data cannot be read whole: the upgrade installs
// nothing, keeps the old file aside as it was and reports a start-up error; the next start gets
// the shipped copy and leaves the kept file alone.
TEST_F(DataProviderStartup, UpgradeKeepsAWorkingFileWhoseUserDataCannotBeRead) {
    // The two cases fail at different moments: with the table dropped, the query fails when
    // prepared; with a damaged page it prepares and fails while rows are read. The second must not
    // pass for a table that merely has fewer rows.
    struct Case {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"a statement that does not prepare",
         [&] {
             SqliteFile file;
             ASSERT_TRUE(file.open(database.string(), false));
             ASSERT_TRUE(file.exec("DROP VIEW user_selected_podcasts; DROP TABLE podcasts;"));
         }},
        {"a damaged page", [&] { damageTable(database, "records"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Also removes the file kept aside by the previous case, which would otherwise be mistaken
        // for this one's.
        fs::remove_all(working);
        errors.clear();
        makeOld("1");
        makeShipped("2");
        c.damage();
        // Taken after the damage, since the file must be kept exactly as the upgrade found it.
        const std::string before = bytes(database);
        const fs::path aside = database.string() + ".unreadable";

        // The failure is expected, so what it prints to stderr is caught and discarded.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(RNVDataProvider::copyDBFromBundleIfLibraryDBVersionDiffers());
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("could not be read"), std::string::npos) << errors[0];
        EXPECT_FALSE(fs::exists(database)) << "the shipped copy replaced the user's data";
        EXPECT_TRUE(bytes(aside) == before) << "the old file was not kept as it was";
        {
            DatabaseController kept(aside.string(), false);
            ASSERT_TRUE(kept.open());
            // Neither kind of damage touches the selected entities, so all four that makeOld
            // stored can still be read from the kept file.
            EXPECT_EQ(kept.allEntities().size(), 4u);
        }

        errors.clear();
        // The first attempt moved the working file away, so this start finds none and makes a
        // plain copy.
        EXPECT_TRUE(RNVDataProvider::copyDBFromBundleIfLibraryDBVersionDiffers());
        EXPECT_TRUE(errors.empty());
        DatabaseController installed(database.string(), true);
        ASSERT_TRUE(installed.open());
        EXPECT_EQ(installed.settingWithKey("setting_key.database_version"), "2");
        EXPECT_TRUE(bytes(aside) == before);
    }
}

TEST_F(DataProviderStartup, SharedInstanceInstallsAndOpensTheDatabase) {
    env.set("QUORVEL_SERVICE_TOKEN", "abc");
    makeShipped("1");
    auto provider = RNVDataProvider::sharedInstance();
    ASSERT_TRUE(provider->dbController());
    // Repeated calls must give the same instance, so that callers share one open database.
    EXPECT_EQ(provider, RNVDataProvider::sharedInstance());
    EXPECT_TRUE(provider->dbController()->radioWithID(7));
    EXPECT_TRUE(RNVDataProvider::databaseFileExist());
    EXPECT_EQ(provider->engineHeaderFields().at("Accept-Encoding"), "gzip");
    EXPECT_EQ(provider->engineScheme(), "https");
    EXPECT_TRUE(errors.empty());
    // The user's favourites, searches and listening are theirs alone.
    EXPECT_EQ(std::filesystem::status(RNVDataProvider::databaseFilePath()).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(std::filesystem::status(RNVDataProvider::workingDirectory()).permissions(), std::filesystem::perms(0700));
}

// A working folder and database left readable by others (by an older version) are narrowed at
// start.
TEST_F(DataProviderStartup, AnOpenWorkingFolderAndDatabaseAreNarrowedAtStart) {
    makeShipped("1");
    // Creates the folder and the file, whose permissions are then widened to imitate an older
    // installation.
    ASSERT_TRUE(RNVDataProvider::copyDatabaseFromMainBundle());
    std::filesystem::permissions(RNVDataProvider::workingDirectory(), std::filesystem::perms(0755));
    std::filesystem::permissions(RNVDataProvider::databaseFilePath(), std::filesystem::perms(0644));
    // The folder already exists, so this shows that the call corrects permissions on what it finds
    // as well as creating what is absent.
    ASSERT_TRUE(RNVDataProvider::makeWorkingDirectoryIfNecessary());
    EXPECT_EQ(std::filesystem::status(RNVDataProvider::databaseFilePath()).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(std::filesystem::status(RNVDataProvider::workingDirectory()).permissions(), std::filesystem::perms(0700));
}

TEST_F(DataProviderStartup, StartupFailuresAreReported) {
    // Nothing shipped, nothing installed.
    auto provider = RNVDataProvider::sharedInstance();
    // An instance is returned even when start-up fails; the null controller is what tells a caller
    // that there is no database.
    EXPECT_FALSE(provider->dbController());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("cannot install"), std::string::npos) << errors[0];

    // A working file that does not open.
    Peer::reset();
    // Without a reset and a new SetUp, sharedInstance would hand back the instance that has
    // already failed and report nothing new.
    SetUp();
    errors.clear();
    fs::create_directories(working);
    // Nothing is shipped here, so there is no copy to put in this file's place and opening it is
    // what fails.
    std::ofstream(database) << "not a database";
    platform::Log::Capture capture;
    EXPECT_FALSE(RNVDataProvider::sharedInstance()->dbController());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("cannot open"), std::string::npos) << errors[0];
}

TEST_F(DataProviderStartup, StartupErrorEndsTheProcessWithStatusOne) {
    Peer::setStartupErrorHandler(nullptr);
    // The exit happens in a child process, so the test program goes on. The pattern is matched
    // against what the child wrote to stderr.
    EXPECT_EXIT(RNVDataProvider::sharedInstance(), testing::ExitedWithCode(1),
                "RNVDataProvider: cannot install the catalogue database .*PelmarOSX.sqlite");
}

namespace {

// Runs the checks in a child process that sees the folder on a read-only mount of its own (as
// root a chmod stops no write); the child ends with status 0 when the checks found nothing.
void expectUnderReadOnlyMount(const fs::path& folder, const std::function<std::string()>& checks) {
    // The order of the mount calls matters. The child takes its own mount namespace, then makes
    // all mounts private so that nothing spreads to the host. The folder is bound onto itself to
    // become a mount point, because a remount needs one and the read-only flag has no effect on
    // the first bind. Failures go to stderr, where the test framework shows them if the status is
    // not 0, and _Exit skips the parent's exit handlers and static destructors.
    EXPECT_EXIT(
        {
            std::string failures;
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                failures = "cannot mount read-only";
            else
                failures = checks();
            std::fputs(failures.c_str(), stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace

// A working folder on a read-only mount (a home remounted after file-system errors): the program
// reads the catalogue it has, and every writer answers false instead of pretending.
TEST_F(DataProviderStartup, AReadOnlyWorkingFolderIsReadAndNothingIsPretendedSaved) {
    // Private mounts need rights that not every machine grants, so the test is skipped with the
    // reason where they cannot be had.
    if (auto why = testsupport::PrivateMounts::whyNotAvailable(dir); !why.empty()) GTEST_SKIP() << why;
    makeShipped("1");
    struct Case {
        const char* name;
        bool installed;  // a working database with a favourite is there
    };
    for (const Case c : {Case{"working database", true}, Case{"no working database", false}}) {
        SCOPED_TRACE(c.name);
        Peer::reset();
        SetUp();
        fs::remove_all(working);
        // The folder has to exist in both cases, as it is the place the child mounts over.
        fs::create_directories(working);
        if (c.installed) {
            // This first start runs while the folder is still writable, to install the database
            // and store the one favourite that the child later looks for.
            ASSERT_TRUE(RNVDataProvider::sharedInstance()->dbController());
            ASSERT_TRUE(RNVDataProvider::addFavoriteRadio(7));
            Peer::reset();
            SetUp();
            // A newer shipped catalogue: the upgrade cannot be written and is left for later.
            DatabaseController shippedController(shipped.string(), true);
            ASSERT_TRUE(shippedController.open());
            ASSERT_TRUE(shippedController.setSetting("setting_key.database_version", "2"));
        }
        const std::string before = c.installed ? bytes(database) : std::string();
        expectUnderReadOnlyMount(working, [&] {
            // These checks run in the child, where a failed EXPECT would not reach the parent's
            // results. They are gathered as text instead, and an empty text means success.
            std::string failures;
            auto check = [&](bool ok, const char* what) {
                if (!ok) failures += std::string(what) + "\n";
            };
            // An upgrade that cannot be written counts as success, because the catalogue already
            // there can still be used.
            check(RNVDataProvider::copyDBFromBundleIfLibraryDBVersionDiffers(), "the upgrade failed");
            auto provider = RNVDataProvider::sharedInstance();
            check(provider->dbController() != nullptr, "no database");
            check(errors.empty(), "a start-up error");
            check(provider->isReadOnly(), "not read-only");
            check(RNVDataProvider::radioWithID(7) != nullptr, "the catalogue is not read");
            const auto favorites = RNVDataProvider::allFavoriteRadios();
            // With a working database exactly one favourite must be read. Without one, both a null
            // result and a list of any size other than one pass.
            check(c.installed == (favorites && favorites->size() == 1), "the favourites are not the stored ones");
            check(!RNVDataProvider::addFavoriteRadio(8), "a favourite was said to be stored");
            check(!RNVDataProvider::removeFavoriteRadio(7), "a favourite was said to be removed");
            check(!RNVDataProvider::addRecentRadio(7), "a recent was said to be stored");
            check(!RNVDataProvider::addLastOpenURLWithRadio(7, 70, "http://127.0.0.1:9/7"),
                  "a link was said to be stored");
            check(!RNVDataProvider::setSettingWithKey("k", "v"), "a setting was said to be stored");
            // A refresh is due (none was ever received), but what it brings could not be stored.
            auto loop = platform::TestRunLoop::install(platform::TestRunLoop::Clock::Virtual);
            // The virtual clock fires nothing by itself, so a request that was scheduled would
            // still show as a pending timer.
            provider->doNWRequestIfNeeded();
            check(loop->pendingTimers() == 0, "a catalogue refresh was asked for");
            return failures;
        });
        if (c.installed) {
            // Checked in the parent after the child has ended: the mount was private to the child,
            // but the files beneath it are the same.
            EXPECT_TRUE(bytes(database) == before);
        } else {
            EXPECT_FALSE(fs::exists(database));
        }
    }
}

namespace {

// f_bavail counts the blocks open to ordinary users, in units of f_frsize: 2048 blocks of 4096
// bytes are 8 MiB. The cast comes first so that the product is computed in 64 bits. A failed call
// gives 0, the same as a full disk.
uint64_t freeBytesOn(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return 0;
    return uint64_t(info.f_bavail) * info.f_frsize;
}

}  // namespace

// The disk of the working folder fills up during a catalogue refresh: the refresh is rolled back,
// the favourites stay, and the disk its log took is free again once it ended, not at the
// program's end (a recording on the same disk would stop for want of it).
TEST_F(DataProviderStartup, ARefreshThatRunsOutOfDiskGivesTheDiskBack) {
    if (auto why = testsupport::PrivateMounts::whyNotAvailable(dir); !why.empty()) GTEST_SKIP() << why;
    makeShipped("1");
    quorvel::tools::CatalogueFeedOptions options;
    // Enough stations for the feed's rows to need far more than the megabyte left free below.
    options.stations = 20000;
    const std::string feed = quorvel::tools::catalogueFeed(options);
    fs::create_directories(working);
    EXPECT_EXIT(
        {
            std::string failures;
            auto check = [&](bool ok, const std::string& what) {
                if (!ok) failures += what + "\n";
            };
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("quorvel-test-small", working.c_str(), "tmpfs", 0, "size=8m") != 0) {
                failures = "cannot mount a small tmpfs";
            } else {
                // The new tmpfs hides whatever the folder held, so this start installs the shipped
                // database on the small disk.
                auto provider = RNVDataProvider::sharedInstance();
                check(provider->dbController() != nullptr, "no database");
                check(RNVDataProvider::addFavoriteRadio(7), "the favourite was not stored");
                // A megabyte left: far less than the feed's rows take.
                std::ofstream(working / "filler") << std::string(freeBytesOn(working) - (1 << 20), 'f');
                // Measured after the filler is written and closed, so the difference from the
                // later figure is down to the refresh.
                const uint64_t before = freeBytesOn(working);
                // Returns once the feed has been handled on the refresh queue, so the next
                // measurement is not taken halfway through.
                RNVDataProviderRefreshTestPeer::receive(*provider, feed);
                const uint64_t after = freeBytesOn(working);
                // "2000" is the shipped timestamp; a refresh that had been stored even in part
                // could have moved it.
                check(provider->dbController()->currentTimestamp() == "2000", "the refresh was written");
                // Allows 64 KiB of difference: with 1048576 bytes free before, at least 983040
                // must be free after. Adding to the later figure, not subtracting from the
                // earlier, keeps the unsigned comparison right when more is free than before.
                check(after + (64 << 10) >= before, "the refresh keeps " + std::to_string(before - after) +
                                                        " bytes of the disk after it ended");
                const auto favorites = RNVDataProvider::allFavoriteRadios();
                check(favorites && favorites->size() == 1, "the favourite is gone");
                SqliteFile file;
                check(file.open((working / "PelmarOSX.sqlite").string(), SQLITE_OPEN_READONLY, false),
                      "the database does not open");
                auto integrity = file.query("PRAGMA integrity_check", {});
                // integrity_check answers with the single row "ok" when it finds nothing, and
                // otherwise with rows describing the problems, so the row count is checked too.
                check(integrity && integrity->getRecordsCount() == 1 && (*integrity)[0][0].text() == "ok",
                      "the database is damaged");
            }
            std::fputs(failures.c_str(), stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The full controller works on a copy because it may write to the file it opens; the shipped file
// itself is opened read-only.
TEST(ShippedCatalogue, OpensWithAFullController) {
    testsupport::TempDir dir{"shipped"};
    std::string copy = dir.file("PelmarOSX.sqlite");
    fs::copy_file(QUORVEL_SHIPPED_CATALOGUE, copy);
    {
        SqliteFile file;
        ASSERT_TRUE(file.open(QUORVEL_SHIPPED_CATALOGUE, SQLITE_OPEN_READONLY, false));
        auto mode = file.query("PRAGMA journal_mode", {});
        ASSERT_TRUE(mode);
        // WAL mode is recorded in the database file and needs companion files beside it, which a
        // read-only install folder could not take. The shipped file must therefore use the
        // rollback journal.
        EXPECT_EQ((*mode)[0][0].text(), "delete");
        auto check = file.query("PRAGMA integrity_check", {});
        ASSERT_TRUE(check);
        EXPECT_EQ((*check)[0][0].text(), "ok");
    }
    DatabaseController c(copy, true);
    ASSERT_TRUE(c.open());
    EXPECT_FALSE(c.settingWithKey("setting_key.database_version").empty());
    EXPECT_NE(c.currentTimestamp(), "");
    EXPECT_TRUE(c.isTimestampSyncEnabled());
    EXPECT_EQ(c.settingWithKey("setting_key.network_requests.updated_data.time_interval"), "14400");
    EXPECT_EQ(c.settingWithKey("setting_key.network_requests.dispatch_events.time_interval"), "3600");
    // The loops below would pass without checking anything on empty lists, so both lists are first
    // shown to have entries.
    EXPECT_FALSE(c.allRadios().empty());
    EXPECT_FALSE(c.allCountries().empty());
    for (const auto& country : c.allCountries())
        EXPECT_EQ(country.code, lowerCaseForTest(country.code));
    // A radio without a stream could be listed but not played, so each one shipped needs at least
    // one.
    for (const auto& radio : c.allRadios()) EXPECT_FALSE(c.allStreamsOfRadio(radio.id).empty()) << radio.name;
}
