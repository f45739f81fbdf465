/*
 * Drives the ad manager against a fake HTTP service and a virtual clock, and checks what it
 * requests, what it hands to its delegate and what it keeps in its statistics file. Impressions
 * and clicks are added to that file per banner and day; an accepted upload takes off what was
 * sent, while a refused one leaves the file alone. A good settings answer replaces the texts, the
 * intervals and the banner list, and a timer walks that list while the panel is open. The manager
 * is a shared instance whose first code name decides about ads, so the fixture discards it after
 * each test.
 */
#include "services/remote/RNMPubManager.h"

#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVDataProviderSettings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/CredentialStore.h"
#include "services/remote/RNVAppEventsManager.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/services/FakeServices.h"
#include "tests/services/ServiceTestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using platform::PlistDictionary;
using platform::PlistValue;
using platform::UserDefaults;
using testsupport::FakeServices;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPubStatisticsPath = "/api/v1/pelmar/adstatistics/";
constexpr const char* kPubSettingsPath = "/api/v1/pelmar/adsettings/";

// Keeps the identifiers in the order in which banners are shown, so a test can compare a whole
// rotation with one list. A banner without an identifier is recorded as -1.
struct PubBannerRecorder : RNMPubManagerDelegate {
    std::vector<int64_t> shown;
    void loadBanner(const std::shared_ptr<KolmBanner>& banner) override { shown.push_back(banner->objectID().value_or(-1)); }
};

std::shared_ptr<KolmBanner> pubBanner(int64_t id) {
    auto banner = KolmBanner::create();
    banner->setObjectID(id);
    return banner;
}

// Numbers the banners from 100, so the identifier minus 100 is the position in the list: a count
// of 2 gives 100 and 101, a count of 5 gives 100 to 104. The two intervals differ (5 and 10), so
// mixing them up would show in the checks.
std::string pubSettingsBody(int bannerCount) {
    nlohmann::json banners = nlohmann::json::array();
    for (int i = 0; i < bannerCount; ++i)
        banners.push_back({{"id", 100 + i},
                           {"image_url", "http://images.quorvel.test/b.png"},
                           {"link", "http://www.quorvel.test/banner/" + std::to_string(100 + i)}});
    nlohmann::json body = {{"objects",
                            {{"ad",
                              {{"title", "Plus"},
                               {"message", "Go Plus"},
                               {"action_btn_text", "More"},
                               {"action_btn_url", "http://www.quorvel.test/plus"},
                               {"cancel_btn_text", "Later"},
                               {"show_every", 5},
                               {"open_panel_every", 10}}},
                             {"banners", banners}}}};
    return body.dump();
}

// The catalogue service faked, the preferences and working folder under a temporary folder, the
// main queue on a virtual clock, and the usage-events manager that lends its engine.
class PubManager : public servicetest::ServiceTest {
public:
    PubManager() : ServiceTest("pubmanager", "Token pub-test-token") {}
    void SetUp() override {
        ServiceTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so it has to be
        // checked here before the fixture goes on with a half-built environment.
        if (HasFatalFailure()) return;
        services.setAnswer(kPubSettingsPath, servicetest::answerOf(pubSettingsBody(3)));
        services.setAnswer(kPubStatisticsPath, servicetest::answerOf(R"({"objects": {"error": false}})"));
        // The usage-events manager posts to this path, not to adstatistics. Error true makes its
        // uploads count as refused, so stored usage events stay where they are.
        services.setAnswer("/api/v1/pelmar/statistics/", servicetest::answerOf(R"({"objects": {"error": true}})"));
        // With a token already stored the events manager does not need to register the device
        // first.
        servicetest::storeDeviceToken("tok-pub");
        recorder = std::make_shared<PubBannerRecorder>();
    }
    void TearDown() override {
        // Work still queued gets its turn while the manager and the fake service exist. The
        // discard follows, so the next test can create a manager with a code name of its own.
        loop->runFor(50ms);
        RNMPubManager::discardSharedInstance();
        // CountsPerBannerAndDay installs a clock that captures a local variable by reference; it
        // must not stay installed for the next test.
        RNMPubManager::setClockForTesting(nullptr);
        ServiceTest::TearDown();
    }

    std::shared_ptr<RNMPubManager> makeManager(const std::string& codename = RNMPubManager::kAdsCodename) {
        // Its result can be dropped because the instance is shared. It is created before the ad
        // manager, which uses its engine, and with the same code name.
        RNVAppEventsManager::sharedWithServerAppCodeName(codename);
        auto manager = RNMPubManager::sharedWithServerAppCodeName(codename);
        manager->setDelegate(recorder);
        return manager;
    }
    // Moves the virtual clock and lets the answers of the fake service arrive.
    void step(std::chrono::seconds duration) {
        // Due timers fire as the virtual clock moves; the replies travel in real time, hence the
        // short run afterwards. The parameter holds whole seconds, so a half-second move has to
        // call the loop directly.
        loop->advance(duration);
        loop->runFor(100ms);
    }
    // Gives nullopt for a missing file, an unreadable one and one whose root is no dictionary. An
    // empty dictionary is still a value, which lets a test tell an emptied file from no file.
    static std::optional<PlistDictionary> statsFile() {
        auto value = PlistValue::readFile(RNMPubManager::statisticsFilePath());
        if (!value || !value->dictionary()) return std::nullopt;
        return *value->dictionary();
    }
    // Returns -1 when the key or the field is missing, so a stored count of 0 is not mistaken for
    // an absent one.
    static int64_t count(const PlistDictionary& stats, const std::string& key, const char* field) {
        const auto* entry = stats.find(key);
        if (!entry || !entry->dictionary()) return -1;
        const auto* value = entry->dictionary()->find(field);
        return value && value->integer() ? *value->integer() : -1;
    }

    std::shared_ptr<PubBannerRecorder> recorder;
};

}  // namespace

// The whole timeline of one run with ads: upload at +1 s, settings at +2 s, rotation while the
// panel is open, a shorter list while the index is past it, and the eight-hour refresh.
TEST_F(PubManager, TimelineWithAds) {
    auto manager = makeManager();
    // Counted before the first upload falls due, because without a statistics file there would be
    // no upload to look at.
    manager->incrementStatisticsForBanner(pubBanner(7), 1, 0);
    ASSERT_TRUE(manager->has_ads());
    EXPECT_EQ(manager->show_every(), 0);
    EXPECT_EQ(manager->open_panel_every(), 0);
    EXPECT_FALSE(manager->title());

    // The clock stands at 0.5 s here, before the upload is due at 1 s. The next step takes it to
    // 1.5 s, after the upload but before the settings request at 2 s, and the one after that to
    // 2.5 s.
    loop->advance(500ms);
    loop->runFor(50ms);
    EXPECT_EQ(services.requestCount(kPubStatisticsPath), 0u);
    step(1s);
    ASSERT_TRUE(loop->runUntil([&] { return services.requestCount(kPubStatisticsPath) == 1; }));
    EXPECT_EQ(services.requestCount(kPubSettingsPath), 0u);
    const auto upload = services.requestsTo(kPubStatisticsPath)[0];
    EXPECT_EQ(upload.method, "POST");
    const auto body = nlohmann::json::parse(upload.body);
    EXPECT_EQ(body["app_codename"], "quorvel_mac_oas");
    EXPECT_TRUE(body["app_version"].is_string());
    ASSERT_EQ(body["banners"].size(), 1u);
    EXPECT_EQ(body["banners"][0]["banner_id"], 7);
    EXPECT_EQ(body["banners"][0]["impressions"], 1);
    EXPECT_EQ(body["banners"][0]["clicks"], 0);
    EXPECT_EQ(body["banners"][0]["date"], manager->getTodaysDate());
    // Exactly the four fields checked above go out per banner; a further one would fail here.
    EXPECT_EQ(body["banners"][0].size(), 4u);

    step(1s);
    ASSERT_TRUE(loop->runUntil([&] { return manager->banners().size() == 3; }));
    EXPECT_EQ(services.requestCount(kPubSettingsPath), 1u);
    EXPECT_EQ(services.requestsTo(kPubSettingsPath)[0].method, "GET");
    EXPECT_EQ(manager->title(), "Plus");
    EXPECT_EQ(manager->message(), "Go Plus");
    EXPECT_EQ(manager->action_button_text(), "More");
    EXPECT_EQ(manager->action_button_url(), "http://www.quorvel.test/plus");
    EXPECT_EQ(manager->cancel_button_text(), "Later");
    EXPECT_EQ(manager->show_every(), 5);
    EXPECT_EQ(manager->open_panel_every(), 10);
    EXPECT_EQ(manager->banners()[1]->objectID(), 101);
    EXPECT_EQ(manager->banners()[1]->imageURL(), "http://images.quorvel.test/b.png");
    EXPECT_EQ(manager->banners()[1]->link(), "http://www.quorvel.test/banner/101");
    // Accepted: the sent counts are gone, the file stays as an empty one.
    auto stats = statsFile();
    ASSERT_TRUE(stats);
    EXPECT_TRUE(stats->empty());

    // Panel closed: the rotation timer fires without showing anything.
    step(30s);
    step(30s);
    EXPECT_TRUE(recorder->shown.empty());

    // Switching on shows the first banner at once, with no tick in between. The second call must
    // neither show another one nor advance the index.
    manager->setBannerRefreshActive(true);
    manager->setBannerRefreshActive(true);  // a second switch-on shows nothing more
    EXPECT_EQ(recorder->shown, (std::vector<int64_t>{100}));
    // Kept for comparison: the ticks that follow must come from this same timer and not from one
    // created anew for each banner.
    const auto timer = manager->bannerRefreshTimer();
    ASSERT_TRUE(timer);
    step(30s);
    step(30s);
    step(30s);
    // One banner comes from switching on and three from the ticks. The index runs 0, 1, 2 and
    // wraps to 0, which gives 100, 101, 102, 100.
    EXPECT_EQ(recorder->shown, (std::vector<int64_t>{100, 101, 102, 100}));
    EXPECT_EQ(manager->bannerRefreshTimer(), timer);

    manager->setBannerRefreshActive(false);
    EXPECT_FALSE(manager->bannerRefreshTimer());
    step(30s);
    step(30s);
    EXPECT_EQ(recorder->shown.size(), 4u);

    // Five banners, shown up to index 4, then the refresh brings two: the next one is index 0.
    services.setAnswer(kPubSettingsPath, servicetest::answerOf(pubSettingsBody(5)));
    manager->getAdSettings();
    step(2s);
    ASSERT_TRUE(loop->runUntil([&] { return manager->banners().size() == 5; }));
    // The banner shown last had index 0, so switching on shows index 1 and the three ticks below
    // go to 2, 3 and 4. Index 4 then lies past the end of the two-banner list that follows.
    manager->setBannerRefreshActive(true);
    for (int i = 0; i < 3; ++i) step(30s);
    ASSERT_EQ(manager->currentBanner(), 4u);
    recorder->shown.clear();
    services.setAnswer(kPubSettingsPath, servicetest::answerOf(pubSettingsBody(2)));
    // The request counts run on through the whole test, so the refresh is measured against the
    // numbers taken here.
    const auto settingsBefore = services.requestCount(kPubSettingsPath);
    const auto uploadsBefore = services.requestCount(kPubStatisticsPath);
    // The expression comes to 28645 s. The steps so far add up to 304.5 s, so the clock passes
    // 28800 s but stays well short of a second period at 57600 s.
    step(std::chrono::seconds(28800) - 2 * 30s - 3s - 90s - 2s);  // the refresh timer falls due
    step(2s);
    ASSERT_TRUE(loop->runUntil([&] { return manager->banners().size() == 2; }));
    EXPECT_EQ(services.requestCount(kPubSettingsPath), settingsBefore + 1);
    // The file emptied by the accepted upload still goes up, as an empty list.
    ASSERT_EQ(services.requestCount(kPubStatisticsPath), uploadsBefore + 1);
    EXPECT_EQ(nlohmann::json::parse(services.requestsTo(kPubStatisticsPath).back().body)["banners"],
              nlohmann::json::array());
    ASSERT_FALSE(recorder->shown.empty());
    EXPECT_EQ(recorder->shown.back(), 100);
    EXPECT_EQ(manager->currentBanner(), 0u);
}

// No ads for another code name: nothing asked of the ad service, no timers, no banners.
TEST_F(PubManager, OtherCodeNameSendsNothing) {
    // Any code name other than kAdsCodename turns ads off. Counting still works under such a name,
    // and the file tests below use that to keep uploads out of their way.
    auto manager = makeManager("quorvel_other");
    manager->incrementStatisticsForBanner(pubBanner(1), 1, 0);
    manager->setBannerRefreshActive(true);
    step(3s);
    step(28800s);
    EXPECT_FALSE(manager->has_ads());
    EXPECT_EQ(services.requestCount(kPubStatisticsPath), 0u);
    EXPECT_EQ(services.requestCount(kPubSettingsPath), 0u);
    EXPECT_FALSE(manager->adSettingsTimer());
    EXPECT_FALSE(manager->bannerRefreshTimer());
    EXPECT_TRUE(recorder->shown.empty());
    // The first code name stays.
    EXPECT_EQ(RNMPubManager::sharedWithServerAppCodeName(RNMPubManager::kAdsCodename), manager);
}

// Failed ad-settings requests leave settings and banners as they were; an answer without banners
// clears the list and the rotation then shows nothing.
TEST_F(PubManager, AdSettingsFailuresKeepAndMissingBannersClear) {
    auto manager = makeManager();
    step(1s);
    step(1s);
    ASSERT_TRUE(loop->runUntil([&] { return manager->banners().size() == 3; }));
    manager->setBannerRefreshActive(true);
    ASSERT_EQ(recorder->shown, (std::vector<int64_t>{100}));

    struct Case {
        const char* name;
        FakeServices::Answer answer;
    };
    // Where a case has a readable settings body it holds one banner, so taking it by mistake would
    // turn the count of 3 into 1.
    const Case cases[] = {
        {"status 500", servicetest::answerOf(pubSettingsBody(1), 500)},
        {"not JSON", servicetest::answerOf("<html>maintenance</html>")},
        {"dropped", [] {
             // The lambda is called on the spot, as the failure kind has to be set on a finished
             // answer inside the initialiser list.
             auto a = servicetest::answerOf(pubSettingsBody(1));
             a.failure = FakeServices::Failure::Drop;
             return a;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.setAnswer(kPubSettingsPath, c.answer);
        const auto before = services.requestCount(kPubSettingsPath);
        manager->getAdSettings();
        step(2s);
        ASSERT_TRUE(loop->runUntil([&] { return services.requestCount(kPubSettingsPath) == before + 1; }));
        // The request count rises when the service receives the request, which is before the
        // manager has dealt with the reply. This extra time lets a wrong change show up.
        loop->runFor(200ms);
        EXPECT_EQ(manager->banners().size(), 3u);
        EXPECT_EQ(manager->title(), "Plus");
        EXPECT_EQ(manager->show_every(), 5);
    }

    nlohmann::json noBanners = {{"objects", {{"ad", {{"title", "Only text"}, {"show_every", 2}}}}}};
    services.setAnswer(kPubSettingsPath, servicetest::answerOf(noBanners.dump()));
    manager->getAdSettings();
    step(2s);
    ASSERT_TRUE(loop->runUntil([&] { return manager->banners().empty(); }));
    EXPECT_EQ(manager->title(), "Only text");
    EXPECT_FALSE(manager->message()) << "a missing key sets none";
    EXPECT_EQ(manager->show_every(), 2);
    recorder->shown.clear();
    step(30s);
    step(30s);
    // Called directly as well as by the timer: with an empty list there is no valid index, so it
    // must return without calling the delegate.
    manager->loadNextBanner();
    EXPECT_TRUE(recorder->shown.empty());
}

// No statistics file: no upload, the settings still come.
TEST_F(PubManager, NoFileNoUpload) {
    auto manager = makeManager();
    step(1s);
    step(1s);
    ASSERT_TRUE(loop->runUntil([&] { return manager->banners().size() == 3; }));
    EXPECT_EQ(services.requestCount(kPubStatisticsPath), 0u);
}

// Counting: two days and a time-zone change give separate keys; one day adds up.
TEST_F(PubManager, CountsPerBannerAndDay) {
    auto manager = makeManager("quorvel_other");
    // 2026-03-10 23:30 UTC.
    const auto moment = std::chrono::system_clock::time_point(std::chrono::seconds(1773185400));
    auto now = moment;
    // The clock reads the local variable by reference, so assigning to it below moves the
    // manager's time at once.
    RNMPubManager::setClockForTesting([&] { return now; });
    EnvGuard zone;
    zone.set("TZ", "UTC");
    // The C library may keep the old zone until tzset is called, so each change of TZ here is
    // followed by one.
    tzset();
    manager->incrementStatisticsForBanner(pubBanner(5), 1, 0);
    manager->incrementStatisticsForBanner(pubBanner(5), 1, 0);
    manager->reportBannerClick(pubBanner(5));
    // Tokyo is nine hours ahead, so 23:30 UTC on the 10th is 08:30 on the 11th there. The day in
    // the key follows the local zone, not UTC.
    zone.set("TZ", "Asia/Tokyo");  // already the next day there
    tzset();
    manager->incrementStatisticsForBanner(pubBanner(5), 1, 0);
    zone.set("TZ", "UTC");
    tzset();
    now = moment + 24h;
    manager->incrementStatisticsForBanner(pubBanner(5), 0, 1);
    tzset();

    auto stats = statsFile();
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->size(), 2u);
    // Two impressions and the reported click fall on the 10th. The Tokyo impression and the click
    // counted 24 hours later share the key of the 11th, so that entry holds one of each.
    EXPECT_EQ(count(*stats, "5_20260310", "impressions"), 2);
    EXPECT_EQ(count(*stats, "5_20260310", "clicks"), 1);
    EXPECT_EQ(count(*stats, "5_20260311", "impressions"), 1);
    EXPECT_EQ(count(*stats, "5_20260311", "clicks"), 1);
    const auto* entry = stats->find("5_20260310");
    ASSERT_TRUE(entry && entry->dictionary());
    EXPECT_EQ(entry->dictionary()->find("banner_id")->integer(), 5);
    EXPECT_EQ(*entry->dictionary()->find("date")->string(), "20260310");
    // The counts are the user's alone.
    EXPECT_EQ(std::filesystem::status(RNMPubManager::statisticsFilePath()).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(std::filesystem::status(RNMPubManager::statisticsFilePath().parent_path()).permissions(),
              std::filesystem::perms(0700));
}

// An unreadable file counts as none: counting starts afresh.
TEST_F(PubManager, UnreadableFileStartsAfresh) {
    auto manager = makeManager("quorvel_other");
    {
        std::ofstream out(RNMPubManager::statisticsFilePath());
        out << "<?xml garbage";
    }
    manager->incrementStatisticsForBanner(pubBanner(3), 1, 0);
    auto stats = statsFile();
    // statsFile would give nullopt if the garbage were still there, so this also shows that the
    // file was replaced by a readable one.
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->size(), 1u);
}

// Counts added while the upload is held survive its acceptance; the sent ones are taken off.
TEST_F(PubManager, CountsAddedDuringUploadSurvive) {
    auto manager = makeManager();
    manager->incrementStatisticsForBanner(pubBanner(1), 2, 1);
    manager->incrementStatisticsForBanner(pubBanner(2), 1, 0);
    // The reply is an acceptance, but it is held back until releaseHangs, which leaves time to
    // count more while the upload is open.
    auto held = servicetest::answerOf(R"({"objects": {"error": false}})");
    held.failure = FakeServices::Failure::Hang;
    services.setAnswer(kPubStatisticsPath, held);
    step(1s);
    ASSERT_TRUE(loop->runUntil([&] { return services.requestCount(kPubStatisticsPath) == 1; }));
    // The file now holds 5 impressions and 1 click for banner 1, of which 2 and 1 were sent.
    // Acceptance leaves 3 and 0.
    manager->incrementStatisticsForBanner(pubBanner(1), 3, 0);
    manager->incrementStatisticsForBanner(pubBanner(9), 1, 0);
    services.releaseHangs();
    const std::string day = manager->getTodaysDate();
    // Banner 2 was sent in full, so its counts fall to zero and its entry is removed. That removal
    // is the sign that the acceptance has been worked through.
    ASSERT_TRUE(loop->runUntil([&] {
        auto stats = statsFile();
        return stats && !stats->contains("2_" + day);
    }));
    auto stats = statsFile();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->size(), 2u);
    EXPECT_EQ(count(*stats, "1_" + day, "impressions"), 3);
    EXPECT_EQ(count(*stats, "1_" + day, "clicks"), 0);
    EXPECT_EQ(count(*stats, "9_" + day, "impressions"), 1);
}

// Replies that are no acceptance leave the counts as they are.
TEST_F(PubManager, RejectedUploadKeepsCounts) {
    struct Case {
        const char* name;
        FakeServices::Answer answer;
    };
    // The second and third cases carry the accepting object, once under status 500 and once inside
    // an array, so the body alone must not be enough.
    const Case cases[] = {
        {"objects.error true", servicetest::answerOf(R"({"objects": {"error": true}})")},
        {"status 500", servicetest::answerOf(R"({"objects": {"error": false}})", 500)},
        {"JSON that is not an object", servicetest::answerOf(R"([{"objects": {"error": false}}])")},
        {"not JSON", servicetest::answerOf("<html>portal</html>")},
    };
    auto manager = makeManager();
    manager->incrementStatisticsForBanner(pubBanner(4), 1, 1);
    const auto before = statsFile();
    ASSERT_TRUE(before);
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.setAnswer(kPubStatisticsPath, c.answer);
        // Called directly and without moving the clock, so the timed upload cannot add to the
        // request count.
        manager->dispatchStatistics();
        ASSERT_TRUE(loop->runUntil([&] { return services.requestCount(kPubStatisticsPath) == sent + 1; }));
        ++sent;
        loop->runFor(200ms);
        EXPECT_EQ(statsFile(), before);
    }
}

// A process killed while it keeps counting always leaves a whole, readable file.
TEST_F(PubManager, KilledWhileWritingLeavesValidFile) {
    auto manager = makeManager("quorvel_other");
    manager->incrementStatisticsForBanner(pubBanner(1), 1, 0);
    for (int round = 0; round < 5; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot return into the test framework. It
            // goes through banners 1 to 40, so the file grows while it is being rewritten.
            for (int64_t i = 0;; ++i) manager->incrementStatisticsForBanner(pubBanner(1 + i % 40), 1, 0);
        }
        // The delay grows from 30 ms to 58 ms over the five rounds, so the kill lands at different
        // points of a write.
        usleep(30000 + round * 7000);
        kill(child, SIGKILL);
        int status = 0;
        // The file is read after the child has ended, so nothing can still be writing to it.
        waitpid(child, &status, 0);
        auto stats = statsFile();
        ASSERT_TRUE(stats) << "round " << round;
        EXPECT_GE(stats->size(), 1u);
    }
}
