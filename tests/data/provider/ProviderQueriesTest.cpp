/*
 * Exercises the provider's static queries on a small catalogue database built anew for each test.
 * The fixture redirects the working and resource directories, creates the database and fills it
 * through the controller; the tests then write and read back through the provider. Many queries
 * return an optional, and the tests tell "nothing found" apart from an empty list. They also pin
 * down when a row disappears: as a rule once neither the favourite nor the recent selection needs
 * it. Others follow service JSON through conversion, storage and removal.
 */
#include "data/provider/RNMPodcastsDataProvider.h"
#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVTopsDataProvider.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/support/EnvGuard.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace RNV::Data;
using Peer = RNVDataProviderTestPeer;
using P = RNVDataProvider;
namespace fs = std::filesystem;

namespace {

// Works for containers of pointers whose items have an optional object id. A missing id becomes
// -1, so it shows up in a comparison instead of being skipped.
template <class List>
std::vector<int64_t> ids(const List& list) {
    std::vector<int64_t> result;
    for (const auto& item : list) result.push_back(item->objectID().value_or(-1));
    return result;
}

// A provider on a fresh working database holding a small catalogue.
class ProviderQueries : public ::testing::Test {
protected:
    // The order matters: environment, folders and database file are in place before
    // sharedInstance() is asked for its controller, so the provider works in the temporary folder
    // and not on the user's own data.
    void SetUp() override {
        env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
        env.set("XDG_DATA_HOME", (dir.path() / "data").string());
        fs::create_directories(dir.path() / "resources");
        fs::create_directories(dir.path() / "working");
        Peer::setWorkingDirectory(dir.path() / "working");
        Peer::setResourceDirectory(dir.path() / "resources");
        // A startup error would otherwise surface later as a puzzling query result; here it fails
        // the test with its own message.
        Peer::setStartupErrorHandler([](const std::string& message) { FAIL() << message; });
        makeCatalogueDb(P::databaseFilePath());
        db = P::sharedInstance()->dbController();
        ASSERT_TRUE(db);
        // "ES" is in upper case while the others are lower, so that a later check can show the
        // code being stored in lower case.
        ASSERT_TRUE(db->updateCountries({Country(1, "Spain", "ES", false, true), Country(2, "France", "fr", false, true),
                                         Country(3, "Germany", "de", false, true)}));
        // The four radios differ in what the queries depend on: 2 and 3 have the second flag set
        // and are hidden, 3 is the sole radio of France, and Germany gets none. Radio 5 is visible
        // but has no streams.
        Radio visible(1, 1, "Uno", "", "", 1, true, false, false, "");
        // The streams are given out of order, and two of them share the value 3, so the expected
        // order cannot come from insertion alone.
        visible.streams = {Stream(10, "http://127.0.0.1:9/a", 1, 64), Stream(11, "http://127.0.0.1:9/b", 5, 64),
                           Stream(13, "http://127.0.0.1:9/d", 3, 64), Stream(12, "http://127.0.0.1:9/c", 3, 64)};
        Radio hiddenEs(2, 2, "Dos", "", "", 1, true, true, false, "");
        Radio hiddenFr(3, 3, "Trois", "", "", 2, true, true, false, "");
        Radio five(5, 4, "Cinco", "", "", 1, true, false, false, "");
        ASSERT_TRUE(db->updateRadios({visible, hiddenEs, hiddenFr, five}));
    }
    void TearDown() override { Peer::reset(); }

    testsupport::TempDir dir{"queries"};
    EnvGuard env;
    // Borrowed from the shared provider and fetched again in each SetUp; the fixture does not
    // delete it.
    DatabaseController* db = nullptr;
};

// Builds a chart song with just an id and texts, enough to be stored as favourite or recent.
std::shared_ptr<KolmTop> top(int64_t id, const std::string& title) {
    auto song = KolmTop::create();
    song->setObjectID(id);
    song->setTitle(title);
    song->setSubTitle("Artist");
    song->setStreamURL("http://127.0.0.1:9/song");
    return song;
}

}  // namespace

// Covers the three kinds of answer: nullopt when there is nothing, a present but empty list when
// all matches are hidden, and the visible rows.
TEST_F(ProviderQueries, CatalogueQueriesAnswerNothingEmptyOrTheRows) {
    auto spain = P::allRadiosForCountryCode("ES");
    ASSERT_TRUE(spain);
    EXPECT_EQ(ids(*spain), (std::vector<int64_t>{1, 5}));  // hidden radio 2 left out
    auto france = P::allRadiosForCountryCode("FR");
    ASSERT_TRUE(france);
    EXPECT_TRUE(france->empty());
    // Germany has no radios at all and gives nullopt, whereas France, with one hidden radio, gave
    // an empty list. Callers must handle both.
    EXPECT_FALSE(P::allRadiosForCountryCode("DE"));

    ASSERT_TRUE(P::radioWithID(2));  // hidden radios are found by id
    EXPECT_FALSE(P::radioWithID(99));
    ASSERT_TRUE(P::countryWithCountryCode("ES"));
    EXPECT_EQ(P::countryWithCountryCode("ES")->countryID(), 1);
    EXPECT_EQ(P::countryWithCountryCode("ES")->countryCode(), "es") << "the feed's \"ES\" is kept in lower case";
    EXPECT_EQ(P::countryOfRadio(3)->countryID(), 2);
    EXPECT_FALSE(P::cityById(4242));
    // Radio 5 exists but has no streams, which is reported as nullopt and not as an empty list.
    EXPECT_FALSE(P::allStreamsOfRadio(5));

    auto streams = P::allStreamsOfRadio(1);
    ASSERT_TRUE(streams);
    std::vector<int64_t> order;
    for (const auto& s : *streams) order.push_back(*s->identifier());
    // The third constructor argument sorts from high to low and the id breaks ties: 11 has 5, 12
    // and 13 both have 3, and 10 has 1. Stream 13 was given before 12, yet comes after it.
    EXPECT_EQ(order, (std::vector<int64_t>{11, 12, 13, 10}));
    EXPECT_EQ((*streams)[0]->streamURL(), "http://127.0.0.1:9/b");
}

// The station and the song share id 5 on purpose. If selections were matched by id alone, removing
// the favourite station would take the song with it.
TEST_F(ProviderQueries, SelectionsOfStationsAndChartSongsStayApart) {
    P::addFavoriteRadio(5);
    P::addFavoriteTop(*top(5, "Five"));
    ASSERT_TRUE(P::allFavoriteRadios());
    EXPECT_EQ(ids(*P::allFavoriteRadios()), std::vector<int64_t>{5});
    ASSERT_TRUE(P::allFavoriteTops());
    EXPECT_EQ(ids(*P::allFavoriteTops()), std::vector<int64_t>{5});
    P::removeFavoriteRadio(5);
    EXPECT_FALSE(P::allFavoriteRadios());
    EXPECT_TRUE(P::allFavoriteTops());

    // A song both favourite and recent keeps its row while either remains; 64-bit ids survive.
    const int64_t big = 5'000'000'009;
    // The id is above 4,294,967,295, the largest unsigned 32-bit value. Cut to 32 bits it would
    // read back as 705,032,713 and the comparison below would fail.
    P::addFavoriteTop(*top(big, "Nine"));
    P::addRecentTop(*top(big, "Nine"));
    P::removeRecentTop(big);
    ASSERT_TRUE(P::allFavoriteTops());
    // The song was removed from the recent ones only, so its favourite mark still keeps it listed.
    EXPECT_EQ(ids(*P::allFavoriteTops()), (std::vector<int64_t>{5, big}));
    P::removeFavoriteTop(big);
    P::removeFavoriteTop(5);
    EXPECT_FALSE(P::allFavoriteTops());
    // With both songs deselected the rows themselves must be gone, not merely missing from the
    // favourites.
    EXPECT_FALSE(P::allTops());
}

// The second argument of the remove calls tells whether the other selection still holds the music.
// True keeps the row, false deletes it; the selection itself ends either way.
TEST_F(ProviderQueries, MusicRemovalKeepsOrDropsTheRow) {
    struct Case {
        bool otherFlag;
        bool rowKept;
    };
    // Two flag values times two kinds of selection give four rounds. The favourite and recent
    // paths must treat the flag alike.
    for (Case c : {Case{true, true}, Case{false, false}}) {
        for (bool favourite : {true, false}) {
            auto music = KolmMusic::create();
            music->setObjectID(7);
            music->setTitle("Seven");
            if (favourite) {
                P::addFavoriteMusic(*music, false);
                P::removeFavoriteMusic(7, c.otherFlag);
                EXPECT_FALSE(P::allFavoriteMusics());
            } else {
                P::addRecentMusic(*music);
                P::removeRecentMusic(7, c.otherFlag);
                EXPECT_FALSE(P::allRecentMusics());
            }
            EXPECT_EQ(P::allMusics().has_value(), c.rowKept) << favourite << c.otherFlag;
            P::removeAllTops();
        }
    }
}

TEST_F(ProviderQueries, EntityListsAndNews) {
    EXPECT_FALSE(P::allFavoriteUserSelectedEntities());
    // This query returns a plain list, so "none" is an empty list here, while the favourites query
    // above uses nullopt.
    EXPECT_TRUE(P::allNoListenUserSelectedEntities().empty());
    P::disableAppMusic(3);
    EXPECT_EQ(P::allNoListenUserSelectedEntities().size(), 1u);
    P::addNews(1);
    P::addFavoriteApplicationMusic(777);  // not a radio: skipped by the news list
    P::addFavoriteUserAddedRadio(5);
    ASSERT_TRUE(P::allFavoriteUserSelectedEntities());
    // The three are the news radio 1, the application music 777 and the user-added radio 5.
    EXPECT_EQ(P::allFavoriteUserSelectedEntities()->size(), 3u);
    auto news = P::allFavoriteNews();
    std::vector<int64_t> newsIds = ids(news);
    // Sorted first because this test fixes which radios are in the news list, not their order.
    std::sort(newsIds.begin(), newsIds.end());
    EXPECT_EQ(newsIds, (std::vector<int64_t>{1, 5}));
}

// A row is written for each text that is present. With nullopt the first call adds one row; the
// empty text of the second still counts as given and adds two, so the total is 1 + 2 = 3.
TEST_F(ProviderQueries, UsageRowsForEachGivenText) {
    P::addAppEventsWithSessionId("a", "2014-03-01T01:00:00+0100", std::nullopt);
    ASSERT_TRUE(P::allAppUsageEvents());
    EXPECT_EQ(P::allAppUsageEvents()->size(), 1u);
    P::addAppEventsWithSessionId("b", "2014-03-01T02:00:00+0100", "");
    EXPECT_EQ(P::allAppUsageEvents()->size(), 3u);
    EXPECT_TRUE(P::removeAllAppUsageEvents());
    EXPECT_FALSE(P::allAppUsageEvents());
}

// Follows the cycle of reading a snapshot with its highest id, recording more events, and deleting
// up to that id. Events recorded between the read and the delete must survive, or they would be
// lost without having been in the snapshot.
TEST_F(ProviderQueries, SnapshotRemovalLeavesExactlyTheLaterEvents) {
    P::addAppEventsWithSessionId("a", "s1", "e1");
    auto song = KolmAppSongEvent::create();
    song->setRadio(1);
    song->setMetadata("First");
    P::addAppSongEventWithAppSongEvent(*song);
    auto [usage, usageTop] = P::appUsageEventsWithHighestId();
    auto [songs, songTop] = P::appSongEventsWithHighestId();
    ASSERT_TRUE(usage && songs);
    // Both texts "s1" and "e1" are given, so one call makes two rows.
    EXPECT_EQ(usage->size(), 2u);
    EXPECT_GT(usageTop, 0);
    EXPECT_EQ(songs->size(), 1u);

    P::addAppEventsWithSessionId("b", "s2", std::nullopt);
    // The same object is changed and added again. It must become a second row, and the first keeps
    // the text it was stored with.
    song->setMetadata("Second");
    P::addAppSongEventWithAppSongEvent(*song);
    // The bound is inclusive: the row with id usageTop belongs to the snapshot and goes too, which
    // leaves just the row of session "b".
    EXPECT_TRUE(P::removeAppUsageEventsUpTo(usageTop));
    EXPECT_TRUE(P::removeAppSongEventsUpTo(songTop));
    ASSERT_TRUE(P::allAppUsageEvents());
    ASSERT_EQ(P::allAppUsageEvents()->size(), 1u);
    auto left = (*P::allAppUsageEvents())[0];
    EXPECT_EQ(left->sessionId(), "b");
    EXPECT_EQ(left->date(), "s2");
    EXPECT_FALSE(left->startUp());
    ASSERT_TRUE(P::allAppSongEvents());
    ASSERT_EQ(P::allAppSongEvents()->size(), 1u);
    EXPECT_EQ((*P::allAppSongEvents())[0]->metadata(), "Second");

    // Without any events the highest id is 0, so a delete up to it has no positive id to match.
    EXPECT_EQ(P::appPlaybackEventsWithHighestId().second, 0);
    P::addAppPlaybackEventForRadioID(1, {}, {}, {}, false, 10, "http://127.0.0.1:9/a", false, std::nullopt);
    auto playback = P::allAppPlaybackEvents();
    ASSERT_TRUE(playback);
    // No error was passed, and the stored code is then -1 instead of being absent.
    EXPECT_EQ((*playback)[0]->errorCode(), -1);
    P::addAppSearchEventWithSearchTerm("uno", "search", "es");
    EXPECT_EQ(P::appSearchEventsWithHighestId().first->size(), 1u);
}

TEST_F(ProviderQueries, SettingsOperationsAndLastOpenURLs) {
    // An unknown key reads as an empty text, so a caller cannot tell it from a setting stored as
    // empty.
    EXPECT_EQ(P::settingWithKey("k"), "");
    EXPECT_TRUE(P::setSettingWithKey("setting_key.database_version", "42"));
    // The version is an ordinary setting under this key, so writing the key directly changes what
    // databaseVersion() returns.
    EXPECT_EQ(P::databaseVersion(), "42");
    P::setCurrentTimestamp("1234");
    EXPECT_EQ(P::currentTimestamp(), "1234");

    EXPECT_FALSE(P::allOperation());
    P::addOperation(1, 2, 3, 4);
    ASSERT_TRUE(P::allOperation());
    // The fourth argument of addOperation is the timestamp; four different numbers make a mix-up
    // visible.
    EXPECT_EQ((*P::allOperation())[0]->timestamp(), 4);
    P::removeAllOperation();
    EXPECT_FALSE(P::allOperation());

    EXPECT_FALSE(P::lastOpenURL(1));
    EXPECT_TRUE(P::addLastOpenURLWithRadio(1, 11, "http://127.0.0.1:9/b"));
    ASSERT_TRUE(P::lastOpenURL(1));
    EXPECT_EQ(P::lastOpenURL(1)->streamID(), 11);
    EXPECT_TRUE(P::removeLastOpenURLForRadio(1));
    EXPECT_FALSE(P::lastOpenURL(1));
}

// Items go in as "Datos", "Uno", "Cinco" and come out alphabetically. The podcast lands between
// the two radios, which shows one sort over the merged list and not two lists joined.
TEST_F(ProviderQueries, FavouritesMergePodcastsAndRadiosByTitle) {
    EXPECT_TRUE(P::allFavorites().empty());
    auto podcast = KolmPodcastEpisode::create();
    podcast->setParentID(40);
    podcast->setParentTitle("Datos");
    P::addFavoritePodcast(*podcast);
    P::addFavoriteRadio(1);  // "Uno"
    P::addFavoriteRadio(5);  // "Cinco"
    std::vector<std::string> titles;
    for (const auto& item : P::allFavorites()) titles.push_back(item->title().value_or("?"));
    EXPECT_EQ(titles, (std::vector<std::string>{"Cinco", "Datos", "Uno"}));
    P::removeFavoritePodcast(40);
    EXPECT_EQ(P::allFavorites().size(), 2u);
}

// Ids of chart songs, albums and podcasts come as numbers or as numeric texts; what the clients
// read is the id a favourite is stored and listed under. An item without a usable id is still
// listed by its client, but never stored: such items would all share one row.
TEST_F(ProviderQueries, ServiceIdsAsNumbersOrTextRoundTripThroughFavourites) {
    // The expected value is the id after conversion. Texts must consist wholly of digits that fit
    // 64 bits, so "12a" and " 12" give no id instead of 12, and 12.5 is not rounded.
    const struct Case {
        const char* what;
        nlohmann::json id;
        std::optional<int64_t> expected;
    } cases[] = {
        {"number", 1234, 1234},
        {"numeric text", "1234", 1234},
        {"64-bit number", 5'000'000'009LL, 5'000'000'009LL},
        {"64-bit text", "5000000009", 5'000'000'009LL},
        {"missing", nullptr, std::nullopt},
        {"empty text", "", std::nullopt},
        {"text with letters", "12a", std::nullopt},
        {"text with a blank", " 12", std::nullopt},
        {"fraction", 12.5, std::nullopt},
        {"beyond 64 bits", "99999999999999999999", std::nullopt},
        {"boolean", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json song = {{"name", "Song"}, {"artist_display_name", "Artist"}};
        // Copied before an id is added, so the album carries just "collection_id" and the song
        // just "song_id". Reading the wrong key would give no id.
        nlohmann::json album = song;
        nlohmann::json podcast = {{"name", "Pod"}, {"artists", "Host"}, {"country", "es"}};
        // A null id stands for a missing key: the field is left out of the JSON and not sent as
        // null.
        if (!c.id.is_null()) {
            song["song_id"] = c.id;
            album["collection_id"] = c.id;
            podcast["id"] = c.id;
        }
        auto top = RNVTopsDataProvider::contentFromCorvanta(song, false);
        ASSERT_TRUE(top) << "an item with a name is listed";
        EXPECT_EQ(top->objectID(), c.expected);
        EXPECT_EQ(RNVTopsDataProvider::contentFromCorvanta(album, true)->objectID(), c.expected);
        EXPECT_EQ(RNMPodcastsDataProvider::podcastInfoFromJSON(podcast)->objectID(), c.expected);
        // This conversion puts the podcast's id in the parent fields, and that parent id is what
        // the favourite is stored under.
        auto episode = RNMPodcastsDataProvider::podcastParentInfoFromJSON(podcast);
        EXPECT_EQ(episode->parentID(), c.expected);

        // The add calls are also made for items without an id. They must leave no song, podcast or
        // selection behind, which the branch below checks.
        P::addFavoriteTop(*top);
        P::addRecentTop(*top);
        P::addFavoritePodcast(*episode);
        if (!c.expected) {
            EXPECT_FALSE(P::allTops());
            EXPECT_TRUE(db->allPodcasts().empty());
            EXPECT_FALSE(P::allFavoriteUserSelectedEntities());
            continue;
        }
        auto favourites = P::allFavoriteTops();
        ASSERT_TRUE(favourites);
        ASSERT_EQ(favourites->size(), 1u);
        EXPECT_EQ((*favourites)[0]->objectID(), c.expected);
        EXPECT_EQ((*favourites)[0]->title(), "Song");
        auto podcasts = P::sharedInstance()->allFavoritePodcasts();
        ASSERT_TRUE(podcasts);
        // The id went in as the episode's parent id and comes back as the listed podcast's own
        // object id.
        EXPECT_EQ((*podcasts)[0]->objectID(), c.expected);
        // The song was added both ways, so both removals are needed before its row goes. They also
        // leave the database empty for the next case.
        P::removeFavoriteTop(*c.expected);
        P::removeRecentTop(*c.expected);
        P::removeFavoritePodcast(*c.expected);
        EXPECT_FALSE(P::allTops());
        EXPECT_FALSE(P::allFavoriteUserSelectedEntities());
    }
}

// A podcast both favourite and recent keeps its row while either selection remains.
TEST_F(ProviderQueries, PodcastSelectedBothWaysKeepsItsRow) {
    auto podcast = KolmPodcastEpisode::create();
    podcast->setParentID(40);
    podcast->setParentTitle("Datos");
    // Both removal orders are tried, since each remove call has to look at the other selection
    // before it deletes the row.
    for (bool removeFavouriteFirst : {true, false}) {
        SCOPED_TRACE(removeFavouriteFirst);
        P::addFavoritePodcast(*podcast);
        P::addRecentPodcast(*podcast);
        if (removeFavouriteFirst) P::removeFavoritePodcast(40);
        else P::removeRecentPodcast(40);
        auto remaining = removeFavouriteFirst ? P::sharedInstance()->allRecentPodcasts()
                                              : P::sharedInstance()->allFavoritePodcasts();
        ASSERT_TRUE(remaining);
        EXPECT_EQ((*remaining)[0]->title(), "Datos");
        if (removeFavouriteFirst) P::removeRecentPodcast(40);
        else P::removeFavoritePodcast(40);
        // Only after the second removal may the row be gone. Were it left behind, the next round
        // would start with stale data.
        EXPECT_TRUE(db->allPodcasts().empty());
        EXPECT_FALSE(P::allRecentUserSelectedEntities());
    }
}

// What a stored playback event uploads about its error: domain, code and the full description,
// not only the text a user sees; without an error the empty texts and -1.
TEST_F(ProviderQueries, PlaybackEventUploadsTheFullErrorDescription) {
    const DateTime start = std::chrono::sys_days{std::chrono::year{2014} / std::chrono::March / 1};
    // The first event fails after playing: its three times lie 0, 2 and 30 seconds after the
    // start, and it carries an error. The second has none.
    P::addAppPlaybackEventForRadioID(1, start, start + std::chrono::seconds(2), start + std::chrono::seconds(30), false,
                                     11, "http://127.0.0.1:9/b", false,
                                     platform::Error{"Playback", -5, "Stream stalled"});
    P::addAppPlaybackEventForRadioID(5, start, start, start, true, 50, "http://127.0.0.1:9/c", true, std::nullopt);
    auto events = P::allAppPlaybackEvents();
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    auto failed = (*events)[0]->jsonData();
    EXPECT_EQ(failed["error_domain"], "Playback");
    EXPECT_EQ(failed["error_code"], -5);
    // The description joins domain, code and quoted text, so the upload still identifies the error
    // when the text alone would be vague.
    EXPECT_EQ(failed["error_description"], "Error Domain=Playback Code=-5 \"Stream stalled\"");
    auto played = (*events)[1]->jsonData();
    EXPECT_EQ(played["error_domain"], "");
    EXPECT_EQ(played["error_code"], -1);
    EXPECT_EQ(played["error_description"], "");
}
