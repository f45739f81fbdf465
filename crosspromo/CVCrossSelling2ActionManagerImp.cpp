/*
 * Holds the list of actions still to run and mirrors it to a file, so that they outlast the
 * process. A server response first removes an action, then may add one, which is saved and
 * started; actions loaded from the file wait for start(). Actions call back when they end, and the
 * list, the file and a repeat run are settled before the owner hears of it. Nothing here takes a
 * lock, so calls must come on one queue.
 */
#include "crosspromo/CVCrossSelling2ActionManagerImp.h"

#include "crosspromo/CVCrossSelling2Files.h"
#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <system_error>

using platform::PlistDictionary;
using platform::PlistValue;

std::shared_ptr<CVCrossSelling2ActionManagerImp> CVCrossSelling2ActionManagerImp::actionManagerWithDelegate(
    std::shared_ptr<CVCrossSelling2ActionManagerDelegate> delegate,
    std::shared_ptr<CVCrossSelling2ActionPresenter> presenter, CVCrossSelling2DelayScheduler scheduler) {
    auto manager = std::make_shared<CVCrossSelling2ActionManagerImp>(std::move(delegate), std::move(presenter),
                                                                     std::move(scheduler));
    // Loading can't move into the constructor: adopt() hands out weak_from_this(), which is empty
    // until make_shared has returned.
    manager->loadUnfinishedActions();
    return manager;
}

CVCrossSelling2ActionManagerImp::CVCrossSelling2ActionManagerImp(
    std::shared_ptr<CVCrossSelling2ActionManagerDelegate> delegate,
    std::shared_ptr<CVCrossSelling2ActionPresenter> presenter, CVCrossSelling2DelayScheduler scheduler)
    : m_delegate(std::move(delegate)), m_presenter(std::move(presenter)), m_scheduler(std::move(scheduler)) {}

CVCrossSelling2DelayScheduler CVCrossSelling2ActionManagerImp::schedulerOnQueue(
    std::shared_ptr<platform::SerialQueue> queue) {
    return [queue](int64_t seconds, std::function<void()> block) {
        // A server's delay in nanoseconds would overflow past 292 years: ten years is as good as never.
        constexpr int64_t kLongestDelay = int64_t(10) * 365 * 24 * 3600;
        // Clamped on both sides: -5 waits 0 seconds, and anything above 315,360,000 seconds waits
        // that long. The block's copy of the queue pointer keeps the queue alive until the wait is
        // over.
        platform::MainQueue::after(std::chrono::seconds(std::clamp<int64_t>(seconds, 0, kLongestDelay)),
                                   [queue, block = std::move(block)] { queue->async(block); });
    };
}

void CVCrossSelling2ActionManagerImp::setURLOpener(std::shared_ptr<CVCrossSelling2URLOpener> opener) {
    m_opener = std::move(opener);
    // Actions loaded from the file were adopted before an opener could be set, so they get it
    // here; later ones get it in adopt().
    for (const auto& action : m_unfinishedActions) action->opener = m_opener;
}

const platform::KeyedArchive& CVCrossSelling2ActionManagerImp::archive() {
    // Never destroyed: the library queue may still write a file while the process exits.
    static const platform::KeyedArchive* instance = [] {
        auto* archive = new platform::KeyedArchive;
        archive->registerClass("CVCrossSelling2Action");
        archive->registerClass(CVCrossSelling2Action::kSystemClassName, {"CVCrossSelling2Action", "NSObject"});
        archive->registerClass(CVCrossSelling2Action::kImageClassName, {"CVCrossSelling2Action", "NSObject"});
        return archive;
    }();
    return *instance;
}

std::filesystem::path CVCrossSelling2ActionManagerImp::pendingActionsPath() {
    return cvcs2::libraryFolderPath() / "pendingActions.plist";
}

void CVCrossSelling2ActionManagerImp::adopt(const std::shared_ptr<CVCrossSelling2Action>& action) {
    action->delegate = weak_from_this();
    action->presenter = m_presenter;
    action->opener = m_opener;
}

void CVCrossSelling2ActionManagerImp::parseActionsFromServerResponse(const PlistDictionary& response) {
    // Removal goes first, so one response can withdraw an action and bring its replacement: the
    // old one has left the unfinished list by the time the duplicate check runs.
    processActionsRemovalFromResponse(response);
    const PlistValue* settings = response.find("iam");
    // A value of another shape than an object is no action.
    if (!settings || !settings->dictionary()) return;
    auto action = CVCrossSelling2ActionFactory::actionFromSettings(*settings->dictionary(), weak_from_this());
    if (!action || !actionDoesntExistAlready(*action)) return;
    adopt(action);
    m_unfinishedActions.push_back(action);
    // Saved before it runs, so an action still open when the process ends is loaded again at the
    // next start.
    savePendingActions();
    if (m_shouldExecuteActionsImmediatelyAfterServerResponse) executeOrScheduleAction(action);
}

void CVCrossSelling2ActionManagerImp::processActionsRemovalFromResponse(const PlistDictionary& response) {
    const PlistValue* removal = response.find("rm");
    // Only a number names an action.
    if (!removal || !(removal->integer() || removal->real()) || removal->boolean()) return;
    auto found = std::find_if(m_unfinishedActions.begin(), m_unfinishedActions.end(), [&](const auto& action) {
        return action->hasIdentifierNumericallyEqualTo(*removal);
    });
    if (found == m_unfinishedActions.end()) return;
    (*found)->invalidate();
    m_unfinishedActions.erase(found);
    savePendingActions();
}

// Finished actions count too, so one that the server sends again is refused. That list isn't
// written to the file, so the refusal lasts only as long as this object.
bool CVCrossSelling2ActionManagerImp::actionDoesntExistAlready(const CVCrossSelling2Action& action) const {
    auto equal = [&](const auto& other) { return other->isEqual(action); };
    return std::none_of(m_unfinishedActions.begin(), m_unfinishedActions.end(), equal) &&
           std::none_of(m_finishedActions.begin(), m_finishedActions.end(), equal);
}

void CVCrossSelling2ActionManagerImp::start() { executeOrScheduleActions(); }

void CVCrossSelling2ActionManagerImp::executeOrScheduleActions() {
    // Loops over a copy: an action that finishes inside execute() would call
    // actionFinishedWithButtonIdentifier, which erases from m_unfinishedActions and would
    // invalidate the loop.
    const auto actions = m_unfinishedActions;
    for (const auto& action : actions) executeOrScheduleAction(action);
}

void CVCrossSelling2ActionManagerImp::executeOrScheduleAction(const std::shared_ptr<CVCrossSelling2Action>& action) {
    if (action->isExecuting() || action->isScheduled()) return;
    // Trigger 1 runs at once; 2 and 3 go through the scheduler, even with a delay of 0. A delay of
    // -1 or another trigger leaves the action in the list without a run.
    if (action->triggerType() == 1) {
        action->execute();
    } else if ((action->triggerType() == 2 || action->triggerType() == 3) && action->triggerDelay() != -1) {
        action->executeAfterDelay(double(action->triggerDelay()), m_scheduler);
    }
}

bool CVCrossSelling2ActionManagerImp::shouldRemoveActionAfterFinished(const CVCrossSelling2Action& action) {
    if (action.triggerType() != 3) return true;
    // With a repeat number of 2, run counts 1 and 2 keep the action and 3 removes it.
    return static_cast<int64_t>(action.timesExecuted()) > action.triggerRepeatN();
}

void CVCrossSelling2ActionManagerImp::actionFinishedWithButtonIdentifier(
    const std::shared_ptr<CVCrossSelling2Action>& action, const std::optional<std::string>& button) {
    if (shouldRemoveActionAfterFinished(*action)) {
        // Compares pointers, not isEqual(). The caller must not pass a reference to an element of
        // this vector, because it is used again after the erase.
        std::erase(m_unfinishedActions, action);
        m_finishedActions.push_back(action);
    } else if (action->triggerRepeatDelay() > 0) {
        // With a repeat delay of 0 or less the action stays in the list unscheduled, and the next
        // start() can pick it up.
        action->executeAfterDelay(double(action->triggerRepeatDelay()), m_scheduler);
    }
    // Also a kept action: its run count must survive a quit, or it would repeat without end.
    savePendingActions();
    reportFinish(action, button);
}

void CVCrossSelling2ActionManagerImp::actionFinishedAndDelayedWithButtonIdentifier(
    const std::shared_ptr<CVCrossSelling2Action>& action, const std::optional<std::string>& button) {
    // The remind-later flag goes to the file at once, so the next start leaves that button out.
    savePendingActions();
    reportFinish(action, button);
}

void CVCrossSelling2ActionManagerImp::reportFinish(const std::shared_ptr<CVCrossSelling2Action>& action,
                                                   const std::optional<std::string>& button) {
    if (auto delegate = m_delegate.lock()) {
        delegate->actionDidFinishWithType(action->type(), action->identifier(), button, action->triggerType());
    }
}

void CVCrossSelling2ActionManagerImp::savePendingActions() {
    std::vector<platform::ArchivedItem> items;
    // The whole list is rewritten each time, so removing the last action leaves a file with an
    // empty list.
    for (const auto& action : m_unfinishedActions) items.emplace_back(action->encode());
    cvcs2::libraryFolder();
    archive().writeListFile(pendingActionsPath(), items);
}

void CVCrossSelling2ActionManagerImp::loadUnfinishedActions() {
    m_unfinishedActions.clear();
    for (const auto& item : archive().readListFile(pendingActionsPath())) {
        const auto* object = std::get_if<platform::ArchivedObject>(&item);
        // An item that isn't an object or can't be decoded is skipped without losing the rest; the
        // next save leaves it out of the file.
        if (!object) continue;
        if (auto action = CVCrossSelling2Action::decode(*object)) {
            adopt(action);
            m_unfinishedActions.push_back(std::move(action));
        }
    }
}

void CVCrossSelling2ActionManagerImp::reset() {
    m_unfinishedActions.clear();
    std::error_code ignored;
    std::filesystem::remove(pendingActionsPath(), ignored);
}
