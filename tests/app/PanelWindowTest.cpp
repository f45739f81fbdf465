/*
 * Exercises the menu bar panel's window controller through a fake delegate, checking the resulting
 * geometry, opacity, highlight calls, page views, opened links and stored counters. A test builds
 * its controller with make(), calls it as the application would, and runs the event loop through
 * spin or waitUntil before reading results that fades or timers deliver late. The base fixture
 * works without an ad manager. The derived one starts a local HTTP service, and banners then
 * travel from the service to the ad manager, through a forwarding delegate, to the controller.
 * Singletons and stored defaults outlive a single test, so both fixtures reset process-wide state
 * around each one.
 */
#include "app/panel/RNVBannerAdView.h"
#include "app/look/RNVFade.h"
#include "app/look/RNVImageView.h"
#include "app/panel/RNVPanel.h"
#include "app/panel/RNVPanelOverlays.h"
#include "app/panel/RNVPanelWindowController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PlistValue.h"
#include "platform/qt/UrlOpener.h"
#include "services/settings/RNMDefaults.h"
#include "services/remote/RNMPubManager.h"
#include "tests/app/UiTestSupport.h"
#include "tests/services/ServiceTestEnvironment.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using uitest::spin;
using uitest::waitUntil;

namespace {

// The controller's side, faked: a stand-in content, a status item at a chosen place on a 1920 x 1080
// screen, and a record of what the window asked for.
class PanelFakeController : public RNVPanelWindowDelegate {
public:
    // Order matters here: root needs content as its parent, and standIn() parents each label to
    // root. Qt's parent ownership then frees the whole tree with content, which is why the members
    // below are plain pointers.
    PanelFakeController() {
        content = std::make_unique<RNVPanelContainerView>();
        root = new RNVPanelBackgroundView(content.get());
        background = new QLabel(root);
        top = standIn("top view", QColor(74, 74, 74), Qt::white);
        table = standIn("station list", QColor(245, 245, 245), Qt::black);
        player = standIn("player bar", QColor(220, 220, 220), Qt::black);
    }

    QWidget* contentContainerView() override { return content.get(); }
    std::optional<QRect> statusItemFrameOnScreen() override { return item; }
    // Recording each call in order, not just the last state, lets a test catch a repeated or
    // missing highlight change, for example {true, false} after one open and one close.
    void setStatusItemHighlighted(bool highlighted) override { highlights.push_back(highlighted); }
    int currentPlayerStatus() override { return playerStatus; }
    void playFirstRadio() override { ++firstRadioPlays; }
    void setStartAtLogin(bool start) override { startAtLogin.push_back(start); }
    void sendFeedback() override { ++feedbacks; }
    // The argument is ignored and a fixed screen returned, so expected frames do not depend on the
    // display the tests run on.
    QRect screenRectFor(const QRect&) override { return QRect(0, 0, 1920, 1080); }

    // The values are matched by position, so this order has to follow the field order of
    // RNVPanelLayoutViews; swapping two labels would still compile and only show up as wrong
    // geometry.
    RNVPanelLayoutViews views() const { return {root, background, top, table, player}; }

    // Owned by the fake and not by a panel: FirstRunWindow builds three controllers in turn on the
    // same content, so it has to survive the destruction of each.
    std::unique_ptr<RNVPanelContainerView> content;
    RNVPanelBackgroundView* root;
    QLabel* background;
    QLabel* top;
    QLabel* table;
    QLabel* player;
    // The default item has its centre at x = 1000 + 12 = 1012. A panel 482 wide therefore starts
    // at 1012 - 241 = 771, and its top is the item's lower edge, 22. These numbers return in most
    // of the expected frames.
    std::optional<QRect> item = QRect(1000, 0, 24, 22);
    int playerStatus = 0;
    int firstRadioPlays = 0;
    int feedbacks = 0;
    std::vector<bool> highlights;
    std::vector<bool> startAtLogin;

private:
    QLabel* standIn(const QString& text, const QColor& fill, const QColor& ink) {
        auto* label = new QLabel(text, root);
        label->setAlignment(Qt::AlignCenter);
        // A QLabel does not paint its palette's Window colour by itself; without this the fills
        // would be missing from the screenshots and the areas could not be told apart.
        label->setAutoFillBackground(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, fill);
        palette.setColor(QPalette::WindowText, ink);
        label->setPalette(palette);
        return label;
    }
};

// Base fixture holding one controller at a time. GoogleTest creates a new fixture object for each
// test, so the fake's records and the captured log start empty.
class PanelWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The controller keeps some state per process, such as the play counter read through the
        // class, so it is reset before a test can build a controller.
        RNVPanelWindowController::resetProcessStateForTesting();
        opener = std::make_shared<platform::RecordingUrlOpener>();
    }
    // The panel goes first, while the fake and the opener it was given still exist. The scale
    // returns to 0 because a test may have switched the animations to their real length, which
    // would slow down later tests.
    void TearDown() override {
        panel.reset();
        RNVFade::setDurationScale(0);
    }
    // With the default argument the controller gets an empty weak pointer and runs without an ad
    // manager. The returned reference is valid only until panel is reset or make() is called
    // again.
    RNVPanelWindowController& make(std::weak_ptr<RNMPubManager> manager = {}) {
        panel = std::make_unique<RNVPanelWindowController>(fake, std::move(manager), opener);
        panel->setLayoutViews(fake.views());
        return *panel;
    }
    bool shown() const { return panel->window()->isVisible(); }
    // Open, animations done, at full opacity.
    bool settledOpen() {
        // Visibility alone is not enough: the window is already visible while it fades in, so the
        // opacity must reach 1.0 as well.
        return waitUntil([&] { return shown() && panel->window()->windowOpacity() == 1.0; });
    }
    // The hide comes after the fade, so the window can still be visible when isActivated() already
    // returns false.
    bool settledClosed() { return waitUntil([&] { return !shown(); }); }
    // The page views sent: with no analytics address configured, their scripts are logged.
    std::vector<std::string> pageviews() const {
        const std::string call = R"(ga("set","page",")";
        std::vector<std::string> pages;
        for (const std::string& line : log.lines())
            if (size_t at = line.find(call); at != std::string::npos) {
                // The search text ends with the quote that opens the page name, so the name starts
                // right after it and runs to the next quote: a line containing
                // ga("set","page","/open_panel" yields /open_panel.
                const size_t start = at + call.size();
                pages.push_back(line.substr(start, line.find('"', start) - start));
            }
        return pages;
    }

    // Members are destroyed in reverse order, so declaring the fake and the opener before the
    // panel keeps them alive for as long as the panel uses them.
    PanelFakeController fake;
    std::shared_ptr<platform::RecordingUrlOpener> opener;
    std::unique_ptr<RNVPanelWindowController> panel;
    platform::Log::Capture log;
};

}  // namespace

// A click on the item opens the panel under it with the page view; a second click closes it.
TEST_F(PanelWindowTest, OpensUnderTheItemAndClosesOnTheSecondClick) {
    auto& controller = make();
    EXPECT_FALSE(shown());
    controller.tooglePanelState();
    ASSERT_TRUE(settledOpen());
    EXPECT_TRUE(controller.isActivated());
    EXPECT_EQ(panel->window()->geometry(), QRect(771, 22, 482, 509));
    EXPECT_TRUE(panel->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "above other windows";
    EXPECT_EQ(fake.highlights, (std::vector<bool>{true}));
    EXPECT_EQ(pageviews(), (std::vector<std::string>{"/open_panel"}));
    // Accepts a platform that never activates the test window: no widget has the focus then. What
    // fails is the focus sitting on some widget other than the content.
    EXPECT_TRUE(waitUntil([&] { return fake.content->hasFocus() || !QApplication::focusWidget(); }));
    EXPECT_EQ(fake.table->geometry(), QRect(2, 93, 478, 343));
    // In the small layout the player bar ends exactly at the panel's lower edge: 434 + 75 = 509.
    EXPECT_EQ(fake.player->geometry(), QRect(1, 434, 478, 75));
    // isVisibleTo asks whether the view would show if the window did, so it tests the view's own
    // hidden state and not the window's.
    EXPECT_FALSE(controller.bannerAdView()->isVisibleTo(panel->window()));
    uitest::screenshot(panel->window(), "panel-small-layout");

    controller.tooglePanelState();
    ASSERT_TRUE(settledClosed());
    EXPECT_FALSE(controller.isActivated());
    EXPECT_EQ(fake.highlights, (std::vector<bool>{true, false}));
    // Still one page view: closing the panel does not send another.
    EXPECT_EQ(pageviews().size(), 1u);
}

// The first call acts even when it asks for the state already held; later repeats do nothing.
TEST_F(PanelWindowTest, FirstCallRule) {
    auto& controller = make();
    // A new controller is already closed, yet this first call has to reach the status item and
    // clear its highlight. The identical call after it must add no second entry.
    controller.setActivated(false);
    EXPECT_EQ(fake.highlights, (std::vector<bool>{false}));
    controller.setActivated(false);
    EXPECT_EQ(fake.highlights.size(), 1u);
    controller.setActivated(true);
    controller.setActivated(true);
    ASSERT_TRUE(settledOpen());
    EXPECT_EQ(pageviews().size(), 1u);
    EXPECT_EQ(fake.highlights, (std::vector<bool>{false, true}));
}

// A close followed by an open before the close's delayed hide leaves the panel open, with the
// animations at their real length too.
TEST_F(PanelWindowTest, OpenCloseOpenWithinTheAnimationStaysOpen) {
    auto& controller = make();
    controller.setActivated(true);
    controller.setActivated(false);
    controller.setActivated(true);
    // Runs the event loop long enough for the hide scheduled by the close above to come due; if
    // the reopening had not cancelled its effect, the window would vanish here.
    spin(100);
    EXPECT_TRUE(shown());
    EXPECT_EQ(panel->window()->windowOpacity(), 1.0);

    // At full duration the reopening lands 50 ms into the close, while the fade is still under
    // way. The longer wait after it covers both the old hide and the new fade, and the checks then
    // expect full opacity and the original frame.
    RNVFade::setDurationScale(1);
    controller.setActivated(false);
    spin(50);
    controller.setActivated(true);
    spin(600);
    EXPECT_TRUE(shown());
    EXPECT_TRUE(controller.isActivated());
    EXPECT_EQ(panel->window()->windowOpacity(), 1.0);
    EXPECT_EQ(panel->window()->geometry(), QRect(771, 22, 482, 509));

    // And a plain close at real length does hide it.
    controller.setActivated(false);
    // Checked before the event loop runs again: the close has only started its fade, so the window
    // must still be visible.
    EXPECT_TRUE(shown());
    EXPECT_TRUE(settledClosed());
}

// Checks the frame calculation directly, then once through a real window. The panel is centred on
// the item, placed below an item at the top or above one at the bottom, and shifted to stay on the
// screen. Examples: a 25 wide item has its centre at 1012.5, giving 771.5, rounded to 772; an item
// at 1890 would give 1661, limited to 1920 - 482 = 1438; an item at 4 would give -225, limited to
// 0. An empty item rectangle puts the panel at the screen's origin.
TEST_F(PanelWindowTest, PlacementTable) {
    const QRect screen(0, 0, 1920, 1080);
    struct Case {
        const char* name;
        QRect item;
        int height;
        QRect frame;
    } cases[] = {
        {"under a top item", {1000, 0, 24, 22}, 509, {771, 22, 482, 509}},
        {"large layout keeps the top edge", {1000, 0, 24, 22}, 586, {771, 22, 482, 586}},
        {"odd centre rounds half away from zero", {1000, 0, 25, 22}, 509, {772, 22, 482, 509}},
        {"above a bottom item", {1000, 1058, 24, 22}, 509, {771, 549, 482, 509}},
        {"kept inside the right edge", {1890, 0, 24, 22}, 509, {1438, 22, 482, 509}},
        {"kept inside the left edge", {4, 0, 24, 22}, 509, {0, 22, 482, 509}},
        {"no status item", {0, 0, 0, 0}, 509, {0, 0, 482, 509}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RNVPanelWindowController::panelFrame(c.item, c.height, screen), c.frame) << c.name;

    // The item has to move before the panel opens, since the window takes its place from the
    // delegate's answer. Above this item the top is 1058 - 509 = 549.
    fake.item = QRect(1000, 1058, 24, 22);
    auto& controller = make();
    controller.setActivated(true);
    ASSERT_TRUE(settledOpen());
    EXPECT_EQ(panel->window()->geometry(), QRect(771, 549, 482, 509));
    // QRect::bottom() is top + height - 1, here 1057, so the panel ends on the row just above the
    // item's top at 1058.
    EXPECT_LE(panel->window()->geometry().bottom(), fake.item->top());
}

// Losing the activation closes the panel; the item click that took it away does not reopen it,
// a later click does.
TEST_F(PanelWindowTest, DeactivationClosesAndTheCausingClickDoesNotReopen) {
    auto& controller = make();
    controller.setActivated(true);
    ASSERT_TRUE(settledOpen());
    // The events are sent by hand because a test platform may never activate the window. sendEvent
    // delivers them before it returns, so the closed state can be checked at once.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(panel->window(), &activate);
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(panel->window(), &deactivate);
    EXPECT_FALSE(controller.isActivated());
    // This stands for the click that caused the deactivation. It comes within the guard time, so
    // the toggle must be ignored; otherwise a click on the item of an open panel would close it
    // and open it again.
    controller.tooglePanelState();
    ASSERT_TRUE(settledClosed());
    EXPECT_FALSE(controller.isActivated());

    // Sleeps past the guard with 50 ms to spare, so the next toggle counts as a new click.
    QThread::msleep(RNVPanelWindowController::kToggleGuardMilliseconds + 50);
    controller.tooglePanelState();
    EXPECT_TRUE(controller.isActivated());
    EXPECT_TRUE(settledOpen());

    // A window close request closes the panel too.
    panel->window()->close();
    EXPECT_FALSE(controller.isActivated());
    EXPECT_TRUE(settledClosed());
}

// The layout change of a panel started at login (never opened) sets the geometry only.
TEST_F(PanelWindowTest, ResizeNeverShowsAClosedPanel) {
    auto& controller = make();
    controller.setActivated(false);
    // With the banners marked as not visible, the banner loaded next is the first one and triggers
    // the change from height 509 to 586.
    controller.setBannersVisible(false);
    controller.loadBanner(KolmBanner::create());
    spin(50);
    EXPECT_FALSE(shown());
    EXPECT_EQ(panel->window()->geometry(), QRect(771, 22, 482, 586));
    EXPECT_EQ(pageviews().size(), 0u);
}

// The seconds are rounded to a whole number first, then cut down to full minutes below one hour
// and to full hours from there on. So 59.4 becomes 59 and gives no text, 59.6 becomes 60 and gives
// 1 minute, and 7199 is still 1 hour. A count of one takes the singular.
TEST_F(PanelWindowTest, ListeningTimeTable) {
    struct Case {
        double seconds;
        const char* line;
    } cases[] = {
        {0, ""},
        {59, ""},
        {59.4, ""},
        {59.6, "You have listened to 1 minute of radio"},
        {60, "You have listened to 1 minute of radio"},
        {119, "You have listened to 1 minute of radio"},
        {120, "You have listened to 2 minutes of radio"},
        {3599, "You have listened to 59 minutes of radio"},
        {3600, "You have listened to 1 hour of radio"},
        {7199, "You have listened to 1 hour of radio"},
        {7200, "You have listened to 2 hours of radio"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RNVPanelWindowController::youHaveListenedMessage(c.seconds).toStdString(), c.line) << c.seconds;
    // The overload without an argument reads the stored play time: 7300 / 3600 is cut down to 2
    // hours. The value is set back to 0 afterwards because it is stored outside the fixture.
    RNMDefaults::setPlayTime(7300);
    EXPECT_EQ(RNVPanelWindowController::youHaveListenedMessage().toStdString(), "You have listened to 2 hours of radio");
    RNMDefaults::setPlayTime(0);
}

// The first-run window covers the panel; its buttons start at login and play, or only play.
TEST_F(PanelWindowTest, FirstRunWindow) {
    auto& controller = make();
    controller.setBannersVisible(false);
    controller.displayAndConfigureStartupWindow();
    controller.setActivated(true);
    ASSERT_TRUE(settledOpen());
    ASSERT_TRUE(controller.startupPanel());
    // The first-run window has its own fade, separate from the window's opacity, so a settled
    // panel does not yet mean that this one is fully visible.
    EXPECT_TRUE(waitUntil([&] { return RNVFade::alpha(controller.startupPanel()) == 1.0; }));
    EXPECT_EQ(controller.startupPanel()->geometry(), QRect(0, 0, 482, 509));
    uitest::screenshot(panel->window(), "panel-first-run");

    controller.startupPanel()->startupButton()->click();
    // The click handler runs inside click(), so the first-run window must be gone as soon as it
    // returns, without a turn of the event loop.
    EXPECT_FALSE(controller.startupPanel());
    EXPECT_EQ(fake.startAtLogin, (std::vector<bool>{true}));
    EXPECT_EQ(fake.firstRadioPlays, 1);

    // A later launch removes it without playing; the button plays without start at login.
    panel.reset();
    // The old panel is reset before make() because assigning the new one would construct it first,
    // leaving two controllers on the same fake views for a moment.
    auto& later = make();
    later.configureLaterPressed(false);
    EXPECT_FALSE(later.startupPanel());
    EXPECT_EQ(fake.firstRadioPlays, 1);
    panel.reset();
    auto& third = make();
    third.displayAndConfigureStartupWindow();
    third.startupPanel()->configureLaterButton()->click();
    EXPECT_FALSE(third.startupPanel());
    EXPECT_EQ(fake.firstRadioPlays, 2);
    // Still the single entry from the first button: the later button must not touch the login
    // setting at all, not even to pass false.
    EXPECT_EQ(fake.startAtLogin.size(), 1u);
}

// The stored count decides whether the rating request appears: at 0 no panel is created. Rating
// later sets it to 5, while refusing or sending an e-mail sets it to -1.
TEST_F(PanelWindowTest, RatingHandlersSetTheCount) {
    auto& controller = make();
    RNMDefaults::setDefaultNumberOfTimesToDisplayAppRater(0);
    controller.displayAndConfigureAppRater();
    EXPECT_FALSE(controller.appRaterPanel());
    controller.ratingPressed();
    EXPECT_EQ(RNMDefaults::defaultNumberOfTimesToDisplayAppRater(), 0);
    controller.rateLaterPressed();
    EXPECT_EQ(RNMDefaults::defaultNumberOfTimesToDisplayAppRater(), 5);
    controller.neverShowRatePressed();
    EXPECT_EQ(RNMDefaults::defaultNumberOfTimesToDisplayAppRater(), -1);
    // Set to 3 first, because the count is already -1 from the step before and the check below
    // could not tell whether the e-mail handler had written it.
    RNMDefaults::setDefaultNumberOfTimesToDisplayAppRater(3);
    controller.sendEmailViaAppRater();
    EXPECT_EQ(fake.feedbacks, 1);
    EXPECT_EQ(RNMDefaults::defaultNumberOfTimesToDisplayAppRater(), -1);
}

// --- against the fake ad service ---

namespace {

constexpr const char* kPanelAdSettingsPath = "/api/v1/pelmar/adsettings/";
constexpr const char* kPanelAdStatisticsPath = "/api/v1/pelmar/adstatistics/";

// Builds the settings reply with one pop-up and two banners, 301 with an https link and 302 with
// an http link. The message carries markup so that a test can check it is shown as plain text.
std::string panelAdSettings(const std::string& host, const std::string& actionURL, int showEvery, int openPanelEvery) {
    nlohmann::json banners = nlohmann::json::array();
    banners.push_back({{"id", 301}, {"image_url", host + "/banner.png"}, {"link", "https://www.quorvel.test/plus"}});
    banners.push_back({{"id", 302}, {"image_url", host + "/banner.png"}, {"link", "http://www.quorvel.test/stations"}});
    nlohmann::json body = {{"objects",
                            {{"ad",
                              {{"title", "Quorvel Plus"},
                               {"message", "<b>No ads</b> and more stations"},
                               {"action_btn_text", "Get Plus"},
                               {"action_btn_url", actionURL},
                               {"cancel_btn_text", "Not now"},
                               {"show_every", showEvery},
                               {"open_panel_every", openPanelEvery}}},
                             {"banners", banners}}}};
    return body.dump();
}

// Forwards the ad manager's banners to the window, as the controller does.
struct PanelBannerForwarder : RNMPubManagerDelegate {
    RNVPanelWindowController* panel = nullptr;
    void loadBanner(const std::shared_ptr<KolmBanner>& banner) override {
        if (panel) panel->loadBanner(banner);
    }
};

// Adds the ad service, a catalogue database and the ad manager to the base fixture. Because these
// use process-wide singletons, SetUp and TearDown have to mirror each other.
class PanelAdsTest : public PanelWindowTest {
protected:
    void SetUp() override {
        PanelWindowTest::SetUp();
        ASSERT_GT(services.start(), 0);
        host = "http://127.0.0.1:" + std::to_string(services.port());
        // Called without an argument, this returns the item that TearDown puts back, so it has to
        // run before the environment is changed.
        previousItem = RNVDataProviderSettings::sharedInstance()->setSettingsItem();
        servicetest::prepareServiceEnvironment(dir.path(), env, "127.0.0.1:" + std::to_string(services.port()),
                                               "Token panel-test");
        // Installed before the data provider is first used below, so that an error during its
        // start fails the test with the message.
        RNVDataProviderTestPeer::setStartupErrorHandler([](const std::string& message) { FAIL() << message; });
        // The database file has to exist at the provider's path before sharedInstance() is asked
        // for its controller; the path in turn is read only after the test environment is in
        // place.
        makeCatalogueDb(RNVDataProvider::databaseFilePath());
        ASSERT_TRUE(RNVDataProvider::sharedInstance()->dbController());
        testsupport::FakeServices::Answer png;
        png.body = uitest::bannerPng(QColor(40, 90, 160));
        png.contentType = "image/png";
        services.setAnswer("/banner.png", png);
        services.setAnswer(kPanelAdStatisticsPath, servicetest::answerOf(R"({"objects": {"error": false}})"));
        services.setAnswer("/api/v1/pelmar/statistics/", servicetest::answerOf(R"({"objects": {"error": true}})"));
        forwarder = std::make_shared<PanelBannerForwarder>();
    }
    void TearDown() override {
        // The panel is released before the image engine and the ad manager it works with, and the
        // service stops only after they have been let go. The remaining calls clear or restore the
        // process-wide objects, so later tests do not inherit this environment.
        panel.reset();
        imageEngine.reset();
        RNMPubManager::discardSharedInstance();
        RNVAppEventsManager::discardSharedInstance();
        services.stop();
        RNVDataProviderTestPeer::reset();
        RNVDataProviderSettings::setSettingsItem(previousItem);
        platform::UserDefaults::setStandardUserDefaults(nullptr);
        platform::CredentialStore::setShared(nullptr);
        PanelWindowTest::TearDown();
    }

    // The ad manager with its settings from the fake service (they come two seconds after start).
    std::shared_ptr<RNMPubManager> startAds(const std::string& actionURL, int showEvery, int openPanelEvery) {
        // The reply and the device token are in place before the manager is created, because the
        // manager fetches its settings on its own after starting. The delegate is set before the
        // event loop runs again, so the first banner is not missed.
        services.setAnswer(kPanelAdSettingsPath,
                           servicetest::answerOf(panelAdSettings(host, actionURL, showEvery, openPanelEvery)));
        servicetest::storeDeviceToken("tok-panel");
        RNVAppEventsManager::sharedWithServerAppCodeName(RNMPubManager::kAdsCodename);
        manager = RNMPubManager::sharedWithServerAppCodeName(RNMPubManager::kAdsCodename);
        manager->setDelegate(forwarder);
        auto& controller = make(manager);
        forwarder->panel = &controller;
        platform::HttpEngine::Options options;
        // The server's stop would otherwise wait out the kept-alive connections.
        options.headerFields = {{"Connection", "close"}};
        imageEngine = platform::HttpEngine::create(services.url("/"), options);
        controller.setImageEngine(imageEngine);
        return manager;
    }
    bool settingsArrived() {
        // Waits for both banners, with a longer limit than the default because the request is only
        // made about two seconds after the start. On a timeout the request counts are added to the
        // failure, and the false result lets the caller's ASSERT end the test.
        const bool arrived = waitUntil([&] { return manager->banners().size() == 2; }, 15000);
        if (!arrived)
            ADD_FAILURE() << "settings requests " << services.requestCount(kPanelAdSettingsPath) << ", uploads "
                          << services.requestCount(kPanelAdStatisticsPath) << " title " << manager->title().value_or("nil") << " banners " << manager->banners().size() << " query " << services.requestsTo(kPanelAdSettingsPath)[0].query;
        return arrived;
    }
    // Reads the count from the statistics file and not from the manager, so a test also proves
    // that it was written to disk. Entries are keyed by banner and day, such as 301_ followed by
    // today's date. A missing file, entry or field counts as 0.
    int64_t statistic(int64_t bannerID, const char* field) const {
        auto file = platform::PlistValue::readFile(RNMPubManager::statisticsFilePath());
        if (!file || !file->dictionary()) return 0;
        const auto* entry = file->dictionary()->find(std::to_string(bannerID) + "_" + manager->getTodaysDate());
        if (!entry || !entry->dictionary()) return 0;
        const auto* value = entry->dictionary()->find(field);
        return value && value->integer() ? *value->integer() : 0;
    }

    testsupport::FakeServices services;
    testsupport::TempDir dir{"panel-ads"};
    EnvGuard env;
    std::shared_ptr<RNVDataProviderSettingsItem> previousItem;
    std::string host;
    std::shared_ptr<PanelBannerForwarder> forwarder;
    std::shared_ptr<RNMPubManager> manager;
    std::shared_ptr<platform::HttpEngine> imageEngine;
};

}  // namespace

// The first banner, arriving while the panel is open, grows it to the large layout with its top
// edge kept and counts one impression; only the https link is opened and counted.
TEST_F(PanelAdsTest, BannersGrowThePanelAndCountOnlyWebClicks) {
    startAds("https://www.quorvel.test/get-plus", 0, 0);
    auto& controller = *panel;
    controller.setBannersVisible(false);
    controller.setActivated(true);
    ASSERT_TRUE(settledOpen());
    EXPECT_EQ(panel->window()->geometry(), QRect(771, 22, 482, 509));
    ASSERT_TRUE(settingsArrived());
    ASSERT_TRUE(waitUntil([&] { return controller.bannersVisible(); }));
    // Only the height changes, by 77 from 509 to 586; x, the top edge and the width stay as they
    // were. The banner fits into the gained space, from 519 to 519 + 62 = 581.
    EXPECT_EQ(panel->window()->geometry(), QRect(771, 22, 482, 586));
    EXPECT_EQ(fake.table->geometry(), QRect(2, 95, 478, 343));
    EXPECT_EQ(fake.player->geometry(), QRect(1, 437, 478, 75));
    EXPECT_EQ(fake.top->geometry(), QRect(2, 12, 478, 94));
    EXPECT_EQ(controller.bannerAdView()->geometry(), QRect(1, 519, 478, 62));
    EXPECT_EQ(statistic(301, "impressions"), 1);
    EXPECT_EQ(statistic(301, "clicks"), 0);
    // The picture is downloaded after the banner has been accepted, so the impression is already
    // counted while the image may still be empty.
    ASSERT_TRUE(waitUntil([&] { return !controller.bannerAdView()->imageView()->image().isNull(); }));
    EXPECT_TRUE(controller.bannerAdView()->isVisibleTo(panel->window()));
    uitest::screenshot(panel->window(), "panel-large-layout");

    QTest::mouseClick(controller.bannerAdView()->imageView(), Qt::LeftButton);
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0], QUrl("https://www.quorvel.test/plus"));
    EXPECT_EQ(statistic(301, "clicks"), 1);

    // The next banner of the rotation; then one whose link names a file: shown and counted, never
    // opened.
    manager->loadNextBanner();
    // The manager hands the banner through the forwarder to the panel within the call, so the new
    // one can be checked without waiting.
    ASSERT_EQ(controller.bannerAdView()->banner()->objectID(), 302);
    EXPECT_EQ(statistic(302, "impressions"), 1);
    auto fileBanner = KolmBanner::create();
    fileBanner->setObjectID(303);
    fileBanner->setImageURL(host + "/banner.png");
    fileBanner->setLink("file:///etc/passwd");
    controller.loadBanner(fileBanner);
    EXPECT_EQ(statistic(303, "impressions"), 1);
    QTest::mouseClick(controller.bannerAdView()->imageView(), Qt::LeftButton);
    // Calling the handler directly, besides the mouse click, exposes its result: false when the
    // link was not opened. The opener's list and the click count must stay unchanged in both
    // cases.
    EXPECT_FALSE(controller.bannerAdView()->bannerPressed());
    EXPECT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(statistic(303, "clicks"), 0);

    // Back in the small layout never: the panel stays large after closing and reopening.
    // The rotation runs only while the panel is open.
    EXPECT_TRUE(manager->bannerRefreshActive());
    controller.setActivated(false);
    EXPECT_FALSE(manager->bannerRefreshActive());
    ASSERT_TRUE(settledClosed());
    controller.setActivated(true);
    EXPECT_TRUE(manager->bannerRefreshActive());
    ASSERT_TRUE(settledOpen());
    EXPECT_EQ(panel->window()->geometry().height(), 586);
}

// show_every 2: the pop-up on the 2nd and 4th play, opening the closed panel; while it is open
// banners are neither shown nor counted; its action opens only a web address.
TEST_F(PanelAdsTest, PopupEverySecondPlay) {
    startAds("https://www.quorvel.test/get-plus", 2, 0);
    auto& controller = *panel;
    // Uses up the rule that the first call acts, so the panel starts out definitely closed and any
    // later opening comes from the pop-up.
    controller.setActivated(false);
    ASSERT_TRUE(settingsArrived());
    ASSERT_EQ(manager->show_every(), 2);
    RNMDefaults::setPlayTime(150);

    std::vector<int> shownAt;
    // With a value of 2, plays 1 and 3 only advance the counter, while plays 2 and 4 show the
    // pop-up and start the count again, which is why it reads 0 after the loop. The panel is
    // closed after each pop-up so that the fourth play has to open it too.
    for (int play = 1; play <= 4; ++play) {
        controller.displayAdMessageFromPlay();
        spin(20);
        if (controller.isAdMessagePanelOpen()) {
            shownAt.push_back(play);
            EXPECT_TRUE(controller.isActivated());
            EXPECT_TRUE(settledOpen());
            if (play == 2) {
                auto* popup = controller.adMessagePanel();
                EXPECT_EQ(popup->adMessageTitle()->text(), "Quorvel Plus");
                EXPECT_EQ(popup->adMessageMessage()->text(), "<b>No ads</b> and more stations");
                // The text comes from the server, so the label must show the tags as characters
                // and not render them.
                EXPECT_EQ(popup->adMessageMessage()->textFormat(), Qt::PlainText);
                // The stored 150 seconds make two full minutes; the remaining 30 are dropped.
                EXPECT_EQ(popup->adMessageTimePlayedText()->text(), "You have listened to 2 minutes of radio");
                EXPECT_EQ(popup->adMessageActionButton()->text(), "Get Plus");
                EXPECT_EQ(popup->adMessageCancelButton()->text(), "Not now");
                EXPECT_EQ(popup->geometry(), QRect(0, 0, 482, panel->panelHeight()));
                uitest::screenshot(panel->window(), "panel-conversion-popup");
                // A banner due now is neither shown nor counted.
                const int64_t before = statistic(301, "impressions") + statistic(302, "impressions");
                // Compared with the sum taken just before, so impressions counted earlier, when
                // the settings arrived, do not matter.
                controller.loadBanner(manager->banners()[0]);
                EXPECT_EQ(statistic(301, "impressions") + statistic(302, "impressions"), before);
                popup->adMessageCancelButton()->click();
                EXPECT_TRUE(opener->opened.empty());
            } else {
                controller.adMessagePanel()->adMessageActionButton()->click();
                ASSERT_EQ(opener->opened.size(), 1u);
                EXPECT_EQ(opener->opened[0], QUrl("https://www.quorvel.test/get-plus"));
            }
            EXPECT_FALSE(controller.isAdMessagePanelOpen());
            EXPECT_FALSE(controller.adMessagePanelActive());
            controller.setActivated(false);
            ASSERT_TRUE(settledClosed());
        }
    }
    EXPECT_EQ(shownAt, (std::vector<int>{2, 4}));
    EXPECT_EQ(RNVPanelWindowController::playCounter(), 0);
    RNMDefaults::setPlayTime(0);
}

// A pop-up address that is not a web page is not opened; the pop-up still goes away.
TEST_F(PanelAdsTest, PopupActionOpensOnlyWebAddresses) {
    startAds("file:///usr/bin/xterm", 1, 0);
    auto& controller = *panel;
    ASSERT_TRUE(settingsArrived());
    controller.displayAdMessageFromPlay();
    ASSERT_TRUE(waitUntil([&] { return controller.isAdMessagePanelOpen(); }));
    // With a value of 1 the first play already shows the pop-up. The handler is called directly to
    // read its result, which is false because the address is not opened, and the pop-up must be
    // removed all the same.
    EXPECT_FALSE(controller.adActionPressed());
    EXPECT_TRUE(opener->opened.empty());
    EXPECT_FALSE(controller.isAdMessagePanelOpen());
}

// The timed pop-up: a tick while loading or buffering shows nothing; a tick while playing shows it
// and opens the closed panel.
TEST_F(PanelAdsTest, TimerTickShowsOnlyWhilePlaying) {
    startAds("https://www.quorvel.test/get-plus", 0, 1);
    auto& controller = *panel;
    controller.setActivated(false);
    ASSERT_TRUE(settingsArrived());
    controller.startAdTimer();
    ASSERT_TRUE(controller.adTimer());
    // The setting is given in seconds and the timer in milliseconds, so 1 becomes 1000.
    EXPECT_EQ(controller.adTimer()->interval(), 1000);
    EXPECT_TRUE(controller.adTimer()->isActive());

    // The tick handler is called directly for each status, so these cases do not wait for the
    // timer. None of them may show the pop-up or open the closed panel.
    for (int status : {200, 100, 0}) {
        fake.playerStatus = status;
        controller.displayAdMessageFromTimer();
        spin(20);
        EXPECT_FALSE(controller.isAdMessagePanelOpen()) << status;
        EXPECT_FALSE(controller.isActivated()) << status;
    }
    // The real timer, once, while buffering: still nothing.
    fake.playerStatus = 200;
    // Longer than the 1000 ms interval, so at least one real tick falls into this wait.
    spin(1300);
    EXPECT_FALSE(controller.adMessagePanelActive());

    fake.playerStatus = 1;
    // No direct call this time: the running timer has to bring up the pop-up on its next tick,
    // which also shows that the ticks ignored before did not stop it.
    ASSERT_TRUE(waitUntil([&] { return controller.isAdMessagePanelOpen(); }, 3000));
    EXPECT_TRUE(controller.isActivated());
    EXPECT_TRUE(settledOpen());

    controller.stopAdTimer();
    // Stopping discards the timer altogether, so the accessor returns null and not an inactive
    // timer.
    EXPECT_FALSE(controller.adTimer());
}
