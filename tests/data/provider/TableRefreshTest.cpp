/*
 * Checks the calls that load whole tables and the ad settings. A table call runs its block once,
 * from the database and before it returns; the service's answer is stored afterwards and shows in
 * the next call. Ad settings have no such first answer, so their block runs when an answer arrives
 * and parses. The tableAnswered hook counts handled answers, whether good, failed or cached, and
 * the tests wait for running totals of that count. The last test is separate and only derives a
 * locale from environment variables.
 */
#include "tests/data/provider/RefreshFixture.h"

#include <mutex>

using Failure = testsupport::FakeServices::Failure;
using Answer = testsupport::FakeServices::Answer;

namespace {

using Names = std::optional<std::vector<std::string>>;

// Keeps a null list apart from an empty one: null becomes nullopt, an empty list an empty vector.
// An item without a name shows as "?".
template <class T>
Names namesOf(const RNVDataProvider::KolmList<T>& list) {
    if (!list) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& item : *list) names.push_back(item->name().value_or("?"));
    return names;
}

constexpr const char* kCountriesPath = "/api/v1/pelmar/countries/";
constexpr const char* kAdSettingsPath = "/api/v1/pelmar/adsettings/";

}  // namespace

class TableRefreshTest : public RefreshFixture {
protected:
    // The working database of the refresh tests, radio 4 heard in city 5; no countries, genres or
    // cities stored.
    void SetUp() override {
        // The base goes first, because it sets the folders and the service address that the next
        // two calls rely on.
        RefreshFixture::SetUp();
        makeWorkingDb();
        startProvider();
        // The hook counts each handled answer, which is the only sign the tests get that a
        // background table request is finished.
        RNVDataProviderRefreshTestPeer::state(*provider).tableAnswered = [this] { ++answered; };
        RNV::Data::Radio four(4, 40, "Cuatro", "", "", 34, true, false, false, "");
        // The city query returns only cities with radios, so this frequency gives it a city to
        // find.
        four.frequencies = {RNV::Data::Frequency("99.1 FM", 5)};
        ASSERT_TRUE(db().updateRadios({four}));
    }

    // Answers are handled on the main queue; waits until that many were.
    bool waitForAnswers(int count) {
        // The count is the total since SetUp, not since the previous wait, so callers add to an
        // earlier value or keep a running sum.
        return loop->runUntil([&] { return answered.load() >= count; }, std::chrono::seconds(30));
    }

    // Catalogue engine with the response cache on (memory only).
    void useCachedEngine() {
        // Call this before the first request of a test: the new engine takes the place of the old
        // one, and answers fetched earlier would not be in its cache.
        platform::HttpEngine::Options options;
        options.cache = true;
        auto& state = RNVDataProviderRefreshTestPeer::state(*provider);
        // The engine belongs to the state that this mutex guards, so it is swapped under the lock.
        std::lock_guard guard(state.mutex);
        state.engine = platform::HttpEngine::create("http://127.0.0.1:" + std::to_string(services.port()), options);
    }

    // The stored countries through allCountriesOnComplete, which must answer exactly once, at once.
    Names countriesNow() {
        // The block captures these locals by reference, so it has to run before this method
        // returns; the check on calls confirms that it did.
        int calls = 0;
        Names names;
        RNVDataProvider::allCountriesOnComplete([&](RNVDataProvider::KolmList<KolmCountry> list) {
            ++calls;
            names = namesOf(list);
        });
        EXPECT_EQ(calls, 1);
        return names;
    }

    std::atomic<int> answered{0};
};

// Each table answers at once from the database (nothing yet), asks the service for the whole
// table and stores it; the next call shows it, filtered as the query filters.
TEST_F(TableRefreshTest, TablesAnswerAtOnceAndStoreTheFreshTable) {
    struct Case {
        const char* name;
        const char* path;
        // Hides the different signatures of the provider's table calls behind one shape and turns
        // each list into names.
        std::function<void(std::function<void(Names)>)> ask;
        std::vector<std::string> fresh;
    };
    const Case cases[] = {
        {"countries (enabled, with radios)", kCountriesPath,
         [](auto done) {
             RNVDataProvider::allCountriesOnComplete([done](auto list) { done(namesOf(list)); });
         },
         {"Spain"}},
        {"genres (with radios)", "/api/v1/pelmar/genres/",
         [](auto done) { RNVDataProvider::allGenresOnComplete([done](auto list) { done(namesOf(list)); }); },
         {"News"}},
        {"cities of country 34 (with radios)", "/api/v1/pelmar/cities/",
         [](auto done) {
             RNVDataProvider::allCitiesForCountryCode(34, [done](auto list) { done(namesOf(list)); });
         },
         {"Bilbao"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        // Starts with a marker, so that a null answer can be told from a block that never ran.
        Names names{{"unset"}};
        const int before = answered.load();
        c.ask([&](Names n) {
            ++calls;
            names = std::move(n);
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(names, std::nullopt);
        ASSERT_TRUE(waitForAnswers(before + 1));
        // The service's answer has been stored by now, yet the block is not run again with it.
        EXPECT_EQ(calls, 1);  // never again
        auto requests = services.requestsTo(c.path);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].query, "format=json");

        calls = 0;
        c.ask([&](Names n) {
            ++calls;
            names = std::move(n);
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(names, c.fresh);
        // The second call asked the service too. Waiting for that answer keeps it from being
        // counted for the next case.
        ASSERT_TRUE(waitForAnswers(before + 2));
    }
    // Every row of the answers was stored, also those the queries leave out.
    ASSERT_TRUE(db().countryForCountryCode("fr"));
    EXPECT_EQ(db().cityById(6).name, "Valencia");
}

// A cached answer holds nothing new: only the fresh one is written.
TEST_F(TableRefreshTest, CachedTableAnswerIsNotWrittenAgain) {
    // The running totals follow from the cache: the first call has only a fresh answer (1), the
    // second a cached and a fresh one (3), the next two only cached ones while the fresh ones hang
    // (4, 5). Releasing the two hanging requests gives 7, and the last call adds two more (9).
    useCachedEngine();
    EXPECT_EQ(countriesNow(), std::nullopt);
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(countriesNow(), (std::vector<std::string>{"Spain"}));
    ASSERT_TRUE(waitForAnswers(3));  // cached, then fresh

    // Changes the row behind the service's back. If a cached answer were written, the name would
    // return to Spain.
    ASSERT_TRUE(db().updateCountries({RNV::Data::Country(34, "Changed", "es", true, true)}));
    Answer hang;
    hang.failure = Failure::Hang;
    services.setAnswer(kCountriesPath, hang);
    EXPECT_EQ(countriesNow(), (std::vector<std::string>{"Changed"}));
    ASSERT_TRUE(waitForAnswers(4));  // the cached answer
    // This call reads the table after the cached answer of the previous one was handled, so it
    // proves that answer was not stored.
    EXPECT_EQ(countriesNow(), (std::vector<std::string>{"Changed"}));
    ASSERT_TRUE(waitForAnswers(5));  // the cached answer of that call; the fresh ones hang
    services.clearAnswer(kCountriesPath);
    services.releaseHangs();
    ASSERT_TRUE(waitForAnswers(7));
    // Both released requests brought fresh answers, and those do overwrite the changed row.
    EXPECT_EQ(countriesNow(), (std::vector<std::string>{"Spain"}));
    ASSERT_TRUE(waitForAnswers(9));
}

// Answers that fail or do not parse change nothing and never reach the ad-settings block.
TEST_F(TableRefreshTest, BadAnswersChangeNothing) {
    auto answer = [](int status, std::string body, Failure failure = Failure::None) {
        Answer a;
        a.status = status;
        a.body = std::move(body);
        a.failure = failure;
        a.keepBytes = 20;
        return a;
    };
    struct Case {
        const char* name;
        Answer countries;
        Answer adSettings;
        int adBlocks;
    };
    const std::string countries = testsupport::FakeServices::fixture("pelmar/countries.json");
    const std::string ads = testsupport::FakeServices::fixture("pelmar/adsettings.json");
    // The HTTP 500 rows carry complete bodies, so only the status can keep them from being used.
    const Case cases[] = {
        {"HTTP 500", answer(500, countries), answer(500, ads), 0},
        {"empty body", answer(200, ""), answer(200, ""), 0},
        {"HTML", answer(200, "<html>Maintenance</html>"), answer(200, "<html>Maintenance</html>"), 0},
        {"cut short", answer(200, countries, Failure::Truncate), answer(200, ads, Failure::Truncate), 0},
        {"dropped", answer(200, countries, Failure::Drop), answer(200, ads, Failure::Drop), 0},
        // Parsed: no table in it, ad settings all empty.
        {"{}", answer(200, "{}"), answer(200, "{}"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.setAnswer(kCountriesPath, c.countries);
        services.setAnswer(kAdSettingsPath, c.adSettings);
        const std::string before = fileBytes();
        const int answersBefore = answered.load();
        int adBlocks = 0;
        std::optional<RNVAdSettings> settings;
        // Null in each round also shows that no earlier case left a country behind.
        EXPECT_EQ(countriesNow(), std::nullopt);
        // The block writes to locals of this round, so both answers must be in before the round
        // ends; the wait for two more answers below sees to that.
        RNVDataProvider::adSettingsForServerAppCodename("quorvel_mac_oas", [&](const RNVAdSettings& s) {
            ++adBlocks;
            settings = s;
        });
        ASSERT_TRUE(waitForAnswers(answersBefore + 2));
        EXPECT_TRUE(fileBytes() == before);
        EXPECT_EQ(adBlocks, c.adBlocks);
        // Set only in the {} case, where missing fields turn into empty texts, a zero and no
        // banners.
        if (settings) {
            EXPECT_EQ(settings->title, "");
            EXPECT_EQ(settings->show_every, 0);
            EXPECT_TRUE(settings->banners.empty());
        }
    }
    // One request per case, so each bad answer was really fetched.
    EXPECT_EQ(services.requestCount(kCountriesPath), std::size(cases));
}

TEST_F(TableRefreshTest, AdSettingsSendCodeNameAndLocaleEscaped) {
    // LC_ALL outranks LC_MESSAGES, so a value from the machine running the test would hide the one
    // set below.
    env.unset("LC_ALL");
    env.set("LC_MESSAGES", "pt_BR.UTF-8");
    std::vector<RNVAdSettings> received;
    bool onMain = false;
    RNVDataProvider::adSettingsForServerAppCodename("quorvel mac&oas=1", [&](const RNVAdSettings& s) {
        // Noted inside the block, since only there can the calling thread be checked.
        onMain = platform::MainQueue::isMainThread();
        received.push_back(s);
    });
    ASSERT_TRUE(waitForAnswers(1));
    auto requests = services.requestsTo(kAdSettingsPath);
    ASSERT_EQ(requests.size(), 1u);
    // The & and = inside the code name become %26 and %3D and so stay part of its value; the
    // locale loses its .UTF-8 ending.
    EXPECT_EQ(requests[0].query, "app_codename=quorvel%20mac%26oas%3D1&locale=pt_BR&format=json");

    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(onMain);
    const RNVAdSettings& s = received[0];
    EXPECT_EQ(s.title, "Quorvel Plus");
    EXPECT_EQ(s.message, "Record your favourite stations without limits.");
    EXPECT_EQ(s.action_btn_text, "Learn more");
    EXPECT_EQ(s.action_btn_url, "http://www.quorvel.test/plus");
    EXPECT_EQ(s.cancel_btn_text, "Not now");
    EXPECT_EQ(s.show_every, 5);
    EXPECT_EQ(s.open_panel_every, 10);
    ASSERT_EQ(s.banners.size(), 2u);
    EXPECT_EQ(s.banners[0]->objectID(), 1);
    EXPECT_EQ(s.banners[0]->imageURL(), "http://images.quorvel.test/banners/1.png");
    EXPECT_EQ(s.banners[0]->link(), "http://www.quorvel.test/offer");
    EXPECT_EQ(s.banners[1]->objectID(), 2);
    EXPECT_EQ(s.banners[1]->link(), "");
}

// With the cache on, the block runs for the cached answer and then for the fresh one.
TEST_F(TableRefreshTest, AdSettingsAnswerFromCacheThenNetwork) {
    useCachedEngine();
    std::vector<std::string> titles;
    auto record = [&](const RNVAdSettings& s) { titles.push_back(s.title); };
    // The cache is still empty, so this call yields one answer and one title.
    RNVDataProvider::adSettingsForServerAppCodename("quorvel_mac_oas", record);
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(titles, (std::vector<std::string>{"Quorvel Plus"}));

    auto fresh = nlohmann::json::parse(testsupport::FakeServices::fixture("pelmar/adsettings.json"));
    fresh["objects"]["ad"]["title"] = "Fresh";
    Answer answer;
    answer.body = fresh.dump();
    services.setAnswer(kAdSettingsPath, answer);
    RNVDataProvider::adSettingsForServerAppCodename("quorvel_mac_oas", record);
    ASSERT_TRUE(waitForAnswers(3));
    // The second call gets the old title from the cache and then the new one from the service,
    // which makes three titles in all.
    EXPECT_EQ(titles, (std::vector<std::string>{"Quorvel Plus", "Quorvel Plus", "Fresh"}));

    // The server down after a cached answer: the cached answer only.
    services.setAnswer(kAdSettingsPath, [] {
        Answer a;
        a.status = 500;
        return a;
    }());
    RNVDataProvider::adSettingsForServerAppCodename("quorvel_mac_oas", record);
    ASSERT_TRUE(waitForAnswers(5));
    // The failed answer is counted as the fifth but runs no block, so only four titles are
    // recorded. The fourth being Fresh shows that the cache had taken over the newer answer.
    EXPECT_EQ(titles, (std::vector<std::string>{"Quorvel Plus", "Quorvel Plus", "Fresh", "Fresh"}));
}

// The first variable that is set and not empty decides, in the order LC_ALL, LC_MESSAGES, LANG,
// and anything from a dot or @ on is cut off: fr_FR@euro gives fr_FR. C and POSIX give en_US
// without moving on to the next variable, so LC_ALL=C wins over LANG=de_DE.UTF-8.
TEST(DataProviderLocale, IdentifierFromTheEnvironment) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* identifier;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "en_US"},
        {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8", "de_DE"},
        {"", "fr_FR@euro", "es_ES.UTF-8", "fr_FR"},
        {nullptr, nullptr, "es_ES.ISO-8859-1", "es_ES"},
        {nullptr, nullptr, "ja_JP", "ja_JP"},
        {"C", nullptr, "de_DE.UTF-8", "en_US"},
        {nullptr, "POSIX", nullptr, "en_US"},
        {nullptr, nullptr, "C.UTF-8", "en_US"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lcMessages ? c.lcMessages : "-") + " " +
                     (c.lang ? c.lang : "-"));
        EnvGuard env;
        // All three are assigned in each round, null included, so that neither the machine's own
        // settings nor the previous case can decide the result.
        env.assign("LC_ALL", c.lcAll);
        env.assign("LC_MESSAGES", c.lcMessages);
        env.assign("LANG", c.lang);
        EXPECT_EQ(RNVDataProvider::localeIdentifier(), c.identifier);
    }
}
