// The panel controller with its real views, the real filter and favourites managers, the real
// stream manager and player on the private sound server, and local tone streams.
#include "app/lists/RNVDataCellRadio.h"
#include "app/system/RNVDesktopFileReveal.h"
#include "app/lists/RNVDataCellTop.h"
#include "app/look/RNVFade.h"
#include "app/look/RNVSpinner.h"
#include "app/lists/RNVFavoritesManager.h"
#include "app/lists/RNVFilterManager.h"
#include "app/panel/RNVPanel.h"
#include "app/panel/RNVPanelController.h"
#include "app/tray/RNVStatusItemView.h"
#include "app/header/RNVTopView.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/audio/AudioDevice.h"
#include "platform/qt/FileRevealer.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/control/RNVKolmStreamPlayer.h"
#include "player/core/RNVStreamPlayer.h"
#include "player/playlists/RNVPlaylists.h"
#include "services/remote/RNVAppEventsManager.h"
#include "services/reports/RNVCrashLogInfo.h"
#include "services/settings/RNMDefaults.h"
#include "services/reports/RNVFeedbackManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "data/provider/RNVDataProviderRefresh.h"
#include "tests/app/CatalogueTestBase.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/media/MediaMaker.h"
#include "tests/support/media/PcmAnalysis.h"
#include "tests/support/media/ToneStreams.h"
#include "tests/support/pulse/PulseDaemon.h"
#include "tests/support/pulse/SinkCapture.h"

#include <QCheckBox>
#include <QDir>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <map>

using namespace std::chrono_literals;
using PanelFixture = FixtureCatalogue;

namespace {

std::shared_ptr<KolmCountry> panelCountry(const std::string& code, const std::string& name) {
    auto c = KolmCountry::create();
    c->setCountryCode(code);
    c->setName(name);
    return c;
}

std::string panelEntryText(const RNVListModel::Entry& entry) {
    if (const auto* header = std::get_if<QString>(&entry)) return "[" + header->toStdString() + "]";
    return std::get<RNVListModel::Row>(entry)->displayName().value_or("?");
}

// The top bar as the panel sees it: clearing the search reports the empty text, like the real one.
class PanelTopBarStandIn : public RNVPanelTopBar {
public:
    std::weak_ptr<RNVTopViewProtocol> delegate;
    std::weak_ptr<RNVplayerViewDelegate> playerDelegate;
    int resets = 0;
    void setDelegate(std::weak_ptr<RNVTopViewProtocol> d) override { delegate = std::move(d); }
    void setPlayerDelegate(std::weak_ptr<RNVplayerViewDelegate> d) override { playerDelegate = std::move(d); }
    void resetSearch() override {
        ++resets;
        if (auto d = delegate.lock()) d->searchStringChangedTo(QString());
    }
};

class PanelControllerTest : public CatalogueTestBase {
protected:
    void SetUp() override {
        CatalogueTestBase::SetUp();
        RNV::Player::Playlists::InitializeParsers();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        RNVKolmPlayer::setReachabilityHost("");
        ASSERT_GT(toneServer.start(), 0);
        pointStationAt(PanelFixture::CafeZurich, toneServer.url("/cafe.mp3"));

        auto defaults = platform::UserDefaults::standardUserDefaults();
        defaults->set(RNVFilterManager::kUserDefaultAllCountries, platform::PlistValue(true));
        RNVFavoritesManager::setSharedInstanceForTesting(&favorites);
        auto sources = RNVFilterManager::programSources();
        sources.weeklyTops = [this](const std::string&, int, bool, RNVTopsDataProvider::Range,
                                    RNVTopsDataProvider::Completion completion, RNVTopsDataProvider::ErrorBlock onError) {
            chartRequests.push_back(std::move(completion));
            chartErrors.push_back(std::move(onError));
            return platform::HttpRequest();
        };
        filter = std::make_unique<RNVFilterManager>(sources);
        RNVFilterManager::setSharedInstanceForTesting(filter.get());
        // The panel's own top view fills the countries from the catalogue itself.
        if (!ownTopView)
            for (auto [code, name] : {std::pair{"de", "Germany"}, {"ch", "Switzerland"}})
                filter->countries().push_back(panelCountry(code, name));

        RNVCrashLogInfo::setReporterForTesting([this](const std::string& key, const std::string& value) {
            crashKeys[key] = value;
        });
        RNVStreamManager::discardSharedInstance();
        controller = RNVPanelController::createAndActivatePanel(true, &statusItem, ownTopView ? nullptr : &topBar);
        controller->containerView()->show();
        filter->initCountryWithValidCountries();
        ASSERT_TRUE(uitest::waitUntil([&] { return controller->listModel()->rowCount() == 4; }));
    }

    void TearDown() override {
        RNVStreamManager::sharedInstance()->stopStream();
        controller.reset();
        RNVStreamManager::discardSharedInstance();
        uitest::spin(200);
        RNV::RNVStreamPlayer::waitForReleases();
        toneServer.stop();
        RNVCrashLogInfo::setReporterForTesting({});
        RNVAppEventsManager::discardSharedInstance();
        RNVFilterManager::setSharedInstanceForTesting(nullptr);
        RNVFavoritesManager::setSharedInstanceForTesting(nullptr);
        filter.reset();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        platform::UserDefaults::standardUserDefaults()->remove(RNVFilterManager::kUserDefaultAllCountries);
        RNVPanelController::setClockForTesting({});
        CatalogueTestBase::TearDown();
    }

    // The catalogue's stream is the one the provider now answers.
    void pointStationAt(int64_t radio, const std::string& url) {
        CatalogueTestBase::pointStationAt(radio, url);
        if (HasFatalFailure()) return;
        const auto streams = RNVDataProvider::allStreamsOfRadio(radio);
        ASSERT_TRUE(streams && !streams->empty());
        ASSERT_EQ((*streams)[0]->streamURL(), url);
    }

    int rowNamed(const std::string& name) const {
        const auto& entries = controller->listModel()->entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (panelEntryText(entries[i]) == name) return static_cast<int>(i);
        return -1;
    }
    // A real click on the row's name.
    void clickRow(int row) {
        auto* table = controller->tableView();
        const QRect rect = table->visualRect(controller->listModel()->index(row));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(150, rect.center().y()));
    }
    void selectRow(int row) {
        controller->tableView()->selectionModel()->setCurrentIndex(controller->listModel()->index(row),
                                                                   QItemSelectionModel::ClearAndSelect);
    }
    std::vector<std::string> shownNames() const {
        std::vector<std::string> names;
        for (const auto& entry : controller->currentRadios()) names.push_back(panelEntryText(entry));
        return names;
    }
    // A real click on the row's star.
    void clickStar(int row) {
        auto* table = controller->tableView();
        const QRect rect = table->visualRect(controller->listModel()->index(row));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          rect.topLeft() + RNVDataCellView::favButtonFrame().center());
    }
    RNVPanelController::Row stationRow(int64_t id) const {
        for (const auto& row : filter->currentData())
            if (row->cellID() == id) return row;
        return nullptr;
    }
    QString statusLine() const { return controller->playerView()->radioStatus()->text(); }
    QString statusItemText() const { return statusItem.statusTextField()->text(); }
    static std::vector<std::shared_ptr<KolmAppSongEvent>> songEvents() {
        return RNVDataProvider::allAppSongEvents().value_or(std::vector<std::shared_ptr<KolmAppSongEvent>>());
    }
    // Runs the event loop until the condition holds, noting every new status line on the way.
    bool waitNotingStatus(const std::function<bool()>& condition, int milliseconds = 30000) {
        return uitest::waitUntil(
            [&] {
                const QString text = statusLine();
                if (!controller->playerView()->radioStatus()->isHidden() && !text.isEmpty() &&
                    (seenStatus.empty() || seenStatus.back() != text.toStdString()))
                    seenStatus.push_back(text.toStdString());
                return condition();
            },
            milliseconds);
    }

    testsupport::PulseDaemon daemon;
    testsupport::FixtureHttpServer toneServer;
    testsupport::ToneStreams tones{toneServer};
    RNVFavoritesManager favorites;
    std::unique_ptr<RNVFilterManager> filter;
    std::vector<RNVTopsDataProvider::Completion> chartRequests;
    std::vector<RNVTopsDataProvider::ErrorBlock> chartErrors;
    std::map<std::string, std::string> crashKeys;
    RNVStatusItemView statusItem;
    PanelTopBarStandIn topBar;
    std::shared_ptr<RNVPanelController> controller;
    std::vector<std::string> seenStatus;
    // The panel makes its real top view (set by fixtures that need its settings menu).
    bool ownTopView = false;
};

}  // namespace

// Clicking a station: "Connecting", then "Playing" with the tone on the sink and the name in the
// status item; the titles follow, each song stored with the zapping flag. Selecting another row
// meanwhile changes neither the songs' station nor the status item.
TEST_F(PanelControllerTest, PlayingAStationShowsItsProgressPlaysTheToneAndStoresItsSongs) {
    testsupport::ToneStreamOptions icy;
    icy.metaInt = testsupport::ToneStreams::kBytesPerSecond;
    // Empty titles for the first seconds, then two songs.
    icy.titles = {{3 * testsupport::ToneStreams::kBytesPerSecond, "first song"},
                  {6 * testsupport::ToneStreams::kBytesPerSecond, "second song"}};
    tones.add("/cafe.mp3", icy);
    testsupport::SinkCapture sink(testsupport::PulseDaemon::kSinkA);
    EXPECT_FALSE(controller->playerView()->playButton()->isEnabled());

    int successes = 0;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        RNVFeedbackManager::kRNVFeedbackManagerGAEvent, [&](const platform::Notification& n) {
            if (n.userInfo.is_object() && n.userInfo.value("category", "") == "SUCCESS") ++successes;
        });
    const int cafe = rowNamed("Café Zürich FM");
    ASSERT_NE(cafe, -1);
    const auto clicked = testsupport::Clock::now();
    clickRow(cafe);
    EXPECT_EQ(controller->selectedRadio()->cellID(), PanelFixture::CafeZurich);
    EXPECT_TRUE(controller->playerView()->playButton()->isEnabled());
    EXPECT_EQ(controller->playerView()->playButtonImageName(), "StopNormal");
    EXPECT_EQ(crashKeys[RNVCrashLogInfo::kLastEntityId], "2");
    EXPECT_EQ(crashKeys[RNVCrashLogInfo::kLastEntityIsRadio], "1");
    // Selecting is enough to make a row recent.
    ASSERT_EQ(favorites.recents().size(), 1u);
    EXPECT_EQ(favorites.recents()[0]->cellID(), PanelFixture::CafeZurich);

    ASSERT_TRUE(waitNotingStatus([&] { return statusItemText() == "Café Zürich FM"; })) << statusItemText().toStdString();
    auto heard = testsupport::WaitForSoundHeard(sink, clicked);
    ASSERT_TRUE(heard) << "nothing heard";
    EXPECT_NEAR(heard->frequency, 440, 5);

    ASSERT_TRUE(waitNotingStatus([&] { return statusLine() == "First Song"; }));
    // Another row is selected while the first one plays.
    selectRow(rowNamed("Rock FM"));
    EXPECT_EQ(controller->selectedRadio()->cellID(), PanelFixture::RockFm);
    ASSERT_TRUE(waitNotingStatus([&] { return statusLine() == "Second Song"; }));
    EXPECT_EQ(statusItemText(), "Café Zürich FM");
    uitest::screenshot(controller->containerView(), "panel-station-playing");
    // Playing again after a buffering is the same play: one "radio did play".
    controller->streamDidStartPlayingObject(std::any());
    EXPECT_EQ(successes, 1);
    ASSERT_EQ(seenStatus.front(), "Connecting");
    // "Playing" stays until the first title (the empty title of a new stream does not blank it).
    const auto playing = std::find(seenStatus.begin(), seenStatus.end(), "Playing");
    EXPECT_LT(playing, std::find(seenStatus.begin(), seenStatus.end(), "First Song")) << testing::PrintToString(seenStatus);

    controller->playPressed();  // stops
    ASSERT_TRUE(uitest::waitUntil([&] { return controller->playerView()->playButtonImageName() == "PlayNormal"; }));
    const auto events = songEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]->metadata(), "First Song");
    EXPECT_EQ(events[0]->radio(), PanelFixture::CafeZurich);
    EXPECT_FALSE(events[0]->wasZapping());  // replaced by the next title
    EXPECT_EQ(events[1]->metadata(), "Second Song");
    EXPECT_EQ(events[1]->radio(), PanelFixture::CafeZurich);
    EXPECT_TRUE(events[1]->wasZapping());  // stopped after a few seconds
    EXPECT_FALSE(controller->appSongEvent());

    uitest::screenshot(controller->containerView(), "panel-stopped-after-playing");
}

// A station whose streams all refuse: the error text in the status line and the status item, the
// spinner gone and the play button back.
TEST_F(PanelControllerTest, AStationThatCannotPlayShowsTheErrorAndThePlayButton) {
    std::vector<nlohmann::json> errorEvents;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        RNVFeedbackManager::kRNVFeedbackManagerGAEvent, [&](const platform::Notification& n) {
            if (n.userInfo.is_object() && n.userInfo.value("category", "") == "ERROR") errorEvents.push_back(n.userInfo);
        });
    clickRow(rowNamed("Broken FM"));
    // Selected while the failing station still loads: the error report names the station that failed.
    selectRow(rowNamed("Rock FM"));
    ASSERT_TRUE(waitNotingStatus([&] { return statusLine() == "Error: Try other radio."; }));
    EXPECT_TRUE(uitest::waitUntil([&] { return statusItemText() == "Error: Try other radio."; }));
    EXPECT_TRUE(uitest::waitUntil([&] { return controller->playerView()->playButtonImageName() == "PlayNormal"; }));
    EXPECT_TRUE(controller->playerView()->progressIndicator()->isHidden());
    EXPECT_FALSE(controller->playerView()->radioStatus()->isHidden());
    EXPECT_EQ(RNVStreamManager::sharedInstance()->currentPlayerStatus(), RNVStreamManagerPlayerStatusStopped);
    EXPECT_TRUE(songEvents().empty());
    ASSERT_EQ(errorEvents.size(), 1u);
    EXPECT_EQ(errorEvents[0].value("label", ""), "4: Broken FM - Germany");
    uitest::screenshot(controller->containerView(), "panel-station-error");
}

// A station whose stream ends while it plays (a live server closing the connection) plays again by
// itself, twice: the bar and the status item show the connecting state in between, never the error.
TEST_F(PanelControllerTest, ADroppedStationPlaysAgainWithoutShowingTheError) {
    testsupport::ToneStreamOptions ending;
    ending.endAfterSeconds = 4;
    tones.add("/cafe.mp3", ending);
    testsupport::SinkCapture sink(testsupport::PulseDaemon::kSinkA);
    std::vector<std::string> itemTexts;
    auto noteItem = [&] {
        const std::string text = statusItemText().toStdString();
        if (itemTexts.empty() || itemTexts.back() != text) itemTexts.push_back(text);
    };
    clickRow(rowNamed("Café Zürich FM"));
    ASSERT_TRUE(waitNotingStatus([&] {
        noteItem();
        return statusLine() == "Playing";
    }));
    // The first drop: connecting again, seen on the real panel.
    ASSERT_TRUE(waitNotingStatus([&] {
        noteItem();
        return statusLine() == "Connecting";
    }));
    uitest::screenshot(controller->containerView(), "panel-station-reconnecting");
    ASSERT_TRUE(waitNotingStatus(
        [&] {
            noteItem();
            return toneServer.requestCount("/cafe.mp3") >= 3 && statusLine() == "Playing" &&
                   statusItemText() == "Café Zürich FM";
        },
        60000))
        << testing::PrintToString(seenStatus);
    const auto back = testsupport::Clock::now();
    EXPECT_TRUE(testsupport::WaitForSoundHeard(sink, back - std::chrono::seconds(1)));
    for (const auto& text : seenStatus) EXPECT_NE(text, "Error: Try other radio.");
    for (const auto& text : itemTexts) EXPECT_NE(text, "Error: Try other radio.");
    EXPECT_GE(std::count(seenStatus.begin(), seenStatus.end(), "Connecting"), 2) << testing::PrintToString(seenStatus);
    EXPECT_EQ(controller->playerView()->playButtonImageName(), "StopNormal");
}

// With nothing selected the play button plays nothing (not a station of id 0).
TEST_F(PanelControllerTest, PlayWithoutASelectionPlaysNothing) {
    controller->playPressed();
    controller->playSelectedCell();
    uitest::spin(200);
    EXPECT_EQ(RNVStreamManager::sharedInstance()->currentPlayerStatus(), RNVStreamManagerPlayerStatusStopped);
    EXPECT_EQ(crashKeys.count(RNVCrashLogInfo::kLastEntityId), 0u);
    EXPECT_EQ(controller->playerView()->playButtonImageName(), "PlayNormal");
}

// The search matches the display name without regard to case or accents; clearing the field
// records the term once.
TEST_F(PanelControllerTest, SearchIgnoresCaseAndAccentsAndClearingRecordsTheTerm) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"cafe zurich", {"Café Zürich FM"}},
        {"ZÜRICH", {"Café Zürich FM"}},
        {"CAFÉ", {"Café Zürich FM"}},
        {"broken", {"Broken FM"}},
        {"fm", {"Rock FM", "Café Zürich FM", "Broken FM", "Nowhere FM"}},
        {"jazz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        controller->searchStringChangedTo(QString::fromUtf8(c.text));
        EXPECT_EQ(shownNames(), c.names);
        EXPECT_EQ(controller->listModel()->rowCount(), static_cast<int>(c.names.size()));
    }
    EXPECT_FALSE(RNVDataProvider::allAppSearchEvents().value_or(std::vector<std::shared_ptr<KolmAppSearchEvent>>{}).size());
    controller->searchStringChangedTo("cafe zurich");
    controller->searchStringChangedTo("");
    controller->searchStringChangedTo("");
    const auto events = RNVDataProvider::allAppSearchEvents().value_or(std::vector<std::shared_ptr<KolmAppSearchEvent>>{});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->searchTerm(), "cafe zurich");
    EXPECT_EQ(events[0]->originOfSearch(), "PopularRadios");
    EXPECT_EQ(events[0]->countryCode(), "all");
    EXPECT_EQ(shownNames().size(), 4u);
}

// Selecting the third chart song queues it and every song below it, in list order, as previews:
// songs 3 to 24 cannot be reached, so the player tries each in turn and plays song 25.
TEST_F(PanelControllerTest, AChartSongPlaysItselfAndEverySongBelowInOrder) {
    testsupport::ToneStreamOptions preview;
    preview.endAfterSeconds = 3;
    tones.add("/preview.mp3", preview);
    const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::refusedPort()) + "/preview.mp3";
    filter->setCurrentCountry(filter->countries()[0]);
    filter->setCurrentDataType(RNVFilterDataTypeTops);
    ASSERT_FALSE(chartRequests.empty());
    RNVTopsDataProvider::TopList tops;
    for (int i = 1; i <= 25; ++i) {
        auto top = KolmTop::create();
        top->setObjectID(100 + i);
        top->setTitle("Song " + std::to_string(i));
        top->setStreamURL(i == 25 ? toneServer.url("/preview.mp3") : refused);
        tops.push_back(top);
    }
    chartRequests.back()(tops);
    ASSERT_TRUE(uitest::waitUntil([&] { return controller->listModel()->rowCount() == 25; }));

    clickRow(2);
    EXPECT_EQ(crashKeys[RNVCrashLogInfo::kLastEntityIsRadio], "0");
    EXPECT_EQ(crashKeys[RNVCrashLogInfo::kLastEntityId], "103");
    const auto player = RNVStreamManager::sharedInstance()->player();
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitNotingStatus([&] { return statusLine() == "Previewing 30 seconds"; }, 60000))
        << testing::PrintToString(seenStatus);
    ASSERT_TRUE(controller->playingRadio());
    EXPECT_EQ(controller->playingRadio()->cellID(), 125);
    EXPECT_EQ(controller->playerView()->playingCell(), controller->playingRadio());

    std::vector<int32_t> tried;
    for (const auto& stream : player->testedStreams())
        if (const auto context = stream->contextData(); const auto* row = std::any_cast<RNVPanelController::Row>(&context))
            if (tried.empty() || tried.back() != (*row)->cellID()) tried.push_back((*row)->cellID());
    std::vector<int32_t> expected;
    for (int i = 3; i <= 25; ++i) expected.push_back(100 + i);
    EXPECT_EQ(tried, expected);
    EXPECT_EQ(std::find(seenStatus.begin(), seenStatus.end(), "Playing"), seenStatus.end());
    EXPECT_TRUE(songEvents().empty());  // chart previews are not songs of a station
}

// Opening the charts tab, with the loading view fading in and out at the program's own pace and the
// answer shown as rows, as "no charts" or as an error with its retry button: every device is
// painted by one painter at a time (Qt warns on each second one and skips what it would paint).
TEST_F(PanelControllerTest, TheChartsTabPaintsEachDeviceWithOnePainterAtATime) {
    static std::atomic<int> painterWarnings{0};
    static QtMessageHandler previousHandler = nullptr;
    painterWarnings = 0;
    previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.contains(QLatin1String("QPainter::begin")) || text.contains(QLatin1String("Painter not active")))
            ++painterWarnings;
        if (previousHandler) previousHandler(type, context, text);
    });
    const double scale = RNVFade::durationScale();
    RNVFade::setDurationScale(1);
    auto* window = controller->containerView()->window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    RNVTopsDataProvider::TopList tops;
    for (int i = 1; i <= 12; ++i) {
        auto top = KolmTop::create();
        top->setObjectID(100 + i);
        top->setTitle("Song " + std::to_string(i));
        top->setSubTitle("Artist " + std::to_string(i));
        top->setItunesUrl("https://store.example/" + std::to_string(i));
        tops.push_back(top);
    }
    struct Case {
        const char* name;
        std::function<void()> answer;
    };
    const Case cases[] = {
        {"songs", [&] { chartRequests.back()(tops); }},
        {"no charts", [&] { chartRequests.back()({}); }},
        {"an error", [&] { chartErrors.back()(platform::Error::errorWithDomain("test", 500, "failed")); }},
    };
    filter->setCurrentCountry(filter->countries()[0]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filter->setCurrentDataType(RNVFilterDataTypeRadios);
        uitest::spin(400);
        const size_t asked = chartRequests.size();
        filter->setCurrentDataType(RNVFilterDataTypeTops);
        ASSERT_EQ(chartRequests.size(), asked + 1);
        uitest::spin(400);  // the loading view fades in, its spinner turns
        c.answer();
        uitest::spin(600);  // and fades out over the answer
        window->grab();
    }
    RNVFade::setDurationScale(scale);
    qInstallMessageHandler(previousHandler);
    EXPECT_EQ(painterWarnings.load(), 0);
}

// Lists that fail or are empty: the error view with or without retry, the empty-favourites message
// 0.2 s after switching to an empty favourites view, and loading over a reload.
TEST_F(PanelControllerTest, FailedAndEmptyListsShowTheirOverlays) {
    struct Case {
        int code;
        bool retryShown;
        const char* mentions;
    } cases[] = {{RNVErrorCodeNoData, false, "All Countries"}, {500, true, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        controller->errorFectchingFromNetworkDidOcurredForContent("Radios", c.code);
        ASSERT_TRUE(RNVPanelController::isShown(controller->errorView()));
        EXPECT_EQ(controller->listModel()->rowCount(), 0);
        EXPECT_EQ(controller->errorView()->retryButton()->isEnabled(), c.retryShown);
        EXPECT_TRUE(controller->errorView()->textErrorLabel()->text().contains(c.mentions));
        EXPECT_TRUE(uitest::waitUntil([&] { return !RNVPanelController::isShown(controller->loadingView()); }));
    }
    // Retry reloads: the list comes back and the error view goes.
    QTest::mouseClick(controller->errorView()->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(uitest::waitUntil([&] { return controller->listModel()->rowCount() == 4; }));
    EXPECT_FALSE(RNVPanelController::isShown(controller->errorView()));

    // The favourites view with nothing in it: the message comes 0.2 s later.
    filter->setCurrentOption(RNVFilterOptionFavorites);
    EXPECT_FALSE(RNVPanelController::isShown(controller->emptyFavorites()));
    ASSERT_TRUE(uitest::waitUntil([&] { return RNVPanelController::isShown(controller->emptyFavorites()); }, 3000));
    EXPECT_TRUE(controller->currentRadios().empty());
}

// The song-event rule on a clock the test moves: a replaced song is never zapping; a stopped one
// is when it was heard 15 s or less; an empty title and titles read at acquisition store nothing.
TEST_F(PanelControllerTest, SongEventsFollowTheZappingRule) {
    auto clock = std::make_shared<KolmAppSongEvent::TimePoint>(std::chrono::system_clock::now());
    RNVPanelController::setClockForTesting([clock] { return *clock; });
    auto station = RNVDataCellRadio::cellWithRNVRadio(RNVDataProvider::radioWithID(PanelFixture::RockFm));
    ASSERT_TRUE(station);
    controller->streamDidStartPlayingObject(std::any(RNVPanelController::Row(station)));

    controller->streamDidReceiveNewMetaInfo("Acquired", true);
    EXPECT_FALSE(controller->appSongEvent());
    controller->streamDidReceiveNewMetaInfo("", false);  // an empty title is replaced unsaved
    *clock += 1s;
    controller->streamDidReceiveNewMetaInfo("One", false);
    *clock += 10s;
    controller->streamDidReceiveNewMetaInfo("One", false);  // the same title again: restarted, not stored
    *clock += 5s;
    controller->streamDidReceiveNewMetaInfo("Two", false);  // "One" replaced
    *clock += 10s;
    controller->setAppSongEvent(nullptr);  // "Two" stopped after 10 s
    controller->streamDidReceiveNewMetaInfo("Three", false);
    *clock += 15s;
    controller->playPressed();  // "Three" stopped after exactly 15 s (nothing plays: nothing starts)
    controller->streamDidReceiveNewMetaInfo("Four", false);
    *clock += 20s;
    controller->streamDidStopWithResetMessage(true);  // "Four" stopped after 20 s
    const auto events = songEvents();
    ASSERT_EQ(events.size(), 4u);
    struct Expected {
        const char* title;
        bool zapping;
        std::chrono::seconds heard;
    } expected[] = {{"One", false, 5s}, {"Two", true, 10s}, {"Three", true, 15s}, {"Four", false, 20s}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.title);
        auto it = std::find_if(events.begin(), events.end(), [&](auto& ev) { return ev->metadata() == e.title; });
        ASSERT_NE(it, events.end());
        EXPECT_EQ((*it)->wasZapping(), e.zapping);
        EXPECT_EQ((*it)->radio(), PanelFixture::RockFm);
        ASSERT_TRUE((*it)->startDate() && (*it)->endDate());
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(*(*it)->endDate() - *(*it)->startDate()), e.heard);
    }
}

// A star clicked while the database takes no writes (a full data disk, here the file-size limit):
// the star stays as it was and the status line says once that the favourite was not saved.
TEST_F(PanelControllerTest, AStarTheDatabaseRefusesStaysAsItWasAndTheStatusLineSaysSo) {
    const int rock = rowNamed("Rock FM");
    const auto row = stationRow(PanelFixture::RockFm);
    ASSERT_TRUE(row);
    struct Case {
        const char* name;
        bool favoriteBefore;
        const char* said;
    } cases[] = {
        {"adding", false, RNVPanelController::kFavoriteNotSavedText},
        {"removing", true, RNVPanelController::kFavoriteNotRemovedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller->playerView()->hideStatusMessage();
        ASSERT_EQ(favorites.isCellFavorite(*row), c.favoriteBefore);
        {
            testsupport::FileSizeLimit full(0);
            ASSERT_TRUE(full.ok());
            clickStar(rock);
        }
        EXPECT_EQ(favorites.isCellFavorite(*row), c.favoriteBefore);
        const auto stored = RNVDataProvider::allFavoriteRadios();
        EXPECT_EQ(stored ? stored->size() : 0u, c.favoriteBefore ? 1u : 0u);
        EXPECT_TRUE(uitest::waitUntil([&] { return statusLine() == c.said; })) << statusLine().toStdString();
        uitest::screenshot(controller->playerView(), QString("panel-bar-favorite-not-saved-") + c.name);
        // With room again the same click is kept.
        clickStar(rock);
        EXPECT_NE(favorites.isCellFavorite(*row), c.favoriteBefore);
    }
}

// The favourites view: starring plays nothing; the sections follow every addition and removal;
// a fourth recent trims the oldest; removing the last favourite takes its header along and shows
// the message; a search there looks at the favourites only.
TEST_F(PanelControllerTest, TheFavouritesViewFollowsStarsAndRecentsWithoutAReload) {
    selectRow(rowNamed("Rock FM"));  // recent
    clickStar(rowNamed("Café Zürich FM"));
    ASSERT_EQ(favorites.favorites().size(), 1u);
    EXPECT_EQ(favorites.favorites()[0]->cellID(), PanelFixture::CafeZurich);
    EXPECT_EQ(controller->selectedRadio()->cellID(), PanelFixture::RockFm);
    EXPECT_EQ(RNVStreamManager::sharedInstance()->currentPlayerStatus(), RNVStreamManagerPlayerStatusStopped);

    filter->setCurrentOption(RNVFilterOptionFavorites);
    ASSERT_TRUE(uitest::waitUntil([&] { return controller->listModel()->rowCount() == 4; }));
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"[RECENT]", "Rock FM", "[FAVORITES]", "Café Zürich FM"}));

    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> shown;
    } steps[] = {
        {"a second recent", [&] { favorites.addRecent(stationRow(PanelFixture::BrokenFm)); },
         {"[RECENT]", "Broken FM", "Rock FM", "[FAVORITES]", "Café Zürich FM"}},
        {"a third recent", [&] { favorites.addRecent(stationRow(PanelFixture::NowhereFm)); },
         {"[RECENT]", "Nowhere FM", "Broken FM", "Rock FM", "[FAVORITES]", "Café Zürich FM"}},
        {"a fourth recent trims the oldest", [&] { favorites.addRecent(stationRow(PanelFixture::CafeZurich)); },
         {"[RECENT]", "Café Zürich FM", "Nowhere FM", "Broken FM", "[FAVORITES]", "Café Zürich FM"}},
        {"a second favourite", [&] { favorites.addFavorite(stationRow(PanelFixture::BrokenFm)); },
         {"[RECENT]", "Café Zürich FM", "Nowhere FM", "Broken FM", "[FAVORITES]", "Café Zürich FM", "Broken FM"}},
        {"a favourite unstarred in the list", [&] { clickStar(5); },
         {"[RECENT]", "Café Zürich FM", "Nowhere FM", "Broken FM", "[FAVORITES]", "Broken FM"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(shownNames(), step.shown);
        // The same as rebuilding the sections from the manager's lists.
        const auto incremental = controller->favoritesAndRecentsWithSections();
        controller->updateFavorites();
        EXPECT_EQ(controller->favoritesAndRecentsWithSections(), incremental);
    }

    // A row added to the favourites view slides in: its height grows to the full row.
    RNVFade::setDurationScale(4);
    favorites.addFavorite(stationRow(PanelFixture::NowhereFm));
    const int added = static_cast<int>(shownNames().size()) - 1;
    auto height = [&] { return controller->tableView()->visualRect(controller->listModel()->index(added)).height(); };
    EXPECT_LT(height(), RNVDataCellView::kRowHeight) << "sliding in";
    EXPECT_TRUE(uitest::waitUntil([&] { return height() == RNVDataCellView::kRowHeight; }, 10000));

    // A row taken out slides out: it stays in the list with a shrinking height, takes no press,
    // and only then leaves. A re-add or a reload meanwhile ends the slide at once.
    const auto withNowhere = shownNames();
    auto withoutNowhere = withNowhere;
    withoutNowhere.pop_back();
    // Once no row is on its way out, the lists are the manager's.
    auto expectSections = [&](const std::vector<std::string>& shown) {
        EXPECT_EQ(shownNames(), shown);
        EXPECT_EQ(controller->listModel()->rowCount(), static_cast<int>(shown.size()));
        const auto incremental = controller->favoritesAndRecentsWithSections();
        controller->updateFavorites();
        EXPECT_EQ(controller->favoritesAndRecentsWithSections(), incremental);
    };
    RNVFade::setDurationScale(20);
    favorites.removeFavorite(stationRow(PanelFixture::NowhereFm));
    EXPECT_EQ(shownNames(), withNowhere) << "still shown while it slides out";
    EXPECT_EQ(controller->listModel()->rowCount(), static_cast<int>(withNowhere.size()));
    ASSERT_TRUE(uitest::waitUntil(
        [&] { return shownNames() == withNowhere && height() > 0 && height() <= RNVDataCellView::kRowHeight / 2; }, 10000))
        << "half way out";
    uitest::screenshot(controller->containerView(), "panel-favourite-sliding-out");
    const auto selected = controller->selectedRadio();
    clickRow(added);
    controller->tableView()->pressStar(added);
    controller->tableView()->pressRow(added);
    EXPECT_EQ(favorites.favorites().size(), 1u) << "the star of a row sliding out is not pressed";
    EXPECT_EQ(controller->selectedRadio(), selected) << "a row sliding out is not selected";
    favorites.addFavorite(stationRow(PanelFixture::NowhereFm));
    expectSections(withNowhere);
    favorites.removeFavorite(stationRow(PanelFixture::NowhereFm));
    controller->searchStringChangedTo("fm");
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Broken FM"}));
    controller->searchStringChangedTo("");
    expectSections(withoutNowhere);

    RNVFade::setDurationScale(1);
    favorites.addFavorite(stationRow(PanelFixture::NowhereFm));
    favorites.removeFavorite(stationRow(PanelFixture::NowhereFm));
    EXPECT_EQ(shownNames(), withNowhere) << "until it has slid out";
    EXPECT_TRUE(uitest::waitUntil([&] { return shownNames() == withoutNowhere; }, 10000));
    expectSections(withoutNowhere);
    RNVFade::setDurationScale(0);

    // A search in the favourites view looks at the favourites only.
    controller->searchStringChangedTo("fm");
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Broken FM"}));
    controller->searchStringChangedTo("");

    EXPECT_FALSE(RNVPanelController::isShown(controller->emptyFavorites()));
    clickStar(5);  // the last favourite
    EXPECT_TRUE(favorites.favorites().empty());
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"[RECENT]", "Café Zürich FM", "Nowhere FM", "Broken FM"}));
    EXPECT_TRUE(RNVPanelController::isShown(controller->emptyFavorites()));
    uitest::screenshot(controller->containerView(), "panel-favourites-without-favourites");

    // A fourth recent slides in at the top while the oldest, trimmed, slides out at the bottom.
    RNVFade::setDurationScale(20);
    favorites.addRecent(stationRow(PanelFixture::RockFm));
    const std::vector<std::string> bothShown{"[RECENT]", "Rock FM", "Café Zürich FM", "Nowhere FM", "Broken FM"};
    EXPECT_EQ(shownNames(), bothShown) << "the trimmed recent is still shown while it slides out";
    auto trimmedHeight = [&] { return controller->tableView()->visualRect(controller->listModel()->index(4)).height(); };
    ASSERT_TRUE(uitest::waitUntil(
        [&] { return shownNames() == bothShown && trimmedHeight() > 0 && trimmedHeight() <= RNVDataCellView::kRowHeight / 2; },
        10000))
        << "half way out";
    uitest::screenshot(controller->containerView(), "panel-recent-sliding-out");
    EXPECT_TRUE(uitest::waitUntil(
        [&] { return shownNames() == std::vector<std::string>{"[RECENT]", "Rock FM", "Café Zürich FM", "Nowhere FM"}; },
        20000));
    expectSections({"[RECENT]", "Rock FM", "Café Zürich FM", "Nowhere FM"});
    RNVFade::setDurationScale(0);
}

// The favourites view as shown: headers, and the rows by station or song id.
std::vector<std::string> shownSections(const RNVListModel& model) {
    std::vector<std::string> shown;
    for (const auto& entry : model.entries()) {
        if (const auto* header = std::get_if<QString>(&entry))
            shown.push_back("[" + header->toStdString() + "]");
        else
            shown.push_back(std::to_string(std::get<RNVListModel::Row>(entry)->cellID()));
    }
    return shown;
}

// The favourites view made afresh from the manager's lists: the recents under their header, then
// the favourites under theirs, each header only over rows.
std::vector<std::string> sectionsOfManager(RNVFavoritesManager& manager) {
    std::vector<std::string> sections;
    for (auto [header, rows] : {std::pair{"[RECENT]", &manager.recents()}, {"[FAVORITES]", &manager.favorites()}}) {
        if (rows->empty()) continue;
        sections.push_back(header);
        for (const auto& row : *rows) sections.push_back(std::to_string(row->cellID()));
    }
    return sections;
}

// A favourite un-starred from the keyboard slides out; whatever changes the lists meanwhile (a
// newly selected row made recent, another star, a reload), once the slide is over the view shows
// exactly the manager's lists: the un-starred row gone, every real favourite still there, no
// header over nothing. A reload ends the slide and shows the lists it read. The same holds after
// a search, during which selected rows became recent.
TEST_F(PanelControllerTest, AFavouriteSlidingOutLeavesTheViewAsTheManagersLists) {
    auto* table = controller->tableView();
    auto* model = controller->listModel();
    // The charts tab has a favourite of its own.
    auto chartSong = KolmTop::create();
    chartSong->setObjectID(201);
    chartSong->setTitle("Chart Song");
    auto rowOfFavourite = [&](int64_t id) {
        const auto shown = shownSections(*model);
        // A search shows the favourites alone, without the header.
        auto header = std::find(shown.begin(), shown.end(), "[FAVORITES]");
        if (header == shown.end()) header = shown.begin();
        const auto it = std::find(header, shown.end(), std::to_string(id));
        return it == shown.end() ? -1 : static_cast<int>(it - shown.begin());
    };
    auto rowOfRecent = [&](int64_t id) {
        const auto shown = shownSections(*model);
        const auto it = std::find(shown.begin(), shown.end(), std::to_string(id));
        return it == shown.end() ? -1 : static_cast<int>(it - shown.begin());
    };
    struct Case {
        const char* name;
        std::vector<int64_t> recents, favourites;  // stored before the view opens
        int64_t unstarred;                         // selected, then un-starred with Space
        std::function<void()> meanwhile;           // while it slides out
        bool reload;                               // meanwhile reloads the view
        std::function<void()> before = {};         // done in the view before the un-starring
    };
    const Case cases[] = {
        {"the next row selected with Down becomes recent",
         {PanelFixture::CafeZurich},
         {PanelFixture::BrokenFm, PanelFixture::CafeZurich, PanelFixture::NowhereFm},
         PanelFixture::CafeZurich,
         [&] { QTest::keyClick(table, Qt::Key_Down); },
         false},
        {"a recent starred while the last favourite slides out",
         {PanelFixture::RockFm},
         {PanelFixture::CafeZurich},
         PanelFixture::CafeZurich,
         [&] { table->pressStar(rowOfRecent(PanelFixture::RockFm)); },
         false},
        {"a fourth recent trims the oldest",
         {PanelFixture::RockFm, PanelFixture::BrokenFm, PanelFixture::CafeZurich},
         {PanelFixture::BrokenFm, PanelFixture::CafeZurich, PanelFixture::NowhereFm},
         PanelFixture::CafeZurich,
         [&] { QTest::keyClick(table, Qt::Key_Down); },
         false},
        {"the catalogue changed",
         {},
         {PanelFixture::BrokenFm, PanelFixture::CafeZurich},
         PanelFixture::BrokenFm,
         [&] { platform::NotificationCenter::defaultCenter().post(RNVDataProviderKeys::kNewDataFromServer); },
         true},
        {"the charts tab",
         {},
         {PanelFixture::CafeZurich, PanelFixture::RockFm},
         PanelFixture::CafeZurich,
         [&] { filter->setCurrentDataType(RNVFilterDataTypeTops); },
         true},
        {"a row selected during a search became recent",
         {},
         {PanelFixture::BrokenFm, PanelFixture::CafeZurich, PanelFixture::NowhereFm},
         PanelFixture::CafeZurich,
         [] {},
         false,
         [&] {
             controller->searchStringChangedTo("nowhere");
             selectRow(0);
             controller->searchStringChangedTo("");
         }},
        {"un-starred in a search where a row became recent",
         {},
         {PanelFixture::BrokenFm, PanelFixture::CafeZurich, PanelFixture::NowhereFm},
         PanelFixture::CafeZurich,
         [&] {
             std::vector<std::string> favourites;
             for (const auto& row : favorites.favorites()) favourites.push_back(std::to_string(row->cellID()));
             EXPECT_EQ(shownSections(*model), favourites) << "the search list";
             controller->searchStringChangedTo("");
         },
         false,
         [&] {
             controller->searchStringChangedTo("fm");
             selectRow(0);
         }},
    };
    filter->setCurrentOption(RNVFilterOptionFavorites);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RNVFade::setDurationScale(0);
        filter->setCurrentDataType(RNVFilterDataTypeRadios);
        for (int64_t id :
             {PanelFixture::RockFm, PanelFixture::CafeZurich, PanelFixture::BrokenFm, PanelFixture::NowhereFm}) {
            RNVDataProvider::removeFavoriteRadio(id);
            RNVDataProvider::removeRecentRadio(id);
        }
        RNVDataProvider::removeFavoriteTop(201);
        RNVDataProvider::addFavoriteTop(*chartSong);
        for (int64_t id : c.recents) RNVDataProvider::addRecentRadio(id);
        for (int64_t id : c.favourites) RNVDataProvider::addFavoriteRadio(id);
        filter->updateCurrentData();
        ASSERT_TRUE(uitest::waitUntil([&] { return shownSections(*model) == sectionsOfManager(favorites); }));
        ASSERT_FALSE(table->isSlidingOut());

        if (c.before) c.before();
        table->setFocus();
        selectRow(rowOfFavourite(c.unstarred));
        // A slide of two seconds.
        RNVFade::setDurationScale(8);
        QTest::keyClick(table, Qt::Key_Space);
        ASSERT_EQ(favorites.indexOfFavorite(*stationRow(c.unstarred)), RNVFavoritesManager::kNotFound);
        // A search list has no slides.
        ASSERT_EQ(table->isSlidingOut(), controller->lastSearch().isEmpty());
        c.meanwhile();
        if (c.reload) {
            uitest::spin(100);
            EXPECT_FALSE(table->isSlidingOut()) << "a reload ends the slide";
            EXPECT_EQ(shownSections(*model), sectionsOfManager(favorites)) << "at once after the reload";
        }
        // Until nothing slides out or in any more.
        EXPECT_TRUE(uitest::waitUntil(
            [&] {
                for (int row = 0; row < model->rowCount(); ++row)
                    if (table->rowReveal(row) != 1.0) return false;
                return !table->isSlidingOut();
            },
            10000));
        uitest::spin(50);
        EXPECT_EQ(shownSections(*model), sectionsOfManager(favorites));
        EXPECT_EQ(controller->favoritesAndRecentsWithSections(), model->entries());
        uitest::screenshot(controller->containerView(), QString("panel-favourites-after-slide-%1").arg(&c - cases));
    }
    RNVFade::setDurationScale(0);
    filter->setCurrentDataType(RNVFilterDataTypeRadios);
}

// After an output-device change the top bar stops and restarts playback: the row that was playing
// starts again, not the one selected since.
TEST_F(PanelControllerTest, ARestartAfterADeviceChangePlaysThePlayingRow) {
    tones.add("/cafe.mp3", {});
    // The session step runs before every play, whichever control starts it; a stop runs none.
    int sessionSteps = 0;
    controller->setPossibleSession([&] { ++sessionSteps; });
    clickRow(rowNamed("Café Zürich FM"));
    EXPECT_EQ(sessionSteps, 1) << "a row click";
    ASSERT_TRUE(uitest::waitUntil(
        [&] { return RNVStreamManager::sharedInstance()->currentPlayerStatus() == RNVStreamManagerPlayerStatusPlaying; },
        30000));
    selectRow(rowNamed("Rock FM"));
    auto restart = topBar.playerDelegate.lock();
    ASSERT_TRUE(restart);
    restart->playPressed();
    EXPECT_EQ(RNVStreamManager::sharedInstance()->currentPlayerStatus(), RNVStreamManagerPlayerStatusStopped);
    EXPECT_EQ(sessionSteps, 1) << "the stop of a restart";
    crashKeys.clear();
    restart->playPressed();
    EXPECT_EQ(sessionSteps, 2) << "the play of a restart";
    EXPECT_EQ(crashKeys[RNVCrashLogInfo::kLastEntityId], "2");
    ASSERT_TRUE(uitest::waitUntil([&] { return statusItemText() == "Café Zürich FM"; }, 30000));
    EXPECT_EQ(controller->playingRadio()->cellID(), PanelFixture::CafeZurich);
    EXPECT_EQ(controller->selectedRadio()->cellID(), PanelFixture::RockFm);
    // The play button itself plays the selected row.
    controller->playPressed();
    controller->playPressed();
    EXPECT_EQ(crashKeys[RNVCrashLogInfo::kLastEntityId], "1");
    EXPECT_EQ(sessionSteps, 3) << "the play button";
}

// The record button while a station plays: recording with the pulsing dot, then, pressed again,
// the recording stops and its file is revealed.
TEST_F(PanelControllerTest, TheRecordButtonRecordsThePlayingStationAndRevealsTheFile) {
    struct RevealStandIn : RNVFileReveal {
        std::vector<std::vector<platform::Url>> shown;
        void activateFileViewerSelectingURLs(const std::vector<platform::Url>& urls) override { shown.push_back(urls); }
    };
    auto reveal = std::make_shared<RevealStandIn>();
    RNVStreamManager::setFileReveal(reveal);
    tones.add("/cafe.mp3", {});
    auto manager = RNVStreamManager::sharedInstance();
    controller->recordPressed();  // nothing plays: recording cannot start
    EXPECT_NE(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);

    clickRow(rowNamed("Café Zürich FM"));
    ASSERT_TRUE(uitest::waitUntil(
        [&] { return manager->currentRecordStatus() == RNVStreamManagerRecordStatusAvailable; }, 30000));
    EXPECT_TRUE(controller->playerView()->recordButton()->isEnabled());
    QTest::mouseClick(controller->playerView()->recordButton(), Qt::LeftButton);
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
    EXPECT_TRUE(uitest::waitUntil([&] { return controller->playerView()->recordCenter()->isAnimating(); }));
    uitest::spin(1500);
    QTest::mouseClick(controller->playerView()->recordButton(), Qt::LeftButton);
    EXPECT_TRUE(uitest::waitUntil([&] { return !reveal->shown.empty(); }));
    EXPECT_FALSE(controller->playerView()->recordCenter()->isAnimating());
    ASSERT_EQ(reveal->shown.size(), 1u);
    ASSERT_EQ(reveal->shown[0].size(), 1u);
    const auto path = RNVKolmStreamPlayer::filePath(reveal->shown[0][0]);
    EXPECT_GT(std::filesystem::file_size(path), 2000u) << path;
    EXPECT_EQ(testsupport::probeAudio(path).codec, "mp3");
    RNVStreamManager::setFileReveal(nullptr);
}

// A full disk while recording (here the file-size limit): at the first failed write the dot stops
// pulsing, the button can start a recording again, and the status line says why and where; the
// station plays on, the songs that follow start no file, and the one file left decodes. The
// record button keeps the failed look, the message its tool tip, while the titles go on in the
// status line, until record is pressed again.
TEST_F(PanelControllerTest, ARecordingOnAFullDiskStopsAndTheStatusLineSaysWhyAndWhere) {
    struct RevealStandIn : RNVFileReveal {
        void activateFileViewerSelectingURLs(const std::vector<platform::Url>&) override {}
    };
    RNVStreamManager::setFileReveal(std::make_shared<RevealStandIn>());
    RNMDefaults::setDefaultShouldSplitRecords(true);
    testsupport::ToneStreamOptions icy;
    icy.metaInt = testsupport::ToneStreams::kBytesPerSecond;
    icy.titles = {{0, "first song"},
                  {8 * testsupport::ToneStreams::kBytesPerSecond, "second song"},
                  {11 * testsupport::ToneStreams::kBytesPerSecond, "third song"},
                  {14 * testsupport::ToneStreams::kBytesPerSecond, "fourth song"}};
    tones.add("/cafe.mp3", icy);
    testsupport::ToneStreams::toneMp3(440);  // made before the limit
    auto manager = RNVStreamManager::sharedInstance();
    RNVPlayerView* bar = controller->playerView();
    clickRow(rowNamed("Café Zürich FM"));
    ASSERT_TRUE(uitest::waitUntil(
        [&] {
            return manager->currentRecordStatus() == RNVStreamManagerRecordStatusAvailable &&
                   manager->lastMetaInfo() == "first song";
        },
        60000));

    testsupport::FileSizeLimit limit(8192);  // reached within a second of recording
    ASSERT_TRUE(limit.ok());
    QTest::mouseClick(bar->recordButton(), Qt::LeftButton);
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
    ASSERT_TRUE(uitest::waitUntil([&] { return statusLine().startsWith("File too large"); }, 10000))
        << statusLine().toStdString();
    // Room again (also for the screenshot): what the songs that follow do shows whether anything
    // would still be recorded.
    limit.lift();
    EXPECT_FALSE(bar->recordCenter()->isAnimating());
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusAvailable);
    EXPECT_TRUE(bar->recordButton()->isEnabled());
    auto files = manager->player()->recordedFiles();
    ASSERT_TRUE(files && files->size() == 1u);
    const std::string path = RNVKolmStreamPlayer::filePath(files->front());
    const QString folder = QString::fromStdString(std::filesystem::path(path).parent_path().string())
                               .replace(QDir::homePath(), QStringLiteral("~"));
    EXPECT_EQ(folder, "~/Music/Quorvel");
    EXPECT_EQ(statusLine().toStdString(), "File too large: " + folder.toStdString());
    EXPECT_LE(bar->radioStatus()->fontMetrics().horizontalAdvance(statusLine()), bar->radioStatus()->width());
    const std::string told =
        "Recording stopped: File too large (" + std::filesystem::path(path).parent_path().string() + ")";
    EXPECT_EQ(bar->radioStatus()->toolTip().toStdString(), told);
    uitest::screenshot(bar, "panel-bar-recording-failed");

    // The station plays on; the songs that follow leave no file. The failure stays in sight.
    for (const char* title : {"Second Song", "Third Song", "Fourth Song"}) {
        ASSERT_TRUE(uitest::waitUntil([&] { return statusLine() == title; }, 30000)) << statusLine().toStdString();
        EXPECT_TRUE(bar->showsRecordingFailure()) << title;
        EXPECT_EQ(bar->recordButtonImageName().toStdString(), "RecordFailed") << title;
        EXPECT_EQ(bar->recordButton()->toolTip().toStdString(), told) << title;
        EXPECT_EQ(bar->recordButton()->accessibleDescription().toStdString(), told) << title;
        EXPECT_FALSE(bar->recordCenter()->isVisible()) << title;
    }
    uitest::screenshot(bar, "panel-bar-recording-failed-after-titles");
    EXPECT_EQ(manager->currentPlayerStatus(), RNVStreamManagerPlayerStatusPlaying);
    EXPECT_TRUE(bar->radioStatus()->toolTip().isEmpty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()), {}), 1);
    EXPECT_EQ(testsupport::decodeErrors(path), "");
    EXPECT_EQ(testsupport::probeAudio(path).codec, "mp3");

    // Record pressed again: recording, and the failure is no longer shown.
    QTest::mouseClick(bar->recordButton(), Qt::LeftButton);
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
    EXPECT_FALSE(bar->showsRecordingFailure());
    EXPECT_EQ(bar->recordButtonImageName().toStdString(), "RecordRing");
    EXPECT_TRUE(bar->recordButton()->toolTip().isEmpty());
    EXPECT_TRUE(bar->recordButton()->accessibleDescription().isEmpty());
    EXPECT_TRUE(bar->recordCenter()->isVisible());
    EXPECT_TRUE(uitest::waitUntil([&] { return bar->recordCenter()->isAnimating(); }));
    QTest::mouseClick(bar->recordButton(), Qt::LeftButton);
    RNVStreamManager::setFileReveal(nullptr);
}

// A failed recording stays shown on the record button while the same station is stopped and played
// again, and goes when another station plays.
TEST_F(PanelControllerTest, ARecordingFailureStaysShownUntilAnotherStationPlays) {
    tones.add("/cafe.mp3", {});
    RNVPlayerView* bar = controller->playerView();
    clickRow(rowNamed("Café Zürich FM"));
    platform::Error error{"ExceptionDomainAudioStreamRecorder", 10, "No space left on device"};
    error.userInfo[RNVKolmStreamPlayer::kRecordingErrnoKey] = int64_t{ENOSPC};
    controller->recordingDidFailWithError(error);
    EXPECT_TRUE(bar->showsRecordingFailure());
    EXPECT_EQ(bar->recordButton()->toolTip(), "Recording stopped: Disk full");
    controller->playPressed();
    controller->playPressed();
    EXPECT_EQ(controller->playingRadio()->cellID(), PanelFixture::CafeZurich);
    EXPECT_TRUE(bar->showsRecordingFailure()) << "the same station again";
    clickRow(rowNamed("Rock FM"));
    EXPECT_EQ(controller->playingRadio()->cellID(), PanelFixture::RockFm);
    EXPECT_FALSE(bar->showsRecordingFailure()) << "another station";
    EXPECT_TRUE(bar->recordButton()->toolTip().isEmpty());
}

// What the status line says of a failed recording: a full disk by its name, any other failure by
// the system's text; the folder with the home written "~", whole in the tool tip.
TEST(PanelRecordingFailure, TheMessageSaysWhyAndWhere) {
    const std::string home = QDir::homePath().toStdString();
    struct Case {
        const char* name;
        int code;
        std::string description, file;
        QString lead, folder, toolTip;
    } cases[] = {
        {"full disk", ENOSPC, "No space left on device", home + "/Music/Quorvel/A - 1.mp3", "Disk full: ",
         "~/Music/Quorvel", QString::fromStdString("Recording stopped: Disk full (" + home + "/Music/Quorvel)")},
        {"quota", EDQUOT, "Disk quota exceeded", "/srv/rec/A.mp3", "Disk full: ", "/srv/rec",
         "Recording stopped: Disk full (/srv/rec)"},
        {"too large", EFBIG, "File too large", "/media/stick/A.mp3", "File too large: ", "/media/stick",
         "Recording stopped: File too large (/media/stick)"},
        {"no file known", 0, "no decoded stream plays.", "", "No decoded stream plays", "",
         "Recording stopped: No decoded stream plays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Error error{"ExceptionDomainAudioStreamRecorder", 10, c.description};
        if (c.code) error.userInfo[RNVKolmStreamPlayer::kRecordingErrnoKey] = int64_t{c.code};
        if (!c.file.empty()) error.userInfo[RNVKolmStreamPlayer::kRecordingFileKey] = c.file;
        const auto message = RNVPanelController::recordingFailureMessage(error);
        EXPECT_EQ(message.lead.toStdString(), c.lead.toStdString());
        EXPECT_EQ(message.folder.toStdString(), c.folder.toStdString());
        EXPECT_EQ(message.toolTip.toStdString(), c.toolTip.toStdString());
    }
}

namespace {

// The panel with the top view it makes itself, the one whose settings menu the user opens.
class PanelWithTopViewTest : public PanelControllerTest {
protected:
    PanelWithTopViewTest() { ownTopView = true; }
    void TearDown() override {
        RNVStreamManager::setFileReveal(nullptr);
        PanelControllerTest::TearDown();
        // The choices these tests store go, so that later tests in the process start as the first.
        auto defaults = platform::UserDefaults::standardUserDefaults();
        for (const char* key : {"kUserSelectedOutputDevice", "kUserSelectedDefaultOutput", "kSplitRecordsWhenPossible"})
            defaults->remove(key);
    }

    RNVTopView* topView() const { return dynamic_cast<RNVTopView*>(controller->topViewWidget()); }
    // Opens the settings menu as a click on its button does (which rebuilds the device section)
    // and answers the section's items in menu order.
    std::vector<QWidgetAction*> openDeviceSection() {
        QMenu* menu = topView()->settingsMenu();
        menu->popup(topView()->mapToGlobal(QPoint(0, 0)));
        uitest::waitUntil([&] { return menu->isVisible(); }, 2000);
        return topView()->deviceItems();
    }
    // When sound was first heard on the sink after `since`; the event loop runs meanwhile, since
    // the player works on the main queue.
    static std::optional<testsupport::Clock::time_point> heardOn(const testsupport::SinkCapture& sink,
                                                                 testsupport::Clock::time_point since) {
        std::optional<testsupport::Clock::time_point> heard;
        uitest::waitUntil([&] { return (heard = sink.soundStarted(since, testsupport::Clock::now())).has_value(); },
                          60000);
        return heard;
    }
    // A second of sound on the sink after `since`, running the event loop.
    static std::optional<testsupport::HeardSound> toneHeardOn(const testsupport::SinkCapture& sink,
                                                              testsupport::Clock::time_point since) {
        std::optional<testsupport::HeardSound> heard;
        uitest::waitUntil([&] { return (heard = testsupport::SoundHeardFor(sink, since, 1000ms, 0.01)).has_value(); },
                          60000);
        return heard;
    }
    // Waits, running the event loop, until the sink's sound up to `time` is recorded.
    static bool recordedUntil(const testsupport::SinkCapture& sink, testsupport::Clock::time_point time) {
        uitest::waitUntil([&] { return testsupport::Clock::now() > time; }, 30000);
        return sink.waitUntilRecorded(time);
    }
    // The sink's volume as the sound server reports it, in percent of the first channel.
    int serverVolume(const char* sink) const {
        const std::string text = daemon.pactl(std::string("get-sink-volume ") + sink);
        const auto percent = text.find('%');
        if (percent == std::string::npos) return -1;
        auto start = text.find_last_of(" /", percent - 1);
        return std::atoi(text.substr(start + 1, percent - start - 1).c_str());
    }
};

}  // namespace

// Output devices from the panel: a station plays on sink A; choosing the second sink in the
// settings menu moves the playing station there (the tone moves, sink A falls silent) and stores
// the choice. Leaving the default output restarts the playing row (a new player); from another
// device the output moves by itself. That device's slider then sets its volume on the server.
TEST_F(PanelWithTopViewTest, ChoosingTheSecondSinkMovesThePlayingStationThere) {
    ASSERT_TRUE(topView());
    tones.add("/cafe.mp3", {});
    auto audio = RNV::RNVAudioSettingsManager::getInstance();
    auto manager = RNVStreamManager::sharedInstance();
    const auto sinkA = platform::AudioDeviceIdForName(testsupport::PulseDaemon::kSinkA);
    const auto sinkB = platform::AudioDeviceIdForName(testsupport::PulseDaemon::kSinkB);
    testsupport::SinkCapture onA(testsupport::PulseDaemon::kSinkA);
    testsupport::SinkCapture onB(testsupport::PulseDaemon::kSinkB);

    struct Case {
        const char* name;
        bool fromDefault;  // else from sink A chosen by hand
        bool restarts;
    } cases[] = {{"from the default output", true, true}, {"from sink A", false, false}};
    std::vector<QWidgetAction*> items;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager->stopStream();
        // How the program starts (the stored choice), or a device chosen earlier.
        if (c.fromDefault)
            audio->useDefaultOutputDevice();
        else
            audio->setOutputDevice(sinkA);
        const auto clicked = testsupport::Clock::now();
        clickRow(rowNamed("Café Zürich FM"));
        const auto heardOnA = heardOn(onA, clicked);
        ASSERT_TRUE(heardOnA) << "nothing heard on sink A";
        const auto toneOnA = toneHeardOn(onA, clicked);
        ASSERT_TRUE(toneOnA) << "too little heard on sink A";
        EXPECT_NEAR(toneOnA->frequency, 440, 5);
        ASSERT_TRUE(recordedUntil(onA, *heardOnA + 1300ms));
        // (From 300 ms on: the end of the previous case's sound may still drain on sink B.)
        EXPECT_FALSE(onB.soundStarted(*heardOnA + 300ms, *heardOnA + 1300ms)) << "heard on sink B too";
        ASSERT_TRUE(uitest::waitUntil(
            [&] { return manager->currentPlayerStatus() == RNVStreamManagerPlayerStatusPlaying; }, 60000));
        const auto playerBefore = manager->player();
        selectRow(rowNamed("Rock FM"));  // a restart plays the playing row, not this one

        items = openDeviceSection();
        ASSERT_EQ(items.size(), 3u);
        ASSERT_EQ(items[1]->text(), testsupport::PulseDaemon::kSinkADescription);
        ASSERT_EQ(items[2]->text(), testsupport::PulseDaemon::kSinkBDescription);
        EXPECT_EQ(RNVTopView::deviceCheckOf(items[0])->isChecked(), c.fromDefault);
        EXPECT_EQ(RNVTopView::deviceCheckOf(items[1])->isChecked(), !c.fromDefault);
        EXPECT_FALSE(RNVTopView::deviceCheckOf(items[2])->isChecked());
        // Return on the item, as the menu hands it over: the item's action is triggered.
        topView()->settingsMenu()->setActiveAction(items[2]);
        QTest::keyClick(topView()->settingsMenu(), Qt::Key_Return);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(RNVTopView::deviceCheckOf(items[i])->isChecked(), i == 2) << i;
        topView()->settingsMenu()->hide();
        EXPECT_FALSE(audio->usesDefaultOutputDevice());
        EXPECT_EQ(audio->getOutputDevice(), sinkB);
        EXPECT_EQ(RNMDefaults::userSelectedOutputDevice(), sinkB);
        EXPECT_FALSE(RNMDefaults::userSelectedDefaultOutput());

        // A restart stops at once and plays again 0.5 s later (the sound moved to sink B before it
        // stops): what counts is heard once the playing row plays again.
        ASSERT_TRUE(uitest::waitUntil(
            [&] {
                return manager->currentPlayerStatus() == RNVStreamManagerPlayerStatusPlaying &&
                       (manager->player() != playerBefore) == c.restarts;
            },
            60000))
            << (c.restarts ? "no restart" : "restarted");
        const auto heardOnB = heardOn(onB, testsupport::Clock::now());
        ASSERT_TRUE(heardOnB) << "nothing heard on sink B";
        const auto toneOnB = toneHeardOn(onB, *heardOnB);
        ASSERT_TRUE(toneOnB) << "too little heard on sink B";
        EXPECT_NEAR(toneOnB->frequency, 440, 5);
        ASSERT_TRUE(recordedUntil(onA, *heardOnB + 1300ms));
        EXPECT_FALSE(onA.soundStarted(*heardOnB + 300ms, *heardOnB + 1300ms)) << "still heard on sink A";
        EXPECT_EQ(controller->playingRadio()->cellID(), PanelFixture::CafeZurich);
        EXPECT_EQ(statusLine(), "Playing");
        EXPECT_TRUE(uitest::waitUntil([&] { return statusItemText() == "Café Zürich FM"; })) << statusItemText().toStdString();
    }

    // The menu again: the choice shows, and the device's slider sets that device's volume only.
    items = openDeviceSection();
    ASSERT_EQ(items.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(RNVTopView::deviceCheckOf(items[i])->isChecked(), i == 2) << i;
    uitest::screenshot(topView()->settingsMenu(), "panel-device-menu-sink-b");
    QSlider* slider = RNVTopView::deviceSliderOf(items[2]);
    ASSERT_TRUE(slider->isVisibleTo(items[2]->defaultWidget()));
    EXPECT_EQ(slider->value(), slider->maximum());
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Home);  // the far left: silent
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(serverVolume(testsupport::PulseDaemon::kSinkB), 0) << daemon.pactl("get-sink-volume Sink_B");
    slider->setValue(slider->maximum() * 3 / 10);
    EXPECT_EQ(serverVolume(testsupport::PulseDaemon::kSinkB), 30) << daemon.pactl("get-sink-volume Sink_B");
    EXPECT_EQ(serverVolume(testsupport::PulseDaemon::kSinkA), 100) << daemon.pactl("get-sink-volume Sink_A");
    topView()->settingsMenu()->hide();
}

// Recording with split on, from the player bar's record button: the stream's title change closes
// the first file and starts a second with the record status kept; stopping reveals both through
// the program's file reveal; both are MP3 with the tone in them.
TEST_F(PanelWithTopViewTest, ATitleChangeWhileRecordingGivesASecondFileAndStoppingRevealsBoth) {
    ASSERT_TRUE(topView());
    QAction* split = topView()->splitIfPossibleButton();
    if (!split->isChecked()) split->trigger();
    ASSERT_TRUE(RNMDefaults::defaultShouldSplitRecords());
    auto shown = std::make_shared<platform::RecordingFileRevealer>();
    RNVStreamManager::setFileReveal(std::make_shared<RNVDesktopFileReveal>(shown));
    testsupport::ToneStreamOptions icy;
    icy.metaInt = testsupport::ToneStreams::kBytesPerSecond;
    // Late enough that the recording surely starts under the first title, even on a slow machine.
    icy.titles = {{0, "first song"}, {15 * testsupport::ToneStreams::kBytesPerSecond, "second song"}};
    tones.add("/cafe.mp3", icy);
    auto manager = RNVStreamManager::sharedInstance();
    QPushButton* record = controller->playerView()->recordButton();

    // Nothing plays yet: the button is unavailable.
    EXPECT_FALSE(record->isEnabled());
    clickRow(rowNamed("Café Zürich FM"));
    // Recording starts once the station plays and its first title has been read.
    ASSERT_TRUE(waitNotingStatus(
        [&] {
            return manager->currentRecordStatus() == RNVStreamManagerRecordStatusAvailable &&
                   manager->lastMetaInfo() == "first song";
        },
        90000))
        << "title: " << manager->lastMetaInfo().value_or("none") << "; " << testing::PrintToString(seenStatus);
    EXPECT_TRUE(record->isEnabled());
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
    EXPECT_TRUE(uitest::waitUntil([&] { return controller->playerView()->recordCenter()->isAnimating(); }));

    // The second song heard: its file has been written to for a while.
    ASSERT_TRUE(waitNotingStatus([&] { return statusLine() == "Second Song"; }, 90000)) << testing::PrintToString(seenStatus);
    const auto first = std::find(seenStatus.begin(), seenStatus.end(), "First Song");
    EXPECT_LT(first, std::find(seenStatus.begin(), seenStatus.end(), "Second Song")) << testing::PrintToString(seenStatus);
    // Split, not stopped: still recording, the dot still pulsing, nothing revealed yet.
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusRecording);
    EXPECT_TRUE(controller->playerView()->recordCenter()->isAnimating());
    EXPECT_TRUE(shown->calls.empty());
    uitest::spin(2000);
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(uitest::waitUntil([&] { return !shown->calls.empty(); }));
    EXPECT_FALSE(controller->playerView()->recordCenter()->isAnimating());
    EXPECT_EQ(manager->currentRecordStatus(), RNVStreamManagerRecordStatusIdle);
    RNVStreamManager::setFileReveal(nullptr);

    ASSERT_EQ(shown->calls.size(), 1u);
    const QStringList files = shown->calls[0];
    ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
    const char* names[] = {"First Song - ", "Second Song - "};
    for (int i = 0; i < 2; ++i) {
        const std::string path = files[i].toStdString();
        SCOPED_TRACE(path);
        EXPECT_EQ(std::filesystem::path(path).filename().string().rfind(names[i], 0), 0u);
        EXPECT_EQ(testsupport::probeAudio(path).codec, "mp3");
        const auto pcm = testsupport::decodeToPcm(path, testsupport::ToneStreams::kSampleRate, 2);
        // At least a second of sound (stereo samples), the tone in its middle.
        ASSERT_GT(pcm.size(), 2u * testsupport::ToneStreams::kSampleRate);
        const std::vector<int16_t> middle(pcm.begin() + static_cast<long>(pcm.size() / 2) - 11025,
                                          pcm.begin() + static_cast<long>(pcm.size() / 2) + 11025);
        EXPECT_NEAR(testsupport::toneFrequency(middle, 2, 0, testsupport::ToneStreams::kSampleRate), 440, 5);
        double energy = 0;
        for (int16_t sample : middle) energy += double(sample) * sample;
        EXPECT_GT(std::sqrt(energy / middle.size()) / 32768.0, 0.05) << "no sound in the file";
    }
}
