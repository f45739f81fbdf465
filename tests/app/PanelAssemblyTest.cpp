// The whole panel as the program builds it: the controller with its window, the real top view, the
// list and the player bar, opened under a status item and playing a local tone stream on the
// private sound server.
#include "app/system/RNVAutoStartupManager.h"
#include "app/lists/RNVFavoritesManager.h"
#include "app/lists/RNVFilterManager.h"
#include "app/panel/RNVPanel.h"
#include "app/panel/RNVPanelController.h"
#include "app/panel/RNVPanelOverlays.h"
#include "app/tray/RNVStatusItemView.h"
#include "platform/foundation/UserDefaults.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/control/RNVKolmStreamPlayer.h"
#include "player/core/RNVStreamPlayer.h"
#include "player/playlists/RNVPlaylists.h"
#include "services/settings/RNMDefaults.h"
#include "services/remote/RNMPubManager.h"
#include "services/remote/RNVAppEventsManager.h"
#include "tests/app/CatalogueTestBase.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/media/ToneStreams.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <iostream>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace std::chrono_literals;

namespace {

// Where the fake status item sits (y-down): the panel opens centred under it.
const QRect kAssemblyItem(400, 0, 24, 22);

std::string assemblyEntryText(const RNVListModel::Entry& entry) {
    if (const auto* header = std::get_if<QString>(&entry)) return "[" + header->toStdString() + "]";
    return std::get<RNVListModel::Row>(entry)->displayName().value_or("?");
}

class PanelAssemblyTest : public CatalogueTestBase {
protected:
    void SetUp() override {
        CatalogueTestBase::SetUp();
        RNV::Player::Playlists::InitializeParsers();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        RNVKolmPlayer::setReachabilityHost("");
        RNVPanelWindowController::resetProcessStateForTesting();
        ASSERT_GT(toneServer.start(), 0);
        pointStationAt(FixtureCatalogue::CafeZurich, toneServer.url("/cafe.mp3"));

        defaults = platform::UserDefaults::standardUserDefaults();
        defaults->set(RNVFilterManager::kUserDefaultAllCountries, platform::PlistValue(true));
        RNVFavoritesManager::setSharedInstanceForTesting(&favorites);
        auto sources = RNVFilterManager::programSources();
        filter = std::make_unique<RNVFilterManager>(sources);
        RNVFilterManager::setSharedInstanceForTesting(filter.get());
        RNVStreamManager::discardSharedInstance();
    }

    void TearDown() override {
        RNVStreamManager::sharedInstance()->stopStream();
        controller.reset();
        RNVStreamManager::discardSharedInstance();
        uitest::spin(200);
        RNV::RNVStreamPlayer::waitForReleases();
        toneServer.stop();
        RNMPubManager::discardSharedInstance();
        RNVAppEventsManager::discardSharedInstance();
        RNVFilterManager::setSharedInstanceForTesting(nullptr);
        RNVFavoritesManager::setSharedInstanceForTesting(nullptr);
        filter.reset();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        defaults->remove(RNVFilterManager::kUserDefaultAllCountries);
        defaults->remove(RNVPanelController::kSecondOrMoreTimeLoadingKey);
        CatalogueTestBase::TearDown();
    }

    // The panel as the program makes it (its own top view), opened under the fake item.
    void createPanel(bool secondOrMoreTime) {
        if (secondOrMoreTime) {
            defaults->set(RNVPanelController::kSecondOrMoreTimeLoadingKey, platform::PlistValue(true));
            RNMDefaults::setDefaultVolume(0.7f);  // stored by the first launch
        } else
            defaults->remove(RNVPanelController::kSecondOrMoreTimeLoadingKey);
        controller = RNVPanelController::createAndActivatePanel(false, &statusItem);
        controller->setStatusItemFrameSource([] { return std::optional<QRect>(kAssemblyItem); });
        filter->initCountryWithValidCountries();
        ASSERT_TRUE(uitest::waitUntil([&] { return controller->listModel()->rowCount() == 4; }));
        controller->setActivated(true);
    }

    int rowNamed(const std::string& name) const {
        const auto& entries = controller->listModel()->entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (assemblyEntryText(entries[i]) == name) return static_cast<int>(i);
        return -1;
    }
    RNVPanel* window() const { return controller->windowController()->window(); }
    // The frame of a view of the window in the window's coordinates.
    QRect inWindow(QWidget* view) const { return QRect(view->mapTo(window(), QPoint(0, 0)), view->size()); }

    testsupport::PulseDaemon daemon;
    testsupport::FixtureHttpServer toneServer;
    testsupport::ToneStreams tones{toneServer};
    std::shared_ptr<platform::UserDefaults> defaults;
    RNVFavoritesManager favorites;
    std::unique_ptr<RNVFilterManager> filter;
    RNVStatusItemView statusItem;
    std::shared_ptr<RNVPanelController> controller;
};

}  // namespace

// Opened under the item, the one window holds the real top view above the list and the player
// bar at the bottom; a click on a station row plays its tone on the sink; the panel closes again
// through the item's click.
TEST_F(PanelAssemblyTest, TheOpenPanelHoldsItsViewsAndPlaysTheClickedStation) {
    tones.add("/cafe.mp3", testsupport::ToneStreamOptions{});
    testsupport::SinkCapture sink(testsupport::PulseDaemon::kSinkA);
    ASSERT_NO_FATAL_FAILURE(createPanel(true));
    ASSERT_TRUE(controller->isActivated());
    EXPECT_TRUE(statusItem.isHighlighted());
    ASSERT_TRUE(uitest::waitUntil([&] { return window()->isVisible() && window()->windowOpacity() == 1.0; }));
    EXPECT_EQ(window()->geometry(), QRect(171, 22, 482, 509));
    EXPECT_FALSE(controller->windowController()->bannersVisible());
    // A later launch: no first-run window over the panel.
    EXPECT_FALSE(controller->windowController()->startupPanel());

    const auto tops = window()->findChildren<RNVTopView*>();
    ASSERT_EQ(tops.size(), 1);
    EXPECT_EQ(tops[0], controller->topViewWidget());
    EXPECT_TRUE(tops[0]->isVisibleTo(window()));
    const auto tables = window()->findChildren<RNVMouseClickedTableView*>();
    ASSERT_EQ(tables.size(), 1);
    EXPECT_EQ(tables[0], controller->tableView());
    const auto bars = window()->findChildren<RNVPlayerView*>();
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars[0], controller->playerView());
    // The panel draws itself: a style sheet on any of its widgets would put Qt's style-sheet
    // engine and its CSS parser in every paint of the idle program.
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    for (QWidget* widget : window()->findChildren<QWidget*>())
        EXPECT_TRUE(widget->styleSheet().isEmpty()) << widget->metaObject()->className();
    const QRect top = inWindow(tops[0]), table = inWindow(tables[0]), bar = inWindow(bars[0]);
    EXPECT_LT(top.top(), table.top());
    EXPECT_LE(table.bottom(), bar.top() + 2);
    EXPECT_LE(bar.bottom(), 509);
    EXPECT_GE(bar.bottom(), 500);
    // Nothing of the top bar is under the list, and nothing covers the list.
    for (QWidget* child : tops[0]->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisibleTo(tops[0])) {
            EXPECT_LE(inWindow(child).bottom(), table.top()) << child->metaObject()->className();
        }
    ASSERT_TRUE(uitest::waitUntil([&] { return !RNVPanelController::isShown(controller->loadingView()); }));
    QWidget* atListTop = window()->childAt(QPoint(240, table.top() + 5));
    EXPECT_TRUE(atListTop == tables[0]->viewport() || tables[0]->viewport()->isAncestorOf(atListTop))
        << (atListTop ? atListTop->metaObject()->className() : "none") << " "
        << (atListTop ? atListTop->objectName().toStdString() : "");

    // The search in the real top view filters the list.
    QTest::keyClicks(tops[0]->searchField(), "zurich");
    ASSERT_TRUE(uitest::waitUntil([&] { return controller->listModel()->rowCount() == 1; }));
    EXPECT_EQ(assemblyEntryText(controller->listModel()->entries()[0]), "Café Zürich FM");

    // A real click in the window on the station's row.
    const int cafe = rowNamed("Café Zürich FM");
    ASSERT_NE(cafe, -1);
    const QRect rowRect = tables[0]->visualRect(controller->listModel()->index(cafe));
    const QPoint onRow(150, rowRect.center().y());
    // Nothing of the window lies over the row where it is clicked.
    EXPECT_EQ(window()->childAt(tables[0]->viewport()->mapTo(window(), onRow)), tables[0]->viewport());
    const auto clicked = testsupport::Clock::now();
    QTest::mouseClick(tables[0]->viewport(), Qt::LeftButton, {}, onRow);
    ASSERT_TRUE(controller->selectedRadio());
    EXPECT_EQ(controller->selectedRadio()->cellID(), FixtureCatalogue::CafeZurich);
    ASSERT_TRUE(uitest::waitUntil([&] { return bars[0]->radioStatus()->text() == "Playing"; }, 30000))
        << bars[0]->radioStatus()->text().toStdString();
    auto heard = testsupport::WaitForSoundHeard(sink, clicked);
    ASSERT_TRUE(heard) << "nothing heard";
    EXPECT_NEAR(heard->frequency, 440, 5);
    // The item shows the name once its loading animation and fades have run their course.
    EXPECT_TRUE(uitest::waitUntil([&] { return statusItem.statusTextField()->text() == "Café Zürich FM"; }, 10000))
        << statusItem.statusTextField()->text().toStdString();

    uitest::screenshot(window(), "whole-panel-small-playing");

    // The item's click closes the panel; the stream plays on.
    controller->tooglePanelState();
    EXPECT_FALSE(controller->isActivated());
    EXPECT_FALSE(statusItem.isHighlighted());
    ASSERT_TRUE(uitest::waitUntil([&] { return !window()->isVisible(); }));
    EXPECT_EQ(RNVStreamManager::sharedInstance()->currentPlayerStatus(), RNVStreamManagerPlayerStatusPlaying);
}

// The first launch shows the first-run window over the panel and stores the mark and the volume;
// "later" removes it and plays the first row. A rating count of 0 becomes -1.
TEST_F(PanelAssemblyTest, TheFirstLaunchShowsTheFirstRunWindowAndLaterPlaysTheFirstRow) {
    RNMDefaults::setDefaultNumberOfTimesToDisplayAppRater(0);
    ASSERT_NO_FATAL_FAILURE(createPanel(false));
    EXPECT_TRUE(defaults->boolForKey(RNVPanelController::kSecondOrMoreTimeLoadingKey));
    EXPECT_FLOAT_EQ(RNMDefaults::defaultVolume(), 0.7f);
    EXPECT_EQ(RNMDefaults::defaultNumberOfTimesToDisplayAppRater(), -1);
    RNVStartupView* startup = controller->windowController()->startupPanel();
    ASSERT_TRUE(startup);
    EXPECT_TRUE(startup->isVisibleTo(window()));
    EXPECT_EQ(startup->parentWidget(), window());
    ASSERT_TRUE(uitest::waitUntil([&] { return window()->windowOpacity() == 1.0; }));
    uitest::screenshot(window(), "whole-panel-first-run");

    QTest::mouseClick(startup->configureLaterButton(), Qt::LeftButton);
    EXPECT_FALSE(controller->windowController()->startupPanel());
    ASSERT_TRUE(controller->selectedRadio());
    EXPECT_EQ(controller->playingRadio(), controller->selectedRadio());
    EXPECT_EQ(controller->listModel()->rowAt(0), controller->selectedRadio());
}

// "Start at login" in the first-run window writes the autostart entry and plays the first row;
// the settings menu, opened next, has its "Start at Login" ticked.
TEST_F(PanelAssemblyTest, StartAtLoginFromTheFirstRunWindowWritesTheEntryAndPlays) {
    RNVAutoStartupManager startup{platform::Autostart("quorvel", dir.path() / "bin dir" / "quorvel", "Quorvel Radio")};
    RNVAutoStartupManager::setSharedInstanceForTesting(&startup);
    ASSERT_NO_FATAL_FAILURE(createPanel(false));
    auto* topView = qobject_cast<RNVTopView*>(controller->topViewWidget());
    ASSERT_TRUE(topView);
    EXPECT_FALSE(topView->startupButton()->isChecked());
    RNVStartupView* startupView = controller->windowController()->startupPanel();
    ASSERT_TRUE(startupView);
    ASSERT_FALSE(startup.startAtLogin());
    QTest::mouseClick(startupView->startupButton(), Qt::LeftButton);
    EXPECT_TRUE(startup.startAtLogin());
    EXPECT_FALSE(controller->windowController()->startupPanel());
    ASSERT_TRUE(controller->playingRadio());
    EXPECT_EQ(controller->listModel()->rowAt(0), controller->playingRadio());

    QMenu* menu = topView->settingsMenu();
    menu->popup(topView->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(uitest::waitUntil([&] { return menu->isVisible(); }));
    EXPECT_TRUE(topView->startupButton()->isChecked()) << "the menu shows start at login on";
    menu->hide();
    startup.setStartAtLogin(false);
    RNVAutoStartupManager::setSharedInstanceForTesting(nullptr);
}

// The ad manager's first banner switches the whole panel to the large layout: the window grows with
// its top edge kept, the list, its error overlay and the player bar move down together, and the
// banner shows below the player bar.
TEST_F(PanelAssemblyTest, TheFirstBannerMovesTheListItsOverlayAndThePlayerBar) {
    ASSERT_NO_FATAL_FAILURE(createPanel(true));
    ASSERT_TRUE(uitest::waitUntil([&] { return window()->windowOpacity() == 1.0; }));
    controller->errorFectchingFromNetworkDidOcurredForContent("Radios", 500);
    ASSERT_TRUE(RNVPanelController::isShown(controller->errorView()));
    EXPECT_EQ(controller->errorView()->geometry(), controller->tableView()->geometry());

    auto banner = KolmBanner::create();
    banner->setImageURL(std::string());
    controller->loadBanner(banner);
    ASSERT_TRUE(controller->windowController()->bannersVisible());
    EXPECT_EQ(window()->geometry(), QRect(171, 22, 482, 586));
    EXPECT_EQ(inWindow(controller->tableView()), QRect(2, 95, 478, 343));
    EXPECT_EQ(controller->errorView()->geometry(), controller->tableView()->geometry());
    const QRect bar = inWindow(controller->playerView());
    const QRect bannerFrame = inWindow(controller->windowController()->bannerAdView());
    EXPECT_TRUE(controller->windowController()->bannerAdView()->isVisibleTo(window()));
    EXPECT_LE(bar.bottom(), bannerFrame.top());
    EXPECT_LE(bannerFrame.bottom(), 586);
    EXPECT_EQ(controller->backgroundImage()->geometry(), QRect(0, 0, 482, 586));
}

// The panel as the program makes it fills its list by itself: the first load, started by its own
// top view while the views are built, reaches the list and ends the loading overlay.
TEST_F(PanelAssemblyTest, TheProgramsPanelShowsItsFirstListWithoutAnotherLoad) {
    defaults->set(RNVPanelController::kSecondOrMoreTimeLoadingKey, platform::PlistValue(true));
    controller = RNVPanelController::createAndActivatePanel(false, &statusItem);
    controller->setStatusItemFrameSource([] { return std::optional<QRect>(kAssemblyItem); });
    controller->setActivated(true);
    ASSERT_TRUE(uitest::waitUntil([&] { return controller->listModel()->rowCount() == 4; }))
        << controller->listModel()->rowCount() << " rows";
    ASSERT_TRUE(uitest::waitUntil([&] { return !RNVPanelController::isShown(controller->loadingView()); }));
    EXPECT_NE(rowNamed("Café Zürich FM"), -1);
}

// Tab walks the open panel's controls while a station plays: each press reaches a control that
// shows it has the focus, with the style's own frame (settings button, country pop-up) or our ring
// (tabs and options, the search field, the list's current row, the player bar's buttons), and
// nothing takes the focus unseen; so does the error overlay's Retry button. Space presses the
// player bar's buttons; the arrows move the volume.
TEST_F(PanelAssemblyTest, EveryControlTheKeyboardReachesShowsItHasTheFocus) {
    struct RevealStandIn : RNVFileReveal {
        void activateFileViewerSelectingURLs(const std::vector<platform::Url>&) override {}
    };
    RNVStreamManager::setFileReveal(std::make_shared<RevealStandIn>());
    tones.add("/cafe.mp3", {});
    ASSERT_NO_FATAL_FAILURE(createPanel(true));
    ASSERT_TRUE(uitest::waitUntil([&] { return window()->windowOpacity() == 1.0; }));
    ASSERT_TRUE(uitest::waitUntil([&] { return !RNVPanelController::isShown(controller->loadingView()); }));
    // Playing, so that record can be reached too.
    controller->tableView()->selectionModel()->setCurrentIndex(
        controller->listModel()->index(rowNamed("Café Zürich FM")), QItemSelectionModel::ClearAndSelect);
    controller->playSelectedCell();
    auto manager = RNVStreamManager::sharedInstance();
    ASSERT_TRUE(uitest::waitUntil(
        [&] { return manager->currentRecordStatus() == RNVStreamManagerRecordStatusAvailable; }, 30000));
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    RNVPlayerView* bar = controller->playerView();

    // Pixels of the control's frame that change as the focus reaches it: at least half its
    // perimeter; a caret alone is not enough.
    const auto showsFocus = [&](const QImage& before, const QImage& after, QWidget* control) {
        const QRect frame = inWindow(control);
        int changed = 0;
        for (int y = frame.top(); y <= frame.bottom(); ++y)
            for (int x = frame.left(); x <= frame.right(); ++x) {
                const QRgb a = before.pixel(x, y), b = after.pixel(x, y);
                changed += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                     std::abs(qBlue(a) - qBlue(b))}) > 40;
            }
        return changed;
    };
    // One press of Tab: the control that has the focus then and how many of its pixels changed.
    const auto tabOnce = [&](int* changed) -> QWidget* {
        const QImage before = window()->grab().toImage();
        QWidget* from = QApplication::focusWidget();
        QTest::keyClick(from ? from : window(), Qt::Key_Tab);
        // What the focus change queued (the list lays its rows out again) is done before the grab.
        uitest::spin(50);
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus->window() == window()) *changed = showsFocus(before, window()->grab().toImage(), focus);
        return focus;
    };
    const auto name = [](QWidget* control) {
        std::string out = control->metaObject()->className();
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            out += " " + (button->text().isEmpty() ? button->accessibleName() : button->text()).toStdString();
        return out;
    };
    // Tab until the control has the focus.
    const auto tabTo = [&](QWidget* control) {
        int changed = 0;
        for (int presses = 0; presses < 30 && QApplication::focusWidget() != control; ++presses) tabOnce(&changed);
        return QApplication::focusWidget() == control;
    };

    // Every press is a stop, counted until the focus is back at the first.
    std::vector<std::string> reached;
    QWidget* first = nullptr;
    for (int press = 0; press < 30; ++press) {
        int changed = 0;
        QWidget* control = tabOnce(&changed);
        ASSERT_TRUE(control) << "Tab leaves no focus after " << reached.size();
        if (control == first) break;
        if (!first) first = control;
        reached.push_back(name(control));
        EXPECT_GT(changed, control->width() + control->height()) << name(control) << " shows no focus";
        uitest::screenshot(window(), QString::fromStdString("panel-focus-" + std::to_string(reached.size())));
    }
    EXPECT_EQ(reached,
              (std::vector<std::string>{"QToolButton \u2699", "RNVTopButton Stations", "RNVTopButton Podcasts",
                                        "RNVTopButton Charts", "RNVTopButton Popular", "RNVTopButton Favorites",
                                        "QComboBox", "RNVSearchField", "RNVMouseClickedTableView", "RNVFlatButton Stop",
                                        "RNVFlatButton Record", "RNVFlatButton Volume"}));
    EXPECT_EQ(reached.size(), 12u) << "stops in one round of Tab";

    // Space records and stops recording.
    ASSERT_TRUE(tabTo(bar->recordButton()));
    QTest::keyClick(bar->recordButton(), Qt::Key_Space);
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
    QTest::keyClick(bar->recordButton(), Qt::Key_Space);
    EXPECT_NE(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
    // The arrows move the volume (its menu: PlayerViewTest).
    ASSERT_TRUE(tabTo(bar->volumeIcon()));
    const int volume = bar->volumeSlider()->value();
    QTest::keyClick(bar->volumeIcon(), Qt::Key_Up);
    EXPECT_EQ(bar->volumeSlider()->value(), volume + 5);
    EXPECT_FLOAT_EQ(RNMDefaults::defaultVolume(), static_cast<float>(volume + 5) / 100.0f);
    QTest::keyClick(bar->volumeIcon(), Qt::Key_Left);
    EXPECT_EQ(bar->volumeSlider()->value(), volume);
    // Space stops and plays.
    ASSERT_TRUE(tabTo(bar->playButton()));
    QTest::keyClick(bar->playButton(), Qt::Key_Space);
    EXPECT_EQ(manager->currentPlayerStatus(), RNVStreamManagerPlayerStatusStopped);
    QTest::keyClick(bar->playButton(), Qt::Key_Space);
    EXPECT_NE(manager->currentPlayerStatus(), RNVStreamManagerPlayerStatusStopped);
    RNVStreamManager::setFileReveal(nullptr);

    controller->errorFectchingFromNetworkDidOcurredForContent("Radios", 500);
    ASSERT_TRUE(RNVPanelController::isShown(controller->errorView()));
    QWidget* retry = controller->errorView()->retryButton();
    ASSERT_TRUE(retry->isEnabled());
    int changed = 0;
    QWidget* control = nullptr;
    for (int step = 0; step < 20 && control != retry; ++step) control = tabOnce(&changed);
    ASSERT_EQ(control, retry) << "Tab reaches the Retry button";
    EXPECT_GT(changed, retry->width() + retry->height()) << "Retry shows no focus";
    uitest::screenshot(window(), "panel-focus-retry");
}
