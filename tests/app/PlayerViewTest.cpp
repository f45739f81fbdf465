/*
 * Drives a real player bar through its public calls and through synthetic mouse, wheel and key
 * events, then checks what it shows, stores and reports. The fixture installs a fresh audio
 * settings manager and a known stored volume before a test builds its bar, because the bar reads
 * and applies the stored volume when it is created. Small row objects feed the bar its station,
 * and a recording delegate notes what the buttons report. Status texts and pictures arrive later
 * through the event loop, so the tests wait or spin before they judge them.
 */
#include "app/bar/RNVPlayerView.h"
#include "app/look/RNVFade.h"
#include "app/look/RNVFlatButton.h"
#include "app/look/RNVImageView.h"
#include "app/look/RNVImages.h"
#include "app/look/RNVSpinner.h"
#include "platform/net/ImageFetcher.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "services/settings/RNMDefaults.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/FixtureHttpServer.h"

#include <QApplication>
#include <QBuffer>
#include <QMenu>

#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// A row whose id, name and picture address are the only things a test can vary; the remaining
// answers are fixed. The id matters most, since the bar compares ids to decide whether a row is
// new.
class BarTestRow : public RNVDataCellProtocol {
public:
    BarTestRow(int32_t id, std::string name, std::optional<std::string> image = std::nullopt)
        : m_id(id), m_name(std::move(name)), m_image(std::move(image)) {}
    int32_t cellID() override { return m_id; }
    std::optional<std::string> displayName() override { return m_name; }
    std::optional<std::string> displaySubName() override { return std::nullopt; }
    std::optional<std::string> displayImageURL() override { return m_image; }
    std::optional<std::string> streamURL() override { return std::nullopt; }
    std::optional<std::string> storeURL() override { return std::nullopt; }
    int32_t streamIdentifier() override { return 0; }
    bool isFavorite() override { return false; }
    bool isRegistarable() override { return false; }
    bool hasMetadata() override { return false; }
    bool canComplete() override { return false; }

private:
    int32_t m_id;
    std::string m_name;
    std::optional<std::string> m_image;
};

// Keeps the calls in one list, so a test can check their order as well as notice an extra one.
class BarCallRecorder : public RNVplayerViewDelegate {
public:
    std::vector<std::string> calls;
    void playPressed() override { calls.push_back("play"); }
    void recordPressed() override { calls.push_back("record"); }
};

class PlayerViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture keeps the same object it installs as the shared instance, so a test can read
        // from it the volume that the bar applied.
        audio = std::make_shared<RNV::RNVAudioSettingsManager>(RNV::RNVAudioSettingsManager::kUnknownDevice);
        RNV::RNVAudioSettingsManager::setInstanceForTesting(audio);
        // Tests here store other volumes, down to 0, so each one is put back to the same start.
        RNMDefaults::setDefaultVolume(0.7f);
    }
    // Takes the manager out of the shared slot so that it does not stay installed for tests that
    // follow.
    void TearDown() override { RNV::RNVAudioSettingsManager::setInstanceForTesting(nullptr); }

    std::shared_ptr<RNV::RNVAudioSettingsManager> audio;
};

}  // namespace

TEST_F(PlayerViewTest, StoredVolumeChoosesTheIconAndTheSlider) {
    // The slider shows the stored fraction times 100: 0.04 becomes 4, which lies below 5 and so
    // gets the muted icon.
    struct Case {
        float volume;
        const char* icon;
        int slider;
    } cases[] = {{0.04f, "VolumeMuted", 4}, {0.1f, "VolumeMin", 10}, {0.5f, "VolumeMid", 50}, {0.9f, "VolumeMax", 90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.icon);
        // Must come before the bar is built, which is also why each case makes its own bar.
        RNMDefaults::setDefaultVolume(c.volume);
        RNVPlayerView bar;
        EXPECT_EQ(bar.volumeIconImageName(), c.icon);
        EXPECT_EQ(bar.volumeSlider()->value(), c.slider);
        EXPECT_FLOAT_EQ(audio->getVolume(), c.volume) << "the stored volume is applied at creation";
        EXPECT_FLOAT_EQ(RNMDefaults::defaultVolume(), c.volume) << "showing it does not rewrite it";
    }
    // Each lower bound belongs to the louder icon: 4.99 is still muted while 5 is already
    // VolumeMin, and likewise at 30 and 80. The values are on the slider's scale of 0 to 100, not
    // the stored scale of 0 to 1.
    struct Edge {
        double value;
        const char* icon;
    } edges[] = {{4.99, "VolumeMuted"}, {5, "VolumeMin"}, {29.9, "VolumeMin"}, {30, "VolumeMid"}, {79.9, "VolumeMid"},
                 {80, "VolumeMax"}, {100, "VolumeMax"}};
    for (const auto& e : edges) EXPECT_EQ(RNVPlayerView::volumeIconName(e.value), e.icon) << e.value;
}

TEST_F(PlayerViewTest, SliderAndWheelStoreTheVolume) {
    RNVPlayerView bar;
    bar.volumeSlider()->setValue(55);
    EXPECT_FLOAT_EQ(RNMDefaults::defaultVolume(), 0.55f);
    EXPECT_FLOAT_EQ(audio->getVolume(), 0.55f);
    EXPECT_EQ(bar.volumeIconImageName(), "VolumeMid");

    // The delta is Qt's angle delta, where 120 is one notch of an ordinary wheel. sendEvent
    // delivers before it returns, so the slider can be checked straight after.
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(bar.volumeSlider(), &event);
    };
    wheel(120);
    wheel(120);
    EXPECT_EQ(bar.volumeSlider()->value(), 57) << "one step per notch";
    // A delta of 60 is too small for a step alone, so the slider has to carry it over: 60 + 60 =
    // 120 moves it from 57 to 58.
    wheel(60);
    wheel(60);
    EXPECT_EQ(bar.volumeSlider()->value(), 58) << "two half notches make one";
    // Sixty notches down from 58 would reach -2; the slider stops at its minimum, 0.
    wheel(-120 * 60);
    EXPECT_EQ(bar.volumeSlider()->value(), 0);
    EXPECT_FLOAT_EQ(audio->getVolume(), 0.0f);
    EXPECT_EQ(bar.volumeIconImageName(), "VolumeMuted");
}

TEST_F(PlayerViewTest, SameRowIsNotRefreshedAndEmptyStatusIsIgnored) {
    RNVPlayerView bar;
    // Two different objects with the same id: the second name must not appear, and the bar must
    // still return the first object.
    auto rock = std::make_shared<BarTestRow>(5, "Rock FM");
    auto sameId = std::make_shared<BarTestRow>(5, "Renamed");
    bar.updateCurrentPlayingCell(rock);
    bar.updateCurrentPlayingCell(sameId);
    EXPECT_EQ(bar.radioNameText(), "Rock FM");
    EXPECT_EQ(bar.playingCell(), rock);

    // Id 0 does not identify a station, so two rows that share it count as different.
    auto zeroA = std::make_shared<BarTestRow>(0, "Preview A");
    auto zeroB = std::make_shared<BarTestRow>(0, "Preview B");
    bar.updateCurrentPlayingCell(zeroA);
    bar.updateCurrentPlayingCell(zeroB);
    EXPECT_EQ(bar.radioNameText(), "Preview B") << "rows with id 0 are always refreshed";

    // The name would be read as rich text if the label guessed its format; plain text keeps the
    // tags and the ampersand as typed.
    auto nameWithMarkup = std::make_shared<BarTestRow>(8, "<b>Bold</b> & Co");
    bar.updateCurrentPlayingCell(nameWithMarkup);
    EXPECT_EQ(bar.radioName()->textFormat(), Qt::PlainText);
    EXPECT_EQ(bar.radioName()->text(), "<b>Bold</b> & Co");

    bar.updateStatusMessage("Playing");
    EXPECT_TRUE(uitest::waitUntil([&] { return bar.radioStatus()->text() == "Playing"; })) << "set on the main queue";
    bar.updateStatusMessage("");
    // Lets the event loop run, so that a wrongly queued empty text would have time to show before
    // the check.
    uitest::spin(50);
    EXPECT_EQ(bar.radioStatus()->text(), "Playing");
    // This is the way to clear the line, and it acts at once, without a wait.
    bar.hideStatusMessage();
    EXPECT_EQ(bar.radioStatus()->text(), "");

    // A text still queued when the status is cleared must not come back after the clear.
    bar.updateStatusMessage("Buffering (10 %)");
    bar.hideStatusMessage();
    uitest::spin(50);
    EXPECT_EQ(bar.radioStatus()->text(), "");
}

TEST_F(PlayerViewTest, PictureOfTheShownRowIsFetchedOnce) {
    testsupport::FixtureHttpServer server;
    QImage picture(40, 40, QImage::Format_ARGB32);
    // One flat colour, stored losslessly as PNG, lets a single pixel prove that the picture
    // arrived.
    picture.fill(QColor(10, 160, 60));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    server.serve("/logo.png", png.toStdString(), "image/png");
    server.start();
    platform::HttpEngine::Options options;
    options.headerFields = {{"Connection", "close"}};
    // The default engine is shared by the whole process, so it is set before the bar asks for a
    // picture and reset at the end.
    platform::ImageFetcher::setDefaultEngine(platform::HttpEngine::create(server.url("/"), options));

    RNVPlayerView bar;
    // The bar holds its row weakly; the panel's list keeps it.
    auto green = std::make_shared<BarTestRow>(4, "Green FM", server.url("/logo.png"));
    bar.updateCurrentPlayingCell(green);
    EXPECT_TRUE(uitest::waitUntil([&] { return bar.radioImage()->image().pixelColor(20, 20) == QColor(10, 160, 60); }));
    // A new object with the same id and address, so it is the id and not the pointer that prevents
    // a second request.
    bar.updateCurrentPlayingCell(std::make_shared<BarTestRow>(4, "Green FM", server.url("/logo.png")));
    uitest::spin(100);
    EXPECT_EQ(server.requestCount("/logo.png"), 1u) << "the same station is not fetched again";

    // A local file named as a picture stays unread: the placeholder is shown.
    bar.updateCurrentPlayingCell(std::make_shared<BarTestRow>(6, "Local FM", "file:///etc/hostname"));
    uitest::spin(100);
    EXPECT_EQ(bar.radioImage()->image(), RNVImages::named("DefaultRadioIcon", {110, 110}));
    // The checks above are EXPECTs, so a failed one still gets here and the engine for this server
    // is not left behind.
    platform::ImageFetcher::setDefaultEngine(nullptr);
}

TEST_F(PlayerViewTest, SpinnerMovesTheStatusLineAndButtonsReport) {
    RNVPlayerView bar;
    auto recorder = std::make_shared<BarCallRecorder>();
    bar.setDelegate(recorder);
    // isVisible is true only for a child of a shown window, so the spinner checks need the bar on
    // the screen.
    bar.show();
    bar.hideProgressIndicator();
    // With the spinner hidden, the status line slides left into its place and keeps its width;
    // showing the spinner puts it back in its original frame.
    EXPECT_EQ(bar.radioStatus()->geometry().left(), bar.progressIndicator()->geometry().left());
    EXPECT_EQ(bar.radioStatus()->geometry().width(), bar.originalMessageFrame().width());
    EXPECT_FALSE(bar.progressIndicator()->isVisible());
    bar.showProgressIndicator();
    EXPECT_EQ(bar.radioStatus()->geometry(), bar.originalMessageFrame());
    EXPECT_TRUE(bar.progressIndicator()->isVisible());
    EXPECT_TRUE(bar.progressIndicator()->isAnimating());

    bar.updateToStopButton();
    EXPECT_EQ(bar.playButtonImageName(), "StopNormal");
    bar.updateToPlayButton();
    EXPECT_EQ(bar.playButtonImageName(), "PlayNormal");

    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    QTest::mouseClick(bar.recordButton(), Qt::LeftButton);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"play", "record"}));
    bar.disablePlay();
    bar.disableRecord();
    EXPECT_DOUBLE_EQ(RNVFade::alpha(bar.playButton()), 0.2);
    // The fade for recording is read from the dot in the middle, while enabling and clicks concern
    // the button itself.
    EXPECT_DOUBLE_EQ(RNVFade::alpha(bar.recordCenter()), 0.2);
    QTest::mouseClick(bar.playButton(), Qt::LeftButton);
    QTest::mouseClick(bar.recordButton(), Qt::LeftButton);
    EXPECT_EQ(recorder->calls.size(), 2u) << "disabled buttons report nothing";
    bar.enablePlay();
    bar.enableRecord();
    EXPECT_DOUBLE_EQ(RNVFade::alpha(bar.playButton()), 1.0);
    EXPECT_TRUE(bar.recordButton()->isEnabled());
}

// The keyboard: Tab goes play, record, volume, each with the ring; Space presses the buttons and
// opens the volume's slider, which the arrows move; Escape closes it.
TEST_F(PlayerViewTest, TabReachesTheButtonsAndSpacePressesThem) {
    RNVPlayerView bar;
    auto recorder = std::make_shared<BarCallRecorder>();
    bar.setDelegate(recorder);
    // Tab skips disabled widgets, so both buttons must be enabled for the order below to hold.
    bar.enablePlay();
    bar.enableRecord();
    bar.show();
    bar.activateWindow();
    // Keyboard focus exists only in an active window; without it focusWidget would be null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&bar));
    // Starts on the last of the three, so the first Tab wraps round to play.
    bar.volumeIcon()->setFocus();
    std::vector<QWidget*> reached;
    for (int press = 0; press < 3; ++press) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &bar, Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget());
        // The cast gives null for another widget or for no focus, so the check fails instead of
        // crashing.
        auto* button = qobject_cast<RNVFlatButton*>(QApplication::focusWidget());
        EXPECT_TRUE(button && button->showsFocusRing()) << press;
    }
    EXPECT_EQ(reached, (std::vector<QWidget*>{bar.playButton(), bar.recordButton(), bar.volumeIcon()}));
    QTest::keyClick(bar.playButton(), Qt::Key_Space);
    QTest::keyClick(bar.recordButton(), Qt::Key_Space);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"play", "record"}));

    // Read rather than assumed, as the later checks are relative: from 70, Down gives 65 and two
    // Rights give 75, which is 5 above the start.
    const int volume = bar.volumeSlider()->value();
    QTest::keyClick(bar.volumeIcon(), Qt::Key_Down);
    EXPECT_EQ(bar.volumeSlider()->value(), volume - 5);
    QTest::keyClick(bar.volumeIcon(), Qt::Key_Space);
    // An ASSERT, because the keys that follow are meant for the slider in the open menu.
    ASSERT_TRUE(uitest::waitUntil([&] { return bar.volumeMenu()->isVisible(); }));
    EXPECT_EQ(QApplication::focusWidget(), bar.volumeSlider());
    QTest::keyClick(bar.volumeSlider(), Qt::Key_Right);
    QTest::keyClick(bar.volumeSlider(), Qt::Key_Right);
    EXPECT_EQ(bar.volumeSlider()->value(), volume + 5);
    EXPECT_FLOAT_EQ(RNMDefaults::defaultVolume(), static_cast<float>(volume + 5) / 100.0f);
    QTest::keyClick(bar.volumeSlider(), Qt::Key_Escape);
    EXPECT_TRUE(uitest::waitUntil([&] { return !bar.volumeMenu()->isVisible(); }));
}

TEST_F(PlayerViewTest, RecordDotPulsesOnlyWhileRecording) {
    RNVPlayerView bar;
    bar.show();
    auto* dot = bar.recordCenter();
    EXPECT_FALSE(dot->isAnimating());
    bar.startRecordAnimation();
    EXPECT_TRUE(dot->isAnimating());
    // 10 is the inset at rest, and a smaller inset means a larger dot. The smallest value is kept
    // because the pulse may have swung back by the time of the check.
    double smallest = 10;
    uitest::waitUntil([&] {
        smallest = std::min(smallest, dot->inset());
        return smallest < 9;
    }, 5000);
    EXPECT_LT(smallest, 9) << "the dot grows towards inset 7";
    bar.stopRecordAnimation();
    EXPECT_FALSE(dot->isAnimating());
    // Stopping also restores the resting size at once, wherever the pulse was.
    EXPECT_EQ(dot->inset(), 10);
}

TEST_F(PlayerViewTest, ScreenshotsOfTheBarStates) {
    RNVPlayerView bar;
    bar.show();
    // The accented letters put text beyond ASCII into the pictures.
    auto row = std::make_shared<BarTestRow>(3, "Café Zürich FM");
    bar.enablePlay();
    bar.enableRecord();
    bar.updateCurrentPlayingCell(row);

    bar.showProgressIndicator();
    bar.updateStatusMessage("Connecting");
    bar.updateToStopButton();
    // The text is set through the event loop, so each picture waits for it; otherwise it could
    // show the previous state.
    ASSERT_TRUE(uitest::waitUntil([&] { return bar.radioStatus()->text() == "Connecting"; }));
    uitest::screenshot(&bar, "player-connecting");

    bar.hideProgressIndicator();
    bar.updateStatusMessage("Some Artist - A Song Title");
    ASSERT_TRUE(uitest::waitUntil([&] { return bar.radioStatus()->text() == "Some Artist - A Song Title"; }));
    uitest::screenshot(&bar, "player-playing");

    bar.updateStatusMessage("Buffering (42 %)");
    bar.showProgressIndicator();
    ASSERT_TRUE(uitest::waitUntil([&] { return bar.radioStatus()->text() == "Buffering (42 %)"; }));
    uitest::screenshot(&bar, "player-buffering");

    bar.hideProgressIndicator();
    bar.updateStatusMessage("Playing");
    bar.startRecordAnimation();
    ASSERT_TRUE(uitest::waitUntil([&] { return bar.radioStatus()->text() == "Playing"; }));
    uitest::screenshot(&bar, "player-recording");
    bar.stopRecordAnimation();

    // A second bar that never had a row or a status, so nothing from the earlier states shows in
    // the disabled picture.
    RNVPlayerView fresh;
    fresh.show();
    fresh.disablePlay();
    fresh.disableRecord();
    uitest::screenshot(&fresh, "player-disabled");
}
