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

// One button of an alert: "type" 0 cancel, 1 or 3 may open "action", 2 remind later.
struct CVCrossSelling2ActionSystemButton {
    std::optional<std::string> identifier;
    std::optional<std::string> text;
    std::string buttonKey;
    int64_t type = 0;
    std::optional<std::string> actionURL;

    static CVCrossSelling2ActionSystemButton buttonWithKey(const std::string& key,
                                                           const platform::PlistDictionary& settings);
    // "http://" in front unless the text holds "://".
    static std::string urlStringWithHTTPPrefixIfNeeded(const std::string& text);
};

// The alert action: a title, a message and buttons ordered cancel first, then by type, the
// remind-later button last.
// Threads: the library queue only.
class CVCrossSelling2ActionSystem : public CVCrossSelling2Action {
public:
    static std::shared_ptr<CVCrossSelling2ActionSystem> systemActionWithSettings(
        const platform::PlistDictionary& settings, std::weak_ptr<CVCrossSelling2ActionDelegate> delegate);
    explicit CVCrossSelling2ActionSystem(const platform::PlistDictionary& settings);

    const std::optional<std::string>& message() const { return m_message; }
    const std::vector<CVCrossSelling2ActionSystemButton>& buttons() const { return m_buttons; }
    bool alreadyRemindedLater() const { return m_alreadyRemindedLater; }
    void setAlreadyRemindedLater(bool reminded) { m_alreadyRemindedLater = reminded; }

    // The text of the first cancel button ("" without text); nothing without a cancel button.
    std::optional<std::string> cancelButtonMessage() const;
    static std::string messageForButton(const CVCrossSelling2ActionSystemButton& button);
    // The entries of buttons() the alert shows, in its order: the first cancel button, then the
    // others but further cancel buttons (and the remind-later one once it was used).
    std::vector<std::size_t> alertButtonIndices() const;
    // The answer, with the index into buttons() of the pressed one; one past the end is ignored.
    void clickedButtonAtIndex(std::size_t index);

    void finishedExecutingByDelaying() override;
    platform::ArchivedObject encode() const override;

protected:
    bool canShow() const override { return title().has_value() && m_message.has_value(); }

private:
    std::optional<std::string> m_message;
    std::vector<CVCrossSelling2ActionSystemButton> m_buttons;
    bool m_alreadyRemindedLater = false;
};

// The full-screen image action: the landscape image is shown; a click on it opens "action_url".
// Threads: the library queue only.
class CVCrossSelling2ActionImage : public CVCrossSelling2Action {
public:
    static std::shared_ptr<CVCrossSelling2ActionImage> imageActionWithSettings(
        const platform::PlistDictionary& settings, std::weak_ptr<CVCrossSelling2ActionDelegate> delegate);
    explicit CVCrossSelling2ActionImage(const platform::PlistDictionary& settings);

    const std::optional<std::string>& portraitImageURL() const { return m_portraitImageURL; }
    const std::optional<std::string>& landscapeImageURL() const { return m_landscapeImageURL; }
    const std::optional<std::string>& actionURL() const { return m_actionURL; }
    const std::optional<std::string>& actionClickedIdentifier() const { return m_actionClickedIdentifier; }
    const std::optional<std::string>& dismissClickedIdentifier() const { return m_dismissClickedIdentifier; }

    // The window was closed by a click on the image / on the close button.
    void didClickImage();
    void didDismissModalWindow();

protected:
    bool canShow() const override { return m_landscapeImageURL.has_value(); }

private:
    std::optional<std::string> m_portraitImageURL;
    std::optional<std::string> m_landscapeImageURL;
    std::optional<std::string> m_actionURL;
    std::optional<std::string> m_actionClickedIdentifier;
    std::optional<std::string> m_dismissClickedIdentifier;
};

class CVCrossSelling2ActionFactory {
public:
    // "type" 1, 3, 4 -> alert, 5 -> image, else nothing.
    static std::shared_ptr<CVCrossSelling2Action> actionFromSettings(
        const platform::PlistDictionary& settings, std::weak_ptr<CVCrossSelling2ActionDelegate> delegate);
};
