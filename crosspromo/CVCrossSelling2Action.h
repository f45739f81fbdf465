#pragma once

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PlistValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CVCrossSelling2Action;

// The action manager: told when a shown action was closed or put off.
class CVCrossSelling2ActionDelegate {
public:
    virtual ~CVCrossSelling2ActionDelegate() = default;
    virtual void actionFinishedWithButtonIdentifier(const std::shared_ptr<CVCrossSelling2Action>& action,
                                                    const std::optional<std::string>& button) = 0;
    virtual void actionFinishedAndDelayedWithButtonIdentifier(const std::shared_ptr<CVCrossSelling2Action>& action,
                                                              const std::optional<std::string>& button) = 0;
};

// Shows an action (the alert and the image window plug in here); the user's answer comes back on
// the library queue through the action (clickedButtonAtIndex, didClickImage, didDismissModalWindow).
// Called on the library queue; an implementation hops to the main thread itself.
class CVCrossSelling2ActionPresenter {
public:
    virtual ~CVCrossSelling2ActionPresenter() = default;
    virtual void present(const std::shared_ptr<CVCrossSelling2Action>& action) = 0;
};

// Opens a web address for the user; the program's desktop handler in the library, a recording fake
// in tests. Called on the library queue with absolute http and https addresses only.
class CVCrossSelling2URLOpener {
public:
    virtual ~CVCrossSelling2URLOpener() = default;
    virtual void openURL(const std::string& url) = 0;
};

// Runs a block after whole seconds, back on the library queue.
using CVCrossSelling2DelayScheduler = std::function<void(int64_t seconds, std::function<void()> block)>;

// An action pushed by the server in "iam": an alert (type 1) or an image (type 5).
// Threads: the library queue only.
class CVCrossSelling2Action : public std::enable_shared_from_this<CVCrossSelling2Action> {
public:
    static constexpr const char* kSystemClassName = "CVCrossSelling2ActionSystem";
    static constexpr const char* kImageClassName = "CVCrossSelling2ActionImage";

    CVCrossSelling2Action(int64_t type, platform::PlistDictionary settings);
    virtual ~CVCrossSelling2Action() = default;

    int64_t type() const { return m_type; }
    int64_t triggerType() const { return m_triggerType; }
    const std::optional<platform::PlistValue>& identifier() const { return m_identifier; }
    const std::optional<std::string>& title() const { return m_title; }
    bool isExecuting() const { return m_executing; }
    bool isScheduled() const { return m_scheduled; }
    bool isValid() const { return m_valid; }
    const platform::PlistDictionary& settings() const { return m_settings; }
    int64_t triggerDelay() const { return m_triggerDelay; }
    int64_t triggerRepeatDelay() const { return m_triggerRepeatDelay; }
    int64_t triggerRepeatN() const { return m_triggerRepeatN; }
    uint64_t timesExecuted() const { return m_timesExecuted; }
    void setTimesExecuted(uint64_t times) { m_timesExecuted = times; }

    std::weak_ptr<CVCrossSelling2ActionDelegate> delegate;
    std::weak_ptr<CVCrossSelling2ActionPresenter> presenter;
    std::weak_ptr<CVCrossSelling2URLOpener> opener;

    // Marks the run and shows the action; an action that cannot show itself stays executing.
    void execute();
    virtual void finishedExecuting();
    virtual void finishedExecutingByDelaying();
    // Truncated to whole seconds; the run happens only when the action is still valid then.
    void executeAfterDelay(double seconds, const CVCrossSelling2DelayScheduler& scheduler);
    void invalidate() { m_valid = false; }

    // The identifier is a number equal to this one (77 and 77.0 are the same action).
    bool hasIdentifierNumericallyEqualTo(const platform::PlistValue& identifier) const;
    // Same class, type, identifier (numerically) and trigger type.
    bool isEqual(const CVCrossSelling2Action& other) const;

    virtual platform::ArchivedObject encode() const;
    static std::shared_ptr<CVCrossSelling2Action> decode(const platform::ArchivedObject& object);

    // An address from the server is opened only when it is an absolute http or https URL.
    static bool isOpenableWebAddress(const std::string& url);

protected:
    // Whether execute() may hand the action to the presenter.
    virtual bool canShow() const { return true; }
    void openWebAddress(const std::optional<std::string>& url) const;

private:
    int64_t m_type;
    int64_t m_triggerType = 0;
    std::optional<platform::PlistValue> m_identifier;
    std::optional<std::string> m_title;
    bool m_executing = false;
    bool m_scheduled = false;
    bool m_valid = true;
    platform::PlistDictionary m_settings;
    int64_t m_triggerDelay = -1;
    int64_t m_triggerRepeatDelay = 0;
    int64_t m_triggerRepeatN = 0;
    uint64_t m_timesExecuted = 0;
};

class CVCrossSelling2ActionFactory {
public:
    // "type" 1, 3, 4 -> alert, 5 -> image, else nothing.
    static std::shared_ptr<CVCrossSelling2Action> actionFromSettings(
        const platform::PlistDictionary& settings, std::weak_ptr<CVCrossSelling2ActionDelegate> delegate);
};
