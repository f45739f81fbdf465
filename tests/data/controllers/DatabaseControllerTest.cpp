/*
 * Runs DatabaseController against real SQLite files in a temporary directory and checks its
 * answers, its log text and which statements it holds prepared. A test builds the catalogue file
 * first, then opens a controller on it, fills it through the controller's own writers or through
 * raw SQL run under controller.lock(), and reads it back through the public queries. The test peer
 * shows the prepared statements of the write and read connections separately, so a test can tell
 * which connection served a query. Log captures are compared with exact text or its beginning, so
 * an extra message from a query that should stay silent also fails a test.
 */
#include "data/controllers/DatabaseController.h"
#include "platform/foundation/Log.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/data/controllers/DatabaseControllerTestPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace RNV::Data;
using ControllerPeer = DatabaseControllerTestPeer;

namespace {

// GoogleTest builds a new fixture for each test, so no test sees rows or schema changes left by
// another.
class DatabaseControllerTest : public ::testing::Test {
protected:
    // Gives every test the plain catalogue. Tests that need another schema call makeCatalogueDb
    // again on the same path before opening a controller.
    void SetUp() override { makeCatalogueDb(path); }

    // Radio 1 with two streams, a city link with frequency and a genre; radio 2 disabled.
    static std::vector<Radio> sampleRadios() {
        // The three flags are enabled, hidden and has_metadata in that order. Radio 2 is enabled
        // but hidden, and the tests rely on it being stored and listed all the same.
        Radio one(1, 10, "One FM", "one first", "http://img/1", 5, true, false, true, "");
        // The numbers after the URL are rank, then quality: stream 11 has rank 2 and quality 128.
        one.streams = {Stream(11, "http://s/11", 2, 128), Stream(12, "http://s/12", 1, 64)};
        // The second argument is a city id. No city 100 exists until a test inserts one, so the
        // link can be stored before its city.
        one.frequencies = {Frequency("99.1", 100)};
        one.genres = {7};
        Radio two(2, 20, "Two", "", "", 5, true, true, false, "");
        two.streams = {Stream(21, "http://s/21", 1, 32)};
        return {one, two};
    }

    // Must stay declared before path: members are initialised in declaration order, and path is
    // computed from dir.
    testsupport::TempDir dir{"controller"};
    std::string path = dir.file("catalogue.sqlite");
};

// Open only checks the statements; each is prepared on its first use, on the connection that
// runs it, and kept.
TEST_F(DatabaseControllerTest, StatementsArePreparedOnFirstUse) {
    DatabaseController controller(path, true);
    ASSERT_TRUE(controller.open());
    ASSERT_TRUE(controller.hasReadConnection());
    EXPECT_EQ(ControllerPeer::preparedCount(controller), 0);
    EXPECT_EQ(ControllerPeer::preparedCount(controller, true), 0);

    ASSERT_TRUE(controller.updateRadios(sampleRadios()));
    // The one statement counted is StmtRemoveLastOpenURL, which the radio writer borrows from the
    // kept set.
    EXPECT_EQ(ControllerPeer::preparedCount(controller), 1) << "the radio writer's own statements are not kept";
    EXPECT_TRUE(ControllerPeer::prepared(controller, DatabaseController::StmtRemoveLastOpenURL));
    // The second round must reuse what the first prepared. The count goes from 1 to 3, one more
    // for the streams query and one for the setting, and not to 5.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(controller.allStreamsOfRadio(1).size(), 2u);
        EXPECT_EQ(controller.settingWithKey("absent"), "");
    }
    EXPECT_EQ(ControllerPeer::preparedCount(controller), 3);
    EXPECT_TRUE(ControllerPeer::prepared(controller, DatabaseController::StmtRadioStreams));
    EXPECT_EQ(ControllerPeer::preparedCount(controller, true), 0) << "nothing waited: the read connection idles";

    // A query while another thread holds the write connection prepares its statement there.
    std::atomic<bool> held{false}, done{false};
    // The lock has to be held by another thread, because the thread that owns it can still use the
    // controller on the write connection, as the Settings test does.
    std::thread holder([&] {
        auto guard = controller.lock();
        held = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::yield();
    // Checks stay EXPECT until the join: a failing ASSERT would return with the thread still
    // joinable, and destroying it then ends the process.
    EXPECT_EQ(controller.allStreamsOfRadio(1).size(), 2u);
    EXPECT_EQ(controller.radioWithID(1)->name, "One FM");
    // The two are the streams query, prepared a second time although the write connection already
    // has it, and the radio lookup. Prepared statements belong to one connection and can't be
    // shared.
    EXPECT_EQ(ControllerPeer::preparedCount(controller, true), 2);
    EXPECT_TRUE(ControllerPeer::readPrepared(controller, DatabaseController::StmtRadioWithID));
    // The holder loops until this is set, so it must come before the join.
    done = true;
    holder.join();
    EXPECT_FALSE(ControllerPeer::prepared(controller, DatabaseController::StmtRadioWithID));

    // A new open drops what the last one prepared.
    ASSERT_TRUE(controller.open());
    EXPECT_EQ(ControllerPeer::preparedCount(controller), 0);
    EXPECT_EQ(ControllerPeer::preparedCount(controller, true), 0);
    // The dropped statement is prepared again on demand after the reopen.
    EXPECT_EQ(controller.allStreamsOfRadio(1).size(), 2u);
}

// A controller built with false as its last argument supports a smaller set of statements. Calls
// inside the set work on the file; calls outside it return empty or false even where matching rows
// exist.
TEST_F(DatabaseControllerTest, ReducedControllerAnswersOnlyItsSet) {
    {
        // The scope closes the writing controller before the read-only one opens the same file.
        DatabaseController full(path, true);
        ASSERT_TRUE(full.open());
        ASSERT_TRUE(full.updateRadios(sampleRadios()));
        ASSERT_TRUE(full.addUserSelectedEntity(1, EntityTypeRadio, EntitySubtypeFavorite));
        ASSERT_TRUE(full.setSetting("setting_key.database_version", "3"));
    }
    DatabaseController reduced(path, SQLITE_OPEN_READONLY, false);
    ASSERT_TRUE(reduced.open());
    EXPECT_EQ(reduced.settingWithKey("setting_key.database_version"), "3");
    auto favourites = reduced.userSelectedRadios(EntitySubtypeFavorite);
    ASSERT_EQ(favourites.size(), 1u);
    EXPECT_EQ(favourites[0].name, "One FM");
    // The stored search terms are "one first", so getting the name here shows that the reduced
    // query doesn't read that column. The metadata flag, stored as true, likewise comes back
    // false.
    EXPECT_EQ(favourites[0].search_terms, "One FM") << "the reduced form reads the name twice";
    EXPECT_TRUE(favourites[0].has_metadata == false);
    EXPECT_EQ(reduced.allEntities().size(), 1u);
    EXPECT_TRUE(reduced.allTops().empty());
    EXPECT_TRUE(reduced.allPodcasts().empty());
    EXPECT_TRUE(reduced.allRecords().empty());
    EXPECT_TRUE(reduced.userSelectedPodcasts(0).empty());
    EXPECT_FALSE(reduced.setSetting("k", "v")) << "read-only";
    // One for each distinct call so far: setting read, favourite radios, entities, tops, podcasts,
    // records, selected podcasts and setting write. The failed write counts too, since it compiles
    // on a read-only connection and fails only when run.
    EXPECT_EQ(ControllerPeer::preparedCount(reduced), 8);

    // Everything outside the reduced set is empty or false, without touching the file.
    EXPECT_TRUE(reduced.allRadios().empty());
    // Radio 1 is in the file, so this and the stream query below are empty because of the set, not
    // for lack of rows.
    EXPECT_FALSE(reduced.radioWithID(1));
    EXPECT_TRUE(reduced.allStreamsOfRadio(1).empty());
    EXPECT_FALSE(reduced.addUserSelectedEntity(2, 0, 0));
    EXPECT_FALSE(reduced.addLastOpenURL(1, 11, "http://s/11"));
    EXPECT_TRUE(reduced.lastOpenURLs(1).empty());
    // Still 8: the calls outside the set were turned away before anything was prepared.
    EXPECT_EQ(ControllerPeer::preparedCount(reduced), 8);
}

// A file that lacks what a required statement of the set needs is refused at open with the
// statement's error, as when every statement was prepared there; one that lacks only an optional
// list opens, and the list answers empty without a word.
TEST_F(DatabaseControllerTest, OpenRefusesAFileARequiredStatementDoesNotCompileOn) {
    // Each case rebuilds the file with one schema change and opens it with the full or reduced
    // set. The podcasts table appears twice because it is required by the full set and optional in
    // the reduced one.
    struct Case {
        const char* change;
        bool full;
        bool opens;
        const char* message;
    } cases[] = {
        {"DROP TABLE operations;", false, true, ""},
        {"ALTER TABLE city DROP COLUMN longitude;", true, false, "DatabaseController: no such column: longitude\n"},
        {"DROP VIEW user_selected_radios;", false, false, "DatabaseController: no such table: user_selected_radios\n"},
        {"DROP VIEW user_selected_podcasts; DROP TABLE podcasts;", true, false,
         "DatabaseController: no such table: podcasts\n"},
        {"DROP VIEW user_selected_podcasts; DROP TABLE podcasts;", false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        makeCatalogueDb(path, c.change);
        DatabaseController controller(path, c.full);
        platform::Log::Capture capture;
        EXPECT_EQ(controller.open(), c.opens);
        EXPECT_EQ(capture.text(), c.message);
        EXPECT_EQ(ControllerPeer::preparedCount(controller), 0) << "the check keeps no statement";
        EXPECT_EQ(controller.hasReadConnection(), c.opens);
        // The queries below are checked only on files that opened.
        if (!c.opens) continue;
        EXPECT_TRUE(controller.allPodcasts().empty());
        EXPECT_TRUE(controller.userSelectedPodcasts(EntitySubtypeFavorite).empty());
        // With the podcasts table gone, readUserData returns no value at all instead of a result
        // with an empty podcast list. The first case drops only operations, so there a value is
        // expected.
        EXPECT_EQ(controller.readUserData().has_value(), std::string(c.change).find("podcasts") == std::string::npos);
        // The capture also holds whatever open wrote, so an empty text covers both the open and
        // the queries after it.
        EXPECT_EQ(capture.text(), "");
    }
}

// A failed check makes open return false but leaves the connection in place. Statements checked
// before the failing one keep working, and those after it answer empty, so the order of the
// statements decides what survives.
TEST_F(DatabaseControllerTest, FailingStatementFailsOpenAndEarlierOnesStayUsable) {
    makeCatalogueDb(path, "DROP TABLE operations;");
    DatabaseController controller(path, true);
    platform::Log::Capture capture;
    EXPECT_FALSE(controller.open());
    EXPECT_EQ(capture.text(), "DatabaseController: no such table: operations\n");

    EXPECT_TRUE(controller.setSetting("k", "v"));
    EXPECT_EQ(controller.settingWithKey("k"), "v");
    EXPECT_TRUE(controller.addUserSelectedEntity(4, EntityTypeRadio, EntitySubtypeRecent));
    EXPECT_EQ(controller.allEntities().size(), 1u);
    EXPECT_TRUE(controller.updateRadios(sampleRadios()));
    EXPECT_EQ(controller.allRadios().size(), 2u);
    EXPECT_TRUE(controller.addLastOpenURL(1, 11, "http://s/11"));
    EXPECT_EQ(controller.lastOpenURLs(1).size(), 1u);

    // Those after the failure answer empty, though their tables are there.
    {
        // Puts a matching city in the table, so the empty answers below can't be explained by
        // missing rows.
        auto guard = controller.lock();
        ASSERT_TRUE(controller.getSqliteFile()->exec(
            "INSERT INTO city(id, name, state, country, latitude, longitude) VALUES(100, 'Lyon', 3, 5, 45.7, 4.8);"));
    }
    // A city that can't be read comes back as a default object with id 0, so callers have to test
    // the id.
    EXPECT_EQ(controller.cityById(100).id, 0);
    EXPECT_TRUE(controller.allCitiesForState(3).empty());
    // The text is the same as right after open: the refused queries add no message.
    EXPECT_EQ(capture.text(), "DatabaseController: no such table: operations\n");
    EXPECT_FALSE(ControllerPeer::prepared(controller, DatabaseController::StmtCityById));
}

// Covers a path whose folder is missing, a read-only open of an absent file, and a file with
// foreign content. After each failure the reads must be empty, the write must return false, and
// destruction must work.
TEST_F(DatabaseControllerTest, FailedOpensAreSafeToDestroy) {
    std::string notADatabase = dir.file("garbage.sqlite");
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // a controller opens the file.
    std::ofstream(notADatabase) << std::string(4096, 'x');
    struct Case {
        std::string path;
        int flags;
        std::string message;
    } cases[] = {
        {dir.file("missing/folder/db.sqlite"), -1, "DatabaseController: unable to open database file\n"},
        {dir.file("absent.sqlite"), SQLITE_OPEN_READONLY, "DatabaseController: unable to open database file\n"},
        {notADatabase, -1, "DatabaseController: file is not a database\n"},
    };
    for (const auto& c : cases) {
        auto controller = std::make_unique<DatabaseController>(c.path, c.flags, true);
        platform::Log::Capture capture;
        // SQLite itself reports foreign content only when it first reads the file, not when it
        // opens the handle, yet open must already return false for it.
        EXPECT_FALSE(controller->open()) << c.path;
        EXPECT_EQ(capture.text(), c.message) << c.path;
        EXPECT_EQ(controller->settingWithKey("k"), "");
        EXPECT_FALSE(controller->setSetting("k", "v"));
        EXPECT_TRUE(controller->allRadios().empty());
        // Destroys the controller here, inside the case that failed, so a crash points at that
        // case.
        controller.reset();
    }
    // Without any call to open there is no connection, and the query must still return empty.
    DatabaseController neverOpened(path, true);
    EXPECT_TRUE(neverOpened.allEntities().empty());
}

TEST_F(DatabaseControllerTest, Settings) {
    DatabaseController controller(path, true);
    ASSERT_TRUE(controller.open());
    platform::Log::Capture capture;
    EXPECT_EQ(controller.settingWithKey("absent"), "");
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(controller.setSetting("k", "one"));
    // Writing an existing key replaces its value instead of failing or adding a second row.
    EXPECT_TRUE(controller.setSetting("k", "two"));
    EXPECT_EQ(controller.settingWithKey("k"), "two");

    // The flag is on for a non-zero number, not just for "1": "7" enables it, while "0", an empty
    // value and a missing row do not.
    struct Case {
        const char* stored;  // null: no row
        bool enabled;
    } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"", false}, {"7", true}};
    for (const auto& c : cases) {
        // The controller calls in this loop run while the same thread holds the guard, so the lock
        // must allow its owner to enter again.
        auto guard = controller.lock();
        // Clears the row of the previous case, so a null case means no row wherever it stands in
        // the table.
        controller.getSqliteFile()->exec("DELETE FROM settings WHERE key = 'setting_key.server_timestamp.sync'");
        if (c.stored) controller.setSetting("setting_key.server_timestamp.sync", c.stored);
        EXPECT_EQ(controller.isTimestampSyncEnabled(), c.enabled) << (c.stored ? c.stored : "absent");
    }
    EXPECT_TRUE(controller.setCurrentTimestamp("1700000000"));
    EXPECT_EQ(controller.currentTimestamp(), "1700000000");
}

// Columns appended to the tables must not shift the values read from them. In a joined result an
// extra radio column would push along whatever follows it if fields were read by fixed position.
TEST_F(DatabaseControllerTest, WorkingFileWithExtraColumnsStillMaps) {
    makeCatalogueDb(path,
                    "ALTER TABLE radio ADD COLUMN extra TEXT; ALTER TABLE stream ADD COLUMN extra TEXT;"
                    "ALTER TABLE state ADD COLUMN extra TEXT; ALTER TABLE city ADD COLUMN extra TEXT;"
                    "ALTER TABLE records ADD COLUMN extra TEXT; ALTER TABLE tops ADD COLUMN extra TEXT;");
    DatabaseController controller(path, true);
    ASSERT_TRUE(controller.open());
    ASSERT_TRUE(controller.updateRadios(sampleRadios()));
    {
        // City 100 is added after the radio that links to it, so "Lyon - 99.1" can only come from
        // joining name and frequency when the radios are read.
        auto guard = controller.lock();
        ASSERT_TRUE(controller.getSqliteFile()->exec(
            "INSERT INTO records(name, file_name, image_url, record_date, top_id, extra) VALUES('n','f','i','d',0,'x');"
            "INSERT INTO city(id, name, state, country, latitude, longitude) VALUES(100, 'Lyon', 0, 5, 45.764043, 4.835659);"));
    }
    auto radios = controller.allRadios();
    ASSERT_EQ(radios.size(), 2u);
    EXPECT_EQ(radios[0].city_and_frequency, "Lyon - 99.1");
    EXPECT_EQ(controller.allStreamsOfRadio(1).size(), 2u);
    EXPECT_EQ(controller.allRecords().size(), 1u);
}

// Each write replaces the streams and city links of a radio as a whole, treats a disabled radio as
// a deletion, and is one transaction for the entire list.
TEST_F(DatabaseControllerTest, RadioWriterReplacesStreamsAndLinksAndRollsBackWhole) {
    DatabaseController controller(path, true);
    ASSERT_TRUE(controller.open());
    ASSERT_TRUE(controller.updateRadios(sampleRadios()));
    // Gives radio 2 a last opened URL, so that disabling it can be shown to remove that row as
    // well.
    ASSERT_TRUE(controller.addLastOpenURL(2, 21, "http://s/21"));

    auto one = controller.radioWithID(1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->ord, 10);
    EXPECT_EQ(one->search_terms, "one first");
    EXPECT_TRUE(one->has_metadata);
    auto streams = controller.allStreamsOfRadio(1);
    ASSERT_EQ(streams.size(), 2u);
    // Stream 11 comes first although its rank is 2 and that of stream 12 is 1, so callers can't
    // assume ascending rank.
    EXPECT_EQ(streams[0].url, "http://s/11");
    EXPECT_EQ(streams[0].quality, 128);
    EXPECT_EQ(streams[0].rank, 2);
    auto frequencies = controller.allFrequenciesOfRadio(1);
    ASSERT_EQ(frequencies.size(), 1u);
    // Frequencies read back carry -1 as their id; the city and the frequency text are what
    // identify them.
    EXPECT_EQ(frequencies[0].id, -1);
    EXPECT_EQ(frequencies[0].frequency, "99.1");

    // Fewer streams and a new city; radio 2 disabled.
    auto changed = sampleRadios();
    // Streams 11 and 12 are absent from the new list and must disappear; stream 13 is not merely
    // added to them.
    changed[0].streams = {Stream(13, "http://s/13", 1, 64)};
    changed[0].frequencies = {Frequency("", 101)};
    changed[1].enabled = false;
    ASSERT_TRUE(controller.updateRadios(changed));
    streams = controller.allStreamsOfRadio(1);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].id, 13);
    frequencies = controller.allFrequenciesOfRadio(1);
    ASSERT_EQ(frequencies.size(), 1u);
    EXPECT_EQ(frequencies[0].city, 101);
    EXPECT_FALSE(controller.radioWithID(2));
    EXPECT_TRUE(controller.allStreamsOfRadio(2).empty());
    EXPECT_TRUE(controller.lastOpenURLs(2).empty());

    // A failing third radio leaves everything as it was.
    {
        auto guard = controller.lock();
        // The trigger refuses streams of radio 3 only, so the failure comes from one radio in a
        // list that also holds valid changes.
        ASSERT_TRUE(controller.getSqliteFile()->exec(
            "CREATE TRIGGER fail_three BEFORE INSERT ON stream WHEN NEW.radio = 3 "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    // The fresh samples would also rename radio 1, bring back its two old streams and re-enable
    // radio 2. The checks after the failure look for each of these.
    auto failing = sampleRadios();
    failing[0].name = "Renamed";
    failing.push_back(Radio(3, 30, "Three", "", "", 5, true, false, false, ""));
    failing.back().streams = {Stream(31, "http://s/31", 1, 1)};
    auto bytes = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string before = bytes();
    platform::Log::Capture capture;
    EXPECT_FALSE(controller.updateRadios(failing));
    EXPECT_EQ(capture.text(), "DatabaseController: refused\n");
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print the whole binary file.
    EXPECT_TRUE(bytes() == before) << "the file is byte-identical after the rollback";
    EXPECT_EQ(controller.radioWithID(1)->name, "One FM");
    EXPECT_FALSE(controller.radioWithID(2));
    EXPECT_FALSE(controller.radioWithID(3));
    EXPECT_EQ(controller.allStreamsOfRadio(1).size(), 1u);
    // The connection stays usable.
    EXPECT_TRUE(controller.setSetting("after", "failure"));
}

// This constructor creates the file from an SQL script and fills it from a JSON feed in one go.
// Success is reported by built(), since a constructor returns nothing.
TEST_F(DatabaseControllerTest, BuildsAFreshDatabaseFromScriptAndFeed) {
    std::string feedPath = dir.file("seed.json");
    std::ofstream(feedPath) << R"({"objects": {"timestamp": 1700000123,
        "genres": [{"id": 1, "name": "Pop"}],
        "countries": [{"id": 1, "name": "France", "country_code": "FR", "use_states": false, "enabled": true}],
        "states": [{"id": 2, "name": "IDF", "country_id": 1}],
        "cities": [{"id": 3, "name": "Paris", "state_id": 2, "country_id": 1, "latitude": 48.8566, "longitude": 2}],
        "radios": [{"id": 4, "n_ord": 1, "name": "Paris Pop", "country_id": 1, "enabled": true, "genres": [1],
                    "streams": [{"id": 5, "stream_url": "http://127.0.0.1:9/p", "quality": 128, "rank": 1}],
                    "cities": [{"city_id": 3, "frequency": "101.1"}]}]}})";
    {
        // Replaces whatever is at the path.
        DatabaseController builder(path, QUORVEL_SCHEMA_SCRIPT, feedPath);
        // The builder is destroyed at the end of this scope, before another controller opens its
        // file.
        ASSERT_TRUE(builder.built());
        EXPECT_EQ(builder.currentTimestamp(), "1700000123");
    }
    DatabaseController controller(path, true);
    ASSERT_TRUE(controller.open());
    // The feed has "FR", so this also checks that the country code matches regardless of case.
    auto radios = controller.allRadiosFromCountryCode("fr");
    ASSERT_EQ(radios.size(), 1u);
    EXPECT_EQ(radios[0].city_and_frequency, "Paris - 101.1");
    // The feed writes this longitude as the integer 2, which must be accepted where a fraction is
    // usual.
    EXPECT_EQ(controller.cityById(3).longitude, 2.0);
    EXPECT_EQ(controller.allGenres().size(), 1u);

    struct Case {
        std::string script, feed, message;
    } failures[] = {
        {QUORVEL_SCHEMA_SCRIPT, dir.file("missing.json"), "DatabaseController: location("},
        {dir.file("missing.sql"), feedPath, "RNVSqliteFile: Unable to open script file!\nDatabaseController: "},
    };
    for (const auto& c : failures) {
        platform::Log::Capture capture;
        DatabaseController builder(dir.file("other.sqlite"), c.script, c.feed);
        EXPECT_FALSE(builder.built());
        // rfind with position 0 is a starts-with test; the rest of the message is left open. With
        // a missing script two lines are expected, the script reader's first and the controller's
        // after it.
        EXPECT_EQ(capture.text().rfind(c.message, 0), 0u) << c.message;
    }
}

// A selection is identified by id, type and subtype together, and the lists join selections to the
// radios or podcasts they name.
TEST_F(DatabaseControllerTest, SelectionRelationsFollowTypeAndSubtype) {
    DatabaseController controller(path, true);
    ASSERT_TRUE(controller.open());
    ASSERT_TRUE(controller.updateRadios(sampleRadios()));
    {
        auto guard = controller.lock();
        ASSERT_TRUE(controller.getSqliteFile()->exec(
            "INSERT INTO podcasts(id, name, artist, image_url, country_code) VALUES(1, 'Pod', 'A', 'i', 'de');"));
    }
    ASSERT_TRUE(controller.addUserSelectedEntity(2, EntityTypeRadio, EntitySubtypeFavorite));
    ASSERT_TRUE(controller.addUserSelectedEntity(1, EntityTypeRadio, EntitySubtypeFavorite));
    ASSERT_TRUE(controller.addUserSelectedEntity(1, EntityTypeRadio, EntitySubtypeFavorite)) << "a repeat replaces";
    ASSERT_TRUE(controller.addUserSelectedEntity(1, EntityTypeRadio, EntitySubtypeRecent));
    ASSERT_TRUE(controller.addUserSelectedEntity(1, EntityTypePodcast, EntitySubtypeFavorite));
    ASSERT_TRUE(controller.addUserSelectedEntity(99, EntityTypeRadio, EntitySubtypeFavorite)) << "no such radio";
    // Six calls leave five rows, because the repeated favourite replaces its own. Entity 99 is
    // stored even though no such radio exists.
    EXPECT_EQ(controller.allEntities().size(), 5u);

    auto favourites = controller.userSelectedRadios(EntitySubtypeFavorite);
    // Entity 99 drops out in the join. Radio 2 was added first, yet "One FM" precedes "Two"
    // because the list is sorted by name.
    ASSERT_EQ(favourites.size(), 2u);
    EXPECT_EQ(favourites[0].name, "One FM") << "by name";
    EXPECT_EQ(favourites[1].name, "Two");
    EXPECT_TRUE(favourites[1].hidden);
    EXPECT_EQ(controller.userSelectedRadios(EntitySubtypeRecent).size(), 1u);
    auto podcasts = controller.userSelectedPodcasts(EntitySubtypeFavorite);
    // Podcast 1 and radio 1 share an id; the type keeps them in separate lists.
    ASSERT_EQ(podcasts.size(), 1u);
    EXPECT_EQ(podcasts[0].country_code, "de");

    EXPECT_TRUE(controller.removeUserSelectedEntity(1, EntityTypeRadio, EntitySubtypeFavorite));
    EXPECT_TRUE(controller.removeUserSelectedEntity(1, EntityTypeRadio, EntitySubtypeFavorite)) << "absent is fine";
    // Only radio 2 is left, so neither removal touched the other favourite.
    EXPECT_EQ(controller.userSelectedRadios(EntitySubtypeFavorite).size(), 1u);
}

}  // namespace
