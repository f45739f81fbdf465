#pragma once

#include "crosspromo/CVCrossSelling2Action.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
