/*
 * Checks how the filter manager picks a country, loads the matching rows and tells its delegate,
 * with a real catalogue and ICU behind it but a charts client that answers only when told to. A
 * test changes the country, data type or option, the manager loads, and the recorder keeps the
 * resulting calls as short strings that are compared in order. Loads from the catalogue report
 * before the setter returns, so those tests need no waiting. Work that starts on another thread
 * reaches the manager through the main loop, which the test must run itself. The stored defaults
 * and the shared instances outlive a single test, so the fixture resets them around each one.
 */
#include "app/lists/RNVDataCellTop.h"
#include "app/lists/RNVFavoritesManager.h"
#include "app/lists/RNVFilterManager.h"
#include "data/provider/RNVDataProviderRefresh.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/CatalogueTestBase.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using Fixture = FixtureCatalogue;

namespace {

// Writes down each delegate call, with the thread it came on.
class FilterCallRecorder : public RNVFilterProtocol {
public:
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    // Holds the row ids of the latest data call only. Clearing calls leaves it as it was, so a
    // check on it alone does not prove that a new load took place.
    std::vector<int64_t> lastIds;
    void dataDidBeginLoad() override { note("begin"); }
    void dataChangedTo(const RNVDataCellList& data) override {
        lastIds.clear();
        for (const auto& row : data) lastIds.push_back(row->cellID());
        note("data " + std::to_string(data.size()));
    }
    void changedToFavorites() override { note("favorites"); }
    void errorFectchingFromNetworkDidOcurredForContent(const std::string& content, int32_t code) override {
        note("error " + content + " " + std::to_string(code));
    }
    // Compares the whole string: "data" does not count "data 2".
    size_t count(const std::string& call) const { return static_cast<size_t>(std::count(calls.begin(), calls.end(), call)); }

private:
    // Both vectors grow together, so their last entries describe the same call even after a test
    // has cleared only calls.
    void note(std::string call) {
        calls.push_back(std::move(call));
        threads.push_back(std::this_thread::get_id());
    }
};

// A charts client that keeps each request until the test answers it.
struct FakeCharts {
    struct Request {
        std::string country;
        int genre;
        bool isAlbum;
        RNVTopsDataProvider::Range range;
        // The callbacks are kept so that a test can answer late, out of order, with an error or
        // from another thread.
        RNVTopsDataProvider::Completion completion;
        RNVTopsDataProvider::ErrorBlock onError;
    };
    std::vector<Request> requests;
};

std::shared_ptr<KolmTop> filterChartSong(int64_t id) {
    auto song = KolmTop::create();
    song->setObjectID(id);
    song->setTitle("Song " + std::to_string(id));
    song->setItunesUrl("https://store.example/" + std::to_string(id));
    return song;
}

std::shared_ptr<KolmCountry> filterCountry(const std::string& code, const std::string& name) {
    auto c = KolmCountry::create();
    c->setCountryCode(code);
    c->setName(name);
    return c;
}

class FilterManagerTest : public CatalogueTestBase {
protected:
    // The two stored keys are removed before the manager is made, so a country left by an earlier
    // test cannot decide the start country. The favourites instance is also in place by then.
    void SetUp() override {
        CatalogueTestBase::SetUp();
        defaults()->remove(RNVFilterManager::kUserDefaultCountryCode);
        defaults()->remove(RNVFilterManager::kUserDefaultAllCountries);
        RNVFavoritesManager::setSharedInstanceForTesting(&favorites);
        makeManager();
    }
    // The shared instance is a plain pointer to the object that manager owns, so it is cleared
    // before that object is destroyed. The base class goes last because the manager reads its
    // catalogue.
    void TearDown() override {
        RNVFilterManager::setSharedInstanceForTesting(nullptr);
        RNVFavoritesManager::setSharedInstanceForTesting(nullptr);
        manager.reset();
        CatalogueTestBase::TearDown();
    }

    static std::shared_ptr<platform::UserDefaults> defaults() { return platform::UserDefaults::standardUserDefaults(); }

    // Replaces the fixture's manager by one that sees the given system country; std::nullopt
    // stands for a system that reports none. The shared pointer is cleared first because the
    // assignment to manager below destroys the object it points to.
    void makeManager(std::optional<std::string> systemCode = "DE") {
        RNVFilterManager::setSharedInstanceForTesting(nullptr);
        auto sources = RNVFilterManager::programSources();  // the catalogue and ICU are real
        // Captured by value, since the manager keeps this function after makeManager has returned.
        sources.systemCountryCode = [systemCode] { return systemCode; };
        sources.weeklyTops = [this](const std::string& country, int genre, bool isAlbum, RNVTopsDataProvider::Range range,
                                    RNVTopsDataProvider::Completion completion, RNVTopsDataProvider::ErrorBlock onError) {
            charts.requests.push_back({country, genre, isAlbum, range, std::move(completion), std::move(onError)});
            // An empty request handle: nothing goes over the network, so the tests that use this
            // source see late answers being dropped, not cancelled.
            return platform::HttpRequest();
        };
        manager = std::make_unique<RNVFilterManager>(sources);
        manager->setDelegate(recorder);
        RNVFilterManager::setSharedInstanceForTesting(manager.get());
        // The order gives the positions 0, 1 and 2 that the index test relies on. Codes that are
        // not in this list, such as "it" or "JP", count as not listed.
        for (auto [code, name] : {std::pair{"de", "Germany"}, {"ch", "Switzerland"}, {"fr", "France"}})
            manager->countries().push_back(filterCountry(code, name));
    }

    RNVFavoritesManager favorites;
    FakeCharts charts;
    std::shared_ptr<FilterCallRecorder> recorder = std::make_shared<FilterCallRecorder>();
    std::unique_ptr<RNVFilterManager> manager;
};

}  // namespace

TEST_F(FilterManagerTest, StartCountryComesFromTheStoredCodeTheSystemOrFallsBackToUs) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        bool allCountries;
        std::optional<std::string> system;
        std::optional<std::string> code, name;  // nothing: all countries
        // Ids in ascending order, because the loop sorts the received ids before comparing them.
        std::vector<int64_t> rows;
    } cases[] = {
        {"stored code listed", "ch", false, "DE", "ch", "Switzerland", {Fixture::CafeZurich}},
        {"stored code not listed", "it", false, "DE", "de", "Germany", {Fixture::RockFm, Fixture::BrokenFm}},
        {"nothing stored", std::nullopt, false, "FR", "fr", "France", {}},
        {"neither listed", "it", false, "JP", "us", "United States", {}},
        {"no system country", std::nullopt, false, std::nullopt, "us", "United States", {}},
        {"all countries chosen last", "ch", true, "DE", std::nullopt, std::nullopt,
         {Fixture::RockFm, Fixture::CafeZurich, Fixture::BrokenFm, Fixture::NowhereFm}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The defaults carry over from one case to the next, so a case without a stored code has
        // to remove the one written before it.
        if (c.stored)
            defaults()->set(RNVFilterManager::kUserDefaultCountryCode, platform::PlistValue(*c.stored));
        else
            defaults()->remove(RNVFilterManager::kUserDefaultCountryCode);
        defaults()->set(RNVFilterManager::kUserDefaultAllCountries, platform::PlistValue(c.allCountries));
        makeManager(c.system);
        // Drops whatever was recorded while the manager was being made, so the exact comparison
        // below covers the start alone.
        recorder->calls.clear();

        manager->initCountryWithValidCountries();
        auto country = manager->currentCountry();
        ASSERT_EQ(country != nullptr, c.code.has_value());
        if (country) {
            EXPECT_EQ(country->countryCode(), c.code);
            EXPECT_EQ(country->name(), c.name);
            // The chosen code is written back. With "it" stored and "DE" from the system, the
            // stored code becomes "de".
            EXPECT_EQ(defaults()->stringForKey(RNVFilterManager::kUserDefaultCountryCode), c.code);
        }
        EXPECT_EQ(defaults()->boolForKey(RNVFilterManager::kUserDefaultAllCountries), !c.code.has_value());
        // Exactly one load: a second one would add another "begin" and "data" pair.
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{"begin", "data " + std::to_string(c.rows.size())}));
        auto ids = recorder->lastIds;
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.rows) << "hidden stations are left out";
    }
}

TEST_F(FilterManagerTest, AllCountriesReloadsEveryTimeTheSameCountryOnlyOnce) {
    // A null country means all countries. Both calls must load, so null is not treated as an
    // unchanged value.
    manager->setCurrentCountry(nullptr);
    manager->setCurrentCountry(nullptr);
    EXPECT_EQ(recorder->count("begin"), 2u) << "all countries chosen twice";
    EXPECT_TRUE(defaults()->boolForKey(RNVFilterManager::kUserDefaultAllCountries));

    recorder->calls.clear();
    manager->setCurrentCountry(filterCountry("ch", "Switzerland"));
    manager->setCurrentCountry(filterCountry("ch", "Switzerland"));
    EXPECT_EQ(recorder->count("begin"), 1u) << "a new object with the same code is the same country";
    EXPECT_EQ(recorder->lastIds, (std::vector<int64_t>{Fixture::CafeZurich}));
    EXPECT_FALSE(defaults()->boolForKey(RNVFilterManager::kUserDefaultAllCountries));
    EXPECT_EQ(defaults()->stringForKey(RNVFilterManager::kUserDefaultCountryCode), "ch");

    recorder->calls.clear();
    // A changed type loads once, giving "begin" and "data 1". The repeated type adds nothing, the
    // favourites option adds only "favorites", and its repeat adds nothing, which makes the three
    // calls expected below.
    manager->setCurrentDataType(RNVFilterDataTypePodcasts);
    EXPECT_EQ(recorder->lastIds, (std::vector<int64_t>{Fixture::CafeZurich})) << "podcasts list the stations";
    manager->setCurrentDataType(RNVFilterDataTypePodcasts);
    manager->setCurrentOption(RNVFilterOptionFavorites);
    manager->setCurrentOption(RNVFilterOptionFavorites);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"begin", "data 1", "favorites"}))
        << "unchanged values load nothing; favourites load nothing";
}

TEST_F(FilterManagerTest, ChartsForAllCountriesAnswerNoDataWithoutARequest) {
    // No country has been set, so the manager stands on all countries. The error comes from the
    // manager itself, straight after "begin".
    manager->setCurrentDataType(RNVFilterDataTypeTops);
    EXPECT_TRUE(charts.requests.empty());
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"begin", "error Tops 299"}));
    EXPECT_TRUE(manager->currentData().empty());
}

TEST_F(FilterManagerTest, ChartsAreAskedForTheCountryAndTheirErrorCodePassesThrough) {
    manager->setCurrentCountry(filterCountry("de", "Germany"));
    manager->setCurrentDataType(RNVFilterDataTypeTops);
    ASSERT_EQ(charts.requests.size(), 1u);
    // This reference points into the vector and may dangle once another request is appended, so
    // the code after the retry indexes the vector again.
    const auto& request = charts.requests[0];
    EXPECT_EQ(request.country, "de");
    EXPECT_EQ(request.genre, 34);
    EXPECT_FALSE(request.isAlbum);
    EXPECT_EQ(request.range.location, 0u);
    EXPECT_EQ(request.range.length, 25u);

    request.onError(platform::Error{"HTTP", 503, "Service Unavailable"});
    EXPECT_EQ(recorder->calls.back(), "error Tops 503");
    EXPECT_TRUE(manager->currentData().empty());

    // Country and type are unchanged here, yet a direct update asks again, unlike a setter given
    // the same value.
    manager->updateCurrentData();  // retry
    ASSERT_EQ(charts.requests.size(), 2u);
    charts.requests[1].completion({filterChartSong(11), filterChartSong(12)});
    EXPECT_EQ(recorder->calls.back(), "data 2");
    // The rows keep the order in which the charts client delivered them.
    EXPECT_EQ(recorder->lastIds, (std::vector<int64_t>{11, 12}));
    EXPECT_TRUE(std::dynamic_pointer_cast<RNVDataCellTop>(manager->currentData()[0]));
}

TEST_F(FilterManagerTest, LateChartsAnswersOfAnEarlierLoadAreDropped) {
    manager->setCurrentCountry(filterCountry("de", "Germany"));
    manager->setCurrentDataType(RNVFilterDataTypeTops);
    manager->setCurrentCountry(filterCountry("ch", "Switzerland"));
    // Request 0 is for "de" and request 1 for "ch". The second still matches the current country
    // when it is answered, so only the change of data type makes it out of date.
    ASSERT_EQ(charts.requests.size(), 2u);
    manager->setCurrentDataType(RNVFilterDataTypeRadios);
    ASSERT_EQ(recorder->lastIds, (std::vector<int64_t>{Fixture::CafeZurich}));
    recorder->calls.clear();

    charts.requests[0].completion({filterChartSong(1)});
    charts.requests[1].completion({filterChartSong(2)});
    charts.requests[1].onError(platform::Error{"HTTP", 500, ""});
    EXPECT_TRUE(recorder->calls.empty()) << "the user is on the stations list now";
    ASSERT_FALSE(manager->currentData().empty());
    EXPECT_TRUE(manager->currentData()[0]->isStationRow());

    // An answer from a worker thread is handled on the main thread, and only if still current.
    manager->setCurrentDataType(RNVFilterDataTypeTops);
    ASSERT_EQ(charts.requests.size(), 3u);
    // The join ends the worker, but its answer is still queued for the main thread; waitUntil runs
    // the loop that delivers it. The switch to charts has already recorded "begin", so
    // calls.back() has an element to read.
    std::thread worker([&] { charts.requests[2].completion({filterChartSong(5), filterChartSong(6)}); });
    worker.join();
    ASSERT_TRUE(uitest::waitUntil([&] { return recorder->calls.back() == "data 2"; }));
    EXPECT_EQ(recorder->threads.back(), std::this_thread::get_id());
}

TEST_F(FilterManagerTest, CatalogueChangedOnAWorkerThreadReloadsOnTheMainThread) {
    manager->setCurrentCountry(filterCountry("ch", "Switzerland"));
    recorder->calls.clear();
    // Cleared together with calls, so that each thread id checked below belongs to the reload.
    recorder->threads.clear();
    std::thread worker([] {
        platform::NotificationCenter::defaultCenter().post(RNVDataProviderKeys::kNewDataFromServer);
    });
    worker.join();
    ASSERT_TRUE(uitest::waitUntil([&] { return recorder->calls.size() >= 2; }));
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"begin", "data 1"}));
    for (auto id : recorder->threads) EXPECT_EQ(id, std::this_thread::get_id());

    // A manager gone before the queued reload runs is not touched.
    std::thread again([] { platform::NotificationCenter::defaultCenter().post(RNVDataProviderKeys::kNewDataFromServer); });
    // Once joined, the notification has been posted while the main loop has not run since, so the
    // manager is destroyed with the reload still waiting.
    again.join();
    RNVFilterManager::setSharedInstanceForTesting(nullptr);
    manager.reset();
    // Lets the queued reload run without its manager. There is no expectation to check: the test
    // passes if nothing touches the destroyed object.
    uitest::spin(50);
}

TEST_F(FilterManagerTest, IndexOfCountryNameMatchesExactly) {
    EXPECT_EQ(manager->indexOfCountryName("Switzerland"), 1u);
    EXPECT_EQ(manager->indexOfCountryName("switzerland"), RNVFilterManager::kNotFound);
    EXPECT_EQ(manager->indexOfCountryName(""), RNVFilterManager::kNotFound);
}

TEST_F(FilterManagerTest, ANewListCancelsOnlyTheRequestsOfTheListBefore) {
    // The charts and another part of the program (the catalogue's country list here) share one
    // host: changing the list may cancel the chart request it started, nothing else on that host.
    testsupport::FixtureHttpServer server;
    // Atomic because the server's handler reads it on another thread while the test writes it.
    std::atomic<bool> release{false};
    // A failed ASSERT leaves the test before release is set below, and the handler would then loop
    // without end. The destructor sets the flag on that path too.
    struct Releaser {
        std::atomic<bool>& flag;
        ~Releaser() { flag = true; }
    } releaser{release};  // before the server stops, whatever fails
    server.get("/api/v1/tops/trending_songs/", [&](const httplib::Request&, httplib::Response& res) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content(R"({"objects": {"trending": [{"id": 1, "name": "Song"}]}})", "application/json");
    });
    server.get("/countries/", [](const httplib::Request&, httplib::Response& res) {
        // The delay keeps this request in flight while the list is changed, so a cancel that
        // reached too far would hit it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        res.set_content("[]", "application/json");
    });
    server.start();
    ChartsServiceSettings settings;
    settings.host = server.url("/").substr(std::string("http://").size());
    settings.host.pop_back();
    settings.scheme = "http";
    testsupport::TempDir cache("charts-cache");
    auto client = RNVTopsDataProvider::create(settings, cache.path().string());
    std::vector<platform::HttpRequest> chartRequests;
    bool chartAnswered = false;

    auto sources = RNVFilterManager::programSources();
    sources.weeklyTops = [&](const std::string& code, int genre, bool isAlbum, RNVTopsDataProvider::Range range,
                             RNVTopsDataProvider::Completion, RNVTopsDataProvider::ErrorBlock onError) {
        // The real client gets a completion that only sets a flag, in place of the manager's own.
        // The manager and the vector hold handles to one request, so a cancel by the manager shows
        // in the vector's copy.
        chartRequests.push_back(client->weeklyChangesForCountry(
            code, genre, isAlbum, range, [&](const RNVTopsDataProvider::TopList&) { chartAnswered = true; },
            std::move(onError)));
        return chartRequests.back();
    };
    RNVFilterManager own(sources);
    own.setCurrentCountry(filterCountry("de", "Germany"));
    own.setCurrentDataType(RNVFilterDataTypeTops);
    ASSERT_EQ(chartRequests.size(), 1u);
    ASSERT_TRUE(chartRequests[0].isPending());

    auto catalogueEngine = platform::HttpEngine::create(server.url("/"));
    bool countriesAnswered = false;
    catalogueEngine->get("countries/", {}, [&](const platform::HttpResponse&) { countriesAnswered = true; },
                         [](const platform::Error&, const platform::HttpResponse&) {});
    own.setCurrentDataType(RNVFilterDataTypeRadios);
    EXPECT_FALSE(chartRequests[0].isPending()) << "the earlier list's chart request is cancelled";
    // Set only after the cancel. A chart request that was still alive would now be answered within
    // about 10 ms, well before the country list with its 200 ms delay, and chartAnswered would
    // show it.
    release = true;
    EXPECT_TRUE(uitest::waitUntil([&] { return countriesAnswered; })) << "the other request on that host goes on";
    EXPECT_FALSE(chartAnswered);
}
