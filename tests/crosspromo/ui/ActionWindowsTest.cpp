/*
 * Runs the in-app messages from a server reply to the window on screen and back to the tracking
 * ping. Each fixture test launches a manager wired to a fake HTTP server, pushes message settings
 * into its action manager, waits for the alert or image window, and acts on it as a user would. It
 * then checks the opened address, the pings the server received and the actions left in memory and
 * on disk. The manager lives on its own serial queue while the windows belong to the test's
 * thread, so manager state is read through sync and results are awaited, never assumed.
 */
#include "crosspromo/CVCrossSelling2AttributesMatrixImp.h"
#include "crosspromo/CVCrossSelling2DeveloperInfoProviderImp.h"
#include "crosspromo/CVCrossSelling2LocalStorageImp.h"
#include "crosspromo/CVCrossSelling2UserInfoImp.h"
#include "crosspromo/ui/CVCrossSelling2ImageLayout.h"
#include "crosspromo/ui/CVCrossSelling2QtPresenter.h"
#include "tests/crosspromo/ui/PromentaStack.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <condition_variable>

using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// The exact pixel size matters, as the layout checks are computed from it. The gradient covers the
// whole image, whose memory QImage leaves uninitialised, and with the text it makes scaling
// visible in the screenshots.
std::string pngOfSize(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(30, 90, 200));
    gradient.setColorAt(1, QColor(240, 150, 40));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    // The text scales with the picture: a height of 500 gives letters of 125 pixels, one of 120
    // gives 30.
    font.setPixelSize(height / 4);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Quorvel Pro"));
    // Painting has to be finished before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The alert's buttons from left to right, as the user sees them.
std::vector<QPushButton*> alertButtonsInOrder(QMessageBox* box) {
    std::vector<QPushButton*> buttons;
    // The search goes through all nested children and can also find buttons that are not shown,
    // which would upset both the count and the indices the tests click.
    for (QPushButton* button : box->findChildren<QPushButton*>()) {
        if (button->isVisible()) buttons.push_back(button);
    }
    // Global positions are compared because x() is relative to a button's parent, and the parents
    // need not be the same.
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) {
        return a->mapToGlobal(QPoint(0, 0)).x() < b->mapToGlobal(QPoint(0, 0)).x();
    });
    return buttons;
}

std::vector<std::string> titlesOf(const std::vector<QPushButton*>& buttons) {
    std::vector<std::string> titles;
    for (QPushButton* button : buttons) titles.push_back(button->text().toStdString());
    return titles;
}

// Passing nullopt leaves the "message" key out altogether, which is a different case from an empty
// message.
PlistDictionary alertSettings(PlistDictionary buttons, std::optional<std::string> message = "Record every station.") {
    PlistDictionary settings{{"type", 1}, {"id", 77}, {"trigger_type", 1}, {"title", "Try Quorvel Pro"},
                             {"buttons", std::move(buttons)}};
    if (message) settings.set("message", *message);
    return settings;
}

// Deliberately not in showing order: the alert sorts them.
PlistDictionary threeButtons(const std::string& link = "example.org/x") {
    // Type 0 cancels, 1 opens the link and 2 puts the alert off. The tests expect the order 0, 1,
    // 2 on screen, the reverse of neither this listing nor its keys but a sort by type. The
    // default link has no scheme, so that the completion to http can be checked.
    return {{"b_later", PlistDictionary{{"type", 2}, {"id", "later"}, {"txt", "Remind me later"}}},
            {"b_link", PlistDictionary{{"type", 1}, {"id", "go"}, {"txt", "Open"}, {"action", link}}},
            {"b_cancel", PlistDictionary{{"type", 0}, {"id", "no"}, {"txt", "No thanks"}}}};
}

}  // namespace

// The manager, its bridge to a fake server, its action manager and the Qt windows on the offscreen
// platform; the opener only records.
class ActionWindowsTest : public CrossPromoCacheFolder {
protected:
    ActionWindowsTest() {
        // The routes are set before the server starts, so they are in place for the first request.
        m_server.http().serve("/img/wide.png", pngOfSize(2000, 500), "image/png");
        m_server.http().serve("/img/small.png", pngOfSize(240, 120), "image/png");
        m_server.start();
    }
    ~ActionWindowsTest() override {
        // Windows still open after a failed check would otherwise be found by the next test, which
        // searches the visible top-level windows.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible()) widget->close();
        }
        // The manager is released on the queue it works on, so no task of that queue can be using
        // it at that moment.
        m_queue->sync([&] { m_manager.reset(); });
        // Lets Qt handle events that closing and releasing have posted, while the members are
        // still alive.
        QTest::qWait(10);
    }
    // Stands for a start of the program. A second call replaces the manager but leaves the files
    // in the cache folder, so whatever carries over has come from disk. Building, configuring and
    // starting happen in one task on the queue, so nothing else on it sees a half-built manager.
    void launch(CVCrossSelling2QtPresenter::Options options = CVCrossSelling2QtPresenter::Options()) {
        m_queue->sync([&] {
            auto state = CVCrossSelling2State::create();
            state->setAttributesMatrix(CVCrossSelling2AttributesMatrixImp::create());
            m_manager = std::make_shared<CVCrossSelling2Manager>();
            m_manager->setUpManagerDependencies(
                {CVCrossSelling2UserInfoImp::create(), CVCrossSelling2DeveloperInfoProviderImp::create(),
                 CVCrossSelling2LocalStorageImp::create(), state},
                m_server.baseUrl(), m_queue, CVCrossSelling2QtPresenter::create(m_queue, options), m_opener,
                CVCrossSelling2ActionManagerImp::schedulerOnQueue(m_queue));
            m_manager->setAppID(1234);
            // Starting comes last, since stored actions may be shown at once and their pings need
            // the dependencies and the app id.
            m_manager->actionManager()->start();
        });
    }
    // Enters the settings under "iam" as if they had arrived in a reply, without a ping to the
    // server. The window appears later, once the test's thread handles events, so callers have to
    // wait for it.
    void push(const PlistDictionary& settings) {
        m_queue->sync([&] {
            m_manager->actionManager()->parseActionsFromServerResponse({{"success", true}, {"iam", settings}});
        });
    }
    // True when no ping is waiting and no connection is open. Both are read in a single task, so a
    // ping cannot move from one to the other between the two checks.
    bool pingsSettled() {
        bool idle = false;
        m_queue->sync([&] {
            idle = m_manager->serverBridge()->pendingPings().empty() &&
                   m_manager->serverBridge()->connectionsInFlight() == 0;
        });
        return idle;
    }
    // Keeps the pings of kind "pt" and drops the rest, such as session pings, so the tests can
    // count answers to messages. The server keeps its pings across launches, so the count goes on
    // growing within a test.
    std::vector<PromentaQuery> trackingPings() const {
        std::vector<PromentaQuery> tracking;
        for (auto& query : m_server.pings()) {
            if (query["p"] == "pt") tracking.push_back(query);
        }
        return tracking;
    }
    // The list is copied but the actions in it are shared with the manager, so their fields must
    // still be read on the queue.
    std::vector<std::shared_ptr<CVCrossSelling2Action>> unfinished() {
        std::vector<std::shared_ptr<CVCrossSelling2Action>> actions;
        m_queue->sync([&] { actions = m_manager->actionManager()->unfinishedActions(); });
        return actions;
    }
    // Reads the file on disk and not the manager's memory, which shows what a restart would find.
    // The class names have to be registered before reading, the two variants together with their
    // parent classes, so that the archive can be decoded.
    std::size_t storedActions() const {
        platform::KeyedArchive archive;
        archive.registerClass("CVCrossSelling2Action");
        archive.registerClass(CVCrossSelling2Action::kSystemClassName, {"CVCrossSelling2Action", "NSObject"});
        archive.registerClass(CVCrossSelling2Action::kImageClassName, {"CVCrossSelling2Action", "NSObject"});
        return archive.readListFile(libraryFile("pendingActions.plist")).size();
    }
    // Returns null when the wait runs out. The assignment inside the condition is intended: it
    // keeps the window found and tests it in one go.
    QMessageBox* waitForAlert() {
        QMessageBox* box = nullptr;
        promentaWaitFor([&] { return (box = promentaVisibleWindow<QMessageBox>(CVCrossSelling2QtPresenter::kAlertName)); });
        return box;
    }
    QWidget* waitForImageWindow() {
        QWidget* window = nullptr;
        promentaWaitFor([&] { return (window = promentaVisibleWindow(CVCrossSelling2QtPresenter::kImageWindowName)); });
        return window;
    }

    // Declared first and therefore destroyed last, after the queue and the manager that send
    // requests to it.
    FakePromentaServer m_server;
    std::shared_ptr<platform::SerialQueue> m_queue = platform::SerialQueue::create("com.corvanta.cs2.uitest");
    std::shared_ptr<RecordingPromentaOpener> m_opener = std::make_shared<RecordingPromentaOpener>();
    std::shared_ptr<CVCrossSelling2Manager> m_manager;
};

TEST_F(ActionWindowsTest, AlertLinkButtonOpensTheAddressAndEndsTheAction) {
    launch();
    push(alertSettings(threeButtons()));
    QMessageBox* box = waitForAlert();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Try Quorvel Pro");
    EXPECT_EQ(box->informativeText(), "Record every station.");
    auto buttons = alertButtonsInOrder(box);
    EXPECT_EQ(titlesOf(buttons), (std::vector<std::string>{"No thanks", "Open", "Remind me later"}));
    promentaScreenshot(box, "alert-three-buttons");
    ASSERT_EQ(buttons.size(), 3u);
    // Index 1 is the link button in the order checked above.
    QTest::mouseClick(buttons[1], Qt::LeftButton);

    // The click passes through the queue and the network before it reaches the server. Waiting for
    // settled pings as well as the count makes sure the bridge has also dealt with the answer
    // before the state is checked.
    ASSERT_TRUE(promentaWaitFor([&] { return trackingPings().size() == 1 && pingsSettled(); }));
    EXPECT_EQ(m_opener->opened(), std::vector<std::string>{"http://example.org/x"});
    auto ping = trackingPings()[0];
    // The ping repeats the settings: "mt" is the message type, "m" its id and "mb" the id of the
    // button pressed.
    EXPECT_EQ(ping["mt"], "1");
    EXPECT_EQ(ping["m"], "77");
    EXPECT_EQ(ping["mb"], "go");
    EXPECT_EQ(ping["tt"], "1");
    EXPECT_TRUE(unfinished().empty());
    // The action must be gone from disk too, or the next start would show the alert again.
    EXPECT_EQ(storedActions(), 0u);
    EXPECT_FALSE(promentaVisibleWindow(CVCrossSelling2QtPresenter::kAlertName));
}

TEST_F(ActionWindowsTest, RemindLaterPutsOffAndTheAlertReturnsWithoutIt) {
    launch();
    push(alertSettings(threeButtons()));
    QMessageBox* box = waitForAlert();
    ASSERT_TRUE(box);
    auto buttons = alertButtonsInOrder(box);
    ASSERT_EQ(buttons.size(), 3u);
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    ASSERT_TRUE(promentaWaitFor([&] { return trackingPings().size() == 1 && pingsSettled(); }));
    EXPECT_EQ(trackingPings()[0]["mb"], "later");
    EXPECT_TRUE(m_opener->opened().empty());
    auto actions = unfinished();
    ASSERT_EQ(actions.size(), 1u);
    // The fields belong to the queue, so the checks run there.
    m_queue->sync([&] {
        EXPECT_EQ(actions[0]->timesExecuted(), 0u);  // a put-off is no run
        EXPECT_FALSE(actions[0]->isExecuting());
    });

    launch();  // the next start shows it again, without the remind-later button
    box = waitForAlert();
    ASSERT_TRUE(box);
    buttons = alertButtonsInOrder(box);
    EXPECT_EQ(titlesOf(buttons), (std::vector<std::string>{"No thanks", "Open"}));
    promentaScreenshot(box, "alert-after-remind-later");
    ASSERT_EQ(buttons.size(), 2u);
    QTest::mouseClick(buttons[0], Qt::LeftButton);  // cancel ends it
    // Two pings in all: the one from "later" is still on the server's list.
    ASSERT_TRUE(promentaWaitFor([&] { return trackingPings().size() == 2 && pingsSettled(); }));
    EXPECT_EQ(trackingPings()[1]["mb"], "no");
    EXPECT_EQ(storedActions(), 0u);
}

// Addresses that are not absolute http(s) are never opened; the tracking ping goes out all the same.
TEST_F(ActionWindowsTest, AlertOpensOnlyWebAddresses) {
    // The second address has the "//" of an absolute web address, so checking for that alone would
    // let it pass; the scheme has to be compared.
    const std::string links[] = {"javascript:alert(1)", "javascript://%0Aalert(1)", "file:///etc/passwd",
                                 "quorvel-evil://run", "ftp://example.org/x"};
    launch();
    std::size_t round = 0;
    for (const auto& link : links) {
        ++round;
        auto settings = alertSettings(threeButtons(link));
        // Gives the alerts the ids 101 to 105, so that none repeats one already answered. The same
        // counter is the number of tracking pings expected so far.
        settings.set("id", static_cast<int64_t>(100 + round));
        push(settings);
        QMessageBox* box = waitForAlert();
        ASSERT_TRUE(box) << link;
        auto buttons = alertButtonsInOrder(box);
        ASSERT_EQ(buttons.size(), 3u) << link;
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        ASSERT_TRUE(promentaWaitFor([&] { return trackingPings().size() == round && pingsSettled(); })) << link;
        EXPECT_EQ(trackingPings().back()["mb"], "go") << link;
        EXPECT_TRUE(m_opener->opened().empty()) << link;
        // The next round must not pick up this alert while it is still closing.
        promentaWaitFor([&] { return !promentaVisibleWindow(CVCrossSelling2QtPresenter::kAlertName); });
    }
}

TEST_F(ActionWindowsTest, AlertWithoutMessageShowsNothingAndSendsNothing) {
    launch();
    push(alertSettings(threeButtons(), std::nullopt));
    // There is no event to wait for when nothing should happen, so the test allows a fixed time in
    // which a wrong window or ping could turn up.
    QTest::qWait(500);
    EXPECT_FALSE(promentaVisibleWindow(CVCrossSelling2QtPresenter::kAlertName));
    EXPECT_TRUE(pingsSettled());
    EXPECT_TRUE(m_server.pings().empty());
    auto actions = unfinished();
    ASSERT_EQ(actions.size(), 1u);
    m_queue->sync([&] { EXPECT_TRUE(actions[0]->isExecuting()); });
}

TEST(CVCrossSelling2ImageLayout, ScaledDownOnlyAndCentredWithTheCloseButtonOnTheCorner) {
    // On a 1440 x 900 screen a border of 100 on every side leaves 1240 x 700. The wide image
    // shrinks by 1240 / 2000 = 0.62 to 1240 x 310 and sits at y = (900 - 310) / 2 = 295. The tall
    // one is bound by its height: 700 / 2000 = 0.35 gives 175 x 700 at x = (1440 - 175) / 2 =
    // 632.5.
    const struct {
        const char* name;
        QSizeF screen, image;
        QRectF expected;
    } cases[] = {
        {"wide image on 1440 x 900", {1440, 900}, {2000, 500}, {100, 295, 1240, 310}},
        {"small image at its own size", {1440, 900}, {240, 120}, {600, 390, 240, 120}},
        {"tall image", {1440, 900}, {500, 2000}, {632.5, 100, 175, 700}},
        {"exactly the area", {1440, 900}, {1240, 700}, {100, 100, 1240, 700}},
        {"no pixels", {1440, 900}, {0, 0}, {}},
    };
    const QSizeF close(48, 48);
    for (const auto& c : cases) {
        auto layout = CVCrossSelling2ImageLayout::compute(c.screen, c.image, close);
        EXPECT_NEAR(layout.imageFrame.x(), c.expected.x(), 0.01) << c.name;
        EXPECT_NEAR(layout.imageFrame.y(), c.expected.y(), 0.01) << c.name;
        EXPECT_NEAR(layout.imageFrame.width(), c.expected.width(), 0.01) << c.name;
        EXPECT_NEAR(layout.imageFrame.height(), c.expected.height(), 0.01) << c.name;
        EXPECT_EQ(layout.closeFrame.size(), close) << c.name;
        // The close button is centred on the image's top right corner, half of it outside. For the
        // wide image that is the point (1340, 295), so the 48 pixel button starts at (1316, 271).
        EXPECT_NEAR(layout.closeFrame.center().x(), layout.imageFrame.right(), 0.01) << c.name;
        EXPECT_NEAR(layout.closeFrame.center().y(), layout.imageFrame.top(), 0.01) << c.name;
    }
}

namespace {

// Type 5 is the image window. The tests serve nothing at the portrait address, so those that
// expect a window depend on the landscape one being fetched.
PlistDictionary imageSettings(const std::string& baseUrl, const std::string& image, bool withDismissId = true) {
    PlistDictionary settings{{"type", 5},
                             {"id", 88},
                             {"trigger_type", 1},
                             {"landscape_url", baseUrl + image},
                             {"portrait_url", baseUrl + "/img/portrait.png"},
                             {"action_url", "https://example.org/buy"},
                             {"action_button_identifier", "img"}};
    // Without this id a dismissal has nothing to report, which is the case one test below is
    // about.
    if (withDismissId) settings.set("dismiss_button_identifier", "dismiss");
    return settings;
}

}  // namespace

TEST_F(ActionWindowsTest, ImageClickOpensTheAddressAndTracksTheClick) {
    launch();
    push(imageSettings(m_server.baseUrl(), "/img/wide.png"));
    QWidget* window = waitForImageWindow();
    ASSERT_TRUE(window);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window->geometry(), screen);
    auto* image = window->findChild<QLabel*>(CVCrossSelling2QtPresenter::kImageViewName);
    auto* close = window->findChild<QLabel*>(CVCrossSelling2QtPresenter::kCloseButtonName);
    ASSERT_TRUE(image && close);
    // The expected frames are computed from the real screen and the real size of the close label,
    // so the test does not depend on the screen size of the platform.
    auto layout = CVCrossSelling2ImageLayout::compute(screen.size(), QSizeF(2000, 500), close->size());
    // The layout works in fractions while widgets sit on whole pixels, hence the rounding.
    EXPECT_EQ(image->geometry(), layout.imageFrame.toRect());
    EXPECT_EQ(close->geometry().center(), layout.closeFrame.toRect().center());
    promentaScreenshot(window, "image-window-wide");

    QTest::mouseClick(image, Qt::LeftButton);
    ASSERT_TRUE(promentaWaitFor([&] { return trackingPings().size() == 1 && pingsSettled(); }));
    EXPECT_FALSE(promentaVisibleWindow(CVCrossSelling2QtPresenter::kImageWindowName));
    EXPECT_EQ(m_opener->opened(), std::vector<std::string>{"https://example.org/buy"});
    EXPECT_EQ(trackingPings()[0]["mt"], "5");
    EXPECT_EQ(trackingPings()[0]["m"], "88");
    EXPECT_EQ(trackingPings()[0]["mb"], "img");
    EXPECT_EQ(storedActions(), 0u);
}

// The close button and a close by the window manager (its close key, a close request) end the
// image alike: one dismissal tracked, the action gone.
TEST_F(ActionWindowsTest, ImageCloseTracksTheDismissal) {
    struct Case {
        const char* name;
        std::function<void(QWidget*)> close;
    } cases[] = {
        {"close button",
         [](QWidget* window) {
             QTest::mouseClick(window->findChild<QLabel*>(CVCrossSelling2QtPresenter::kCloseButtonName), Qt::LeftButton);
         }},
        {"window manager",
         [](QWidget* window) {
             // The event goes to the native window handle, the way a close request from outside
             // arrives, and not through a call of close() on the widget.
             QCloseEvent request;
             QCoreApplication::sendEvent(window->windowHandle(), &request);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share the server and the cache folder. The second can use the same message id
        // because the first ends with its action removed.
        launch();
        push(imageSettings(m_server.baseUrl(), "/img/small.png"));
        QWidget* window = waitForImageWindow();
        ASSERT_TRUE(window);
        auto* image = window->findChild<QLabel*>(CVCrossSelling2QtPresenter::kImageViewName);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), QSize(240, 120));  // never scaled up
        promentaScreenshot(window, "image-window-small");
        // Counts the pings of the earlier case, so that one more is expected and not a fixed
        // total.
        const std::size_t before = trackingPings().size();
        c.close(window);
        ASSERT_TRUE(promentaWaitFor([&] { return trackingPings().size() == before + 1 && pingsSettled(); }));
        EXPECT_FALSE(promentaVisibleWindow(CVCrossSelling2QtPresenter::kImageWindowName));
        EXPECT_TRUE(m_opener->opened().empty());
        EXPECT_EQ(trackingPings().back()["mb"], "dismiss");
        EXPECT_EQ(storedActions(), 0u);
        // Dismissing also closes the window, which could itself be reported as a dismissal. The
        // extra wait gives such a second ping time to arrive.
        QTest::qWait(100);
        EXPECT_EQ(trackingPings().size(), before + 1) << "one answer per showing";
    }
}

TEST_F(ActionWindowsTest, ImageClosedWithoutDismissIdStaysForTheNextStart) {
    launch();
    push(imageSettings(m_server.baseUrl(), "/img/small.png", false));
    QWidget* window = waitForImageWindow();
    ASSERT_TRUE(window);
    QTest::mouseClick(window->findChild<QLabel*>(CVCrossSelling2QtPresenter::kCloseButtonName), Qt::LeftButton);
    // Waits for the window to go and not for a ping, as none is expected.
    ASSERT_TRUE(promentaWaitFor([&] { return !promentaVisibleWindow(CVCrossSelling2QtPresenter::kImageWindowName); }));
    QTest::qWait(300);
    EXPECT_TRUE(pingsSettled());
    EXPECT_TRUE(trackingPings().empty());
    // Without an id to report, the close does not end the action, so it stays on disk.
    EXPECT_EQ(storedActions(), 1u);
    launch();
    EXPECT_TRUE(waitForImageWindow());  // back at the next start
}

// A small file that claims 40000 x 40000 pixels: the decoder refuses it rather than allocate them.
const char kPromentaPixelBomb[] = "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x9c\x40\x00\x00\x9c\x40\x08\x00\x00\x00\x00\x74\x67\x51\xd9\x00\x00\x00\x3d\x49\x44\x41\x54\x78\x9c\xed\xc1\x31\x01\x00\x00\x00\xc2\xa0\xf5\x4f\xed\x67\x0a\xa0\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x1b\x9c\x41\x00\x01\x5a\xba\x93\xd2\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// An image that stalls past the time-out, is far too large, or would decode to far too many pixels
// shows nothing, and pings go on while it is being fetched.
TEST_F(ActionWindowsTest, ImageThatStallsOrIsTooLargeShowsNothing) {
    // Shared with the server's threads, which may still be waking up when the test body ends.
    struct Stall {
        // Guards the release flag, which the test sets and a server thread waits on.
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
        // Atomic because server threads count up while the test's thread polls, without the mutex.
        std::atomic<int> imageRequests{0};
    };
    auto stall = std::make_shared<Stall>();
    std::atomic<int>& imageRequests = stall->imageRequests;
    // The handler holds its own reference to the shared state, so a thread that wakes up late
    // never touches a local variable of a finished test.
    m_server.http().get("/img/stall.png", [stall](const httplib::Request&, httplib::Response& res) {
        ++stall->imageRequests;
        std::unique_lock lock(stall->mutex);
        // The 30 seconds are far beyond the presenter's time-out of 2, yet they free the server
        // thread even if the test stops early and never sets the flag. The condition also covers
        // wake-ups without cause.
        stall->released.wait_for(lock, std::chrono::seconds(30), [&] { return stall->release; });
        res.set_content("late", "image/png");
    });
    m_server.http().get("/img/huge.png", [stall](const httplib::Request&, httplib::Response& res) {
        ++stall->imageRequests;
        // Shifting 50 by 20 bits gives 52,428,800 bytes, or 50 MiB.
        res.set_content(std::string(50u << 20, 'x'), "image/png");
    });
    m_server.http().get("/img/bomb.png", [stall](const httplib::Request&, httplib::Response& res) {
        ++stall->imageRequests;
        // The length is given because the data contains zero bytes that would end a plain C
        // string. One is taken off for the terminator that the compiler adds to the literal.
        res.set_content(std::string(kPromentaPixelBomb, sizeof kPromentaPixelBomb - 1), "image/png");
    });
    CVCrossSelling2QtPresenter::Options options;
    options.imageTimeout = std::chrono::seconds(2);
    launch(options);

    auto stalled = imageSettings(m_server.baseUrl(), "/img/stall.png");
    push(stalled);
    // The request must have reached the server before the ping is sent, or the ping might simply
    // have gone out ahead of the fetch.
    ASSERT_TRUE(promentaWaitFor([&] { return imageRequests == 1; }));
    // The fetch hangs; a ping still goes out and is answered meanwhile.
    m_queue->sync([&] { m_manager->sendSessionPing(); });
    ASSERT_TRUE(promentaWaitFor([&] { return m_server.kinds() == std::vector<std::string>{"ps"} && pingsSettled(); }));

    auto huge = imageSettings(m_server.baseUrl(), "/img/huge.png");
    // The three messages need different ids to be kept as three separate actions.
    huge.set("id", 89);
    push(huge);
    auto bomb = imageSettings(m_server.baseUrl(), "/img/bomb.png");
    bomb.set("id", 90);
    push(bomb);
    // All three addresses have been requested, so a missing window below is due to the pictures
    // and not to fetches that never began.
    ASSERT_TRUE(promentaWaitFor([&] { return imageRequests == 3; }));
    QTest::qWait(4000);  // past the time-out of the stalled one, the large one long cut off
    EXPECT_FALSE(promentaVisibleWindow(CVCrossSelling2QtPresenter::kImageWindowName));
    {
        // The flag is changed under the lock, so the change cannot fall between the handler's
        // check and its wait and be missed.
        std::lock_guard lock(stall->mutex);
        stall->release = true;
    }
    stall->released.notify_all();
    EXPECT_TRUE(trackingPings().empty());
    // A picture that could not be shown does not end its action: all three remain, and no ping has
    // reported them.
    EXPECT_EQ(unfinished().size(), 3u);
}
