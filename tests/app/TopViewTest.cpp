// The top view driven through its real widgets: tabs and options, the country pop-up on the
// fixture catalogue, the search field, the settings menu and its output-device section against
// the private sound server.
#include "app/header/RNVTopView.h"
#include "app/lists/RNVFilterManager.h"
#include "app/look/RNVColors.h"
#include "app/system/RNVAutoStartupManager.h"
#include "data/provider/RNVDataProvider.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/qt/UrlOpener.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "services/reports/RNVFeedbackManager.h"
#include "services/settings/RNMDefaults.h"
#include "tests/app/FixtureCatalogue.h"
#include "tests/app/UiTestSupport.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"
#include "tests/support/pulse/PulseDaemon.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <QUrlQuery>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The browse state with every country choice counted.
class TopViewCountingFilter : public RNVFilterManager {
public:
    void setCurrentCountry(std::shared_ptr<KolmCountry> country) override {
        chosen.push_back(country ? country->name().value_or("?") : "All");
        RNVFilterManager::setCurrentCountry(std::move(country));
    }
    std::vector<std::string> chosen;
};

class TopViewSearchRecorder : public RNVTopViewProtocol {
public:
    void searchStringChangedTo(const QString& text) override { texts.push_back(text); }
    std::vector<QString> texts;
};

class TopViewPlayRecorder : public RNVplayerViewDelegate {
public:
    void playPressed() override { ++plays; }
    void recordPressed() override {}
    int plays = 0;
};

// Counts the lists the filter manager hands out.
class TopViewListRecorder : public RNVFilterProtocol {
public:
    void dataDidBeginLoad() override {}
    void dataChangedTo(const RNVDataCellList&) override { ++lists; }
    void changedToFavorites() override {}
    void errorFectchingFromNetworkDidOcurredForContent(const std::string&, int32_t) override {}
    int lists = 0;
};

class TopViewFakeUpdater : public RNVSoftwareUpdaterProtocol {
public:
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }
    void checkForUpdatesFrom(QObject* sender) override { senders.push_back(sender); }
    bool automatic = true;
    std::vector<QObject*> senders;
};

std::shared_ptr<KolmCountry> topViewCountry(const std::string& name, const std::string& code) {
    auto country = KolmCountry::create();
    country->setName(name);
    country->setCountryCode(code);
    return country;
}

// Opens the settings menu as the user does (which rebuilds the device section) and closes it.
void topViewOpenSettingsMenu(RNVTopView& view) {
    view.settingsMenu()->popup(view.mapToGlobal(QPoint(0, 0)));
    uitest::waitUntil([&] { return view.settingsMenu()->isVisible(); }, 2000);
}

// Chooses a pop-up item by its title the way a user does: opens the list, moves to it, presses Return.
void topViewChooseCountry(QComboBox* popUp, const QString& title) {
    const int index = popUp->findText(title);
    ASSERT_GE(index, 0) << title.toStdString();
    popUp->showPopup();
    QAbstractItemView* list = popUp->view();
    list->setCurrentIndex(popUp->model()->index(index, 0));
    QTest::keyClick(list, Qt::Key_Return);
    uitest::waitUntil([&] { return !list->isVisible(); }, 2000);
}

// The top view over the fixture catalogue with its own browse state, a temporary configuration
// folder for the start-at-login entry and recorded links.
class TopViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
        fs::create_directories(dir.path() / "working");
        fs::create_directories(dir.path() / "resources");
        RNVDataProviderTestPeer::setWorkingDirectory(dir.path() / "working");
        RNVDataProviderTestPeer::setResourceDirectory(dir.path() / "resources");
        RNVDataProviderTestPeer::setStartupErrorHandler([](const std::string& message) { FAIL() << message; });
        catalogue = std::make_unique<FixtureCatalogue>(RNVDataProvider::databaseFilePath());
        ASSERT_TRUE(catalogue->ok());
        RNVFilterManager::setSharedInstanceForTesting(&filter);
        RNVAutoStartupManager::setSharedInstanceForTesting(&startup);
        events = platform::NotificationCenter::defaultCenter().addObserver(
            RNVFeedbackManager::kRNVFeedbackManagerGAEvent, [this](const platform::Notification& n) {
                analytics.push_back(n.userInfo.value("action", "") + "|" + n.userInfo.value("label", ""));
            });
    }
    void TearDown() override {
        events.reset();
        RNVAutoStartupManager::setSharedInstanceForTesting(nullptr);
        RNVFilterManager::setSharedInstanceForTesting(nullptr);
        RNVDataProviderTestPeer::reset();
    }

    RNVTopView::Environment environment() {
        RNVTopView::Environment e = RNVTopView::programEnvironment();
        e.urlOpener = &opener;
        e.links = {QStringLiteral("https://site.example/"), QStringLiteral("https://site.example/mobile"),
                   QStringLiteral("https://site.example/apps"), QStringLiteral("help@site.example")};
        e.chooseFolder = [this](QWidget*) { return chooserAnswer; };
        e.openFolder = [this](const QString& folder) {
            openedFolders.push_back(folder);
            return true;
        };
        e.currentPlayerStatus = [this] { return playerStatus; };
        return e;
    }

    testsupport::TempDir dir{"top-view"};
    EnvGuard env;
    std::unique_ptr<FixtureCatalogue> catalogue;
    TopViewCountingFilter filter;
    const fs::path program = dir.path() / "My Apps" / "100% quorvel";
    RNVAutoStartupManager startup{platform::Autostart("quorvel", program, "Quorvel Radio")};
    platform::RecordingUrlOpener opener;
    platform::NotificationCenter::Token events;
    std::vector<std::string> analytics;
    std::optional<QString> chooserAnswer;
    std::vector<QString> openedFolders;
    int playerStatus = 0;
};

}  // namespace

TEST_F(TopViewTest, TabsAndOptionsChangeTheStateAndTheirLooks) {
    RNVTopView view(environment());
    view.resize(415, 90);
    view.show();
    EXPECT_EQ(view.topBarAppName()->text(), "Quorvel Radio");

    auto expectOn = [](RNVTopButton* button, bool on) {
        EXPECT_EQ(button->state(), on ? 1 : 0) << button->text().toStdString();
        EXPECT_EQ(button->backgroundColor(), on ? RNVColors::unselectedGray() : QColor(Qt::transparent));
        EXPECT_EQ(button->cornerRadius(), on ? 10 : 0);
        EXPECT_EQ(button->textColor(), on ? QColor(Qt::white) : QColor(Qt::black));
    };
    // The start-up calls light the stations tab and the popular option.
    expectOn(view.radiosButton(), true);
    expectOn(view.podcastsButton(), false);
    expectOn(view.topsButton(), false);
    expectOn(view.popularButton(), true);
    expectOn(view.favoritesButton(), false);
    uitest::screenshot(&view, "top-view-stations-popular");

    QTest::mouseClick(view.topsButton(), Qt::LeftButton);
    QTest::mouseClick(view.favoritesButton(), Qt::LeftButton);
    EXPECT_EQ(filter.currentDataType(), RNVFilterDataTypeTops);
    EXPECT_EQ(filter.currentOption(), RNVFilterOptionFavorites);
    expectOn(view.radiosButton(), false);
    expectOn(view.topsButton(), true);
    expectOn(view.popularButton(), false);
    expectOn(view.favoritesButton(), true);
    uitest::screenshot(&view, "top-view-charts-favorites");

    QTest::mouseClick(view.podcastsButton(), Qt::LeftButton);
    QTest::mouseClick(view.popularButton(), Qt::LeftButton);
    EXPECT_EQ(filter.currentDataType(), RNVFilterDataTypePodcasts);
    EXPECT_EQ(filter.currentOption(), RNVFilterOptionPopular);
    expectOn(view.podcastsButton(), true);
    expectOn(view.topsButton(), false);
}

TEST_F(TopViewTest, SearchPlaceholderFollowsTheBrowseState) {
    RNVTopView view(environment());
    struct Case {
        int32_t dataType;
        int32_t option;
        std::shared_ptr<KolmCountry> country;
        const char* placeholder;
    };
    const auto us = topViewCountry("United States", "us");
    const Case cases[] = {
        {RNVFilterDataTypeRadios, RNVFilterOptionPopular, us, "Search Radios in United States"},
        {RNVFilterDataTypeTops, RNVFilterOptionFavorites, us, "Search Tops in favorites"},
        {RNVFilterDataTypeRadios, RNVFilterOptionPopular, nullptr, "Search Radios in all countries"},
        {RNVFilterDataTypePodcasts, RNVFilterOptionPopular, topViewCountry("Germany", "de"), "Search Podcasts in Germany"},
        {RNVFilterDataTypeTops, RNVFilterOptionPopular, nullptr, "Search Tops in all countries"},
    };
    for (const auto& c : cases) {
        filter.setCurrentCountry(c.country);
        filter.setCurrentDataType(c.dataType);
        filter.setCurrentOption(c.option);
        EXPECT_EQ(view.searchField()->placeholderText().toStdString(), c.placeholder);
    }
    // A country change alone rewords it too.
    filter.setCurrentCountry(topViewCountry("France", "fr"));
    EXPECT_EQ(view.searchField()->placeholderText().toStdString(), "Search Tops in France");
}

TEST_F(TopViewTest, CountryPopUpChoicesReachTheBrowseStateEveryTime) {
    // A stored choice among the catalogue's countries, so that the start country does not hang on
    // the machine's locale or on an earlier test.
    platform::UserDefaults::standardUserDefaults()->set(RNVFilterManager::kUserDefaultCountryCode,
                                                        platform::PlistValue(std::string("ch")));
    RNVTopView view(environment());
    view.resize(415, 90);
    view.show();
    QComboBox* popUp = view.countryPopUp();
    // "All", then the catalogue's countries by name, each with its badge; the same countries in
    // the filter manager.
    ASSERT_EQ(popUp->count(), 4);
    EXPECT_EQ(popUp->itemText(0), "All");
    EXPECT_TRUE(popUp->itemIcon(0).isNull());
    std::vector<std::string> names;
    for (int i = 1; i < popUp->count(); ++i) {
        names.push_back(popUp->itemText(i).toStdString());
        EXPECT_FALSE(popUp->itemIcon(i).isNull());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"France", "Germany", "Switzerland"}));
    ASSERT_EQ(filter.countries().size(), 3u);
    EXPECT_EQ(filter.countries()[1]->name(), "Germany");
    // The filter manager picks the start country once it knows them; the pop-up shows it.
    ASSERT_TRUE(filter.currentCountry());
    EXPECT_EQ(filter.currentCountry()->name(), "Switzerland");
    EXPECT_EQ(popUp->currentText(), "Switzerland");

    popUp->showPopup();
    uitest::waitUntil([&] { return popUp->view()->isVisible(); }, 2000);
    uitest::screenshot(popUp->view()->window(), "top-view-country-pop-up");
    popUp->hidePopup();

    auto lists = std::make_shared<TopViewListRecorder>();
    filter.setDelegate(lists);
    topViewChooseCountry(popUp, "Switzerland");
    filter.chosen.clear();
    analytics.clear();
    lists->lists = 0;
    topViewChooseCountry(popUp, "Germany");
    topViewChooseCountry(popUp, "Germany");
    // The same country again loads nothing more; the choice is stored.
    EXPECT_EQ(lists->lists, 1);
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->stringForKey(RNVFilterManager::kUserDefaultCountryCode),
              "de");
    topViewChooseCountry(popUp, "All");
    topViewChooseCountry(popUp, "All");
    // "All" again reloads.
    EXPECT_EQ(lists->lists, 3);
    EXPECT_TRUE(platform::UserDefaults::standardUserDefaults()->boolForKey(RNVFilterManager::kUserDefaultAllCountries));
    // Every choice reaches the filter manager, also the one already shown: "All" again reloads.
    EXPECT_EQ(filter.chosen, (std::vector<std::string>{"Germany", "Germany", "All", "All"}));
    EXPECT_EQ(filter.currentCountry(), nullptr);
    // Two analytics events per choice: the goal and the preference with the item's title.
    EXPECT_EQ(analytics, (std::vector<std::string>{"CHANGE_COUNTRY|", "CHANGED_COUNTRY|Germany", "CHANGE_COUNTRY|",
                                                   "CHANGED_COUNTRY|Germany", "CHANGE_COUNTRY|", "CHANGED_COUNTRY|All",
                                                   "CHANGE_COUNTRY|", "CHANGED_COUNTRY|All"}));
    topViewChooseCountry(popUp, "Switzerland");
    EXPECT_EQ(filter.currentCountry()->countryCode(), "ch");
    EXPECT_EQ(view.searchField()->placeholderText(), "Search Radios in Switzerland");
    uitest::screenshot(&view, "top-view-switzerland");

    // The mouse wheel over the pop-up chooses nothing, either way: a choice comes from its menu.
    analytics.clear();
    filter.chosen.clear();
    for (int notch : {-120, 120, -240}) {
        QWheelEvent wheel(QPointF(20, 10), popUp->mapToGlobal(QPointF(20, 10)), QPoint(), QPoint(0, notch),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(popUp, &wheel);
    }
    EXPECT_EQ(popUp->currentText(), "Switzerland");
    EXPECT_EQ(filter.currentCountry()->countryCode(), "ch");
    EXPECT_TRUE(filter.chosen.empty());
    EXPECT_TRUE(analytics.empty());

    // A title the catalogue does not know keeps the country; the events still go out.
    analytics.clear();
    view.countrySelected(QStringLiteral("Atlantis"));
    EXPECT_EQ(filter.currentCountry()->countryCode(), "ch");
    EXPECT_EQ(analytics.size(), 2u);
}

TEST_F(TopViewTest, CountryPopUpShowsTheCountryTheFilterManagerStartsWith) {
    filter.setCurrentCountry(topViewCountry("Germany", "de"));
    RNVTopView view(environment());
    EXPECT_EQ(view.countryPopUp()->currentText(), "Germany");
}

TEST_F(TopViewTest, SearchFieldHandsOverItsWholeText) {
    RNVTopView view(environment());
    auto recorder = std::make_shared<TopViewSearchRecorder>();
    view.setDelegate(recorder);
    view.show();
    view.searchField()->setFocus();
    QTest::keyClicks(view.searchField(), "caf");
    EXPECT_EQ(recorder->texts, (std::vector<QString>{"c", "ca", "caf"}));
    QTest::keyClick(view.searchField(), Qt::Key_Return);
    EXPECT_EQ(recorder->texts.back(), "caf");
    // The clear button shows while there is text, and clearing hands over the empty text.
    const auto visibleButtons = [&] {
        std::vector<QToolButton*> shown;
        for (auto* button : view.searchField()->findChildren<QToolButton*>())
            if (button->isVisible()) shown.push_back(button);
        return shown;
    };
    ASSERT_EQ(visibleButtons().size(), 1u);
    uitest::screenshot(&view, "top-view-search-text");
    recorder->texts.clear();
    QTest::mouseClick(visibleButtons()[0], Qt::LeftButton);
    EXPECT_EQ(view.searchField()->text(), "");
    EXPECT_EQ(recorder->texts, (std::vector<QString>{""}));
    EXPECT_TRUE(uitest::waitUntil([&] { return visibleButtons().empty(); }));
    QTest::keyClicks(view.searchField(), "caf");
    recorder->texts.clear();
    view.resetSearch();
    EXPECT_EQ(view.searchField()->text(), "");
    EXPECT_EQ(recorder->texts, (std::vector<QString>{""}));
    // Ctrl+A and Ctrl+X edit; Ctrl+Shift+V is not a paste.
    QTest::keyClicks(view.searchField(), "zurich");
    QTest::keyClick(view.searchField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view.searchField(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(view.searchField()->text(), "");
    QTest::keyClick(view.searchField(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.searchField()->text(), "");
    QTest::keyClick(view.searchField(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(view.searchField()->text(), "zurich");
}

TEST_F(TopViewTest, SettingsItemsDoWhatTheySay) {
    RNVTopView view(environment());
    auto updater = std::make_shared<TopViewFakeUpdater>();
    view.setSoftwareUpdater(updater);
    for (const char* text : {"Set Records Folder…", "Split Recordings by Song", "Show Records", "Send Feedback",
                             "Website", "Quorvel for Phone and Tablet", "More Desktop Apps", "Start at Login",
                             "Check for Updates Automatically", "Check for Updates…", "Quit"})
        EXPECT_TRUE(view.settingsAction(QString::fromUtf8(text))) << text;

    // Split: flips the preference and the check mark.
    const bool split = RNMDefaults::defaultShouldSplitRecords();
    EXPECT_EQ(view.splitIfPossibleButton()->isChecked(), split);
    view.splitIfPossibleButton()->trigger();
    EXPECT_EQ(RNMDefaults::defaultShouldSplitRecords(), !split);
    EXPECT_EQ(view.splitIfPossibleButton()->isChecked(), !split);

    // Updates: the updater's setting, flipped, and a check now with the top view as sender.
    EXPECT_TRUE(view.checkForUpdatesAutomatically()->isChecked());
    view.checkForUpdatesAutomatically()->trigger();
    EXPECT_FALSE(updater->automatic);
    EXPECT_FALSE(view.checkForUpdatesAutomatically()->isChecked());
    view.checkForUpdates()->trigger();
    EXPECT_EQ(updater->senders, (std::vector<QObject*>{&view}));

    // Quit runs the program's quit path once the menu is left, not the event loop's quit (which
    // a window that refuses to close would stop).
    int quits = 0;
    view.setQuitHandler([&] { ++quits; });
    view.quitAction()->trigger();
    EXPECT_EQ(quits, 0) << "not inside the menu's signal";
    EXPECT_TRUE(uitest::waitUntil([&] { return quits == 1; }, 5000));

    // Links go through the opener.
    view.settingsAction(QStringLiteral("Website"))->trigger();
    view.settingsAction(QStringLiteral("Quorvel for Phone and Tablet"))->trigger();
    view.settingsAction(QStringLiteral("More Desktop Apps"))->trigger();
    ASSERT_EQ(opener.opened.size(), 3u);
    EXPECT_EQ(opener.opened[0].toString(), "https://site.example/");
    EXPECT_EQ(opener.opened[2].toString(), "https://site.example/apps");
}

// The chosen records folder is used when it is a folder the user can write; "Show Records" opens
// the same folder recordings go to.
TEST_F(TopViewTest, RecordsFolderChosenIsTheOneShownWhenWritable) {
    RNVTopView view(environment());
    QAction* choose = view.settingsAction(QStringLiteral("Set Records Folder…"));
    QAction* show = view.settingsAction(QStringLiteral("Show Records"));
    const fs::path music = dir.path() / "music";
    env.set("XDG_MUSIC_DIR", music.string());

    chooserAnswer.reset();  // cancelled: nothing stored
    choose->trigger();
    EXPECT_FALSE(RNMDefaults::defaultRecordsPath());

    const fs::path chosen = dir.path() / "My Records";
    fs::create_directories(chosen);
    chooserAnswer = QString::fromStdString(chosen.string());
    choose->trigger();
    EXPECT_EQ(RNMDefaults::defaultRecordsPath(), chosen.string());
    show->trigger();
    ASSERT_EQ(openedFolders.size(), 1u);
    EXPECT_EQ(openedFolders.back().toStdString(), chosen.string());

    // Gone or not writable: the program's own folder in the music folder.
    if (::geteuid() != 0) {
        ::chmod(chosen.c_str(), 0500);
        show->trigger();
        ::chmod(chosen.c_str(), 0700);
        EXPECT_NE(openedFolders.back().toStdString(), chosen.string());
    }
    fs::remove_all(chosen);
    show->trigger();
    EXPECT_EQ(fs::path(openedFolders.back().toStdString()).filename(), "Quorvel");
    EXPECT_TRUE(fs::is_directory(openedFolders.back().toStdString()));
    RNMDefaults::setDefaultRecordsPath("");
}

TEST_F(TopViewTest, FeedbackMailIsOneAddressWithTwoEscapedFields) {
    struct Case {
        const char* address;
        const char* expectedPath;
    };
    const Case cases[] = {
        {"help@site.example", "help@site.example"},
        // Configuration text that would add recipients or fields stays inside the address.
        {"help@site.example?cc=other@evil.example&bcc=x@evil.example", "help@site.example?cc=other@evil.example&bcc=x@evil.example"},
        {"a b#c%d@site.example", "a b#c%d@site.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        QUrl url = RNVTopView::feedbackMailUrl(QString::fromUtf8(c.address));
        ASSERT_TRUE(url.isValid()) << url.errorString().toStdString();
        EXPECT_EQ(url.scheme(), "mailto");
        EXPECT_EQ(url.path(QUrl::FullyDecoded).toStdString(), c.expectedPath);
        QUrlQuery query(url);
        auto items = query.queryItems(QUrl::FullyDecoded);
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0].first, "SUBJECT");
        EXPECT_EQ(items[0].second, "Quorvel Radio OSX (OAS) Feedback");
        EXPECT_EQ(items[1].first, "BODY");
        EXPECT_EQ(items[1].second, RNVTopView::emailBody());
    }
    EXPECT_TRUE(RNVTopView::emailBody().startsWith("Version: "));
    EXPECT_TRUE(RNVTopView::emailBody().endsWith("\n\nWrite your message here:\n"));

    RNVTopView view(environment());
    view.settingsAction(QStringLiteral("Send Feedback"))->trigger();
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0].path(), "help@site.example");
    EXPECT_FALSE(RNVTopView::configuredLinks().supportAddress.isEmpty());
}

TEST_F(TopViewTest, StartAtLoginItemWritesAndRemovesTheAutostartEntry) {
    RNVTopView view(environment());
    const fs::path entry = dir.path() / "config" / "autostart" / "quorvel.desktop";
    EXPECT_FALSE(view.startupButton()->isChecked());
    view.startupButton()->trigger();
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(view.startupButton()->isChecked());
    // The next view finds it on.
    EXPECT_TRUE(RNVTopView(environment()).startupButton()->isChecked());
    view.startupButton()->trigger();
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(view.startupButton()->isChecked());
}

// The output-device section against the private sound server's two null sinks.
class TopViewDevicesTest : public TopViewTest {
protected:
    void SetUp() override {
        TopViewTest::SetUp();
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        ASSERT_EQ(daemon.pactlStatus("set-sink-volume Sink_B 40%"), 0);
    }
    void TearDown() override {
        RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr);
        TopViewTest::TearDown();
    }
    testsupport::PulseDaemon daemon;
    const RNV::AudioDeviceID sinkA = platform::AudioDeviceIdForName("Sink_A");
    const RNV::AudioDeviceID sinkB = platform::AudioDeviceIdForName("Sink_B");
};

TEST_F(TopViewDevicesTest, MenuListsTheDevicesWithTheirVolumesEachTimeItOpens) {
    RNVTopView view(environment());
    view.resize(415, 90);
    view.show();
    topViewOpenSettingsMenu(view);
    auto items = view.deviceItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->text(), "Default Output");
    EXPECT_EQ(RNVTopView::deviceCheckOf(items[0])->property("tag").toLongLong(), -1);
    EXPECT_FALSE(RNVTopView::deviceSliderOf(items[0])->isVisibleTo(items[0]->defaultWidget()));
    EXPECT_EQ(items[1]->text(), testsupport::PulseDaemon::kSinkADescription);
    EXPECT_EQ(items[2]->text(), testsupport::PulseDaemon::kSinkBDescription);
    EXPECT_EQ(RNVTopView::deviceCheckOf(items[2])->property("tag").toLongLong(), static_cast<qint64>(sinkB));
    EXPECT_EQ(RNVTopView::deviceSliderOf(items[2])->property("tag").toLongLong(), static_cast<qint64>(sinkB));
    EXPECT_EQ(RNVTopView::deviceSliderOf(items[2])->value(), 400);
    EXPECT_EQ(RNVTopView::deviceSliderOf(items[1])->value(), 1000);
    // The section stands before the marker, which shows.
    auto actions = view.settingsMenu()->actions();
    const int marker = actions.indexOf(items[2]) + 1;
    ASSERT_LT(marker, actions.size());
    EXPECT_EQ(actions[marker]->property("tag").toInt(), RNVTopView::kDeviceMarkerTag);
    EXPECT_TRUE(actions[marker]->isVisible());
    uitest::screenshot(view.settingsMenu(), "top-view-settings-menu");
    view.settingsMenu()->hide();

    // Opening again rebuilds the section: still three items, with the volume as it is now.
    ASSERT_EQ(daemon.pactlStatus("set-sink-volume Sink_B 70%"), 0);
    topViewOpenSettingsMenu(view);
    items = view.deviceItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(RNVTopView::deviceSliderOf(items[2])->value(), 700);

    // The device slider sets that device's volume on the server.
    RNVTopView::deviceSliderOf(items[2])->setValue(250);
    EXPECT_NE(daemon.pactl("get-sink-volume Sink_B").find("25%"), std::string::npos)
        << daemon.pactl("get-sink-volume Sink_B");
    EXPECT_NE(daemon.pactl("get-sink-volume Sink_A").find("100%"), std::string::npos);
    view.settingsMenu()->hide();

    // No server, no devices: only "Default Output", and the marker hides.
    daemon.stop();
    std::vector<QWidgetAction*> none;
    uitest::waitUntil([&] {
        view.settingsMenu()->hide();
        topViewOpenSettingsMenu(view);
        none = view.deviceItems();
        return none.size() == 1;
    });
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0]->text(), "Default Output");
    for (QAction* action : view.settingsMenu()->actions()) {
        if (action->property("tag").toInt() == RNVTopView::kDeviceMarkerTag) {
            EXPECT_FALSE(action->isVisible());
        }
    }
    view.settingsMenu()->hide();
}

// While the chosen device is away the menu ticks the one the sound plays on (where the server put
// it); once it is back the sound returns to it and the menu ticks it again. With nothing playing,
// the tick is where the next start plays.
TEST_F(TopViewDevicesTest, MenuTicksTheDeviceThatPlaysWhileTheChosenOneIsAway) {
    RNVTopView view(environment());
    view.resize(415, 90);
    view.show();
    auto audio = RNV::RNVAudioSettingsManager::getInstance();
    audio->setOutputDevice(sinkB);
    auto stream = platform::AudioSystem::shared()->createStream(
        {}, [](uint8_t* data, size_t bytes) { std::fill(data, data + bytes, uint8_t(0)); });
    ASSERT_TRUE(stream->setDevice(sinkB));
    ASSERT_TRUE(stream->start());

    // The titles of the ticked items once the menu shows `expected` ticked (reopened until then:
    // a session manager under load moves a stream late).
    auto tickedWhenOpen = [&](const QString& expected) {
        QStringList ticked;
        uitest::waitUntil(
            [&] {
                view.settingsMenu()->hide();
                topViewOpenSettingsMenu(view);
                ticked.clear();
                for (QWidgetAction* item : view.deviceItems())
                    if (RNVTopView::deviceCheckOf(item)->isChecked()) ticked << item->text();
                return ticked.join(", ") == expected;
            },
            20000);
        return ticked.join(", ").toStdString();
    };
    const QString a = testsupport::PulseDaemon::kSinkADescription, b = testsupport::PulseDaemon::kSinkBDescription;
    EXPECT_EQ(tickedWhenOpen(b), b.toStdString());

    daemon.removeSink("Sink_B");
    EXPECT_EQ(tickedWhenOpen(a), a.toStdString());
    EXPECT_EQ(view.deviceItems().size(), 2u);
    uitest::screenshot(view.settingsMenu(), "top-view-device-menu-chosen-device-away");
    EXPECT_EQ(audio->getOutputDevice(), sinkB) << "the choice stays";

    daemon.addSink("Sink_B");
    EXPECT_EQ(tickedWhenOpen(b), b.toStdString());
    EXPECT_EQ(stream->currentDevice(), sinkB);

    stream->stop();
    daemon.removeSink("Sink_B");
    EXPECT_EQ(tickedWhenOpen(a), a.toStdString());
    view.settingsMenu()->hide();
}

// Choosing a device: the checks follow, the manager and the preferences take it, and playback
// restarts (stop now, start 0.5 s later) only when leaving or joining the default output while
// something loads, buffers or plays.
TEST_F(TopViewDevicesTest, ChoosingADeviceRestartsPlaybackOnlyAcrossTheDefaultOutput) {
    RNVTopView view(environment());
    auto player = std::make_shared<TopViewPlayRecorder>();
    view.setPlayerDelegate(player);
    auto audio = RNV::RNVAudioSettingsManager::getInstance();

    enum Start { FromDefault, FromA, FromB };
    struct Case {
        const char* name;
        Start start;
        int choose;  // 0 default, 1 Sink_A, 2 Sink_B (the item index)
        int status;
        int playsAtOnce;
        int playsLater;
        bool byKeyboard = false;  // Return on the menu item instead of a click on its check button
    };
    const Case cases[] = {
        {"default to B while playing", FromDefault, 2, 1, 1, 2},
        {"default to B while loading", FromDefault, 2, 100, 1, 2},
        {"default to B while stopped", FromDefault, 2, 0, 0, 0},
        {"B to A while playing", FromB, 1, 1, 0, 0},
        {"A to default while buffering", FromA, 0, 200, 1, 2},
        {"default to default while playing", FromDefault, 0, 1, 0, 0},
        {"default to A by keyboard while playing", FromDefault, 1, 1, 1, 2, true},
        {"A to default by keyboard while playing", FromA, 0, 1, 1, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.start == FromDefault) audio->useDefaultOutputDevice();
        if (c.start == FromA) audio->setOutputDevice(sinkA);
        if (c.start == FromB) audio->setOutputDevice(sinkB);
        RNMDefaults::setUserSelectedDefaultOutput(false);
        playerStatus = c.status;
        player->plays = 0;

        topViewOpenSettingsMenu(view);
        auto items = view.deviceItems();
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(RNVTopView::deviceCheckOf(items[0])->isChecked(), c.start == FromDefault);
        EXPECT_EQ(RNVTopView::deviceCheckOf(items[2])->isChecked(), c.start == FromB);
        if (c.byKeyboard) {
            view.settingsMenu()->setActiveAction(items[c.choose]);
            QTest::keyClick(view.settingsMenu(), Qt::Key_Return);
        } else {
            QTest::mouseClick(RNVTopView::deviceCheckOf(items[c.choose]), Qt::LeftButton);
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(RNVTopView::deviceCheckOf(items[i])->isChecked(), i == c.choose) << i;
        EXPECT_EQ(player->plays, c.playsAtOnce);
        if (c.choose == 0) {
            EXPECT_TRUE(audio->usesDefaultOutputDevice());
            EXPECT_EQ(RNMDefaults::userSelectedDefaultOutput(), c.start != FromDefault);
        } else {
            const auto id = c.choose == 1 ? sinkA : sinkB;
            EXPECT_FALSE(audio->usesDefaultOutputDevice());
            EXPECT_EQ(audio->getOutputDevice(), id);
            EXPECT_EQ(RNMDefaults::userSelectedOutputDevice(), id);
            EXPECT_FALSE(RNMDefaults::userSelectedDefaultOutput());
        }
        view.settingsMenu()->hide();
        if (c.playsLater > c.playsAtOnce) {
            EXPECT_TRUE(uitest::waitUntil([&] { return player->plays == c.playsLater; }, 5000));
        } else {
            uitest::spin(700);
            EXPECT_EQ(player->plays, c.playsLater);
        }
    }
}
