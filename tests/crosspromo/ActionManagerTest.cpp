#include "crosspromo/CVCrossSelling2ActionManagerImp.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "tests/crosspromo/CacheFolder.h"

using platform::PlistDictionary;
using platform::PlistValue;
using std::chrono::seconds;

namespace {

// Stands in for the alert: counts the showings; the test closes the shown action on the queue.
class ScriptedActionPresenter : public CVCrossSelling2ActionPresenter {
public:
    void present(const std::shared_ptr<CVCrossSelling2Action>& action) override {
        ++shown;
        showing = action;
    }
    int shown = 0;
    std::shared_ptr<CVCrossSelling2Action> showing;
};

struct TrackingCall {
    PlistValue type;
    std::optional<PlistValue> identifier;
    std::optional<std::string> button;
    PlistValue triggerType;
};

class RecordingActionDelegate : public CVCrossSelling2ActionManagerDelegate {
public:
    void actionDidFinishWithType(const PlistValue& type, const std::optional<PlistValue>& identifier,
                                 const std::optional<std::string>& button, const PlistValue& triggerType) override {
        calls.push_back({type, identifier, button, triggerType});
    }
    std::vector<TrackingCall> calls;
};

PlistDictionary iamReply(PlistDictionary settings) {
    // Alerts show only with a title and a message.
    if (!settings.find("title")) settings.set("title", "Title");
    if (!settings.find("message")) settings.set("message", "Message");
    return {{"success", true}, {"iam", std::move(settings)}};
}

}  // namespace

// The action manager on a library queue; delayed runs wait on the test run loop's virtual clock and
// hop back to the queue, as in the program.
class ActionManagerTest : public CrossPromoCacheFolder {
protected:
    ~ActionManagerTest() override {
        m_queue->sync([&] { m_manager.reset(); });
        platform::MainQueue::install(nullptr);
    }
    void launch() {
        m_queue->sync([&] {
            m_presenter = std::make_shared<ScriptedActionPresenter>();
            m_manager = CVCrossSelling2ActionManagerImp::actionManagerWithDelegate(
                m_delegate, m_presenter, CVCrossSelling2ActionManagerImp::schedulerOnQueue(m_queue));
            m_manager->start();
        });
    }
    void reply(const PlistDictionary& response) {
        m_queue->sync([&] { m_manager->parseActionsFromServerResponse(response); });
    }
    // Moves the virtual clock; the runs that fell due have reached the queue when this returns.
    void advance(seconds duration) {
        m_loop->advance(duration);
        m_queue->sync([] {});
    }
    int shown() {
        int count = 0;
        m_queue->sync([&] { count = m_presenter->shown; });
        return count;
    }
    // Closes the shown action with a normal button, as the alert does.
    void close(const std::string& button = "ok") {
        m_queue->sync([&] {
            auto action = std::exchange(m_presenter->showing, nullptr);
            ASSERT_TRUE(action);
            action->finishedExecuting();
            if (auto delegate = action->delegate.lock()) delegate->actionFinishedWithButtonIdentifier(action, button);
        });
    }
    std::size_t unfinished() {
        std::size_t count = 0;
        m_queue->sync([&] { count = m_manager->unfinishedActions().size(); });
        return count;
    }
    std::size_t storedActions() const {
        platform::KeyedArchive archive;
        archive.registerClass("CVCrossSelling2Action");
        archive.registerClass(CVCrossSelling2Action::kSystemClassName, {"CVCrossSelling2Action", "NSObject"});
        archive.registerClass(CVCrossSelling2Action::kImageClassName, {"CVCrossSelling2Action", "NSObject"});
        return archive.readListFile(libraryFile("pendingActions.plist")).size();
    }

    std::shared_ptr<platform::TestRunLoop> m_loop = platform::TestRunLoop::install(platform::TestRunLoop::Clock::Virtual);
    std::shared_ptr<platform::SerialQueue> m_queue = platform::SerialQueue::create("com.corvanta.cs2.test");
    std::shared_ptr<RecordingActionDelegate> m_delegate = std::make_shared<RecordingActionDelegate>();
    std::shared_ptr<ScriptedActionPresenter> m_presenter;
    std::shared_ptr<CVCrossSelling2ActionManagerImp> m_manager;
};

TEST_F(ActionManagerTest, RepeatingActionShowsThreeTimesThenGoes) {
    launch();
    reply(iamReply({{"type", 1}, {"id", 42}, {"trigger_type", 3}, {"delay_t", 10}, {"repeat_t", 3600}, {"repeat_n", 2}}));
    // Shown at 10 s, then 3600 s after each close: 3610 s and 7210 s.
    for (int run = 1; run <= 3; ++run) {
        advance(seconds(run == 1 ? 9 : 3599));
        EXPECT_EQ(shown(), run - 1) << "run " << run << " came early";
        advance(seconds(1));
        ASSERT_EQ(shown(), run) << "run " << run << " missing";
        close("b1");
    }
    advance(seconds(100000));
    EXPECT_EQ(shown(), 3);
    EXPECT_EQ(unfinished(), 0u);
    EXPECT_EQ(storedActions(), 0u);
    m_queue->sync([&] {
        ASSERT_EQ(m_delegate->calls.size(), 3u);
        for (const auto& call : m_delegate->calls) {
            EXPECT_EQ(call.type, PlistValue(1));
            EXPECT_EQ(call.identifier, PlistValue(42));
            EXPECT_EQ(call.button, "b1");
            EXPECT_EQ(call.triggerType, PlistValue(3));
        }
    });
}

TEST_F(ActionManagerTest, DelayedActionWaitsItsFullDelayAfterARestart) {
    launch();
    reply(iamReply({{"type", 3}, {"id", 1}, {"trigger_type", 2}, {"delay_t", 60}}));
    advance(seconds(30));
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(storedActions(), 1u);
    launch();  // quit at 30 s: the new launch waits the full 60 s again
    advance(seconds(59));
    EXPECT_EQ(shown(), 0);
    advance(seconds(1));
    EXPECT_EQ(shown(), 1);
}

TEST_F(ActionManagerTest, ActionsThatNeverRunOrAreRemoved) {
    launch();
    // Trigger 2 without a delay: never shown, kept.
    reply(iamReply({{"type", 1}, {"id", 1}, {"trigger_type", 2}}));
    // A scheduled action removed by "rm": its delayed run does nothing and it leaves the file.
    reply(iamReply({{"type", 5}, {"id", 2}, {"trigger_type", 2}, {"delay_t", 5}, {"landscape_url", "http://x/y.png"}}));
    EXPECT_EQ(storedActions(), 2u);
    reply({{"success", true}, {"rm", 2}});
    advance(seconds(1000));
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(storedActions(), 1u);
    // Replies of a wrong shape change nothing.
    for (const PlistDictionary& wrong : {PlistDictionary{{"iam", PlistValue::Array{}}}, PlistDictionary{{"rm", "abc"}},
                                         PlistDictionary{{"rm", true}}, PlistDictionary{{"iam", PlistDictionary{{"type", "x"}}}},
                                         PlistDictionary{{"iam", PlistDictionary{{"type", 1}, {"buttons", 3}}}}}) {
        reply(wrong);
    }
    EXPECT_EQ(unfinished(), 2u);  // the action with "buttons": 3 never runs (no trigger)
    launch();
    advance(seconds(100000));
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(unfinished(), 2u);
}

// "rm" names an action by its number, whatever form the number takes in either reply; only the
// first match goes, and the list file follows.
TEST_F(ActionManagerTest, RemovalMatchesTheIdentifierNumerically) {
    struct Case {
        const char* name;
        PlistValue stored;
        PlistValue removal;
        bool removed;
    } cases[] = {
        {"whole number", PlistValue(77), PlistValue(77), true},
        {"the same number written with a fraction", PlistValue(77), PlistValue(77.0), true},
        {"stored with a fraction, removed as a whole number", PlistValue(77.0), PlistValue(77), true},
        {"another number", PlistValue(77), PlistValue(77.5), false},
        {"a text identifier is no number", PlistValue("77"), PlistValue(77), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(libraryFile("pendingActions.plist"));
        launch();
        // Never run (trigger 2 without a delay), so only "rm" can take them out.
        reply(iamReply({{"type", 1}, {"id", c.stored}, {"trigger_type", 2}}));
        reply(iamReply({{"type", 1}, {"id", 78}, {"trigger_type", 2}}));
        ASSERT_EQ(unfinished(), 2u);
        reply({{"success", true}, {"rm", c.removal}});
        EXPECT_EQ(unfinished(), c.removed ? 1u : 2u);
        EXPECT_EQ(storedActions(), c.removed ? 1u : 2u);
    }
}

TEST_F(ActionManagerTest, SameActionAgainIsIgnoredUntilARestart) {
    const PlistDictionary settings{{"type", 1}, {"id", 9}, {"trigger_type", 1}};
    launch();
    reply(iamReply(settings));
    ASSERT_EQ(shown(), 1);
    reply(iamReply(settings));  // while shown
    close();
    reply(iamReply(settings));  // finished in this launch
    EXPECT_EQ(shown(), 1);
    EXPECT_EQ(storedActions(), 0u);
    launch();
    reply(iamReply(settings));
    EXPECT_EQ(shown(), 1);  // the new launch's presenter
    EXPECT_EQ(storedActions(), 1u);
}

// The run count of a kept action reaches the file at its finish: repeat_n 1 without a repeat delay
// shows once per launch, twice in all, then the action is gone.
TEST_F(ActionManagerTest, RunCountOfAKeptActionSurvivesARestart) {
    launch();
    reply(iamReply({{"type", 1}, {"id", 5}, {"trigger_type", 3}, {"delay_t", 0}, {"repeat_t", 0}, {"repeat_n", 1}}));
    advance(seconds(0));
    ASSERT_EQ(shown(), 1);
    close();
    EXPECT_EQ(storedActions(), 1u);
    launch();
    advance(seconds(0));
    ASSERT_EQ(shown(), 1);
    close();
    EXPECT_EQ(storedActions(), 0u);
    launch();
    advance(seconds(100));
    EXPECT_EQ(shown(), 0);
}
