#include "data/controllers/DatabaseController.h"
#include "data/extractors/JSONExtractor.h"
#include "tests/data/controllers/DatabaseControllerTestPeer.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

using namespace RNV::Data;

namespace {

// A feed of n radios with two streams, a city and a genre each.
std::string makeFeed(int n) {
    std::string feed = R"({"objects": {"timestamp": 1700000000, "radios": [)";
    for (int i = 1; i <= n; ++i) {
        if (i > 1) feed += ",";
        std::string id = std::to_string(i);
        feed += R"({"id": )" + id + R"(, "n_ord": )" + id + R"(, "name": "Radio )" + id +
                R"(", "search_terms": "", "image_url": "", "country_id": )" + std::to_string(i % 50 + 1) +
                R"(, "enabled": true, "hidden": false, "has_metadata": true, "genres": [)" +
                std::to_string(i % 20 + 1) + R"(], "streams": [{"id": )" + std::to_string(2 * i) +
                R"(, "stream_url": "http://127.0.0.1:9/)" + id + R"(a", "quality": 128, "rank": 1}, {"id": )" +
                std::to_string(2 * i + 1) + R"(, "stream_url": "http://127.0.0.1:9/)" + id +
                R"(b", "quality": 64, "rank": 2}], "cities": [{"city_id": )" + std::to_string(i % 300 + 1) +
                R"(, "frequency": "99.)" + std::to_string(i % 10) + R"("}]})";
    }
    return feed + "]}}";
}

class ControllerConcurrency : public ::testing::TestWithParam<bool> {};

// The refresh writes on one thread while the main thread queries and adds favourites on the same
// controller: the favourites wait for the write instead of joining its transaction, so they
// survive its rollback.
TEST_P(ControllerConcurrency, FavouritesAddedDuringAWriteSurviveIt) {
    const bool rollBack = GetParam();
    testsupport::TempDir dir("concurrency");
    std::string path = dir.file("catalogue.sqlite");
    makeCatalogueDb(path, rollBack ? "CREATE TRIGGER fail_late BEFORE INSERT ON radio WHEN NEW.id = 19990 "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                   : "");
    DatabaseController controller(path, true);
    ASSERT_TRUE(controller.open());

    JSONExtractor extractor;
    ASSERT_TRUE(extractor.loadFromString(makeFeed(20000)));
    std::vector<Radio> radios;
    extractor.extractRadios(radios);
    ASSERT_EQ(radios.size(), 20000u);

    std::atomic<bool> writing{false};
    std::atomic<bool> written{false};
    bool writeResult = false;
    std::thread writer([&] {
        writing = true;
        writeResult = controller.updateRadios(radios);
        written = true;
    });

    while (!writing) std::this_thread::yield();
    int64_t added = 0;
    int failures = 0;
    // Keep going while the writer runs, and a little after.
    for (int after = 0; after < 50; after += written ? 1 : 0) {
        ++added;
        if (!controller.addUserSelectedEntity(added, EntityTypeRadio, EntitySubtypeFavorite)) ++failures;
        controller.settingWithKey("setting_key.server_timestamp");
        controller.userSelectedRadios(EntitySubtypeFavorite);
        controller.radioWithID(added);
        controller.allStreamsOfRadio(added);
    }
    writer.join();

    EXPECT_EQ(writeResult, !rollBack);
    EXPECT_EQ(failures, 0);
    auto entities = controller.allEntities();
    std::set<int64_t> ids;
    for (const auto& e : entities) ids.insert(e.id);
    EXPECT_EQ(ids.size(), static_cast<size_t>(added));
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), added);
    EXPECT_EQ(controller.allRadios().size(), rollBack ? 0u : 20000u);
    EXPECT_EQ(controller.userSelectedRadios(EntitySubtypeFavorite).size(),
              rollBack ? 0u : static_cast<size_t>(std::min<int64_t>(added, 20000)));
}

INSTANTIATE_TEST_SUITE_P(Write, ControllerConcurrency, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "RolledBack" : "Committed"; });

// Queries while another thread holds a write transaction open answer at once with what was
// committed before it; once it commits they see its rows. Handing back the page caches does not
// wait for the write either.
TEST(ControllerReads, QueriesDuringAHeldWriteTransactionAnswerAtOnce) {
    testsupport::TempDir dir("reads");
    const std::string path = dir.file("catalogue.sqlite");
    makeCatalogueDb(path);
    DatabaseController controller(path, true);
    ASSERT_TRUE(controller.open());
    ASSERT_TRUE(controller.updateCountries({Country(7, "Iceland", "is", false, true)}));
    Radio radio(1, 1, "Before", "", "", 7, true, false, false, "");
    ASSERT_TRUE(controller.updateRadios({radio}));
    ASSERT_TRUE(controller.setSetting("key", "before"));

    std::atomic<bool> began{false}, readsDone{false}, heldThroughReads{false};
    std::thread holder([&] {
        auto guard = controller.lock();
        SqliteFile* file = controller.getSqliteFile();
        ASSERT_TRUE(file->beginExclusiveTransaction());
        ASSERT_TRUE(file->execute("UPDATE radio SET name = 'During' WHERE id = 1", {}));
        controller.setSetting("key", "during");
        began = true;
        // Held until the reads are done, or long enough that a read waiting for it shows.
        for (int i = 0; i < 1000 && !readsDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        heldThroughReads = readsDone.load();
        file->commitTransaction();
    });
    while (!began) std::this_thread::yield();
    EXPECT_EQ(controller.settingWithKey("key"), "before");  // a cached statement
    auto radios = controller.allRadios();
    ASSERT_EQ(radios.size(), 1u);
    EXPECT_EQ(radios[0].name, "Before");
    auto country = controller.countryOfRadio(1);  // a statement made for the call
    ASSERT_TRUE(country);
    EXPECT_EQ(country->name, "Iceland");
    const int cached = DatabaseControllerTestPeer::readCacheBytes(controller);
    controller.releaseMemory();
    EXPECT_LT(DatabaseControllerTestPeer::readCacheBytes(controller), cached);
    readsDone = true;
    holder.join();
    EXPECT_TRUE(heldThroughReads) << "the reads waited for the write transaction";
    EXPECT_EQ(controller.settingWithKey("key"), "during");
    EXPECT_EQ(controller.allRadios().at(0).name, "During");
}

}  // namespace
