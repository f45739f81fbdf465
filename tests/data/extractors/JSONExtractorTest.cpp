/*
 * Fixes how JSONExtractor turns a catalogue answer into records: which JSON types a field accepts,
 * which list entries are dropped, and which URLs pass. A load replaces the held document, and the
 * extract calls then read from it, so a failed or stopped load leaves them nothing to find. Errors
 * are checked through errorText() and the captured log. The last tests feed it deeply nested and
 * flooded answers and bound the memory used to read them, measured by running one test here as a
 * child process.
 */
#include "data/extractors/JSONExtractor.h"
#include "platform/foundation/Log.h"
#include "tests/support/HostileJson.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace RNV::Data;

namespace {

// Wraps members of "objects" given without braces. The whole-number timestamp makes each result
// count as a catalogue answer, and one test reads the 5 back.
std::string feed(const std::string& objects) { return R"({"objects": {"timestamp": 5, )" + objects + "}}"; }

// Each kind of field given each JSON type.
TEST(JSONExtractor, FieldValueRules) {
    // A row holds the outcome of one JSON value in an integer, a real, a flag and a text field.
    // Values of the wrong type are not converted but give zero, false or empty text: 40.5 is 0 as
    // an integer, not 40, and 1 is not true. Only a whole number in a real field is widened, so 7
    // reads as 7.0.
    struct Case {
        const char* json;  // the value, or null for a missing key
        int64_t integer;
        double real;
        bool flag;
        const char* text;
    } cases[] = {
        {"7", 7, 7.0, false, ""},
        {"-3", -3, -3.0, false, ""},
        {"40.5", 0, 40.5, false, ""},
        {"\"7\"", 0, 0.0, false, "7"},
        {"null", 0, 0.0, false, ""},
        {"true", 0, 0.0, true, ""},
        {"false", 0, 0.0, false, ""},
        {"1", 1, 1.0, false, ""},
        {"\"true\"", 0, 0.0, false, "true"},
        {"[1]", 0, 0.0, false, ""},
        {"{}", 0, 0.0, false, ""},
        {nullptr, 0, 0.0, false, ""},
    };
    for (const auto& c : cases) {
        std::string v = c.json ? c.json : "";
        // Builds one member with its leading comma: key name and value 7 give , "name": 7. For the
        // missing-key row it gives nothing, which leaves the object with its id alone.
        auto field = [&](const char* key) { return c.json ? std::string(", \"") + key + "\": " + v : std::string(); };
        JSONExtractor extractor;
        // Each object has a valid id, so a bad field is seen as a default value and never as a
        // dropped entry.
        ASSERT_TRUE(extractor.loadFromString(feed(
            R"("genres": [{"id": 1)" + field("name") + R"(}], "countries": [{"id": 1)" + field("enabled") +
            field("use_states") + R"(}], "states": [{"id": 1)" + field("country_id") + R"(}], "cities": [{"id": 1)" +
            field("latitude") + field("longitude") + R"(}])")))
            << v;
        std::vector<Genre> genres;
        std::vector<Country> countries;
        std::vector<State> states;
        std::vector<City> cities;
        EXPECT_TRUE(extractor.extractGenres(genres));
        EXPECT_TRUE(extractor.extractCountries(countries));
        EXPECT_TRUE(extractor.extractStates(states));
        EXPECT_TRUE(extractor.extractCities(cities));
        // ASSERT, since the checks below index element 0.
        ASSERT_EQ(genres.size(), 1u);
        ASSERT_EQ(countries.size(), 1u);
        ASSERT_EQ(states.size(), 1u);
        ASSERT_EQ(cities.size(), 1u);
        EXPECT_EQ(genres[0].name, c.text) << v;
        EXPECT_EQ(countries[0].enabled, c.flag) << v;
        EXPECT_EQ(countries[0].use_states, c.flag) << v;
        EXPECT_EQ(states[0].country, c.integer) << v;
        EXPECT_EQ(cities[0].latitude, c.real) << v;
        EXPECT_EQ(cities[0].longitude, c.real) << v;
    }
}

TEST(JSONExtractor, RadiosAndTheirLists) {
    JSONExtractor extractor;
    // Mixes good entries with bad ones at both levels. An id must be a positive whole number: "6",
    // 0, -7 and 8.0 all fail, the last although its value is whole.
    ASSERT_TRUE(extractor.loadFromString(feed(R"("radios": [
        {"id": 1, "n_ord": 4, "name": "One", "search_terms": "uno", "image_url": "http://i/1", "country_id": 9,
         "enabled": true, "hidden": true, "has_metadata": false, "genres": [3, null, "7", 0, -2, 4.0, 5],
         "streams": [{"id": 11, "stream_url": "http://s/11", "quality": 128, "rank": 2}, {"id": 12},
                     {"id": "13", "stream_url": "http://s/13"}, {"id": 0}, 7, null],
         "cities": [{"frequency": "99.1", "city_id": 100}, {"city_id": 0}, "x"]},
        {"id": 2, "enabled": false},
        {"id": 3, "enabled": 1},
        {"id": 4, "enabled": "true"},
        {"id": 5},
        {"id": "6", "enabled": true},
        {"id": 0, "enabled": true},
        {"id": -7, "enabled": true},
        {"id": 8.0, "enabled": true},
        null, 12, "radio"
    ])")));
    std::vector<Radio> radios;
    ASSERT_TRUE(extractor.extractRadios(radios));
    // Only radios 1 and 2 remain. A disabled radio is passed on, because the database writer needs
    // its id to remove it, while a radio whose enabled is missing, 1 or "true" is dropped.
    ASSERT_EQ(radios.size(), 2u);
    const Radio& one = radios[0];
    EXPECT_EQ(one.id, 1);
    EXPECT_EQ(one.ord, 4);
    EXPECT_EQ(one.name, "One");
    EXPECT_EQ(one.search_terms, "uno");
    EXPECT_EQ(one.country, 9);
    EXPECT_TRUE(one.enabled);
    EXPECT_TRUE(one.hidden);
    EXPECT_FALSE(one.has_metadata);
    EXPECT_EQ(one.city_and_frequency, "");
    // The ids in this list follow the same rule as other ids: null, "7", 0, -2 and 4.0 go, 3 and 5
    // stay in their order.
    EXPECT_EQ(one.genres, (std::vector<int64_t>{3, 5}));
    // Stream 12 has a good id but no URL and is dropped as well; the others fail on their id or
    // are no objects.
    ASSERT_EQ(one.streams.size(), 1u);
    EXPECT_EQ(one.streams[0].url, "http://s/11");
    EXPECT_EQ(one.streams[0].quality, 128);
    EXPECT_EQ(one.streams[0].rank, 2);
    ASSERT_EQ(one.frequencies.size(), 2u);
    EXPECT_EQ(one.frequencies[0].frequency, "99.1");
    EXPECT_EQ(one.frequencies[0].city, 100);
    // City 0 is kept, unlike an id of 0 elsewhere: only the entry that is no object is dropped
    // from this list.
    EXPECT_EQ(one.frequencies[1].city, 0);
    EXPECT_EQ(radios[1].id, 2);
    EXPECT_FALSE(radios[1].enabled) << "only a JSON false disables";
    // 5 genre ids, 5 streams (one without a url), 1 city, 10 radio nodes.
    EXPECT_EQ(extractor.skippedNodes(), 5 + 5 + 1 + 10);
}

TEST(JSONExtractor, UrlSchemesFromTheFeed) {
    // Two lists of schemes apply: stream holds for stream_url, web for images and links. The
    // streaming schemes pass only the first. Case does not matter, but a leading space makes the
    // URL fail.
    struct Case {
        const char* url;
        bool stream, web;
    } cases[] = {
        {"http://h/s", true, true},      {"HTTPS://h/s", true, true},    {"mms://h/s", true, false},
        {"mmsh://h/s", true, false},     {"mmst://h/s", true, false},    {"rtsp://h/s", true, false},
        {"rtmp://h/s", true, false},     {"file:///etc/passwd", false, false}, {"concat:a|b", false, false},
        {"pipe:0", false, false},        {"ftp://h/s", false, false},    {"javascript:alert(1)", false, false},
        {"/local/path", false, false},   {" http://h/s", false, false},  {"", false, false},
    };
    for (const auto& c : cases) {
        std::string url = c.url;
        JSONExtractor extractor;
        // Puts the same URL in four places. Each banner has one fixed good URL, so only the field
        // under test decides whether it is kept.
        ASSERT_TRUE(extractor.loadFromString(feed(
            R"("radios": [{"id": 1, "enabled": true, "image_url": ")" + url + R"(",
                           "streams": [{"id": 2, "stream_url": ")" + url + R"("}]}],
               "banners": [{"id": 3, "image_url": ")" + url + R"(", "link": "http://l"},
                           {"id": 4, "image_url": "http://i", "link": ")" + url + R"("}])")));
        std::vector<Radio> radios;
        extractor.extractRadios(radios);
        ASSERT_EQ(radios.size(), 1u);
        EXPECT_EQ(radios[0].streams.size(), c.stream ? 1u : 0u) << url;
        // A refused image is blanked and the radio stays, whereas a refused stream is dropped
        // whole.
        EXPECT_EQ(radios[0].image_url, c.web || url.empty() ? url : "") << url;
        std::string t, m, a, l, x;
        int64_t e = 0, o = 0;
        // Expected banners, by example: http passes as image and as link, giving 2; mms passes as
        // neither, giving 0; an empty URL loses banner 3 for its image but keeps banner 4, giving
        // 1.
        std::vector<Banner> banners;
        extractor.extractAdSettings(t, m, a, l, x, e, o, banners);
        // An empty link is allowed, an empty image is not.
        EXPECT_EQ(banners.size(), (c.web ? 2u : 0u) + (url.empty() ? 1u : 0u)) << url;
    }
}

TEST(JSONExtractor, GlobalOperations) {
    JSONExtractor extractor;
    // Fills in more than an operation may carry, to show what is taken and what is left out.
    ASSERT_TRUE(extractor.loadFromString(feed(
        R"("global_ops": [{"id": 5, "n_ord": 2, "hidden": true, "name": "ignored", "country_id": 3,
                           "has_metadata": true, "genres": [1], "streams": [{"id": 9, "stream_url": "rtsp://h/9"}],
                           "cities": [{"city_id": 4}]},
                          {"id": 6}, null])")));
    std::vector<Radio> ops;
    ASSERT_TRUE(extractor.extractGlobalOperations(ops));
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].id, 5);
    EXPECT_EQ(ops[0].ord, 2);
    EXPECT_TRUE(ops[0].hidden);
    // Name, country and has_metadata stay at their defaults although the feed gives them; id,
    // order, hidden and the three lists are read.
    EXPECT_EQ(ops[0].name, "");
    EXPECT_EQ(ops[0].country, 0);
    // The feed has no enabled here. Operations come out enabled, so the test that drops radios
    // without it does not apply to them.
    EXPECT_TRUE(ops[0].enabled);
    EXPECT_FALSE(ops[0].has_metadata);
    EXPECT_EQ(ops[0].genres.size(), 1u);
    EXPECT_EQ(ops[0].streams.size(), 1u);
    EXPECT_EQ(ops[0].frequencies.size(), 1u);
    // Operation 6 has only an id and is still kept, with hidden false by default.
    EXPECT_FALSE(ops[1].hidden);
}

TEST(JSONExtractor, AnswersThatAreNotCatalogueFeeds) {
    // A catalogue answer needs an "objects" object with a whole-number timestamp. 0 counts, while
    // a string, 1.7e9 and null do not.
    struct Case {
        const char* text;
        bool catalogue;
        const char* timestamp;
    } cases[] = {
        {R"({"objects": {"timestamp": 1700000000}})", true, "1700000000"},
        {R"({"objects": {"timestamp": 0}})", true, "0"},
        {R"({"other": 1})", false, "0"},
        {R"({"objects": []})", false, "0"},
        {R"({"objects": {}})", false, "0"},
        {R"({"objects": {"timestamp": "1700000000"}})", false, "0"},
        {R"({"objects": {"timestamp": 1.7e9}})", false, "0"},
        {R"({"objects": {"timestamp": null}})", false, "0"},
        {R"([1, 2])", false, "0"},
    };
    for (const auto& c : cases) {
        JSONExtractor extractor;
        // Each text is valid JSON, so loading succeeds even for answers of another kind; callers
        // have to ask isCatalogueAnswer() as well.
        ASSERT_TRUE(extractor.loadFromString(c.text)) << c.text;
        EXPECT_EQ(extractor.isCatalogueAnswer(), c.catalogue) << c.text;
        EXPECT_EQ(extractor.extractTimestamp(), c.timestamp) << c.text;
        std::vector<Genre> genres;
        std::vector<Radio> radios, ops;
        std::vector<City> cities;
        // Missing lists are no error: the calls return true and add nothing, so success alone does
        // not mean that records came.
        EXPECT_TRUE(extractor.extractGenres(genres));
        EXPECT_TRUE(extractor.extractRadios(radios));
        EXPECT_TRUE(extractor.extractGlobalOperations(ops));
        EXPECT_TRUE(extractor.extractCities(cities));
        EXPECT_TRUE(genres.empty() && radios.empty() && ops.empty() && cities.empty()) << c.text;
    }
}

TEST(JSONExtractor, AdSettings) {
    JSONExtractor extractor;
    // Old values in each output show whether extractAdSettings overwrites them. Without an "ad"
    // object they must become empty or 0, and the stale banner must go.
    std::string title = "old", message = "old", actionText = "old", actionUrl = "old", cancelText = "old";
    int64_t showEvery = 9, openPanelEvery = 9;
    std::vector<Banner> banners = {Banner(99, "stale", "stale")};
    // "ad" missing; banners at the "objects" level; banners inside "ad" would not count.
    ASSERT_TRUE(extractor.loadFromString(
        R"({"objects": {"banners": [{"id": 1, "image_url": "http://i/b1", "link": "http://l/1"}, 4, {"id": 2, "image_url": "https://i/2"}]}})"));
    ASSERT_TRUE(extractor.extractAdSettings(title, message, actionText, actionUrl, cancelText, showEvery,
                                            openPanelEvery, banners));
    EXPECT_EQ(title + message + actionText + actionUrl + cancelText, "");
    EXPECT_EQ(showEvery, 0);
    EXPECT_EQ(openPanelEvery, 0);
    // The bare 4 is dropped. The second banner has no link, which is allowed.
    ASSERT_EQ(banners.size(), 2u);
    EXPECT_EQ(banners[0].image_url, "http://i/b1");
    EXPECT_EQ(banners[0].link, "http://l/1");
    EXPECT_EQ(banners[1].id, 2);

    // The same variables are used again. Now the banners sit inside "ad", where they are not read,
    // so the two from the first answer must vanish and leave the list empty.
    ASSERT_TRUE(extractor.loadFromString(R"({"objects": {"ad": {"title": "T", "message": "M",
        "action_btn_text": "Go", "action_btn_url": "http://buy", "cancel_btn_text": "No", "show_every": 3,
        "open_panel_every": 600, "banners": [{"id": 5}]}}})"));
    ASSERT_TRUE(extractor.extractAdSettings(title, message, actionText, actionUrl, cancelText, showEvery,
                                            openPanelEvery, banners));
    EXPECT_EQ(title, "T");
    EXPECT_EQ(message, "M");
    EXPECT_EQ(actionText, "Go");
    EXPECT_EQ(actionUrl, "http://buy");
    EXPECT_EQ(cancelText, "No");
    EXPECT_EQ(showEvery, 3);
    EXPECT_EQ(openPanelEvery, 600);
    EXPECT_TRUE(banners.empty());
}

TEST(JSONExtractor, LoadsReplaceAndReportErrors) {
    JSONExtractor extractor;
    ASSERT_TRUE(extractor.loadFromString(feed(R"("genres": [{"id": 1, "name": "A"}])")));
    ASSERT_TRUE(extractor.loadFromString(feed(R"("genres": [{"id": 2, "name": "B"}, {"id": 3, "name": "C"}])")));
    std::vector<Genre> genres;
    extractor.extractGenres(genres);
    // Two genres, not three: the second load replaced the first document and did not add to it.
    ASSERT_EQ(genres.size(), 2u);
    EXPECT_EQ(genres[0].name, "B");

    // The comma before the closing bracket is the error, and it stands on the second line of the
    // text.
    EXPECT_FALSE(extractor.loadFromString("{\"objects\":\n  {\"genres\": [1,]}}"));
    // rfind with position 0 tests for a prefix: the result is 0 only if the text starts with it.
    EXPECT_EQ(extractor.errorText().rfind("location(2, ", 0), 0u) << extractor.errorText();
    EXPECT_NE(extractor.errorText().find(", source=<string>, text="), std::string::npos) << extractor.errorText();
    EXPECT_EQ(extractor.errorText().back(), '\n');
    // Emptied first, so that a genre found below could only come from a document kept after the
    // failure.
    genres.clear();
    extractor.extractGenres(genres);
    EXPECT_TRUE(genres.empty()) << "a failed load keeps no document";
    EXPECT_EQ(extractor.extractTimestamp(), "0");

    testsupport::TempDir dir("json");
    std::string path = dir.file("feed.json");
    // The stream is a temporary and closes at the semicolon, so the file is complete when it is
    // loaded.
    std::ofstream(path) << feed(R"("genres": [{"id": 4, "name": "D"}])");
    ASSERT_TRUE(extractor.loadFromFile(path));
    extractor.extractGenres(genres);
    ASSERT_EQ(genres.size(), 1u);
    EXPECT_EQ(genres[0].id, 4);
    EXPECT_EQ(extractor.extractTimestamp(), "5");

    std::ofstream(path) << "{\"objects\": }";
    EXPECT_FALSE(extractor.loadFromFile(path));
    EXPECT_EQ(extractor.errorText().rfind("location(1, ", 0), 0u) << extractor.errorText();
    // The source is the path for a file and <string> for text given directly.
    EXPECT_NE(extractor.errorText().find("source=" + path), std::string::npos) << extractor.errorText();
    EXPECT_FALSE(extractor.loadFromFile(dir.file("missing.json")));
}

std::vector<testsupport::HostileShape> catalogueShapes() {
    // The two strings open and close an answer around its radios list, so each shape is built from
    // the same frame.
    return testsupport::hostileShapes(R"({"objects": {"timestamp": 5, "radios": [)", "]}}");
}

// The hostile shapes and, for the memory bound, an ordinary answer of 30,000 stations.
std::vector<testsupport::HostileShape> catalogueMemoryShapes() {
    auto shapes = catalogueShapes();
    std::string text = R"({"objects": {"timestamp": 5, "radios": [)";
    for (int id = 1; id <= 30000; ++id) {
        const auto n = std::to_string(id);
        // A comma before each entry but the first, as JSON allows none after the last.
        if (id > 1) text += ',';
        text += R"({"id": )" + n + R"(, "n_ord": 1, "name": "Station )" + n + R"(", "search_terms": "station )" + n +
                R"(", "image_url": "http://i.example/)" + n + R"(.png", "country_id": 3, "enabled": true, "hidden": false,)" +
                R"( "has_metadata": true, "genres": [1, 2], "streams": [{"id": )" + n + R"(, "stream_url": "http://s.example/)" +
                n + R"(", "rank": 1, "quality": 128}], "cities": [{"frequency": "99.1", "city_id": 4}]})";
    }
    text += "]}}";
    // Must stay the last shape: the probe knows the ordinary answer by the index shapes.size() -
    // 1.
    shapes.push_back({"an ordinary answer of 30,000 stations", std::move(text)});
    return shapes;
}

// Deep nesting is refused before it is built; a flood of id-less entries is dropped while reading.
// Either way one log line says what happened.
TEST(JSONExtractor, HostileAnswers) {
    const auto shapes = catalogueShapes();
    const std::string refused = "Catalogue answer (<string>) refused: nested deeper than 256 levels";
    const std::string dropped = "Catalogue answer (<string>): " +
                                std::to_string((shapes[4].text.size() - 40) / 3) + " list entries without an id dropped";
    const struct {
        bool loads;
        // Matched to the shapes by position: the first four are refused for their depth, and the
        // fifth loads with its entries dropped. A change in the order of the shapes needs the same
        // change here.
        std::string line;
    } expected[] = {{false, refused}, {false, refused}, {false, refused}, {false, refused}, {true, dropped}};
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(shapes[i].name);
        // A new capture for each shape, so the count of one line below is per load.
        platform::Log::Capture log;
        JSONExtractor extractor;
        EXPECT_EQ(extractor.loadFromString(shapes[i].text), expected[i].loads);
        std::vector<Radio> radios;
        extractor.extractRadios(radios);
        // Holds for both outcomes: a refused answer leaves no document, and a flooded one has no
        // entry with an id.
        EXPECT_TRUE(radios.empty());
        ASSERT_EQ(log.lines().size(), 1u);
        // For the flood only the text before the count is compared: "Catalogue answer (<string>):
        // " has 17 + 10 + 2 = 29 characters. The number after it is left out of the check.
        if (expected[i].loads)
            EXPECT_EQ(log.lines()[0].substr(0, 29), expected[i].line.substr(0, 29)) << log.lines()[0];
        else
            EXPECT_EQ(log.lines()[0], expected[i].line);
    }
}

// A reading told to stop (the program ends) fails and keeps nothing, not even the document held
// before; one not told reads as ever.
TEST(JSONExtractor, AReadingToldToStopKeepsNothing) {
    const std::string answer = feed(R"("radios": [{"id": 7, "name": "Seven", "enabled": true}])");
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "not stopped");
        std::atomic<bool> flag{stop};
        platform::Log::Capture log;
        JSONExtractor extractor;
        // Gives the extractor a document to lose, so the stopped case can show that the earlier
        // one goes too.
        ASSERT_TRUE(extractor.loadFromString(answer));
        // The flag is set before the reading starts, so the outcome does not depend on timing.
        EXPECT_EQ(extractor.loadFromString(answer, &flag), !stop);
        std::vector<Radio> radios;
        extractor.extractRadios(radios);
        EXPECT_EQ(radios.size(), stop ? 0u : 1u);
        EXPECT_EQ(extractor.isCatalogueAnswer(), !stop);
        if (stop) {
            EXPECT_NE(extractor.errorText().find("text=stopped before its end"), std::string::npos);
            EXPECT_EQ(log.lines(), std::vector<std::string>{"Catalogue answer (<string>) not read: stopped before its end"});
        }
    }
}

// Run alone by the memory test: makes every shape and, when asked, reads the one named.
TEST(JSONExtractor, PeakMemoryProbe) {
    auto probe = testsupport::peakProbe();
    // In an ordinary run there is no probe request, and the test skips itself.
    if (!probe) GTEST_SKIP() << "runs as the child of the memory test";
    // Built before read is looked at, so a run that reads and one that does not carry the same
    // texts in memory.
    const auto shapes = catalogueMemoryShapes();
    JSONExtractor extractor;
    std::vector<Radio> radios;
    if (probe->read && extractor.loadFromString(shapes.at(probe->shape).text)) extractor.extractRadios(radios);
    // Without this a reader that gave up on the large answer could pass the memory bound by doing
    // nothing.
    if (probe->read && probe->shape == shapes.size() - 1) {
        EXPECT_EQ(radios.size(), 30000u) << "the ordinary answer is read";
    }
}

TEST(JSONExtractor, PeakMemoryStaysWithinTheBound) {
    // The name must match the probe's suite and test name, and the shapes must come from the same
    // function, because the child picks its shape by index.
    testsupport::expectReadingWithinBound("JSONExtractor.PeakMemoryProbe", catalogueMemoryShapes());
}

}  // namespace
