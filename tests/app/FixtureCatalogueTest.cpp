/*
 * Builds a FixtureCatalogue in a temporary directory and reads it back through a second
 * DatabaseController. It checks the stored stations and countries first, then sends real HTTP
 * requests to the stream addresses, expecting answers from two live stations and none from the
 * broken one.
 */
#include "tests/app/FixtureCatalogue.h"

#include "data/controllers/DatabaseController.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <map>

// The fixture catalogue holds what the later UI tests rely on.
TEST(FixtureCatalogue, HoldsTheStationsTheUiTestsNeed) {
    testsupport::TempDir dir("fixture-catalogue");
    FixtureCatalogue catalogue(dir.file("catalogue.sqlite"));
    ASSERT_TRUE(catalogue.ok());
    DatabaseController controller(catalogue.path(), true);
    ASSERT_TRUE(controller.open());

    std::map<int64_t, RNV::Data::Radio> radios;
    // Keyed by station id; the hidden station counts among the five.
    for (auto& r : controller.allRadios()) radios[r.id] = r;
    ASSERT_EQ(radios.size(), 5u);
    EXPECT_EQ(radios[FixtureCatalogue::CafeZurich].name, "Café Zürich FM");
    EXPECT_TRUE(radios[FixtureCatalogue::HiddenFm].hidden);
    EXPECT_FALSE(radios[FixtureCatalogue::RockFm].hidden);
    EXPECT_EQ(radios[FixtureCatalogue::NowhereFm].country, 0);
    EXPECT_EQ(controller.allCountries().size(), 3u);
    EXPECT_FALSE(controller.countryOfRadio(FixtureCatalogue::NowhereFm));
    EXPECT_EQ(controller.countryOfRadio(FixtureCatalogue::CafeZurich)->code, "ch");

    // Live streams answer; every stream of Broken FM is refused.
    for (int64_t id : {FixtureCatalogue::RockFm, FixtureCatalogue::CafeZurich}) {
        auto streams = controller.allStreamsOfRadio(id);
        ASSERT_EQ(streams.size(), 1u);
        httplib::Client client("127.0.0.1", catalogue.server().port());
        // The client already holds host and port, so just the path from "/streams" on is passed.
        auto answer = client.Get(streams[0].url.substr(streams[0].url.find("/streams")));
        ASSERT_TRUE(answer) << streams[0].url;
        EXPECT_EQ(answer->status, 200);
        EXPECT_GT(answer->body.size(), 1000u);
    }
    auto broken = controller.allStreamsOfRadio(FixtureCatalogue::BrokenFm);
    ASSERT_EQ(broken.size(), 2u);
    for (const auto& stream : broken) {
        auto hostPort = stream.url.substr(7, stream.url.find('/', 7) - 7);
        httplib::Client client("127.0.0.1", std::stoi(hostPort.substr(hostPort.find(':') + 1)));
        client.set_connection_timeout(2);
        // A 404 would still be an answer; false means that no response came at all.
        EXPECT_FALSE(client.Get("/")) << stream.url;
    }
}
