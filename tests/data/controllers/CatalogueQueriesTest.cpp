/*
 * Runs the catalogue database controller against a real SQLite file and checks what its queries
 * return, in which order, and what its writers leave behind. Each test gets its own file, built
 * from the schema script and filled with a small catalogue whose rows are picked to hit one rule
 * each: a disabled country, an enabled one without radios, an unused genre, a radio listed under
 * city 0. Most checks compare lists of radio ids, so they cover the order as well as the content.
 * The later tests add their own rows, a trigger or raw SQL on top of that catalogue, and the last
 * one covers the user's lists and the stored usage events.
 */
#include "data/controllers/DatabaseController.h"
#include "platform/foundation/Log.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <set>

using namespace RNV::Data;

namespace {

// Fixture with the shared catalogue. The expected ids and counts in the tests depend on these
// exact rows, so a row added or changed here must be traced through every test below.
class CatalogueQueries : public ::testing::Test {
protected:
    // Order matters: the file and its tables are made first, because the controller member only
    // holds the path until open() is called. A fatal failure here makes GoogleTest skip the test
    // body.
    void SetUp() override {
        makeCatalogueDb(path);
        ASSERT_TRUE(controller.open());
        // The last two arguments are use_states and enabled. Hidden has a radio but is disabled,
        // and Empty is enabled but has no radio, so allCountries() must drop each for a different
        // reason. The codes are stored in mixed case on purpose: "DE" has to be found and read
        // back as "de".
        ASSERT_TRUE(controller.updateCountries({Country(1, "Germany", "DE", false, true),
                                                Country(2, "Spain", "es", true, true),
                                                Country(3, "Hidden", "hd", false, false),
                                                Country(4, "Empty", "em", false, true)}));
        ASSERT_TRUE(controller.updateStates({State(10, "Bavaria", 1), State(11, "Berlin", 1)}));
        ASSERT_TRUE(controller.updateCities({City(100, "Munich", 10, 1, 48.137154, 11.576124),
                                             City(101, "Augsburg", 10, 1, 48.370545, 10.89779),
                                             City(102, "Berlin", 11, 1, 52.520008, 13.404954)}));
        // No radio carries genre 3, so allGenres() is expected to return two genres, not three.
        ASSERT_TRUE(controller.updateGenres({Genre(1, "Rock"), Genre(2, "Jazz"), Genre(3, "Unused")}));
        // The second argument is ord, and it differs from the id order on purpose: sorting by ord
        // gives 2, 3, 1, 4. Radio 1 names city 0 before Munich, radio 2 has a city without a
        // frequency, and radio 3 has no city at all.
        std::vector<Radio> radios = {
            radio(1, 3, "Rock FM", "", 1, {{"", 0}, {"99.1", 100}}, {1}),
            radio(2, 1, "Jazz Radio", "krock", 1, {{"", 101}}, {2}),
            radio(3, 2, "1000 Hits", "", 2, {}, {1, 2}),
            radio(4, 4, "O'Brien", "", 3, {{"88.0", 102}}, {}),
        };
        ASSERT_TRUE(controller.updateRadios(radios));
    }

    // Builds a radio from the fields the tests vary. Each pair in cities is a frequency and a city
    // id. The stream id is the radio id times ten, which keeps stream ids distinct between radios.
    static Radio radio(int64_t id, int64_t ord, const std::string& name, const std::string& terms, int64_t country,
                       std::vector<std::pair<std::string, int64_t>> cities, std::vector<int64_t> genres) {
        Radio r(id, ord, name, terms, "http://img/" + std::to_string(id), country, true, false, false, "");
        for (auto& [frequency, city] : cities) r.frequencies.emplace_back(frequency, city);
        r.genres = std::move(genres);
        r.streams = {Stream(id * 10, "http://127.0.0.1:9/" + std::to_string(id), 1, 128)};
        return r;
    }

    // Keeps the order of the result, so comparing its output with a list also checks the sorting.
    static std::vector<int64_t> ids(const std::vector<Radio>& radios) {
        std::vector<int64_t> out;
        for (const auto& r : radios) out.push_back(r.id);
        return out;
    }

    // The order of these three members matters: path is made from dir and controller from path.
    // Destruction runs the other way, so the controller goes before the folder that holds its
    // file.
    testsupport::TempDir dir{"queries"};
    std::string path = dir.file("catalogue.sqlite");
    DatabaseController controller{path, true};
};

TEST_F(CatalogueQueries, SearchByNameBindsAndMatchesLiterally) {
    // The term is trimmed, compared without regard to case and found inside words: "  rock " finds
    // radio 1 by name and radio 2 through "krock". "100%" and "_" must find nothing; as LIKE
    // wildcards they would match "1000 Hits" and every non-empty name. An empty term returns all
    // radios by ord.
    struct Case {
        std::string term;
        std::vector<int64_t> expected;
    } cases[] = {
        {"  rock ", {2, 1}},  // by ord; "krock" in the search terms
        {"ROCK", {2, 1}},
        {"O'Brien", {4}},
        {"x' OR 1=1 --", {}},
        {"%'; DROP TABLE radio; --", {}},
        {"100%", {}},
        {"1000", {3}},
        {"_", {}},
        {"\\", {}},
        {"", {2, 3, 1, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(controller.allRadiosWithName(c.term)), c.expected) << c.term;
    EXPECT_EQ(controller.allRadios().size(), 4u) << "every table survives";
    EXPECT_EQ(controller.allGenres().size(), 2u);
}

TEST_F(CatalogueQueries, CountriesAndCountryCodesInLowerCase) {
    auto de = controller.countryForCountryCode("de");
    ASSERT_TRUE(de);
    EXPECT_EQ(de->code, "de");
    EXPECT_EQ(de->name, "Germany");
    // An unknown code or radio id gives an empty result that tests false, not a default country.
    EXPECT_FALSE(controller.countryForCountryCode("xx"));
    EXPECT_EQ(ids(controller.allRadiosFromCountryCode("de")), (std::vector<int64_t>{2, 1}));
    auto ofRadio = controller.countryOfRadio(3);
    ASSERT_TRUE(ofRadio);
    EXPECT_EQ(ofRadio->id, 2);
    EXPECT_FALSE(controller.countryOfRadio(99));
    // Enabled countries that have radios, by name.
    auto countries = controller.allCountries();
    ASSERT_EQ(countries.size(), 2u);
    EXPECT_EQ(countries[0].name, "Germany");
    EXPECT_EQ(countries[1].name, "Spain");
    EXPECT_TRUE(countries[1].use_states);
    EXPECT_EQ(controller.allRadiosFromCountry(2).size(), 1u);
}

TEST_F(CatalogueQueries, CityAndFrequencyLineAndPlaces) {
    auto radios = controller.allRadios();
    ASSERT_EQ(ids(radios), (std::vector<int64_t>{2, 3, 1, 4}));
    EXPECT_EQ(radios[0].city_and_frequency, "Augsburg") << "empty frequency: the bare city";
    EXPECT_EQ(radios[1].city_and_frequency, "") << "no real city";
    EXPECT_EQ(radios[2].city_and_frequency, "Munich - 99.1") << "city 0 is skipped";
    EXPECT_TRUE(radios[2].enabled);

    auto bavaria = controller.allRadiosFromState(10);
    ASSERT_EQ(ids(bavaria), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(bavaria[1].city_and_frequency, "Munich - 99.1");
    // Radio 4 belongs to country 3 while its city, Berlin, lies in country 1: this lookup follows
    // the radio's city link, not its country.
    EXPECT_EQ(ids(controller.allRadiosFromCity(102)), (std::vector<int64_t>{4}));
    EXPECT_EQ(ids(controller.allRadiosForGenre(2)).size(), 2u);
    // Radios 2 and 3 both have genre 2, but only radio 3 is in country 2.
    EXPECT_EQ(ids(controller.allRadiosForGenreInCountry(2, 2)), (std::vector<int64_t>{3}));

    auto states = controller.allStateByCountry(1);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].name, "Bavaria");
    auto cities = controller.allCitiesForState(10);
    ASSERT_EQ(cities.size(), 2u);
    EXPECT_EQ(cities[0].name, "Augsburg");
    // An exact comparison of doubles: a coordinate that passed through a float on its way would
    // fail it.
    EXPECT_EQ(cities[1].latitude, 48.137154) << "full precision";
    EXPECT_EQ(controller.allCitiesForCountry(1).size(), 3u);
    EXPECT_EQ(controller.cityById(102).name, "Berlin");
    // Unlike the country lookups, an unknown city id yields a default City, so callers have to
    // test for id 0.
    City none = controller.cityById(999);
    EXPECT_EQ(none.id, 0);
    EXPECT_EQ(none.name, "");

    auto genres = controller.allGenres();
    ASSERT_EQ(genres.size(), 2u);
    EXPECT_EQ(genres[0].name, "Jazz");
    EXPECT_EQ(controller.allGenresForCountryCode("es").size(), 2u);
    EXPECT_EQ(controller.allGenresForCountryCode("hd").size(), 0u);
}

TEST_F(CatalogueQueries, NearRadiosAreCappedNearestFirst) {
    std::vector<City> cities;
    std::vector<Radio> radios;
    for (int i = 0; i < 600; ++i) {
        // Cities lie on one meridian, 0.01 degrees apart from latitude 10.00 to 15.99. The query
        // point at 12.0 is therefore city i = 200, which belongs to radio 1200. With 600 such
        // radios the cap of 500 is sure to be reached.
        cities.emplace_back(1000 + i, "C" + std::to_string(i), 0, 1, 10.0 + i * 0.01, 20.0);
        radios.push_back(radio(1000 + i, 1000 + i, "R" + std::to_string(i), "", 1,
                               {{"", 1000 + i}}, {}));
    }
    ASSERT_TRUE(controller.updateCities(cities));
    ASSERT_TRUE(controller.updateRadios(radios));
    {
        // The lock is held just for the raw statement and released at the end of the block, before
        // the controller is queried again. The new city has no coordinates, and linking it to
        // radio 3 gives that radio a NULL distance, which SQLite sorts before any number.
        auto guard = controller.lock();
        ASSERT_TRUE(controller.getSqliteFile()->exec(
            "INSERT INTO city(id, name, state, country) VALUES(5000, 'Nowhere', 0, 1);"
            "INSERT INTO radios_cities(radio, city, frequency) VALUES(3, 5000, '');"));
    }
    auto near = controller.allNearRadios(12.0f, 20.0f);
    ASSERT_EQ(near.size(), 500u);
    EXPECT_EQ(near[0].id, 3) << "NULL distance sorts first";
    EXPECT_EQ(near[1].id, 1200) << "then the nearest";
}

TEST_F(CatalogueQueries, WritersCommitWholeListsOrNothing) {
    // Radio 1 started with ord 3 and not hidden; both fields must be overwritten, and
    // radioWithID() must still return a hidden radio.
    ASSERT_TRUE(controller.applyGlobalOperations({Radio(1, 0, "", "", "", 0, true, true, false, "")}));
    auto first = controller.radioWithID(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ord, 0);
    EXPECT_TRUE(first->hidden);
    EXPECT_TRUE(controller.updateGenres({})) << "an empty list commits an empty transaction";
    {
        auto guard = controller.lock();
        // The trigger makes SQLite refuse genre 9, which stands in the middle of the list below,
        // so the failure comes after one insert has already gone through. Its text, "nine", is
        // what the log line must carry.
        ASSERT_TRUE(controller.getSqliteFile()->exec(
            "CREATE TRIGGER no_nine BEFORE INSERT ON genre WHEN NEW.id = 9 BEGIN SELECT RAISE(ABORT, 'nine'); END;"));
    }
    platform::Log::Capture capture;
    EXPECT_FALSE(controller.updateGenres({Genre(5, "Pop"), Genre(9, "Nine"), Genre(6, "Folk")}));
    // Destroyed genres write their own lines.
    EXPECT_NE(capture.text().find("DatabaseController: nine\n"), std::string::npos);
    EXPECT_EQ(controller.allGenres().size(), 2u);
    // Checks that the controller can still write after a failed update.
    EXPECT_TRUE(controller.updateGenres({Genre(5, "Pop")}));
}

TEST_F(CatalogueQueries, UserDataAndEvents) {
    EXPECT_TRUE(controller.addTop(7, "Song", "Artist", "http://s", "http://store", "http://i"));
    EXPECT_TRUE(controller.addMusic(8, "Tune", "Band", "http://s8", "http://store8", "http://i8", "fr"));
    EXPECT_TRUE(controller.addUserSelectedEntity(7, EntityTypeTop, EntitySubtypeRecent));
    EXPECT_TRUE(controller.addUserSelectedEntity(8, EntityTypeTop, EntitySubtypeRecent));
    EXPECT_TRUE(controller.addUserSelectedEntity(8, EntityTypeAppMusic, EntitySubtypeRecent));
    // Song 8 was stored with addMusic() yet counts among the selected tops, because the selection
    // was made with the top type. The list of entities has one entry per selection, hence three
    // for two songs.
    EXPECT_EQ(controller.userSelectedTops(EntitySubtypeRecent).size(), 2u);
    auto musics = controller.userSelectedMusics(EntitySubtypeRecent);
    ASSERT_EQ(musics.size(), 2u);
    EXPECT_EQ(controller.userSelectedEntities(EntitySubtypeRecent).size(), 3u);
    // The entry made by addTop() counts here too: tops and musics are read from the same stored
    // songs, so removing music 8 leaves one top.
    EXPECT_EQ(controller.allMusics().size(), 2u);
    EXPECT_TRUE(controller.removeMusic(8));
    EXPECT_EQ(controller.allTops().size(), 1u);
    EXPECT_TRUE(controller.removeAllTops());
    EXPECT_TRUE(controller.allTops().empty());

    EXPECT_TRUE(controller.addPodcast(3, "Pod", "Host", "http://p", "de"));
    EXPECT_EQ(controller.allPodcasts().size(), 1u);
    EXPECT_TRUE(controller.removePodcast(3));
    EXPECT_TRUE(controller.allPodcasts().empty());

    // The last argument is top_id, and it decides the list: 0 makes a radio recording, any song id
    // such as 7 a music recording. Removal goes by file name.
    EXPECT_TRUE(controller.addRecord("Radio rec", "a.mp3", "http://i", "2026-12-16T10:00:00+0000", 0));
    EXPECT_TRUE(controller.addRecord("Song rec", "b.mp3", "", "2026-12-16T11:00:00+0000", 7));
    EXPECT_EQ(controller.allRecordsRadios().size(), 1u);
    ASSERT_EQ(controller.allRecordsMusics().size(), 1u);
    EXPECT_EQ(controller.allRecordsMusics()[0].top_id, 7);
    EXPECT_TRUE(controller.removeRecord("a.mp3"));
    EXPECT_EQ(controller.allRecords().size(), 1u);

    EXPECT_TRUE(controller.addAppUsageEvent("s2", "2026-12-16", 0));
    EXPECT_TRUE(controller.addAppUsageEvent("s1", "2026-12-16", 1));
    EXPECT_TRUE(controller.addAppUsageEvent("s3", "2026-12-15", 0));
    auto usage = controller.allAppUsageEvents();
    ASSERT_EQ(usage.size(), 3u);
    // Stored as s2, s1, s3 but read as s3, s1, s2: the earlier date comes first, and within one
    // day s1 precedes s2 although it was stored later.
    EXPECT_EQ(usage[0].session_id, "s3");
    EXPECT_EQ(usage[1].session_id, "s1");
    EXPECT_EQ(usage[1].startup, 1);
    EXPECT_TRUE(controller.addAppPlaybackEvent(1, "a", "b", "c", true, 10, "http://s", false, "Playback", 7, "bad"));
    auto playback = controller.allAppPlaybackEvents();
    ASSERT_EQ(playback.size(), 1u);
    EXPECT_EQ(playback[0].success, 1u);
    EXPECT_EQ(playback[0].error_code, 7);
    EXPECT_EQ(playback[0].error_description, "bad");
    EXPECT_TRUE(controller.addAppSearchEvent("rock", "search", "de", "d"));
    ASSERT_EQ(controller.allAppSearchEvents().size(), 1u);
    EXPECT_EQ(controller.allAppSearchEvents()[0].origin_of_search, "search");
    EXPECT_TRUE(controller.addAppSongEvent(1, 2, "s", "e", 1, "Artist - Title"));
    auto songs = controller.allAppSongEvents();
    ASSERT_EQ(songs.size(), 1u);
    // Events read back carry id 0 although the stored row has id 1. The limit for a removal must
    // therefore come from highestAppSongEventId(), not from the events.
    EXPECT_EQ(songs[0].id, 0);
    EXPECT_EQ(songs[0].metadata, "Artist - Title");
    EXPECT_EQ(songs[0].end_date, "e");
    // Removal up to an id keeps what was stored after it; ids are never reused.
    int64_t sentSongs = controller.highestAppSongEventId();
    EXPECT_EQ(sentSongs, 1);
    EXPECT_TRUE(controller.addAppSongEvent(1, 3, "s2", "e2", 0, "later"));
    EXPECT_TRUE(controller.removeAppSongEventsUpTo(sentSongs));
    songs = controller.allAppSongEvents();
    ASSERT_EQ(songs.size(), 1u);
    EXPECT_EQ(songs[0].metadata, "later");
    EXPECT_TRUE(controller.removeAppSongEventsUpTo(controller.highestAppSongEventId()));
    EXPECT_EQ(controller.highestAppSongEventId(), 0);
    EXPECT_TRUE(controller.addAppSongEvent(1, 4, "s3", "e3", 0, "after"));
    // The table was empty and reported 0, yet the next event gets 3, after 1 and 2. A limit
    // remembered from before can thus never cover a newer event.
    EXPECT_EQ(controller.highestAppSongEventId(), 3);
    EXPECT_EQ(controller.highestAppUsageEventId(), 3);
    EXPECT_TRUE(controller.removeAppUsageEventsUpTo(2));
    EXPECT_EQ(controller.allAppUsageEvents().size(), 1u);
    EXPECT_EQ(controller.highestAppPlaybackEventId(), 1);
    // Ids start at 1, so a limit of 0, the answer for an empty table, removes nothing.
    EXPECT_TRUE(controller.removeAppPlaybackEventsUpTo(0));
    EXPECT_EQ(controller.allAppPlaybackEvents().size(), 1u);
    EXPECT_EQ(controller.highestAppSearchEventId(), 1);
    EXPECT_TRUE(controller.removeAppSearchEventsUpTo(1));
    EXPECT_TRUE(controller.allAppSearchEvents().empty());
    EXPECT_TRUE(controller.removeAllAppUsageEvents());
    EXPECT_TRUE(controller.removeAllAppPlaybackEvents());
    EXPECT_TRUE(controller.removeAllAppSearchEvents());
    EXPECT_TRUE(controller.removeAllAppSongEvents());
    EXPECT_TRUE(controller.allAppUsageEvents().empty());
    EXPECT_TRUE(controller.allAppSongEvents().empty());

    EXPECT_TRUE(controller.addOperation(1, 2, 3, 100));
    // The same first three values as before: the second call replaces the first, leaving one
    // operation with timestamp 200.
    EXPECT_TRUE(controller.addOperation(1, 2, 3, 200));
    auto operations = controller.allOperations();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].timestamp, 200);
    EXPECT_TRUE(controller.removeAllOperations());
    EXPECT_TRUE(controller.allOperations().empty());
}

}  // namespace
