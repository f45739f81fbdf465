/*
 * Tests the fake web services themselves, with a real HTTP client over the loopback address. An
 * answer comes from the fixture file belonging to its path unless setAnswer has changed it, and
 * each request is logged for later inspection. The tests compare bodies with the fixtures, read
 * the log back, and use its counts to know when a request from another thread has arrived.
 */
#include "tests/support/services/FakeServices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

using testsupport::FakeServices;

namespace {

TEST(FakeServices, AnswersEachServiceFromItsFixturesAndRecordsRequests) {
    FakeServices services;
    services.start();
    // The port is asked for only after start.
    httplib::Client client("127.0.0.1", services.port());
    // Otherwise the client would unpack gzip bodies itself, and the test could not see what was
    // sent.
    client.set_decompress(false);
    struct Case {
        std::string target, fixture;
    };
    const Case cases[] = {
        {"/api/v1/pelmar/radios/?timestamp=100&format=json", "pelmar/radios.json"},
        {"/api/v1/pelmar/countries/?format=json", "pelmar/countries.json"},
        {"/api/v1/pelmar/adsettings/?app_codename=quorvel_mac_oas&locale=es_ES&format=json", "pelmar/adsettings.json"},
        {"/api/v1/tops/trending_songs/?country_code=es&genre=0&offset=0&limit=25&format=json", "charts/trending_songs.json"},
        {"/api/v1/detail/album_detail/?collection_id=501&format=json", "charts/album_detail.json"},
        {"/api/getPodcasts.json?country=es", "podcasts/getPodcasts.json"},
        {"/api/getPodcastInfo.json?podcast_id=7001&country=ES", "podcasts/getPodcastInfo.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto expected = FakeServices::fixture(c.fixture);
        // An empty fixture would match an empty answer and prove nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(nlohmann::json::accept(expected));
        auto plain = client.Get(c.target.c_str());
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->status, 200);
        EXPECT_FALSE(plain->has_header("Content-Encoding"));
        EXPECT_EQ(plain->body, expected);
        // Same address again, now offering two encodings; the server has to pick gzip, and the
        // unpacked body must equal the plain one.
        auto zipped = client.Get(c.target.c_str(), {{"Accept-Encoding", "deflate, gzip"}});
        ASSERT_TRUE(zipped);
        EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
        EXPECT_EQ(FakeServices::gunzip(zipped->body), expected);
    }
    // Unknown paths, and one that climbs out of the fixture folder with "..", must all end in 404.
    for (const char* missing : {"/api/v1/pelmar/nothing/", "/api/v1/pelmar/../../etc/passwd", "/elsewhere"}) {
        auto res = client.Get(missing);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << missing;
    }

    FakeServices::Answer accepted;
    accepted.body = R"({"objects": {"error": false}})";
    services.setAnswer("/api/v1/pelmar/statistics/", accepted);
    auto posted = client.Post("/api/v1/pelmar/statistics/", {{"Authorization", "Token t"}}, R"({"plays": []})",
                              "application/json");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->body, *accepted.body);

    auto seen = services.requestsTo("/api/v1/pelmar/statistics/");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"plays": []})");
    EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Token t");
    auto radios = services.requestsTo("/api/v1/pelmar/radios/");
    // One plain and one zipped request. They are found by path alone, as the query is kept apart.
    ASSERT_EQ(radios.size(), 2u);
    EXPECT_EQ(radios[0].query, "timestamp=100&format=json");  // as sent, in order
    // Seven addresses asked twice, three misses and one post: 14 + 3 + 1 = 18. Requests answered
    // with 404 are logged too.
    EXPECT_EQ(services.requests().size(), 2 * std::size(cases) + 3 + 1);
}

TEST(FakeServices, HangingAnswersEndOnReleaseAndOnStop) {
    FakeServices services;
    services.start();
    FakeServices::Answer hang;
    hang.failure = FakeServices::Failure::Hang;
    hang.body = "late";
    services.setAnswer("/slow", hang);
    httplib::Client client("127.0.0.1", services.port());
    // Get blocks until the answer comes, so it needs its own thread while this one releases it.
    std::thread released([&] {
        auto res = client.Get("/slow");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, "late");
    });
    while (services.requestCount("/slow") < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The wait above makes sure that the request has arrived, so there is a hanging answer to
    // release.
    services.releaseHangs();
    released.join();

    httplib::Client second("127.0.0.1", services.port());
    std::thread stopped([&] {
        auto res = second.Get("/slow");
        // A stopped server may break the connection or answer something else; only the held body
        // must not get through.
        EXPECT_TRUE(!res || res->body != "late");
    });
    while (services.requestCount("/slow") < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The count includes the first request, so 2 means the second is now hanging. Stop has to come
    // before the join, which would otherwise wait for an answer nobody releases.
    services.stop();  // returns although an answer still hangs
    stopped.join();
}

TEST(FakeServices, DelayedAnswersArriveWhole) {
    FakeServices services;
    services.start();
    FakeServices::Answer later;
    later.delay = std::chrono::milliseconds(300);
    services.setAnswer("/api/v1/pelmar/genres/", later);  // the fixture body, after a delay
    httplib::Client client("127.0.0.1", services.port());
    // Taken before the request is sent, so the measured time covers the whole delay. Only a lower
    // bound is checked, and a slow machine cannot break it.
    auto started = std::chrono::steady_clock::now();
    auto res = client.Get("/api/v1/pelmar/genres/");
    ASSERT_TRUE(res);
    EXPECT_GE(std::chrono::steady_clock::now() - started, later.delay);
    EXPECT_EQ(res->body, FakeServices::fixture("pelmar/genres.json"));
}

}  // namespace
