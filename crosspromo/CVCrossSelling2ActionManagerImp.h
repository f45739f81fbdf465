#pragma once

#include "crosspromo/CVCrossSelling2Action.h"
#include "platform/dispatch/SerialQueue.h"

#include <filesystem>
#include <memory>
#include <vector>

// The manager: sends the tracking ping of every finish or put-off.
class CVCrossSelling2ActionManagerDelegate {
public:
    virtual ~CVCrossSelling2ActionManagerDelegate() = default;
    virtual void actionDidFinishWithType(const platform::PlistValue& type,
                                         const std::optional<platform::PlistValue>& identifier,
                                         const std::optional<std::string>& button,
                                         const platform::PlistValue& triggerType) = 0;
};

// Keeps the server's unfinished actions in pendingActions.plist, runs each at once or after its
// delay, repeats trigger-3 actions and drops finished ones.
// Threads: the library queue only; the delay scheduler brings delayed runs back there.
class CVCrossSelling2ActionManagerImp : public CVCrossSelling2ActionDelegate,
                                        public std::enable_shared_from_this<CVCrossSelling2ActionManagerImp> {
public:
    // Reads pendingActions.plist.
    static std::shared_ptr<CVCrossSelling2ActionManagerImp> actionManagerWithDelegate(
        std::shared_ptr<CVCrossSelling2ActionManagerDelegate> delegate,
        std::shared_ptr<CVCrossSelling2ActionPresenter> presenter, CVCrossSelling2DelayScheduler scheduler);

    // Delayed runs wait on the main queue, then hop back to the library queue.
    static CVCrossSelling2DelayScheduler schedulerOnQueue(std::shared_ptr<platform::SerialQueue> queue);

    // Where the actions open their web addresses; held weakly by each action.
    void setURLOpener(std::shared_ptr<CVCrossSelling2URLOpener> opener);

    void parseActionsFromServerResponse(const platform::PlistDictionary& response);
    void start();

    void actionFinishedWithButtonIdentifier(const std::shared_ptr<CVCrossSelling2Action>& action,
                                            const std::optional<std::string>& button) override;
    void actionFinishedAndDelayedWithButtonIdentifier(const std::shared_ptr<CVCrossSelling2Action>& action,
                                                      const std::optional<std::string>& button) override;

    const std::vector<std::shared_ptr<CVCrossSelling2Action>>& unfinishedActions() const { return m_unfinishedActions; }
    const std::vector<std::shared_ptr<CVCrossSelling2Action>>& finishedActions() const { return m_finishedActions; }
    void reset();
    static std::filesystem::path pendingActionsPath();

    CVCrossSelling2ActionManagerImp(std::shared_ptr<CVCrossSelling2ActionManagerDelegate> delegate,
                                    std::shared_ptr<CVCrossSelling2ActionPresenter> presenter,
                                    CVCrossSelling2DelayScheduler scheduler);

private:
    bool actionDoesntExistAlready(const CVCrossSelling2Action& action) const;
    void executeOrScheduleActions();
    void executeOrScheduleAction(const std::shared_ptr<CVCrossSelling2Action>& action);
    static bool shouldRemoveActionAfterFinished(const CVCrossSelling2Action& action);
    void processActionsRemovalFromResponse(const platform::PlistDictionary& response);
    void adopt(const std::shared_ptr<CVCrossSelling2Action>& action);
    void reportFinish(const std::shared_ptr<CVCrossSelling2Action>& action, const std::optional<std::string>& button);
    void savePendingActions();
    void loadUnfinishedActions();
    static const platform::KeyedArchive& archive();

    // Weak: the manager holds this action manager, and the two must not keep each other alive.
    std::weak_ptr<CVCrossSelling2ActionManagerDelegate> m_delegate;
    std::shared_ptr<CVCrossSelling2ActionPresenter> m_presenter;
    std::shared_ptr<CVCrossSelling2URLOpener> m_opener;
    CVCrossSelling2DelayScheduler m_scheduler;
    std::vector<std::shared_ptr<CVCrossSelling2Action>> m_unfinishedActions;
    bool m_shouldExecuteActionsImmediatelyAfterServerResponse = true;
    std::vector<std::shared_ptr<CVCrossSelling2Action>> m_finishedActions;
};
