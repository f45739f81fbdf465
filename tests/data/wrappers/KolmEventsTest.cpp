/*
 * Checks the event wrappers that turn rows of the event store into JSON, dates and description
 * texts. The small builders at the top make a row or wrapper with fixed filler values, so a test
 * names just the fields it is about. Most cases go from a row through a createFrom factory to
 * jsonData; one goes through a real database file first, to show that values survive storage.
 * Texts that are not valid UTF-8, written as "\xff", stand in for unreadable columns and must come
 * out as absent keys. Equality is tested apart, since each kind of event has its own rule.
 */
#include "data/controllers/DatabaseController.h"
#include "data/wrappers/KolmAppPlaybackEvent.h"
#include "data/wrappers/KolmAppSearchEvent.h"
#include "data/wrappers/KolmAppSongEvent.h"
#include "data/wrappers/KolmAppUsageEvent.h"
#include "platform/foundation/DateText.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

using namespace RNV::Data;
using nlohmann::json;

namespace {

// Sets TZ for one test and restores it.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid once the variable changes.
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", zone, 1);
        // The C library caches the zone; tzset makes it read the variable again. The destructor
        // needs the same call after restoring, or later tests would run in this zone.
        tzset();
    }
    ~ZoneGuard() {
        if (m_old.empty())
            unsetenv("TZ");
        else
            setenv("TZ", m_old.c_str(), 1);
        tzset();
    }

private:
    std::string m_old;
};

// A startup of 0 makes the row that begins a session and 1 the row that ends it; the Descriptions
// test shows them as BEGIN and END.
std::shared_ptr<KolmAppUsageEvent> usage(const std::string& session, const std::string& date, int64_t startup) {
    return KolmAppUsageEvent::createFromAppUsageEvent(AppUsageEvt(1, session, date, startup));
}

// No error: domain "", code -1, description "", as the store keeps them.
AppPlaybackEvt playbackRow(uint64_t radio, uint64_t stream, const std::string& end, uint64_t success = 1) {
    return AppPlaybackEvt(1, radio, "2026-12-16T10:00:00+0000", "2026-12-16T10:00:02+0000", end, success, stream,
                          "http://stream.example/live", 1, "", -1, "");
}

// Goes through the factory instead of setters, so each test using it also exercises the conversion
// from a row.
std::shared_ptr<KolmAppPlaybackEvent> playback(uint64_t radio, uint64_t stream, const std::string& end,
                                               uint64_t success = 1) {
    return KolmAppPlaybackEvent::createFromAppPlaybackEvent(playbackRow(radio, stream, end, success));
}

// Uses setters, so metadata can be truly absent (nullopt) and not just an unreadable text. The
// dates and the song id stay unset.
std::shared_ptr<KolmAppSongEvent> song(int64_t radio, std::optional<std::string> metadata) {
    auto event = KolmAppSongEvent::create();
    event->setRadio(radio);
    event->setMetadata(std::move(metadata));
    return event;
}

// Sessions come without their id; compare as a sorted list.
std::vector<std::pair<std::string, std::string>> sessions(const json& array) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& session : array) {
        // Exactly two keys are allowed, so a session id added to the output fails here. The at()
        // calls below throw if either key is missing.
        EXPECT_EQ(session.size(), 2u) << session.dump();
        out.emplace_back(session.at("start_date"), session.at("end_date"));
    }
    // Sorting frees the tests from the order in which sessions are written. Duplicates are kept,
    // which the case of two sessions with the same date relies on.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Rows with the same session id merge into one object, and a half that has no row is written as an
// empty string, not left out.
TEST(KolmEvents, UsageSessionsGroupRowsBySession) {
    using Rows = std::vector<std::shared_ptr<KolmAppUsageEvent>>;
    using Sessions = std::vector<std::pair<std::string, std::string>>;
    // In the unreadable case the first row has no usable session id, the second no usable date and
    // the third is null. Only the end row of "b" is left, which gives {"", "y"}.
    struct Case {
        const char* name;
        Rows rows;
        Sessions expected;
    } cases[] = {
        {"no rows", {}, {}},
        {"only a start row", {usage("a", "2026-12-16T10:00:00+0000", 0)}, {{"2026-12-16T10:00:00+0000", ""}}},
        {"only an end row", {usage("a", "2026-12-16T11:00:00+0000", 1)}, {{"", "2026-12-16T11:00:00+0000"}}},
        {"start and end of one session",
         {usage("a", "2026-12-16T10:00:00+0000", 0), usage("a", "2026-12-16T11:00:00+0000", 1)},
         {{"2026-12-16T10:00:00+0000", "2026-12-16T11:00:00+0000"}}},
        {"two sessions with the same date",
         {usage("a", "2026-12-16T10:00:00+0000", 0), usage("b", "2026-12-16T10:00:00+0000", 0)},
         {{"2026-12-16T10:00:00+0000", ""}, {"2026-12-16T10:00:00+0000", ""}}},
        {"a later row of a kind wins",
         {usage("a", "2026-12-16T10:00:00+0000", 0), usage("a", "2026-12-16T12:00:00+0000", 0)},
         {{"2026-12-16T12:00:00+0000", ""}}},
        {"session that never ended keeps its empty end row", {usage("a", "x", 0), usage("a", "", 1)}, {{"x", ""}}},
        {"rows that could not be read are skipped",
         {usage("\xff", "2026-12-16T10:00:00+0000", 0), usage("a", "\xff", 1), nullptr, usage("b", "y", 1)},
         {{"", "y"}}},
    };
    for (const auto& c : cases) {
        auto result = KolmAppUsageEvent::jsonDataFromAppUsageEvents(c.rows);
        // Iterating a JSON null yields nothing, just like an empty array, so without this check
        // the "no rows" case would also pass on null.
        ASSERT_TRUE(result.is_array()) << c.name;
        EXPECT_EQ(sessions(result), c.expected) << c.name;
    }
}

TEST(KolmEvents, PlaybackJsonNamesAndKeys) {
    auto event = playback(7, 71, "2026-12-16T10:00:30+0000");
    // The whole object is compared, so an extra key fails as well as a missing one. The row's
    // numeric 1 for success and metadata must arrive as true.
    json expected = {
        {"connecting_date", "2026-12-16T10:00:00+0000"},
        {"start_date", "2026-12-16T10:00:02+0000"},
        {"end_date", "2026-12-16T10:00:30+0000"},
        {"error_domain", ""},
        {"error_description", ""},
        {"error_code", -1},
        {"has_metadata", true},
        {"radio_id", 7},
        {"stream_id", 71},
        {"success", true},
    };
    EXPECT_EQ(event->jsonData(), expected);
    // Searches the serialized text, so the stream address is caught under whatever key it might
    // appear.
    EXPECT_EQ(event->jsonData().dump().find("stream.example"), std::string::npos);

    // With an error; missing texts leave their keys out, the five numbers and flags stay.
    AppPlaybackEvt row(1, 7, "\xff", "p", "e", 0, 71, "u", 0, "Playback", 3, "Stream stalled");
    // Only the connecting date is unreadable in this row, so one of the ten keys above drops out
    // and nine remain.
    auto failed = KolmAppPlaybackEvent::createFromAppPlaybackEvent(row);
    auto data = failed->jsonData();
    EXPECT_FALSE(data.contains("connecting_date"));
    EXPECT_EQ(data["error_domain"], "Playback");
    EXPECT_EQ(data["error_code"], 3);
    EXPECT_EQ(data["error_description"], "Stream stalled");
    EXPECT_EQ(data["success"], false);
    EXPECT_EQ(data["has_metadata"], false);
    EXPECT_EQ(data.size(), 9u);
}

TEST(KolmEvents, PlaybackErrorCodeMinusOneSurvivesTheStore) {
    // Declared before the controller, so it is destroyed after it and the directory outlives the
    // open database.
    testsupport::TempDir dir{"events"};
    std::string path = dir.file("catalogue.sqlite");
    makeCatalogueDb(path);
    DatabaseController controller{path, true};
    ASSERT_TRUE(controller.open());
    // Both ids are above 4294967295, so a step that cut them to 32 bits would change them. The
    // code -1 must also come back signed.
    ASSERT_TRUE(controller.addAppPlaybackEvent(uint64_t{9000000000}, "s", "p", "e", false, uint64_t{8000000000},
                                               "http://u", false, "", -1, ""));
    auto rows = controller.allAppPlaybackEvents();
    // Stops the test before rows[0] is read from an empty list.
    ASSERT_EQ(rows.size(), 1u);
    auto event = KolmAppPlaybackEvent::createFromAppPlaybackEvent(rows[0]);
    EXPECT_EQ(event->errorCode(), -1);
    EXPECT_EQ(event->radio(), 9000000000);
    EXPECT_EQ(event->stream(), 8000000000);
    EXPECT_EQ(event->jsonData()["error_code"], -1);
    EXPECT_EQ(event->jsonData()["radio_id"], 9000000000);
}

TEST(KolmEvents, Equality) {
    const std::string end = "2026-12-16T10:00:30+0000";
    // Two events without an end date are not equal, even though all their fields match: an absent
    // key value never counts as a match.
    auto noEnd = KolmAppPlaybackEvent::create();
    // Playbacks match on end date, radio and stream; songs on radio and title. The mixed case
    // gives the song the playback's radio and end text, so the differing types must decide the
    // result.
    struct Case {
        const char* name;
        std::shared_ptr<KolmBase> a, b;
        bool equal;
    } cases[] = {
        {"same end, radio and stream; success differs", playback(7, 71, end, 1), playback(7, 71, end, 0), true},
        {"end dates one second apart", playback(7, 71, end), playback(7, 71, "2026-12-16T10:00:31+0000"), false},
        {"other radio", playback(7, 71, end), playback(8, 71, end), false},
        {"other stream", playback(7, 71, end), playback(7, 72, end), false},
        {"no end date on either", noEnd, KolmAppPlaybackEvent::create(), false},
        {"playback against a song", playback(7, 71, end), song(7, end), false},
        {"songs of a radio with the same title", song(7, "A - B"), song(7, "A - B"), true},
        {"songs of two radios", song(7, "A - B"), song(8, "A - B"), false},
        {"songs with other titles", song(7, "A - B"), song(7, "A - C"), false},
        {"songs without titles", song(7, std::nullopt), song(7, std::nullopt), false},
        {"search events are equal only to themselves", KolmAppSearchEvent::create(), KolmAppSearchEvent::create(),
         false},
    };
    for (const auto& c : cases) {
        // Each pair is asked in both directions, so a rule that holds from one side only fails.
        EXPECT_EQ(c.a->isEqual(*c.b), c.equal) << c.name;
        EXPECT_EQ(c.b->isEqual(*c.a), c.equal) << c.name;
    }
    // Two new search events differ in the table above, yet one event equals itself, so identity is
    // what counts.
    auto search = KolmAppSearchEvent::create();
    EXPECT_TRUE(search->isEqual(*search));
}

TEST(KolmEvents, SongEventDatesAndJson) {
    // In POSIX notation the sign is reversed: CET-1 is one hour ahead of UTC, the same offset as
    // the +0100 in the dates below.
    ZoneGuard zone("CET-1");
    AppSongEvt row(0, 7, 5000000000, "2014-03-01T01:00:00+0100", "2014-03-01T01:03:00+0100", 1, "Artist - Title");
    auto event = KolmAppSongEvent::createFromAppSongEvent(row);
    ASSERT_TRUE(event->startDate());
    // 01:00 at +0100 is 00:00 UTC, which is exactly the start of 1 March as a sys_days value.
    EXPECT_EQ(*event->startDate(), std::chrono::sys_days{std::chrono::year{2014} / std::chrono::March / 1});
    EXPECT_EQ(event->jsonData(), (json{{"start_date", "2014-03-01T01:00:00+0100"},
                                       {"end_date", "2014-03-01T01:03:00+0100"},
                                       {"metadata", "Artist - Title"},
                                       {"song_id", 5000000000},
                                       {"radio_id", 7},
                                       {"was_zapping", true}}));
    EXPECT_EQ(event->description(), "Artist - Title");

    // No metadata and dates that do not parse: only the three numbers go out.
    AppSongEvt bare(0, 7, 0, "2014-03-01T01:00:00", "", 0, "\xff");
    // The start text has no zone offset, the end is empty and the title is not UTF-8, so all three
    // keys drop out. A song id of 0 is still written.
    auto bareEvent = KolmAppSongEvent::createFromAppSongEvent(bare);
    EXPECT_FALSE(bareEvent->startDate());
    EXPECT_EQ(bareEvent->jsonData(), (json{{"song_id", 0}, {"radio_id", 7}, {"was_zapping", false}}));
}

TEST(KolmEvents, SearchJsonHasOnlyPresentKeys) {
    auto full = KolmAppSearchEvent::createFromAppSearchEvent(AppSearchEvt(1, "rock", "search_bar", "es", "d"));
    EXPECT_EQ(full->jsonData(),
              (json{{"date", "d"}, {"search_terms", "rock"}, {"searched_from", "search_bar"}, {"country_code", "es"}}));
    // An unreadable country removes its key instead of writing null or an empty string, which
    // leaves three of the four.
    auto noCountry = KolmAppSearchEvent::createFromAppSearchEvent(AppSearchEvt(1, "rock", "search_bar", "\xff", "d"));
    EXPECT_FALSE(noCountry->jsonData().contains("country_code"));
    EXPECT_EQ(noCountry->jsonData().size(), 3u);
}

TEST(KolmEvents, Descriptions) {
    // The radio id needs more than 32 bits and must be printed in full. A failure may carry code
    // -1 as well, so the word FAILURE comes from the success flag and not from the code.
    AppPlaybackEvt failedRow(1, 7000000000, "s", "p", "e", 0, 71, "http://u", 0, "Playback", -1, "gone");
    struct Case {
        std::string text, expected;
    } cases[] = {
        {usage("abc", "d", 0)->description(), "<KolmAppUsageEvent BEGIN session with ID abc at d>"},
        {usage("abc", "d", 1)->description(), "<KolmAppUsageEvent END session with ID abc at d>"},
        {KolmAppSearchEvent::createFromAppSearchEvent(AppSearchEvt(1, "rock", "bar", "es", "d"))->description(),
         "<KolmAppSearchEvent 'rock' in 'bar' at 'd'>"},
        {playback(7, 71, "e")->description(),
         "<KolmAppPlaybackEvent 'SUCCES' testing 'http://stream.example/live' of radio 7 between "
         "'2026-12-16T10:00:00+0000' and 'e', Error = (, -1, )>"},
        {KolmAppPlaybackEvent::createFromAppPlaybackEvent(failedRow)->description(),
         "<KolmAppPlaybackEvent 'FAILURE' testing 'http://u' of radio 7000000000 between 's' and 'e', "
         "Error = (Playback, -1, gone)>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}
