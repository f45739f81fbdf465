/*
 * Checks the catalogue wrappers: how they are filled from model structs, JSON or each other, and
 * how they compare, sort, print and show playing times. Helpers build tops, streams and one fully
 * filled radio that several tests share. Many tests are tables of cases run by a single loop. A
 * recurring rule is that a missing or unreadable value stays absent and is not replaced by a
 * default, which the tests check through empty optionals and missing dictionary keys.
 */
#include "data/wrappers/KolmAlarm.h"
#include "data/wrappers/KolmAppMusic.h"
#include "data/wrappers/KolmBanner.h"
#include "data/wrappers/KolmCountry.h"
#include "data/wrappers/KolmEntity.h"
#include "data/wrappers/KolmLastOpenURL.h"
#include "data/wrappers/KolmOperation.h"
#include "data/wrappers/KolmPodcastEpisode.h"
#include "data/wrappers/KolmRadio.h"
#include "data/wrappers/KolmRecord.h"
#include "data/wrappers/KolmTop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

using namespace RNV::Data;

namespace {

std::shared_ptr<KolmTop> topWithTimes(double total, double elapsed) {
    auto top = KolmTop::create();
    // The total goes in first because setElapsedTime clamps against the total held at that moment;
    // in the other order the elapsed time would be cut against the wrong limit.
    top->setTotalTime(total);
    top->setElapsedTime(elapsed);
    return top;
}

std::shared_ptr<KolmStream> stream(int64_t id, int64_t rank) {
    return KolmStream::createFromStream(Stream(id, "http://s/" + std::to_string(id), rank, 128));
}

std::vector<int64_t> identifiers(const std::vector<std::shared_ptr<KolmStream>>& streams) {
    std::vector<int64_t> out;
    // A stream without an id shows up as -1 in the compared list, so the test reports a mismatch
    // instead of throwing.
    for (const auto& s : streams) out.push_back(s->identifier().value_or(-1));
    return out;
}

Radio fullRadio() {
    Radio radio(7, 3, "Rock FM", "rock", "http://img/7", 34, true, false, true, "Lyon - 99.1");
    // The stream with the lower rank comes first and the genres are out of order on purpose of the
    // checks below: sorting either list during conversion would give 72, 71 or 2, 4, 9 and fail.
    radio.streams = {Stream(71, "http://s/71", 5, 128), Stream(72, "http://s/72", 9, 64)};
    radio.frequencies = {Frequency("99.1", 100), Frequency("101.5", 101)};
    radio.genres = {4, 2, 9};
    return radio;
}

}  // namespace

TEST(KolmWrappers, DisplayTimes) {
    // For 3725 of 4000 seconds, 3725 is 1 hour, 2 minutes and 5 seconds, hence "1:2:05"; the
    // remaining 275 seconds are 4 minutes 35. With 59.99 of 100 the remaining 40.01 is cut to 40.
    struct Case {
        const char* name;
        double total, elapsed;
        std::string elapsedText, remainingText;
    } cases[] = {
        {"minutes are not padded, seconds are", 100, 65, "1:05", "-0:35"},
        {"hours show minutes unpadded", 4000, 3725, "1:2:05", "-4:35"},
        {"remaining of 100 after 40", 100, 40, "0:40", "-1:00"},
        {"fractions are truncated", 100, 59.99, "0:59", "-0:40"},
        {"hours are not reduced modulo 24", 90000, 90000, "25:0:00", "-0:00"},
        {"nothing played", 0, 0, "0:00", "-0:00"},
    };
    for (const auto& c : cases) {
        auto top = topWithTimes(c.total, c.elapsed);
        EXPECT_EQ(top->stringForElapsedTime(), c.elapsedText) << c.name;
        EXPECT_EQ(top->stringForRemainingTime(), c.remainingText) << c.name;
    }
    // An hour count of 0 drops the hour part altogether, while a minute count of 0 is kept once
    // there are hours.
    EXPECT_EQ(KolmScrubbableObject::stringForHours(0, 12, 3), "12:03");
    EXPECT_EQ(KolmScrubbableObject::stringForHours(2, 0, 0), "2:0:00");
    // Total shortened below the elapsed time: the remaining time shows 0, not a wrapped-around number.
    auto top = topWithTimes(100, 80);
    top->setTotalTime(50);
    EXPECT_EQ(top->stringForRemainingTime(), "-0:00");
}

TEST(KolmWrappers, ElapsedTimeIsClampedToTheTotal) {
    // Both ends are covered: 120 is cut to the total of 90 and -5 is raised to 0, while the limits
    // themselves pass unchanged.
    struct Case {
        double set, stored;
    } cases[] = {{120, 90}, {-5, 0}, {45, 45}, {90, 90}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(topWithTimes(90, c.set)->elapsedTime(), c.stored) << c.set;
    // Without a total nothing can elapse.
    EXPECT_EQ(topWithTimes(0, 30)->elapsedTime(), 0);
}

TEST(KolmWrappers, ScrubbableEqualityIsByStreamURL) {
    auto song = [](int64_t id, const char* url) {
        auto top = KolmTop::create();
        top->setObjectID(id);
        // A null url leaves the stream URL unset, which is not the same as setting an empty text.
        if (url) top->setStreamURL(url);
        return top;
    };
    // A station and a chart song are different classes, yet the same URL makes them equal. A city
    // has no stream URL at all, so it can match neither.
    auto radio = KolmRadio::create();
    radio->setStreamURL("http://preview/1");
    auto city = KolmCity::create();
    struct Case {
        const char* name;
        std::shared_ptr<KolmBase> a, b;
        bool equal;
    } cases[] = {
        {"same preview, different ids", song(1, "http://preview/1"), song(2, "http://preview/1"), true},
        {"different previews", song(1, "http://preview/1"), song(1, "http://preview/2"), false},
        {"other has none", song(1, "http://preview/1"), song(1, nullptr), false},
        {"neither has one", song(1, nullptr), song(1, nullptr), false},
        {"other is a station with the same URL", song(1, "http://preview/1"), radio, true},
        {"other is not streamable", song(1, "http://preview/1"), city, false},
        {"a recording and a chart song", KolmRecord::create(), song(1, "x"), false},
    };
    // Only a is asked about b here, so the reverse direction is not covered for the mixed pairs.
    for (const auto& c : cases) EXPECT_EQ(c.a->isEqual(*c.b), c.equal) << c.name;
}

TEST(KolmWrappers, StreamsSortByNumericRankThenId) {
    // Ranks 2, 10 and 7 sort from high to low as 10, 7, 2, giving ids 2, 3, 1. Compared as text,
    // 10 would fall behind both others.
    std::vector<std::shared_ptr<KolmStream>> streams = {stream(1, 2), stream(2, 10), stream(3, 7)};
    KolmStream::sortByRank(streams);
    EXPECT_EQ(identifiers(streams), (std::vector<int64_t>{2, 3, 1}));

    // Equal ranks always come back lowest id first, whatever order they arrived in.
    streams = {stream(9, 3), stream(5, 3), stream(4, 1), stream(2, 3), stream(8, 5)};
    KolmStream::sortByRank(streams);
    // Rank 5 puts id 8 first, the three streams of rank 3 follow as 2, 5, 9, and rank 1 leaves id
    // 4 last.
    EXPECT_EQ(identifiers(streams), (std::vector<int64_t>{8, 2, 5, 9, 4}));

    // Ascending means that the left stream sorts first, which here is the one with the higher
    // rank. The last check uses 2 to the power 40, whose low 32 bits are all zero, so a truncated
    // comparison would place it below rank 1.
    EXPECT_EQ(stream(1, 10)->compareTo(*stream(2, 9)), KolmComparisonResult::Ascending);
    EXPECT_EQ(stream(1, 9)->compareTo(*stream(2, 10)), KolmComparisonResult::Descending);
    EXPECT_EQ(stream(1, 9)->compareTo(*stream(1, 9)), KolmComparisonResult::Same);
    // 64-bit ranks compare as numbers, not truncated.
    EXPECT_EQ(stream(1, int64_t{1} << 40)->compareTo(*stream(2, 1)), KolmComparisonResult::Ascending);
}

TEST(KolmWrappers, RadioFromModel) {
    auto radio = KolmRadio::createFromRadio(fullRadio());
    EXPECT_EQ(radio->objectID(), 7);
    EXPECT_EQ(radio->title(), "Rock FM");
    EXPECT_EQ(radio->imageURL(), "http://img/7");
    EXPECT_EQ(radio->countryID(), 34);
    // hidden and has_metadata expect opposite values, so mixing up the two flags fails.
    EXPECT_FALSE(radio->hidden());
    EXPECT_TRUE(radio->has_metadata());
    EXPECT_EQ(radio->cityAndFrequency(), "Lyon - 99.1");
    EXPECT_FALSE(radio->subTitle());
    // The radio's own stream URL stays unset even though its list of streams is filled; the
    // factory picks no stream.
    EXPECT_FALSE(radio->streamURL());
    // The list is optional, so its presence must be established before it is dereferenced below.
    ASSERT_TRUE(radio->streams());
    EXPECT_EQ(identifiers(*radio->streams()), (std::vector<int64_t>{71, 72}));  // model order, unsorted
    EXPECT_EQ((*radio->streams())[1]->streamURL(), "http://s/72");
    EXPECT_EQ(radio->genres(), (std::vector<int64_t>{4, 2, 9}));
    ASSERT_TRUE(radio->frequencies());
    ASSERT_EQ(radio->frequencies()->size(), 2u);
    EXPECT_EQ((*radio->frequencies())[1]->frequency(), "101.5");
    EXPECT_EQ((*radio->frequencies())[1]->cityID(), 101);

    // Empty lists become no list at all.
    auto bare = KolmRadio::createFromRadio(Radio(8, 1, "Bare", "", "", 1, true, true, false, ""));
    // Callers therefore have to test for presence before they walk a list, and never receive an
    // empty one from this factory.
    EXPECT_FALSE(bare->streams());
    EXPECT_FALSE(bare->genres());
    EXPECT_FALSE(bare->frequencies());
    EXPECT_TRUE(bare->hidden());

    // A name that is not UTF-8 gives no title.
    auto broken = KolmRadio::createFromRadio(Radio(9, 1, "Caf\xe9", "", "", 1, true, false, false, ""));
    EXPECT_FALSE(broken->title());
}

TEST(KolmWrappers, RadioDictionaryRoundTrip) {
    auto radio = KolmRadio::createFromRadio(fullRadio());
    auto dictionary = radio->toDictionary();
    // The subtitle is missing because it was never set. The streams are missing although this
    // radio has two, so they do not survive the round trip.
    EXPECT_FALSE(dictionary.contains("subTitle"));
    EXPECT_FALSE(dictionary.contains("streams"));
    EXPECT_EQ(dictionary["id"], 7);
    EXPECT_EQ(dictionary["hidden"], false);
    EXPECT_EQ(dictionary["has_metadata"], true);

    auto copy = KolmRadio::createFromDictionary(dictionary);
    // Compares every key that was written, but cannot notice one that both directions ignore. The
    // getter checks below confirm that the values reached the right fields.
    EXPECT_EQ(copy->toDictionary(), dictionary);
    EXPECT_FALSE(copy->subTitle());
    EXPECT_EQ(copy->title(), "Rock FM");
    EXPECT_EQ(copy->countryID(), 34);
    EXPECT_EQ(copy->genres(), (std::vector<int64_t>{4, 2, 9}));
    ASSERT_TRUE(copy->frequencies());
    EXPECT_EQ((*copy->frequencies())[0]->frequency(), "99.1");
    EXPECT_TRUE(copy->has_metadata());

    // A radio without lists or country keeps them absent through the trip.
    auto bare = KolmRadio::create();
    bare->setTitle("Bare");
    auto bareDictionary = bare->toDictionary();
    // The two flags are written even when nothing set them, while unset texts, ids and lists leave
    // no key.
    EXPECT_EQ(bareDictionary, (nlohmann::json{{"title", "Bare"}, {"hidden", false}, {"has_metadata", false}}));
    auto bareCopy = KolmRadio::createFromDictionary(bareDictionary);
    EXPECT_FALSE(bareCopy->genres());
    EXPECT_FALSE(bareCopy->frequencies());
    EXPECT_FALSE(bareCopy->countryID());
    EXPECT_FALSE(bareCopy->objectID());

    // Members of an unexpected type are left out instead of trusted; flags read as booleans.
    auto odd = KolmRadio::createFromDictionary(
        {{"id", "7"}, {"title", 5}, {"genres", {1, "x", 3}}, {"hidden", 1}, {"countryID", 2.5}});
    // The id is a text, the title a number and the country a fraction, so all three stay unset. In
    // the genre list only "x" is dropped, leaving 1 and 3.
    EXPECT_FALSE(odd->objectID());
    EXPECT_FALSE(odd->title());
    EXPECT_EQ(odd->genres(), (std::vector<int64_t>{1, 3}));
    EXPECT_TRUE(odd->hidden());
    EXPECT_FALSE(odd->has_metadata());
    EXPECT_FALSE(odd->countryID());
    // A root that is an array and not an object gives a radio without a title instead of an error.
    EXPECT_FALSE(KolmRadio::createFromDictionary(nlohmann::json::array())->title());
}

TEST(KolmWrappers, FactoriesCopyModelFields) {
    auto country = KolmCountry::createFromCountry(Country(34, "Spain", "es", true, false));
    EXPECT_EQ(country->countryID(), 34);
    EXPECT_EQ(country->countryCode(), "es");
    // The flag is present and holds 0, which differs from a flag that was never set; the
    // Descriptions test depends on that difference.
    EXPECT_EQ(country->enabled(), 0);
    EXPECT_TRUE(country->use_states());

    auto podcast = KolmPodcastEpisode::createFromPodcast(Podcast(5000000000, "Show", "Host", "http://i", "fr"));
    // A podcast model describes the show as a whole, so its id, title and host fill both the
    // episode's own fields and the parent fields.
    EXPECT_EQ(podcast->objectID(), 5000000000);
    EXPECT_EQ(podcast->parentID(), 5000000000);
    EXPECT_EQ(podcast->title(), "Show");
    EXPECT_EQ(podcast->parentTitle(), "Show");
    EXPECT_EQ(podcast->subTitle(), "Host");
    EXPECT_EQ(podcast->parentSubtitle(), "Host");
    EXPECT_EQ(podcast->country_code(), "fr");

    auto record =
        KolmRecord::createFromRecord(Record(3, "Take", "take.mp3", "http://i", "2026-01-02T10:00:00+0000", 9));
    EXPECT_EQ(record->fileName(), "take.mp3");
    EXPECT_EQ(record->recordDate(), "2026-01-02T10:00:00+0000");
    EXPECT_EQ(record->musicID(), 9);
    // A record keeps its file name apart; the factory does not turn it into a stream URL.
    EXPECT_FALSE(record->streamURL());

    auto music = KolmMusic::createFromMusic(Music(6, "Song", "Band", "http://p", "http://store", "http://big", "de"));
    // The model's image goes into the large image and the small one stays unset. This is the
    // reverse of a chart song, whose image is the small one.
    EXPECT_EQ(music->imageLargeURL(), "http://big");
    EXPECT_FALSE(music->imageURL());
    EXPECT_EQ(music->countryCode(), "de");
    EXPECT_EQ(music->itunesUrl(), "http://store");

    // From a chart song: the large image falls back to the small one; the country is the caller's.
    auto top = KolmTop::createFromTop(Top(6, "Song", "Band", "http://p", "http://store", "http://small"));
    auto fromTop = KolmMusic::createFromTop(*top);
    EXPECT_EQ(fromTop->imageLargeURL(), "http://small");
    EXPECT_FALSE(fromTop->imageURL());
    EXPECT_FALSE(fromTop->countryCode());
    EXPECT_EQ(fromTop->streamURL(), "http://p");
    // Once the chart song has a large image of its own, that one is used and the small one is
    // ignored.
    top->setImageLargeURL("http://large");
    EXPECT_EQ(KolmMusic::createFromTop(*top)->imageLargeURL(), "http://large");

    auto last = KolmLastOpenURL::createFromLastOpenURL(LastOpenURL(7, 71, "http://s"));
    // The model carries just a radio id, a stream id and a URL, so the factory fills the
    // identifier with -1.
    EXPECT_EQ(last->identifier(), -1);
    EXPECT_EQ(last->radioID(), 7);
    EXPECT_EQ(last->streamID(), 71);

    auto banner = KolmBanner::createFromBanner(Banner(2, "http://b", "http://l"));
    EXPECT_EQ(banner->link(), "http://l");
    // Four different numbers make any swap of fields visible.
    auto operation = KolmOperation::createFromOperation(Operation{1, 2, 3, 4});
    EXPECT_EQ(operation->objectID(), 1);
    EXPECT_EQ(operation->operationType(), 2);
    EXPECT_EQ(operation->objectType(), 3);
    EXPECT_EQ(operation->timestamp(), 4);

    auto appMusic = KolmAppMusic::createFromJson({{"title", "T"},
                                                  {"author", "A"},
                                                  {"image", "i"},
                                                  {"wikipedia", "w"},
                                                  {"id", 12},
                                                  {"filename", "f"},
                                                  {"free", true}});
    // Some keys change name on the way in: author becomes the subtitle and wikipedia the info
    // text.
    EXPECT_EQ(appMusic->subTitle(), "A");
    EXPECT_EQ(appMusic->info(), "w");
    EXPECT_EQ(appMusic->objectID(), 12);
    // Listening is on although the input has no key of that name.
    EXPECT_TRUE(appMusic->listen());
    EXPECT_TRUE(appMusic->free());
    // The text "yes" is not a JSON boolean and reads as false.
    EXPECT_FALSE(KolmAppMusic::createFromJson({{"free", "yes"}})->free());
}

TEST(KolmWrappers, Descriptions) {
    auto unset = KolmCountry::create();
    unset->setName("Nowhere");
    auto enabledZero = KolmCountry::create();
    // The description prints yes for any flag that is present, even 0, and no only for one that
    // was never set, as in the country above.
    enabledZero->setEnabled(0);
    struct Case {
        // Absent values print as (null). That is why the music case shows no image: its factory
        // stored the address as the large image, which the text does not include.
        std::string text, expected;
    } cases[] = {
        {KolmCity::createFromCity(City(4, "Lyon", 0, 6, 45.7, 4.8))->description(), "<KolmCity id=4, name=Lyon>"},
        {KolmGenre::createFromGenre(Genre(3, "Rock"))->description(), "<KolmGenre id=3, name=Rock>"},
        {KolmCountry::createFromCountry(Country(34, "Spain", "es", false, true))->description(),
         "<KolmCountry id=34, countryCode=es, enabled=yes, name=Spain>"},
        {unset->description(), "<KolmCountry id=(null), countryCode=(null), enabled=no, name=Nowhere>"},
        {enabledZero->description().find("enabled=yes") != std::string::npos ? "found" : "missing", "found"},
        {KolmState::createFromState(State(2, "Ohio", 9))->description(), "<KolmState name=Ohio, countryId=9>"},
        {KolmEntity::createFromEntity(Entity(5, 1, 2))->description(), "<KolmEntity type = 1, subtype=2>"},
        {stream(3, 7)->description(), "<KolmStream identifier=3, url=http://s/3, quality=128, rank=7>"},
        {KolmRadio::createFromRadio(fullRadio())->description(), "<KolmRadio image_url=http://img/7, name=Rock FM>"},
        {KolmFrequency::createFromFrequency(Frequency("99.1", 100))->description(),
         "<KolmFrequency frequency=99.1, city=100>"},
        // Ids keep all 64 bits.
        {KolmRecord::createFromRecord(Record(5000000000, "Take", "t.mp3", "http://i", "d", 0))->description(),
         "<KolmRecord name=Take, fileName=t.mp3, imageUrl=http://i, identifier=5000000000>"},
        {KolmTop::createFromTop(Top(6000000000, "Song", "Band", "http://p", "http://s", "http://i"))->description(),
         "<KolmTop name=Song, artist=Band, streamUrl=http://p, itunesUrl=http://s, imageUrl=http://i, "
         "identifier=6000000000>"},
        {KolmMusic::createFromMusic(Music(6, "Song", "Band", "http://p", "http://s", "http://i", "de"))->description(),
         "<KolmMusic name=Song, artist=Band, streamUrl=http://p, itunesUrl=http://s, imageUrl=(null), identifier=6>"},
        {KolmLastOpenURL::createFromLastOpenURL(LastOpenURL(7000000000, 71, "http://s"))->description(),
         "<KolmLastOpenURL identifier=-1, radioID=7000000000, streamID=71, streamUrl=http://s>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
    // This text contains an object address that changes from run to run, so only its beginning is
    // compared. Searching backwards from position 0 can only match at the start.
    EXPECT_EQ(KolmPodcastEpisode::create()->description().rfind("<KolmPodcastEpisode: 0x", 0), 0u);
}

TEST(KolmWrappers, KindsAndTitleOrder) {
    // The class description and the registerable flag are independent: podcasts and app music have
    // a description but cannot be registered. A music object describes itself as "Top", so the
    // text does not identify the class.
    struct Case {
        std::shared_ptr<KolmBase> object;
        std::optional<std::string> classDescription;
        bool registerable;
    } cases[] = {
        {KolmRadio::create(), "Radio", true},      {KolmPodcastEpisode::create(), "Podcast", false},
        {KolmRecord::create(), "Record", true},    {KolmAppMusic::create(), "AppMusic", false},
        {KolmTop::create(), "Top", true},          {KolmMusic::create(), "Top", true},
        {KolmEntity::create(), "Entity", true},    {KolmStreamableObject::create(), std::nullopt, false},
        {KolmCity::create(), std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.object->classDescription(), c.classDescription) << c.object->className();
        EXPECT_EQ(c.object->isRegisterable(), c.registerable) << c.object->className();
    }

    // Case-sensitive title order; an object without a title sorts first instead of breaking the sort.
    std::vector<std::shared_ptr<KolmStreamableObject>> list;
    for (const char* title : {"beta", "Alpha", "", "alpha"}) {
        auto radio = KolmRadio::create();
        // The empty string in the list stands for a radio whose title is never set.
        if (*title) radio->setTitle(title);
        list.push_back(radio);
    }
    // std::sort needs a strict order, so only Ascending counts as "before"; equal elements must
    // give false in both directions.
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a->compare(*b) == KolmComparisonResult::Ascending; });
    std::vector<std::optional<std::string>> titles;
    for (const auto& o : list) titles.push_back(o->title());
    // Capital letters have lower codes than small ones, so "Alpha" comes before "alpha", and both
    // before "beta".
    EXPECT_EQ(titles, (std::vector<std::optional<std::string>>{std::nullopt, "Alpha", "alpha", "beta"}));
}

TEST(KolmWrappers, Utf8Texts) {
    // The rejected forms include a slash spelled in two bytes instead of one, the surrogate U+D800
    // and the value U+110000, one past the last code point. An empty text is valid and must be
    // present, not absent.
    struct Case {
        const char* name;
        const char* bytes;
        bool valid;
    } cases[] = {
        {"ascii", "Radio 1", true},
        {"two and three byte forms", "Caf\xc3\xa9 \xe2\x82\xac", true},
        {"four byte form", "\xf0\x9f\x8e\xb5", true},
        {"empty", "", true},
        {"latin-1 byte", "Caf\xe9", false},
        {"cut short", "\xe2\x82", false},
        {"overlong slash", "\xc0\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"stray continuation", "\x80", false},
    };
    for (const auto& c : cases) {
        auto text = KolmBase::stringFromUTF8CString(c.bytes);
        EXPECT_EQ(text.has_value(), c.valid) << c.name;
        // Only valid cases are dereferenced, since reading an empty optional is undefined.
        if (c.valid) {
            EXPECT_EQ(*text, c.bytes) << c.name;
        }
    }
    // A null pointer gives an absent text, in contrast to the empty string above.
    EXPECT_FALSE(KolmBase::stringFromUTF8CString(nullptr));
}

TEST(KolmWrappers, AlarmIsTodayAtItsTime) {
    auto alarm = KolmAlarm::create();
    alarm->setHour(7);
    alarm->setMinute(30);
    // The repeat days must not move the date: the alarm is expected today on whatever weekday the
    // test runs, and also when 7:30 has already passed.
    alarm->setRepeatDays("1,2,3");
    // The clock is read before and after the call to date(). If midnight fell in between, "today"
    // is ambiguous and the test is skipped instead of failing.
    std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    std::time_t at = std::chrono::system_clock::to_time_t(alarm->date());
    std::time_t after = std::time(nullptr);
    std::tm later{};
    localtime_r(&after, &later);
    if (later.tm_yday != today.tm_yday) GTEST_SKIP() << "the day changed while the test ran";
    std::tm local{};
    // Converted back to local time, because hour and minute are meant in the zone of the device.
    localtime_r(&at, &local);
    EXPECT_EQ(local.tm_year, today.tm_year);
    EXPECT_EQ(local.tm_yday, today.tm_yday);
    EXPECT_EQ(local.tm_hour, 7);
    EXPECT_EQ(local.tm_min, 30);
    // Seconds must be zero and not carried over from the current time.
    EXPECT_EQ(local.tm_sec, 0);
    auto text = alarm->debugDescription();
    EXPECT_EQ(text.rfind("Alarm for date: ", 0), 0u);
    // The date in the middle changes daily, so only the fixed text around it is checked.
    EXPECT_NE(text.find(" +0000 with repeat [1,2,3]"), std::string::npos) << text;
}
