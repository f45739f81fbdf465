/*
 * Builds model values directly through their constructors, with no database, and compares their
 * fields and description() text with fixed strings. The tests go from the one-line formats,
 * through constructors whose arguments are easy to mix up, to the multi-line text of Radio and the
 * independence of its copies. They share no state, so their order does not matter.
 */
#include "data/model/DataModel.h"

#include <gtest/gtest.h>

using namespace RNV::Data;

TEST(DataModel, OneLineDescriptions) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {Genre(3, "Rock").description(), "genre(3, Rock)"},
        {Country(7, "Spain", "es", false, true).description(), "country(7, Spain, es, enabled)"},
        {Country(8, "Nowhere", "nw", true, false).description(), "country(8, Nowhere, nw, disabled)"},
        {Entity(5, 1, 2).description(), "entity(5, 1, 2)"},
        {State(2, "Ohio", 9).description(), "state(2, Ohio, 9)"},
        {City(4, "Lyon", 0, 6, 45.76, 4.83).description(), "city(4, Lyon, 0, 6)"},
        {Stream(1, "http://a/b", 3, 128).description(), "stream(http://a/b, 128, 3)"},
        {Frequency("101.5", 4).description(), "frequency(101.5, 4)"},
        {Record(1, "n", "f.mp3", "img", "2026-01-02", 0).description(), "Record(n, f.mp3, 2026-01-02, img, 0)"},
        {Top(1, "Song", "Artist", "s", "i", "m").description(), "Top(Song, Artist, s, i, m)"},
        {AppUsageEvt(1, "sess", "d", 1).description(), "AppUsageEvent(sess, d, 1)"},
        {AppSearchEvt(1, "term", "origin", "de", "d").description(), "AppSearchEvent(term, origin, d)"},
        {AppPlaybackEvt(1, 2, "s", "p", "e", 1, 3, "u", 0, "dom", 5, "desc").description(),
         "AppPlaybackEvents(2, s, e, 1, 3, u)"},
        {AppSongEvt(1, 2, 3, "s", "e", 0, "meta").description(), "AppSongEvent(2, 3, s, e, 0, meta)"},
        {LastOpenURL(2, 3, "u").description(), "LastOpenURL(-1, 2, 3, u)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with "Music(".
    EXPECT_EQ(Music(1, "n", "a", "s", "i", "m", "fr").description().rfind("Music(", 0), 0u);
}

TEST(DataModel, ConstructorArgumentOrdersDifferingFromFields) {
    // Neighbouring flags of the same type compile in any order, so enabled and hidden get opposite
    // values and a swap fails both checks.
    Radio radio(1, 20, "Name", "terms", "img", 6, true, false, true, "Lyon - 99.1");
    EXPECT_EQ(radio.ord, 20);
    EXPECT_EQ(radio.country, 6);
    EXPECT_EQ(radio.image_url, "img");
    EXPECT_TRUE(radio.enabled);
    EXPECT_FALSE(radio.hidden);
    EXPECT_TRUE(radio.has_metadata);

    Record record(1, "n", "f", "img", "date", 9);
    EXPECT_EQ(record.image_url, "img");
    EXPECT_EQ(record.record_date, "date");

    AppPlaybackEvt event(1, 2, "s", "p", "e", 1, 3, "u", 1, "dom", 42, "desc");
    EXPECT_EQ(event.error_code, 42);
    EXPECT_EQ(event.error_description, "desc");

    AppUsageEvt usage(1, "session", "date", 1);
    EXPECT_EQ(usage.session_id, "session");
    EXPECT_EQ(usage.startup, 1);

    AppSearchEvt search(1, "term", "origin", "de", "date");
    EXPECT_EQ(search.origin_of_search, "origin");
    EXPECT_EQ(search.country_code, "de");

    // Neither constructor takes an id, so the field holds -1.
    EXPECT_EQ(Frequency("1", 2).id, -1);
    EXPECT_EQ(LastOpenURL(1, 2, "u").id, -1);
}

TEST(DataModel, RadioCopyIsIndependentAndDescribesItsLists) {
    Radio radio(1, 2, "Name", "", "img", 3, true, false, false, "");
    // Empty texts and empty lists leave no line at all.
    EXPECT_EQ(radio.description(),
              " -- RADIO ---------------------------------\n\tiden = 1\n\tnord = 2\n\tname = Name\n\tcoun = 3\n"
              "\tiurl = img\n");
    radio.streams = {Stream(1, "u1", 1, 64), Stream(2, "u2", 2, 128), Stream(3, "u3", 3, 256)};
    radio.frequencies = {Frequency("98.1", 5), Frequency("", 0)};
    radio.genres = {4, 3, 2, 1};
    // Copied before the changes below, which would show up here if the lists were shared.
    Radio copy = radio;
    radio.streams[0].url = "changed";
    radio.genres.push_back(9);
    ASSERT_EQ(copy.streams.size(), 3u);
    EXPECT_EQ(copy.streams[0].url, "u1");
    EXPECT_EQ(copy.streams[2].url, "u3");
    EXPECT_EQ(copy.frequencies[1].frequency, "");
    EXPECT_EQ(copy.genres, (std::vector<int64_t>{4, 3, 2, 1}));
    EXPECT_NE(copy.description().find("\n\tstreams [\n\t\tstream(u1, 64, 1),\n"), std::string::npos);
    EXPECT_NE(copy.description().find("\t]\n\n\tfrequencies [\n\t\tfrequency(98.1, 5),\n\t\tfrequency(, 0),\n\t]\n"),
              std::string::npos);
}
