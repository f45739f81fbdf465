#include "crosspromo/CVCrossSelling2ActionManagerImp.h"
#include "tests/crosspromo/CacheFolder.h"

#include <map>

using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// Virtual seconds: delayed blocks run when the test moves the clock past them.
class ActionVirtualClock {
public:
    void schedule(int64_t seconds, std::function<void()> block) { m_due.emplace(m_now + seconds, std::move(block)); }
    void advanceTo(int64_t time) {
        while (!m_due.empty() && m_due.begin()->first <= time) {
            auto entry = m_due.begin();
            m_now = entry->first;
            auto block = std::move(entry->second);
            m_due.erase(entry);
            block();
        }
        m_now = time;
    }
    int64_t now() const { return m_now; }
    CVCrossSelling2DelayScheduler scheduler() {
        return [this](int64_t seconds, std::function<void()> block) { schedule(seconds, std::move(block)); };
    }

private:
    int64_t m_now = 0;
    std::multimap<int64_t, std::function<void()>> m_due;
};

// Stands in for the alert: records when each action showed; the test closes it.
class ScriptedActionPresenter : public CVCrossSelling2ActionPresenter {
public:
    explicit ScriptedActionPresenter(const ActionVirtualClock& clock) : m_clock(clock) {}
    void present(const std::shared_ptr<CVCrossSelling2Action>& action) override {
        shownAt.push_back(m_clock.now());
        m_showing = action;
    }
    // Closes the shown action with a normal button.
    void close(const std::string& button = "ok") {
        auto action = std::exchange(m_showing, nullptr);
        ASSERT_TRUE(action);
        action->finishedExecuting();
        if (auto delegate = action->delegate.lock()) delegate->actionFinishedWithButtonIdentifier(action, button);
    }
    std::vector<int64_t> shownAt;

private:
    const ActionVirtualClock& m_clock;
    std::shared_ptr<CVCrossSelling2Action> m_showing;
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

PlistDictionary iamReply(PlistDictionary settings) { return {{"success", true}, {"iam", std::move(settings)}}; }

}  // namespace

class ActionManagerTest : public CrossPromoCacheFolder {
protected:
    void launch() {
        m_clock = std::make_unique<ActionVirtualClock>();
        m_presenter = std::make_shared<ScriptedActionPresenter>(*m_clock);
        m_manager = CVCrossSelling2ActionManagerImp::actionManagerWithDelegate(m_delegate, m_presenter,
                                                                               m_clock->scheduler());
        m_manager->start();
    }
    std::size_t storedActions() const {
        platform::KeyedArchive archive;
        archive.registerClass("CVCrossSelling2Action");
        archive.registerClass(CVCrossSelling2Action::kSystemClassName, {"CVCrossSelling2Action", "NSObject"});
        archive.registerClass(CVCrossSelling2Action::kImageClassName, {"CVCrossSelling2Action", "NSObject"});
        return archive.readListFile(libraryFile("pendingActions.plist")).size();
    }

    std::shared_ptr<RecordingActionDelegate> m_delegate = std::make_shared<RecordingActionDelegate>();
    std::unique_ptr<ActionVirtualClock> m_clock;
    std::shared_ptr<ScriptedActionPresenter> m_presenter;
    std::shared_ptr<CVCrossSelling2ActionManagerImp> m_manager;
};

TEST_F(ActionManagerTest, RepeatingActionShowsThreeTimesThenGoes) {
    launch();
    m_manager->parseActionsFromServerResponse(iamReply(
        {{"type", 1}, {"id", 42}, {"trigger_type", 3}, {"delay_t", 10}, {"repeat_t", 3600}, {"repeat_n", 2}}));
    for (int64_t time : {10, 3610, 7210}) {
        m_clock->advanceTo(time);
        ASSERT_EQ(m_presenter->shownAt.back(), time);
        m_presenter->close("b1");
    }
    m_clock->advanceTo(100000);
    EXPECT_EQ(m_presenter->shownAt, (std::vector<int64_t>{10, 3610, 7210}));
    EXPECT_TRUE(m_manager->unfinishedActions().empty());
    EXPECT_EQ(storedActions(), 0u);
    ASSERT_EQ(m_delegate->calls.size(), 3u);
    for (const auto& call : m_delegate->calls) {
        EXPECT_EQ(call.type, PlistValue(1));
        EXPECT_EQ(call.identifier, PlistValue(42));
        EXPECT_EQ(call.button, "b1");
        EXPECT_EQ(call.triggerType, PlistValue(3));
    }
}

TEST_F(ActionManagerTest, DelayedActionWaitsItsFullDelayAfterARestart) {
    launch();
    m_manager->parseActionsFromServerResponse(iamReply({{"type", 3}, {"id", 1}, {"trigger_type", 2}, {"delay_t", 60}}));
    m_clock->advanceTo(30);
    EXPECT_TRUE(m_presenter->shownAt.empty());
    EXPECT_EQ(storedActions(), 1u);
    launch();  // quit at 30 s; the new launch starts its clock at 0
    m_clock->advanceTo(59);
    EXPECT_TRUE(m_presenter->shownAt.empty());
    m_clock->advanceTo(60);
    EXPECT_EQ(m_presenter->shownAt, std::vector<int64_t>{60});
}

TEST_F(ActionManagerTest, ActionsThatNeverRunOrAreRemoved) {
    launch();
    // Trigger 2 without a delay: never shown, kept.
    m_manager->parseActionsFromServerResponse(iamReply({{"type", 1}, {"id", 1}, {"trigger_type", 2}}));
    // A scheduled action removed by "rm": its delayed run does nothing and it leaves the file.
    m_manager->parseActionsFromServerResponse(iamReply({{"type", 5}, {"id", 2}, {"trigger_type", 2}, {"delay_t", 5}}));
    EXPECT_EQ(storedActions(), 2u);
    m_manager->parseActionsFromServerResponse({{"success", true}, {"rm", 2}});
    m_clock->advanceTo(1000);
    EXPECT_TRUE(m_presenter->shownAt.empty());
    EXPECT_EQ(storedActions(), 1u);
    // Replies of a wrong shape change nothing.
    for (const PlistDictionary& reply : {PlistDictionary{{"iam", PlistValue::Array{}}},
                                         PlistDictionary{{"rm", "abc"}}, PlistDictionary{{"rm", true}},
                                         PlistDictionary{{"iam", PlistDictionary{{"type", "x"}}}},
                                         PlistDictionary{{"iam", PlistDictionary{{"type", 1}, {"buttons", 3}}}}}) {
        m_manager->parseActionsFromServerResponse(reply);
    }
    EXPECT_EQ(m_manager->unfinishedActions().size(), 2u);  // the action with "buttons": 3 never runs (no trigger)
    launch();
    m_clock->advanceTo(100000);
    EXPECT_TRUE(m_presenter->shownAt.empty());
    EXPECT_EQ(m_manager->unfinishedActions().size(), 2u);
}

TEST_F(ActionManagerTest, SameActionAgainIsIgnoredUntilARestart) {
    const PlistDictionary settings{{"type", 1}, {"id", 9}, {"trigger_type", 1}};
    launch();
    m_manager->parseActionsFromServerResponse(iamReply(settings));
    ASSERT_EQ(m_presenter->shownAt.size(), 1u);
    m_manager->parseActionsFromServerResponse(iamReply(settings));  // while shown
    m_presenter->close();
    m_manager->parseActionsFromServerResponse(iamReply(settings));  // finished in this launch
    EXPECT_EQ(m_presenter->shownAt.size(), 1u);
    EXPECT_EQ(storedActions(), 0u);
    launch();
    m_manager->parseActionsFromServerResponse(iamReply(settings));
    EXPECT_EQ(m_presenter->shownAt.size(), 1u);  // the new launch's presenter
    EXPECT_EQ(storedActions(), 1u);
}
