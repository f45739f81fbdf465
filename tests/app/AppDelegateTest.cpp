// The application delegate against a platform that records every call in one ordered log: start-up
// order, the launch table, the rating countdown, goals, the panel toggle and shut-down; the quit paths
// once more with the real status item, signals and usage session.
#include "app/QuorvelApplication.h"
#include "app/RNVAppDelegate.h"
#include "app/update/RNVSoftwareUpdater.h"
#include "app/RNVSystemAppPlatform.h"
#include "app/system/RNVSingleInstance.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/qt/StatusItemHost.h"
#include "services/settings/RNMDefaults.h"
#include "services/remote/RNVAppEventsManager.h"
#include "tests/app/CatalogueTestBase.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"

#include <QAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace appdelegatetest {

// Shares the platform's log, so a change of the panel's state can be checked in order against the
// platform calls around it, such as hintSession before "panel.setActivated 1".
class FakePanel : public RNVPanelInterface {
public:
    // The log is held by reference and belongs to the platform, so the panel must not be used
    // after that platform is gone. The first state is stored without an entry, which is why a
    // launch shows createAndActivatePanel but no "panel.setActivated" line.
    FakePanel(std::vector<std::string>& log, bool activated) : m_log(log), m_activated(activated) {}
    bool isActivated() const override { return m_activated; }
    void setActivated(bool activated) override {
        // Written even when the state stays the same, so a needless second activation of an open
        // panel would show up in the log and fail the exact comparisons.
        m_log.push_back(std::string("panel.setActivated ") + (activated ? "1" : "0"));
        m_activated = activated;
    }
    void setQuitHandler(std::function<void()> handler) override { quit = std::move(handler); }
    // The weak pointer is turned into an owning one at once. An updater that had already expired
    // would be kept as null and fail the later pointer comparison.
    void setSoftwareUpdater(std::weak_ptr<RNVSoftwareUpdaterProtocol> given) override { updater = given.lock(); }

    std::function<void()> quit;
    std::shared_ptr<RNVSoftwareUpdaterProtocol> updater;

private:
    std::vector<std::string>& m_log;
    bool m_activated;
};

// Records each call; the names in passThrough also go to the real platform.
class RecordingAppPlatform : public RNVAppPlatform {
public:
    std::vector<std::string> log;
    bool atLogin = false;
    // Makes listenForOtherCopies return false, unless "copies" is passed through, in which case
    // the real platform gives the answer.
    bool otherCopy = false;
    bool makePanel = true;
    std::shared_ptr<RNVAppPlatform> real;
    // Holds names of groups, not of methods or log entries: "copies", "statusItem" and "appEvents"
    // each cover two methods, and "parsers" covers cleanupParsers. Calls outside these groups are
    // recorded and go no further.
    std::set<std::string> passThrough;
    // The callbacks the delegate handed over, kept so that a test can play the user or another
    // copy by calling them directly.
    std::function<void()> click, open, quit, openPanelFromOtherCopy;
    // Kept weak so that the recorder does not hold the delegate alive; otherwise delegate.reset()
    // in the tests would not run the shut-down they check.
    std::weak_ptr<RNVAppEventsDelegate> eventsDelegate;
    std::shared_ptr<FakePanel> panel;
    // The countdown value as it stood when the panel was asked for. On the launch that reaches 0
    // the preference already reads -1 afterwards, so the 0 can be seen only here.
    std::vector<int> ratingSeenByPanel;

    bool forward(const std::string& name) const { return real && passThrough.count(name); }
    // Compares whole entries, arguments included: "outputDevice 77" is counted, while
    // "outputDevice" alone would match nothing.
    size_t count(const std::string& entry) const { return std::count(log.begin(), log.end(), entry); }

    void startCrashReporter() override { log.push_back("crashReporter"); }
    bool launchedAtLogin() override {
        log.push_back("launchedAtLogin");
        return atLogin;
    }
    bool listenForOtherCopies(std::function<void()> openPanel) override {
        log.push_back("listenForOtherCopies");
        // When passed through, the callback moves to the real platform, so openPanelFromOtherCopy
        // stays empty and must not be called by the test.
        if (forward("copies")) return real->listenForOtherCopies(std::move(openPanel));
        openPanelFromOtherCopy = std::move(openPanel);
        return !otherCopy;
    }
    void askRunningCopyToOpenPanel() override {
        log.push_back("askRunningCopyToOpenPanel");
        if (forward("copies")) real->askRunningCopyToOpenPanel();
    }
    std::shared_ptr<RNVSoftwareUpdater> createUpdater() override {
        log.push_back("createUpdater");
        // A second owner is kept here, so a test can check that the panel received this very
        // object and not merely an equal one.
        updater = RNVSoftwareUpdater::create("", "", "1.0", nullptr);
        return updater;
    }
    std::shared_ptr<RNVSoftwareUpdater> updater;
    void copyDatabaseIfVersionDiffers() override { log.push_back("copyDatabase"); }
    void openCatalogue() override { log.push_back("openCatalogue"); }
    void cleanupParsers() override {
        log.push_back("cleanupParsers");
        if (forward("parsers")) real->cleanupParsers();
    }
    void createStatusItem(int length, std::function<void()> onClick, std::function<void()> onOpen,
                          std::function<void()> onQuit) override {
        log.push_back("statusItem length=" + std::to_string(length));
        // The copies for the tests are taken before the originals are moved into the real platform
        // below. In the other order they could be left empty.
        click = onClick;
        open = onOpen;
        quit = onQuit;
        if (forward("statusItem")) real->createStatusItem(length, std::move(onClick), std::move(onOpen), std::move(onQuit));
    }
    void removeStatusItem() override {
        log.push_back("removeStatusItem");
        if (forward("statusItem")) real->removeStatusItem();
    }
    void startAppEventsManager(const std::string& codename, std::weak_ptr<RNVAppEventsDelegate> delegate) override {
        log.push_back("appEventsManager " + codename);
        eventsDelegate = delegate;
        if (forward("appEvents")) real->startAppEventsManager(codename, delegate);
    }
    void useDefaultOutputDevice() override { log.push_back("outputDevice default"); }
    void setOutputDevice(uint32_t device) override { log.push_back("outputDevice " + std::to_string(device)); }
    void scheduleCatalogueRequests(const std::string& codename) override { log.push_back("scheduleCatalogue " + codename); }
    void startAdManager(const std::string& codename) override { log.push_back("adManager " + codename); }
    void startCrossPromotion(int64_t key, bool reg, bool newsstand, bool clearBadge) override {
        log.push_back("crossPromotion key=" + std::to_string(key) + " register=" + (reg ? "1" : "0") +
                      " newsstand=" + (newsstand ? "1" : "0") + " clearBadge=" + (clearBadge ? "1" : "0"));
    }
    void registerNotificationToken(const std::string& token) override { log.push_back("token " + token); }
    std::shared_ptr<RNVPanelInterface> createAndActivatePanel(bool activate) override {
        log.push_back(std::string("createAndActivatePanel activate=") + (activate ? "1" : "0"));
        // The panel controller's part of the rating countdown: it acts on 0 and stores -1.
        const int rating = RNMDefaults::defaultNumberOfTimesToDisplayAppRater();
        ratingSeenByPanel.push_back(rating);
        if (rating == 0) RNMDefaults::setDefaultNumberOfTimesToDisplayAppRater(-1);
        // The call is logged before the null return, so a launch without a panel still shows that
        // one was asked for.
        if (!makePanel) return nullptr;
        panel = std::make_shared<FakePanel>(log, activate);
        return panel;
    }
    void crossPromotionGoal(uint64_t goal) override { log.push_back("crossPromotionGoal " + std::to_string(goal)); }
    // The report is logged by its enum number, so the expected strings in the goal test depend on
    // the order of the RNVGoalReport values.
    void sendReport(RNVGoalReport report) override { log.push_back("report " + std::to_string(static_cast<int>(report))); }
    void hintSession() override { log.push_back("hintSession"); }
    void clearBadge() override { log.push_back("clearBadge"); }
    void catalogueRefreshCheck(const std::string& codename) override { log.push_back("refreshCheck " + codename); }
    void stopStream() override { log.push_back("stopStream"); }
    void registerSessionEnd(const std::string& codename) override {
        log.push_back("registerSessionEnd " + codename);
        if (forward("appEvents")) real->registerSessionEnd(codename);
    }
    // Only recorded, never forwarded. The test process therefore runs on after a quit, and a
    // second quit or a signal can be tried on the same delegate.
    void terminate() override { log.push_back("terminate"); }
};

// Removes the stored value, so that a later read falls back to the registered default; synchronize
// then brings the preferences file in line.
void forgetStoredPreference(const char* key) {
    auto defaults = platform::UserDefaults::standardUserDefaults();
    defaults->remove(key);
    defaults->synchronize();
}

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The defaults are registered first, and then the keys that launches and tests change are
        // cleared. A device number or a countdown left by an earlier test would otherwise alter
        // the start-up log.
        RNVAppDelegate::registerDefaults();
        forgetStoredPreference("kUserSelectedDefaultOutput");
        forgetStoredPreference("kUserSelectedOutputDevice");
        forgetStoredPreference("kNumberLeftToDisplayAppRating");
        // Start-up is expected to pass this number on, where it appears as "crossPromotion
        // key=7391".
        env.set("QUORVEL_CROSSPROMO_APP_KEY", "7391");
    }
    // A launch up to the end of start-up; the delegate stays for the test.
    std::shared_ptr<RNVAppDelegate> launch(bool atLogin = false, bool otherCopy = false) {
        platform = std::make_shared<RecordingAppPlatform>();
        platform->atLogin = atLogin;
        platform->otherCopy = otherCopy;
        platform->makePanel = makePanels;
        auto delegate = RNVAppDelegate::create(platform);
        // A false result means this copy must end, so the second half of start-up is skipped, as
        // the application's own start would do it.
        if (delegate->awakeFromNib()) delegate->applicationDidFinishLaunching();
        return delegate;
    }

    EnvGuard env;
    // Set before launch(), because the platform that takes the value is created inside it and
    // asked for its panel before launch() returns.
    bool makePanels = true;
    std::shared_ptr<RecordingAppPlatform> platform;
};

TEST_F(AppDelegateTest, StartUpRunsEveryStepInOrderWithItemLength24AndTheConfiguredKey) {
    auto delegate = launch();
    const std::vector<std::string> expected = {
        "crashReporter",
        "launchedAtLogin",
        "listenForOtherCopies",
        "createUpdater",
        "copyDatabase",
        "openCatalogue",
        "statusItem length=24",
        "appEventsManager quorvel_mac_oas",
        "outputDevice default",
        "scheduleCatalogue quorvel_mac_oas",
        "adManager quorvel_mac_oas",
        "crossPromotion key=7391 register=1 newsstand=0 clearBadge=1",
        "createAndActivatePanel activate=1",
    };
    // The whole list is compared, so a missing, added, repeated or moved step fails. A new
    // start-up call needs its place in the expected list.
    EXPECT_EQ(platform->log, expected);
    EXPECT_EQ(platform->eventsDelegate.lock(), delegate) << "the delegate is the usage manager's delegate";

    // A device chosen earlier is asked for in place of the default one.
    RNMDefaults::setUserSelectedOutputDevice(77);
    // The second launch is complete before the assignment releases the first delegate. Each was
    // given its own platform, so the first one's shut-down does not mix with the entries counted
    // below.
    delegate = launch();
    EXPECT_EQ(platform->count("outputDevice 77"), 1u);
    EXPECT_EQ(platform->count("outputDevice default"), 0u);

    // The defaults are registered, never written to the preferences file.
    forgetStoredPreference("kUserSelectedOutputDevice");
    forgetStoredPreference("kUserSelectedDefaultOutput");
    auto defaults = platform::UserDefaults::standardUserDefaults();
    EXPECT_FLOAT_EQ(defaults->floatForKey("kUserDefaultsVolume"), 0.7f);
    EXPECT_EQ(defaults->integerForKey("kUserSelectedOutputDevice"), 0);
    EXPECT_TRUE(defaults->boolForKey("kUserSelectedDefaultOutput"));
    EXPECT_EQ(defaults->integerForKey("kSessionNumber"), 0);
    EXPECT_DOUBLE_EQ(defaults->doubleForKey("kRNVSecondsPlayed"), 0.0);
    EXPECT_TRUE(defaults->boolForKey("kSplitRecordsWhenPossible"));
    // The volume can be read above through the registered defaults, yet it must be absent from the
    // persistent part, which holds what was stored.
    EXPECT_FALSE(defaults->persistentDomain().contains("kUserDefaultsVolume"));
}

TEST_F(AppDelegateTest, LaunchTable) {
    struct Case {
        const char* name;
        bool atLogin, otherCopy;
        bool stays;
        // Empty in the rows where the copy ends, so it may be dereferenced only inside the branch
        // for rows that stay.
        std::optional<bool> panelOpens;  // when it stays
    };
    const Case cases[] = {
        {"by hand, alone: stays and opens the panel", false, false, true, true},
        {"at login, alone: stays, panel made closed", true, false, true, false},
        {"at login, another copy runs: ends quietly", true, true, false, std::nullopt},
        {"by hand, another copy runs: that copy opens its panel, this one ends", false, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = launch(c.atLogin, c.otherCopy);
        EXPECT_EQ(delegate->startedAtLogin(), c.atLogin);
        EXPECT_EQ(platform->count("listenForOtherCopies"), 1u);
        if (c.stays) {
            EXPECT_EQ(platform->count("terminate"), 0u);
            EXPECT_EQ(platform->count("askRunningCopyToOpenPanel"), 0u);
            EXPECT_EQ(platform->count(std::string("createAndActivatePanel activate=") + (*c.panelOpens ? "1" : "0")), 1u);
            EXPECT_EQ(platform->count("hintSession"), 0u) << "the panel opened at launch sends no hint";
        } else {
            // Nothing after the check: the running copy's database, preferences and ad statistics
            // are left alone, also by the shut-down.
            delegate.reset();
            std::vector<std::string> expected = {"crashReporter", "launchedAtLogin", "listenForOtherCopies"};
            // A start by hand gives five entries with the request before "terminate"; a start at
            // login gives four, without it.
            if (!c.atLogin) expected.push_back("askRunningCopyToOpenPanel");
            expected.push_back("terminate");
            EXPECT_EQ(platform->log, expected);
        }
    }
}

// With the real lock and socket: a copy started while another holds the place hands over to it
// and ends; the running copy is asked for its panel unless this launch came at login.
TEST_F(AppDelegateTest, ACopyStartedWhileAnotherHoldsThePlaceHandsOverToIt) {
    testsupport::TempDir runtime("runtime");
    // The XDG base directory rules require the runtime folder to be open to its owner only, with
    // mode 0700.
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    // Set before defaultSocketPath() is called, so that the first copy and the real platform,
    // which share this process, meet at the same socket.
    env.set("XDG_RUNTIME_DIR", runtime.path().string());
    struct Case {
        const char* name;
        bool atLogin;
        int panelRequests;
    };
    const Case cases[] = {
        {"by hand: the running copy opens its panel", false, 1},
        {"at login: ends without a word", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and destroyed at its end. The next row needs the place to be
        // free, or its listen() would not return Listening.
        RNVSingleInstance first(RNVSingleInstance::defaultSocketPath());
        int panelRequests = 0;
        ASSERT_EQ(first.listen([&] { ++panelRequests; }), RNVSingleInstance::Listen::Listening);
        platform = std::make_shared<RecordingAppPlatform>();
        platform->atLogin = c.atLogin;
        platform->real = std::make_shared<RNVSystemAppPlatform>(c.atLogin);
        // Only the search for other copies is real here; the other steps, "terminate" among them,
        // stay in the log.
        platform->passThrough = {"copies"};
        auto delegate = RNVAppDelegate::create(platform);
        EXPECT_FALSE(delegate->awakeFromNib());
        // The handover must leave the first copy in its place, still able to answer later starts.
        EXPECT_TRUE(first.isListening());
        delegate.reset();
        std::vector<std::string> expected = {"crashReporter", "launchedAtLogin", "listenForOtherCopies"};
        if (!c.atLogin) expected.push_back("askRunningCopyToOpenPanel");
        expected.push_back("terminate");
        EXPECT_EQ(platform->log, expected);
        // A wanted request ends the wait as soon as it arrives, with a generous limit. For the
        // login row the condition should never hold, so the full short wait passes, giving an
        // unwanted request time to show up.
        uitest::waitUntil([&] { return panelRequests >= 1; }, c.panelRequests > 0 ? 10000 : 500);
        EXPECT_EQ(panelRequests, c.panelRequests);
    }
}

// The stored count outlives each launch, since only SetUp clears it. Launches one to five leave 5
// down to 1. The sixth lowers 1 to 0 before the panel is made, the panel sees 0 and stores -1, and
// later launches leave -1 alone.
TEST_F(AppDelegateTest, RatingCountdownOverEightLaunches) {
    std::vector<int> stored;
    for (int launchNumber = 1; launchNumber <= 8; ++launchNumber) {
        auto delegate = launch();
        stored.push_back(RNMDefaults::defaultNumberOfTimesToDisplayAppRater());
        EXPECT_EQ(platform->ratingSeenByPanel.size(), 1u);
        if (launchNumber == 6) { EXPECT_EQ(platform->ratingSeenByPanel[0], 0) << "the prompt's launch"; }
    }
    EXPECT_EQ(stored, (std::vector<int>{5, 4, 3, 2, 1, -1, -1, -1}));
}

TEST_F(AppDelegateTest, GoalsGoToCrossPromotionFirstThenAnalytics) {
    struct Case {
        std::string goal;
        std::vector<std::string> calls;
    };
    // Names must match exactly: a trailing space, lower case or an empty name gives no call at
    // all. The two SEARCHED_FOR goals go to analytics only, so their rows hold a single entry.
    const Case cases[] = {
        {"RNM_SDK_GOAL_LISTENED_TO_10H", {"crossPromotionGoal 5", "report 0"}},
        {"RNM_SDK_GOAL_LISTENED_TO_100H", {"crossPromotionGoal 6", "report 1"}},
        {"RNM_SDK_GOAL_USED_SEARCH", {"crossPromotionGoal 9", "report 2"}},
        {"RNM_SDK_GOAL_SEARCHED_FOR_JAZZ", {"report 3"}},
        {"RNM_SDK_GOAL_SEARCHED_FOR_NEWS", {"report 4"}},
        {"RNM_SDK_GOAL_LISTENED_TO_10H ", {}},
        {"rnm_sdk_goal_used_search", {}},
        {"", {}},
    };
    auto delegate = launch();
    for (const Case& c : cases) {
        SCOPED_TRACE("goal '" + c.goal + "'");
        // Drops the start-up entries or those of the row before, leaving only what this goal
        // causes.
        platform->log.clear();
        // As the usage manager calls it: through its weak delegate.
        platform->eventsDelegate.lock()->reachedGoal(c.goal);
        EXPECT_EQ(platform->log, c.calls);
    }
}

TEST_F(AppDelegateTest, TheItemOpensThePanelWithTheSessionStepAndClosesItWithout) {
    auto delegate = launch(/*atLogin=*/true);
    // A start at login makes the panel closed, so the first click below is an opening one.
    ASSERT_FALSE(platform->panel->isActivated());
    platform->log.clear();
    platform->click();
    EXPECT_EQ(platform->log, (std::vector<std::string>{"hintSession", "clearBadge", "refreshCheck quorvel_mac_oas",
                                                       "panel.setActivated 1"}));
    platform->log.clear();
    platform->click();
    EXPECT_EQ(platform->log, (std::vector<std::string>{"panel.setActivated 0"}));

    // Another copy asking for the panel opens it like a click; an open panel stays as it is.
    platform->log.clear();
    // Two requests but one set of entries: the first opens the panel, and the second finds it open
    // and must not even repeat setActivated.
    platform->openPanelFromOtherCopy();
    platform->openPanelFromOtherCopy();
    EXPECT_EQ(platform->log, (std::vector<std::string>{"hintSession", "clearBadge", "refreshCheck quorvel_mac_oas",
                                                       "panel.setActivated 1"}));

    // The item menu's "Open" opens a closed panel with the session step and leaves an open one
    // open.
    platform->log.clear();
    platform->open();
    EXPECT_EQ(platform->log, std::vector<std::string>{}) << "open already";
    // The panel is open at this point, so the click closes it. That gives the "Open" entry a
    // closed panel to act on.
    platform->click();
    platform->log.clear();
    platform->open();
    platform->open();
    EXPECT_EQ(platform->log, (std::vector<std::string>{"hintSession", "clearBadge", "refreshCheck quorvel_mac_oas",
                                                       "panel.setActivated 1"}));

    // The step the panel runs before every play: each play asks again.
    platform->log.clear();
    // Called directly while the panel is open, to show that the step does not depend on the
    // panel's state and does not limit how often it runs.
    delegate->possibleSessionStep()->possibleSession();
    delegate->possibleSessionStep()->possibleSession();
    EXPECT_EQ(platform->count("hintSession"), 2u);
    EXPECT_EQ(platform->count("refreshCheck quorvel_mac_oas"), 2u);

    // Without a panel the click does nothing.
    makePanels = false;
    // From here on the fixture's platform is the new one, so the click below reaches the delegate
    // without a panel, although the first delegate still exists.
    auto bare = launch();
    platform->log.clear();
    platform->click();
    EXPECT_TRUE(platform->log.empty());
}

// The panel's settings menu reads the delegate's updater and quits through the delegate's own
// quit path, like the item's menu.
TEST_F(AppDelegateTest, ThePanelGetsTheUpdaterAndTheQuitPath) {
    auto delegate = launch();
    ASSERT_TRUE(platform->panel);
    ASSERT_TRUE(platform->updater);
    EXPECT_EQ(platform->panel->updater, platform->updater);
    ASSERT_TRUE(platform->panel->quit);
    platform->log.clear();
    platform->panel->quit();
    EXPECT_EQ(platform->log, (std::vector<std::string>{"removeStatusItem", "stopStream",
                                                        "registerSessionEnd quorvel_mac_oas", "terminate"}));
}

// The first quit logs four entries and the second adds only "terminate".
// applicationShouldTerminate and the late click add nothing, and the release adds
// "cleanupParsers", which makes six in all.
TEST_F(AppDelegateTest, ShutDownRunsOnceWhateverAsksAndReleasesTheParsersLast) {
    auto delegate = launch();
    platform->log.clear();
    platform->quit();
    platform->quit();
    delegate->applicationShouldTerminate();
    platform->click();  // too late: nothing opens
    delegate.reset();
    const std::vector<std::string> expected = {"removeStatusItem", "stopStream", "registerSessionEnd quorvel_mac_oas",
                                               "terminate", "terminate", "cleanupParsers"};
    EXPECT_EQ(platform->log, expected);

    // A delegate released without a quit still ends the session first.
    delegate = launch();
    platform->log.clear();
    delegate.reset();
    // No "terminate" here, because nobody asked to quit; the release still ends the session before
    // it cleans up the parsers.
    EXPECT_EQ(platform->log, (std::vector<std::string>{"removeStatusItem", "stopStream",
                                                        "registerSessionEnd quorvel_mac_oas", "cleanupParsers"}));
}

// The quit paths with the real status item (tray menu "Quit", SIGTERM, SIGINT) and the real usage
// session on the fixture catalogue.
class AppDelegateQuitTest : public CatalogueTestBase {
protected:
    void SetUp() override {
        CatalogueTestBase::SetUp();
        RNVAppDelegate::registerDefaults();
        env.set("QUORVEL_SERVICE_SCHEME", "http");
        // Set before a delegate exists, so the service host is already a local port when start-up
        // begins.
        env.set("QUORVEL_SERVICE_HOST", "127.0.0.1:" + std::to_string(testsupport::refusedPort()));
    }
    void TearDown() override {
        // The shared manager outlives a single delegate, so it is dropped before the base class
        // takes down the catalogue. This also covers a test that stopped early at an ASSERT.
        RNVAppEventsManager::discardSharedInstance();
        CatalogueTestBase::TearDown();
    }
    static std::optional<std::string> sessionKey() {
        return platform::UserDefaults::standardUserDefaults()->stringForKey(RNVAppEventsManager::kUDKeySessionIdentifier);
    }
    EnvGuard env;
};

TEST_F(AppDelegateQuitTest, QuitTwiceAndSignalsEndTheSessionOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;  // "quit" (tray menu), "SIGTERM", "SIGINT"
    };
    const Case cases[] = {
        {"Quit, Quit, then SIGTERM", {"quit", "quit", "SIGTERM"}},
        {"SIGINT, then Quit", {"SIGINT", "quit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recording = std::make_shared<RecordingAppPlatform>();
        auto real = std::make_shared<RNVSystemAppPlatform>(false);
        recording->real = real;
        // "copies" is left out, so the recorder answers that this copy is alone and start-up goes
        // through without the real lock.
        recording->passThrough = {"statusItem", "appEvents", "parsers"};
        auto delegate = RNVAppDelegate::create(recording);
        ASSERT_TRUE(delegate->awakeFromNib());
        delegate->applicationDidFinishLaunching();
        ASSERT_NE(real->statusItem(), nullptr);
        // Copied now because ending the session removes the stored key; the copy is needed later
        // to find this session's records.
        const auto session = sessionKey();
        ASSERT_TRUE(session) << "the usage session starts with the manager";
        // Taken after start-up, and the final count must be two higher: both the start record and
        // the end record are expected to be added by the quit.
        const size_t storedBefore = RNVDataProvider::allAppUsageEvents() ? RNVDataProvider::allAppUsageEvents()->size() : 0;

        for (const std::string& step : c.steps) {
            const size_t ends = recording->count("terminate");
            if (step == "quit")
                real->statusItem()->statusItemHost().quitAction()->trigger();
            else
                raise(step == "SIGTERM" ? SIGTERM : SIGINT);
            // Each step must bring exactly one more "terminate". The wait allows for a signal that
            // is answered later than raise() returns. Without a handler in place, the default
            // action of either signal would end the test process.
            ASSERT_TRUE(uitest::waitUntil([&] { return recording->count("terminate") == ends + 1; })) << step;
        }
        // The first row asks to quit three times, yet the item, the stream and the session are
        // each ended once; only "terminate" repeats.
        EXPECT_EQ(recording->count("removeStatusItem"), 1u);
        EXPECT_EQ(recording->count("stopStream"), 1u);
        EXPECT_EQ(recording->count("registerSessionEnd quorvel_mac_oas"), 1u);
        auto& host = real->statusItem()->statusItemHost();
        // The cast below is valid only for this kind of host, so the kind is checked first and
        // other hosts skip the visibility check.
        if (host.kind() == platform::StatusItemHost::Kind::Window) {
            EXPECT_FALSE(static_cast<platform::WindowStatusItemHost&>(host).window()->isVisible()) << "the item is gone";
        }

        // The session is stored with its end date and its keys are gone.
        EXPECT_FALSE(sessionKey());
        auto events = RNVDataProvider::allAppUsageEvents();
        ASSERT_TRUE(events);
        size_t started = 0, ended = 0;
        for (const auto& e : *events) {
            // Records of other sessions, such as the one from the row before, and records without
            // a date are passed over. A session stored without its end date would leave the ended
            // count at 0.
            if (e->sessionId() != session || !e->date() || e->date()->empty()) continue;
            ++(e->startUp() ? started : ended);
        }
        EXPECT_EQ(started, 1u);
        EXPECT_EQ(ended, 1u);
        EXPECT_EQ(events->size(), storedBefore + 2);

        delegate.reset();
        EXPECT_EQ(recording->log.back(), "cleanupParsers");
        // The next row needs a manager and a session of its own, so the shared one is dropped here
        // and not just in TearDown.
        RNVAppEventsManager::discardSharedInstance();
    }
}

// On a Wayland session with an X display the program runs on the xcb plug-in, where it places its
// own windows; a platform the user chose, or no X display, is left alone.
TEST(SystemAppPlatform, XcbIsChosenOnAWaylandSessionWithAnXDisplayUnlessTheUserChose) {
    struct Case {
        const char* name;
        const char* session;
        const char* display;
        // Null and an empty string are separate rows with the same result: an empty variable does
        // not count as a choice by the user.
        const char* platformVariable;
        std::vector<std::string> arguments;
        bool xcb;
    };
    const Case cases[] = {
        {"Wayland with XWayland", "wayland", ":0", nullptr, {}, true},
        {"Wayland, empty platform variable", "wayland", ":0", "", {}, true},
        {"Wayland without an X display", "wayland", nullptr, nullptr, {}, false},
        {"Wayland, user chose wayland", "wayland", ":0", "wayland", {}, false},
        {"Wayland, user chose -platform", "wayland", ":0", nullptr, {"-platform", "wayland"}, false},
        {"X11 session", "x11", ":0", nullptr, {}, false},
        {"no session type", nullptr, ":0", nullptr, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard env;
        env.assign("XDG_SESSION_TYPE", c.session);
        env.assign("DISPLAY", c.display);
        env.assign("QT_QPA_PLATFORM", c.platformVariable);
        // The first argument is the program's name, as in a real start, so the user's own come
        // after it. The "-platform" row passes three arguments, the others one.
        std::vector<std::string> arguments = {"quorvel"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        // Filled only after the last insert, because the pointers lead into the strings' own
        // buffers and a growing vector could move them. The reference keeps the loop from pointing
        // into temporary copies.
        for (auto& argument : arguments) argv.push_back(argument.data());
        EXPECT_EQ(RNVSystemAppPlatform::shouldUseXcbPlatform(static_cast<int>(argv.size()), argv.data()), c.xcb);
    }
}

}  // namespace appdelegatetest
