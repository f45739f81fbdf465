/*
 * Checks two reporting paths: the analytics events RNVFeedbackManager posts as notifications, and
 * the key and value pairs RNVCrashLogInfo hands to the crash context. For the first, a fixture
 * observes the default notification center and stores the JSON of each event. For the second, a
 * fixture puts a recording function in place of the reporter, and the last test goes back to the
 * default one and reads the rendered text. Both paths run through process-wide state, so observers
 * and reporters must be in place before a report is sent and must not outlive their fixture.
 */
#include "data/wrappers/KolmRadio.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/CrashContext.h"
#include "services/reports/RNVCrashLogInfo.h"
#include "services/reports/RNVFeedbackManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// A row with fixed answers; stationRow tells a station row from a chart-song row.
class FeedbackTestRow : public RNVDataCellProtocol {
public:
    // The first three values form the label of a report: 12, "Name" and "Sub" give "12: Name -
    // Sub".
    FeedbackTestRow(int32_t id, std::optional<std::string> name, std::optional<std::string> sub, bool stationRow)
        : m_id(id), m_name(std::move(name)), m_sub(std::move(sub)), m_station(stationRow) {}
    int32_t cellID() override { return m_id; }
    std::optional<std::string> displayName() override { return m_name; }
    std::optional<std::string> displaySubName() override { return m_sub; }
    std::optional<std::string> displayImageURL() override { return std::nullopt; }
    std::optional<std::string> streamURL() override { return std::nullopt; }
    std::optional<std::string> storeURL() override { return std::nullopt; }
    int32_t streamIdentifier() override { return 0; }
    bool isFavorite() override { return false; }
    bool isRegistarable() override { return false; }
    bool hasMetadata() override { return false; }
    // The opposite of isStationRow, so one constructor flag settles both answers.
    bool canComplete() override { return !m_station; }
    bool isStationRow() const override { return m_station; }

private:
    int32_t m_id;
    std::optional<std::string> m_name, m_sub;
    bool m_station;
};

// Collects the analytics events posted while it lives.
class FeedbackEvents : public ::testing::Test {
protected:
    // Declared before the token: the vector then exists when the observer that writes to it is
    // registered, and it is destroyed after the token.
    std::vector<nlohmann::json> events;
    platform::NotificationCenter::Token token = platform::NotificationCenter::defaultCenter().addObserver(
        "kRNVFeedbackManagerGAEvent", [this](const platform::Notification& n) { events.push_back(n.userInfo); });
};

}  // namespace

TEST_F(FeedbackEvents, EachReportPostsItsCategoryActionAndLabel) {
    auto station = std::make_shared<FeedbackTestRow>(12, "Name", "Sub", true);
    struct Case {
        const char* report;
        // Functions without parameters go in by name. Those that take an argument need a lambda,
        // and so does sendReportChangeCountry, which can be called with or without a country. With
        // one it posts PREFERENCE_CHANGED and the country as label, without one GOAL_REACHED and
        // an empty label.
        std::function<void()> send;
        // The label carries the subject of a report where there is one: the search text, the row,
        // the country, or a switch written as "true" or "false". Login and logout use a fixed
        // word.
        const char *category, *action, *label;
    } cases[] = {
        {"GlobalSearch", [] { RNVFeedbackManager::sendReportGlobalSearch("jazz"); }, "SEARCHED", "GENERAL", "jazz"},
        {"PartialSearch", [] { RNVFeedbackManager::sendReportPartialSearch("ja"); }, "SEARCHED", "PARTIAL", "ja"},
        {"StreamError", [&] { RNVFeedbackManager::sendReportStreamError(station); }, "ERROR", "The radio could not play",
         "12: Name - Sub"},
        {"StreamSuccess", [&] { RNVFeedbackManager::sendReportStreamSuccess(station); }, "SUCCESS", "radio did play",
         "12: Name - Sub"},
        {"TriedToPlay", [&] { RNVFeedbackManager::sendReportTriedToPlay(station); }, "TRIED_TO_PLAY", "RADIO",
         "12: Name - Sub"},
        {"ChangeCountry:", [] { RNVFeedbackManager::sendReportChangeCountry(std::string("Germany")); },
         "PREFERENCE_CHANGED", "CHANGED_COUNTRY", "Germany"},
        {"SetupAlarm", RNVFeedbackManager::sendReportSetupAlarm, "PREFERENCE_CHANGED", "ALARM", ""},
        {"SleepTime", RNVFeedbackManager::sendReportSleepTime, "PREFERENCE_CHANGED", "TIMER", ""},
        {"RecordAuto YES", [] { RNVFeedbackManager::sendReportSettingsRecordAuto(true); }, "PREFERENCE_CHANGED",
         "RECORD_AUTO", "true"},
        {"PlayAuto NO", [] { RNVFeedbackManager::sendReportSettingsPlayAuto(false); }, "PREFERENCE_CHANGED",
         "PLAY_AUTO", "false"},
        {"RecordSplit YES", [] { RNVFeedbackManager::sendReportSettingsRecordSplit(true); }, "PREFERENCE_CHANGED",
         "RECORD_SPLIT", "true"},
        {"RecordRadio", RNVFeedbackManager::sendReportRecordRadio, "RECORDED", "RECORDED_RADIO", ""},
        {"RecordSplit", RNVFeedbackManager::sendReportRecordSplit, "RECORDED", "RECORDED_MUSIC_WITH_SPLIT", ""},
        {"RecordAuto", RNVFeedbackManager::sendReportRecordAuto, "RECORDED", "RECORDED_MUSIC_FROM_FAVORITES", ""},
        {"LoginQuorvel", RNVFeedbackManager::sendReportSocialLoginQuorvel, "SOCIAL", "LOGGED_IN", "QUORVEL"},
        {"LoginFacebook", RNVFeedbackManager::sendReportSocialLoginFacebook, "SOCIAL", "LOGGED_IN", "FACEBOOK"},
        {"Logout", RNVFeedbackManager::sendReportSocialLogout, "SOCIAL", "LOGGED_OUT", "FACEBOOK"},
        {"Share", RNVFeedbackManager::sendReportSocialShare, "SOCIAL", "SHARE", ""},
        {"AppInvite", RNVFeedbackManager::sendReportSocialAppInvite, "SOCIAL", "APP_INVITE", ""},
        {"Background", RNVFeedbackManager::sendReportEnterBackgroudPlaying, "BACKGROUND_STATE",
         "PLAYING_IN_BACKGROUND", ""},
        {"Foreground", RNVFeedbackManager::sendReportEnterForeground, "BACKGROUND_STATE", "CAME_FROM_BACKGROUND", ""},
        {"10H", RNVFeedbackManager::sendReportPlayedMoreThan10H, "GOAL_REACHED", "LISTENED_TO_10H", ""},
        {"100H", RNVFeedbackManager::sendReportPlayedMoreThan100H, "GOAL_REACHED", "LISTENED_TO_100H", ""},
        {"ConversionPopup", RNVFeedbackManager::sendReportSawConversionPopup, "GOAL_REACHED", "SAW_CONVERSION_POPUP", ""},
        {"UsedSearch", RNVFeedbackManager::sendReportUsedSearch, "GOAL_REACHED", "USER_SEARCH", ""},
        {"UsedRecord", RNVFeedbackManager::sendReportUsedRecord, "GOAL_REACHED", "USER_RECORD", ""},
        {"ItunesLink", RNVFeedbackManager::sendReportFollowedItunesLink, "GOAL_REACHED", "FOLLOWED_ITUNES_LINK", ""},
        {"ChangeCountry", [] { RNVFeedbackManager::sendReportChangeCountry(); }, "GOAL_REACHED", "CHANGE_COUNTRY", ""},
        {"Jazz", RNVFeedbackManager::sendReportSearchForJazz, "GOAL_REACHED", "SEARCH_FOR_JAZZ", ""},
        {"News", RNVFeedbackManager::sendReportSearchForNews, "GOAL_REACHED", "SEARCH_FOR_NEWS", ""},
        {"Banner", [] { RNVFeedbackManager::sendReportBannerWillShow("house"); }, "VIEW_ADS", "BANNER", "house"},
        {"Interstitial", [] { RNVFeedbackManager::sendReportInterstitialWillShow("net"); }, "VIEW_ADS", "INTERSTITIAL",
         "net"},
        {"BannersFailed", RNVFeedbackManager::sendReportAllBannersFailed, "NO_AD_SERVED", "BANNER", ""},
        {"InterstitialsFailed", RNVFeedbackManager::sendReportAllInterstitialsFailed, "NO_AD_SERVED", "INTERSTITIAL",
         ""},
    };
    for (const auto& c : cases) {
        // Drops the event of the previous case, so the count below belongs to this report alone.
        events.clear();
        c.send();
        // Nothing waits for delivery here, so an event posted later would be missed and fail the
        // case. The assertion also guards events[0], and it ends the test at the first wrong
        // count.
        ASSERT_EQ(events.size(), 1u) << c.report << ": posted synchronously, once";
        // The whole object is compared, so a missing or an extra key fails too. These reports all
        // carry the value 0.
        EXPECT_EQ(events[0], (nlohmann::json{{"category", c.category}, {"action", c.action}, {"label", c.label},
                                             {"value", 0}}))
            << c.report;
    }
}

// The error and success reports drop a row that is not a station without any sign to the caller.
// The list must still be empty before the tried-to-play report, or the count of one would prove
// nothing.
TEST_F(FeedbackEvents, ChartRowsGiveNoStationOnlyReports) {
    auto chart = std::make_shared<FeedbackTestRow>(12, "Song", "Artist", false);
    RNVFeedbackManager::sendReportStreamError(chart);
    RNVFeedbackManager::sendReportStreamSuccess(chart);
    EXPECT_TRUE(events.empty());
    RNVFeedbackManager::sendReportTriedToPlay(chart);
    ASSERT_EQ(events.size(), 1u) << "tried-to-play takes any row";
    EXPECT_EQ(events[0]["label"], "12: Song - Artist");
}

// A row without texts and a missing label give empty texts, not a crash.
TEST_F(FeedbackEvents, MissingTextsBecomeEmpty) {
    auto bare = std::make_shared<FeedbackTestRow>(-3, std::nullopt, std::nullopt, true);
    RNVFeedbackManager::sendReportStreamSuccess(bare);
    RNVFeedbackManager::sendReportGlobalSearch(std::nullopt);
    // A null row posts nothing, so three calls leave two events. A missing search text, in
    // contrast, still posts an event with an empty label.
    RNVFeedbackManager::sendReportStreamSuccess(nullptr);
    ASSERT_EQ(events.size(), 2u);
    // The separators stay when both texts are missing, which leaves two spaces in a row after the
    // colon. The negative id is written as it is.
    EXPECT_EQ(events[0]["label"], "-3:  - ");
    EXPECT_EQ(events[1]["label"], "");
    // Builds the event without posting it. The value given, 7, is passed through.
    EXPECT_EQ(RNVFeedbackManager::createEventWithCategory(std::nullopt, std::nullopt, std::nullopt, 7),
              (nlohmann::json{{"category", ""}, {"action", ""}, {"label", ""}, {"value", 7}}));
}

// This report takes a KolmRadio object where the others take a row, yet gives the same form of
// label. No second text is set, so the label ends in " - ". The null radio posts nothing, which
// leaves one event from two calls.
TEST_F(FeedbackEvents, AddFavoriteLabelsTheStationWrapper) {
    auto radio = KolmRadio::create();
    radio->setObjectID(4);
    radio->setTitle("Broken FM");
    RNVFeedbackManager::sendReportAddFavorite(radio);
    RNVFeedbackManager::sendReportAddFavorite(nullptr);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["label"], "4: Broken FM - ");
}

namespace {
// Records what each register call sends to the reporter. Register calls have to go through call(),
// which opens the entry that the reporter writes to.
class CrashLogKeys : public ::testing::Test {
protected:
    void SetUp() override {
        // back() needs an entry to exist, so a register call made outside call() would access an
        // empty vector.
        RNVCrashLogInfo::setReporterForTesting([this](const std::string& key, const std::string& value) {
            pushes.back().emplace_back(key, value);
        });
    }
    // The recording function holds a pointer to this fixture, so it has to be removed before the
    // fixture is destroyed. A null reporter brings back the default one.
    void TearDown() override { RNVCrashLogInfo::setReporterForTesting(nullptr); }
    // One entry per register call: what reached the crash context.
    std::vector<std::vector<std::pair<std::string, std::string>>> pushes;
    void call(const std::function<void()>& f) {
        // Added before f runs, so a register call that reports nothing still leaves an empty entry
        // and the indexes keep matching the calls.
        pushes.emplace_back();
        f();
    }
};
}  // namespace

TEST_F(CrashLogKeys, EveryChangePushesTheWholeSet) {
    call([] { RNVCrashLogInfo::registerEntityIDPlayed(12); });
    // Needs a start at which no key has been registered, because every key known so far is sent
    // along.
    ASSERT_EQ(pushes[0], (std::vector<std::pair<std::string, std::string>>{{"Last entity id", "12"}}))
        << "only the key set so far";
    call([] { RNVCrashLogInfo::registerEntityIsRadio(false); });
    call([] { RNVCrashLogInfo::registerCountryCode(std::nullopt); });
    call([] { RNVCrashLogInfo::registerCountryCode(std::string("ch")); });
    // The pairs come in the alphabetical order of their keys, not in the order of registration:
    // the country was registered third and stands first. A missing country code becomes a fixed
    // text, and false becomes "0".
    const std::vector<std::pair<std::string, std::string>> noCode = {
        {"Last country code selected", "Invalid Country Code"}, {"Last entity id", "12"}, {"Last entity is Radio?", "0"}};
    const std::vector<std::pair<std::string, std::string>> swiss = {
        {"Last country code selected", "ch"}, {"Last entity id", "12"}, {"Last entity is Radio?", "0"}};
    // After the second call the set holds the entity id and the radio flag. The third call adds
    // the country, and the fourth replaces its value without adding a pair.
    EXPECT_EQ(pushes[1].size(), 2u);
    EXPECT_EQ(pushes[2], noCode);
    EXPECT_EQ(pushes[3], swiss);
}

TEST(CrashLogInfo, ReachesTheCrashContextByDefault) {
    RNVCrashLogInfo::setReporterForTesting(nullptr);
    // Text left by an earlier test could otherwise satisfy the searches below.
    platform::CrashContext::clear();
    RNVCrashLogInfo::registerEntityIsRadio(true);
    RNVCrashLogInfo::registerCountryCode(std::nullopt);
    const std::string text = platform::CrashContext::renderedText();
    // Each pair is rendered as key, colon, space, value and newline. Searching with the newline
    // makes sure that the value is exactly "1".
    EXPECT_NE(text.find("Last entity is Radio?: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Last country code selected: Invalid Country Code\n"), std::string::npos) << text;
    // Leaves the default reporter and an empty crash context to whatever test runs next in this
    // process.
    RNVCrashLogInfo::setReporterForTesting(nullptr);
    platform::CrashContext::clear();
}
