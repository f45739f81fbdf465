/*
 * Sends catalogue feeds through extraction and the controller's writers, then compares the tables
 * with expected rows and counts. Both tests use applyFeed to extract and write a feed, and dump to
 * read a table back as text. The first applies a full hand-written feed and then a delta to it;
 * the second builds a database from a generated feed and renames part of it with another. Each has
 * its own temporary folder, so neither sees the other's rows.
 */
#include "data/controllers/DatabaseController.h"
#include "data/extractors/JSONExtractor.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/support/TempDir.h"
#include "tools/catalogue/CatalogueFeedGenerator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace RNV::Data;

namespace {

// Every row of a query as "a|b|c" lines.
std::vector<std::string> dump(DatabaseController& c, const std::string& sql) {
    // The lock stays held while the rows are copied. query() gives null when nothing matches as
    // well as on an error, so both come back as an empty list.
    auto guard = c.lock();
    std::vector<std::string> rows;
    auto records = c.getSqliteFile()->query(sql, {});
    for (int i = 0; records && i < records->getRecordsCount(); ++i) {
        std::string line;
        for (int k = 0; k < (*records)[i].getColumnsCount(); ++k) line += (k ? "|" : "") + (*records)[i][k].text();
        rows.push_back(line);
    }
    return rows;
}

// Writes a catalogue answer the way the refresh does: radios, then global operations.
void applyFeed(DatabaseController& c, const std::string& feed) {
    JSONExtractor extractor;
    // A failed ASSERT leaves only this function; the calling test goes on with its next line.
    ASSERT_TRUE(extractor.loadFromString(feed)) << extractor.errorText();
    std::vector<Radio> radios, operations;
    ASSERT_TRUE(extractor.extractRadios(radios));
    ASSERT_TRUE(extractor.extractGlobalOperations(operations));
    // Operations follow the radios, so they have the last word on the order and hidden values of a
    // radio in the same answer.
    ASSERT_TRUE(c.updateRadios(radios));
    ASSERT_TRUE(c.applyGlobalOperations(operations));
}

}  // namespace

TEST(RefreshWriter, ChangedDisabledNewRadiosAndGlobalOperationsGiveExactlyTheirRows) {
    testsupport::TempDir dir{"refresh"};
    std::string path = dir.file("catalogue.sqlite");
    makeCatalogueDb(path);
    DatabaseController c(path, true);
    ASSERT_TRUE(c.open());
    applyFeed(c, R"({"objects": {"timestamp": 1, "radios": [
        {"id": 1, "n_ord": 10, "name": "One", "country_id": 1, "enabled": true, "genres": [1, 2],
         "cities": [{"city_id": 100, "frequency": "99.1"}],
         "streams": [{"id": 11, "stream_url": "http://127.0.0.1:9/11", "rank": 1, "quality": 128},
                     {"id": 12, "stream_url": "http://127.0.0.1:9/12", "rank": 2, "quality": 64}]},
        {"id": 2, "n_ord": 20, "name": "Two", "country_id": 1, "enabled": true, "genres": [1],
         "cities": [{"city_id": 101, "frequency": ""}],
         "streams": [{"id": 21, "stream_url": "http://127.0.0.1:9/21", "rank": 1, "quality": 128}]},
        {"id": 3, "n_ord": 30, "name": "Three", "country_id": 2, "enabled": true,
         "streams": [{"id": 31, "stream_url": "mms://127.0.0.1/31", "rank": 1, "quality": 32}]}]}})");
    // Gives each radio a last-opened row for its first stream: 11, 21 and 31. The second feed
    // removes streams 11 and 21, so only the row for 31 may survive.
    for (int64_t radio : {1, 2, 3}) ASSERT_TRUE(c.addLastOpenURL(radio, radio * 10 + 1, "http://127.0.0.1:9/last"));

    // Radio 1 changes (a stream, a city and a genre disappear), radio 2 is disabled, radio 4 is new
    // (its file stream is refused), radio 3 is moved and hidden by a global operation.
    applyFeed(c, R"({"objects": {"timestamp": 2, "radios": [
        {"id": 1, "n_ord": 11, "name": "One v2", "search_terms": "first", "country_id": 1, "enabled": true,
         "genres": [2], "cities": [{"city_id": 102, "frequency": "101.5"}],
         "streams": [{"id": 13, "stream_url": "https://127.0.0.1:9/13", "rank": 1, "quality": 192}]},
        {"id": 2, "enabled": false},
        {"id": 4, "n_ord": 40, "name": "Four", "country_id": 2, "enabled": true, "has_metadata": true, "genres": [3],
         "cities": [{"city_id": 100, "frequency": ""}],
         "streams": [{"id": 41, "stream_url": "rtsp://127.0.0.1/41", "rank": 1, "quality": 64},
                     {"id": 42, "stream_url": "file:///etc/passwd", "rank": 2, "quality": 64}]}],
        "global_ops": [{"id": 3, "n_ord": 99, "hidden": true}]}})");

    struct Table {
        // Radio 2 must be gone from each table, not just marked. Radio 3 is absent from the second
        // feed's radios, so it keeps its name, country and stream, while the operation turns order
        // 30 into 99 and hidden 0 into 1. Radio 1 has its lists replaced, not merged: streams 11
        // and 12 give way to 13.
        const char* sql;
        std::vector<std::string> rows;
    } tables[] = {
        {"SELECT id, ord, name, search_terms, country, hidden, has_metadata FROM radio ORDER BY id",
         {"1|11|One v2|first|1|0|0", "3|99|Three||2|1|0", "4|40|Four||2|0|1"}},
        {"SELECT id, radio, quality, url, rank FROM stream ORDER BY id",
         {"13|1|192|https://127.0.0.1:9/13|1", "31|3|32|mms://127.0.0.1/31|1", "41|4|64|rtsp://127.0.0.1/41|1"}},
        {"SELECT radio, city, frequency FROM radios_cities ORDER BY radio, city", {"1|102|101.5", "4|100|"}},
        {"SELECT radio, genre FROM radios_genres ORDER BY radio, genre", {"1|2", "4|3"}},
        {"SELECT radio, stream FROM last_open_urls ORDER BY radio", {"3|31"}},
    };
    for (const auto& t : tables) EXPECT_EQ(dump(c, t.sql), t.rows) << t.sql;
}

TEST(GeneratedCatalogue, SameOptionsSameFeedStreamsOnThisMachineOnly) {
    quorvel::tools::CatalogueFeedOptions options;
    options.stations = 300;
    options.seed = 7;
    std::string feed = quorvel::tools::catalogueFeed(options);
    EXPECT_EQ(feed, quorvel::tools::catalogueFeed(options));
    options.seed = 8;
    EXPECT_NE(feed, quorvel::tools::catalogueFeed(options));

    testsupport::TempDir dir{"generated"};
    // The temporary stream closes at the semicolon, so the whole feed is on disk before the
    // controller reads it.
    std::ofstream(dir.file("feed.json")) << feed;
    DatabaseController c(dir.file("catalogue.sqlite"), QUORVEL_SCHEMA_SCRIPT, dir.file("feed.json"));
    ASSERT_TRUE(c.built());
    EXPECT_EQ(c.allRadios().size(), 300u);
    // Two streams for each of the 300 stations.
    EXPECT_EQ(dump(c, "SELECT count(*) FROM stream"), std::vector<std::string>{"600"});
    // This query and the next count the rows that break a rule, so 0 means that each row keeps it.
    EXPECT_EQ(dump(c, "SELECT count(*) FROM stream WHERE url NOT LIKE 'http://127.0.0.1:%'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(dump(c, "SELECT count(*) FROM radio WHERE id NOT IN (SELECT radio FROM radios_cities)"),
              std::vector<std::string>{"0"});

    // A delta renames a run of stations and keeps everything else about them.
    options.seed = 7;
    // Stations 101 to 150, generated with the first feed's seed so that apart from the names they
    // match what is stored. The totals of 300 and 600 then show that rows were replaced, not
    // added.
    options.firstStation = 101;
    options.stations = 50;
    options.nameSuffix = " (renamed)";
    applyFeed(c, quorvel::tools::catalogueFeed(options));
    EXPECT_EQ(c.allRadios().size(), 300u);
    EXPECT_EQ(c.allRadiosWithName("(renamed)").size(), 50u);
    EXPECT_EQ(dump(c, "SELECT count(*) FROM stream"), std::vector<std::string>{"600"});
}
