/*
 * Builds an alert from a settings dictionary, fixes the order of its buttons once and turns a
 * pressed button into a finish or a put-off. Positions in m_buttons tie the steps together:
 * alertButtonIndices() picks the ones to show, and clickedButtonAtIndex() takes the same numbers
 * back. Using the remind-later button sets a flag that hides it from later alerts and is stored
 * with the action.
 */
#include "crosspromo/CVCrossSelling2ActionSystem.h"

#include "crosspromo/CVCrossSelling2Files.h"
#include "platform/foundation/Url.h"

#include <algorithm>

using platform::PlistDictionary;
using platform::PlistValue;

namespace {

std::optional<std::string> alertText(const PlistDictionary& settings, const char* key) {
    const PlistValue* value = settings.find(key);
    if (value && value->string()) return *value->string();
    return std::nullopt;
}

}  // namespace

CVCrossSelling2ActionSystemButton CVCrossSelling2ActionSystemButton::buttonWithKey(const std::string& key,
                                                                                 const PlistDictionary& settings) {
    CVCrossSelling2ActionSystemButton button;
    button.buttonKey = key;
    // Without "type" the button keeps the default 0 and so counts as a cancel button.
    if (const PlistValue* type = settings.find("type")) button.type = cvcs2::integerValue(type);
    button.identifier = alertText(settings, "id");
    button.text = alertText(settings, "txt");
    if (button.type == 1 || button.type == 3) {
        if (auto action = alertText(settings, "action")) {
            const std::string url = urlStringWithHTTPPrefixIfNeeded(*action);
            // An address that doesn't parse leaves actionURL empty; the button itself is kept.
            if (platform::Url::parse(url)) button.actionURL = url;
        }
    }
    return button;
}

std::string CVCrossSelling2ActionSystemButton::urlStringWithHTTPPrefixIfNeeded(const std::string& text) {
    return text.find("://") == std::string::npos ? "http://" + text : text;
}

std::shared_ptr<CVCrossSelling2ActionSystem> CVCrossSelling2ActionSystem::systemActionWithSettings(
    const PlistDictionary& settings, std::weak_ptr<CVCrossSelling2ActionDelegate> delegate) {
    auto action = std::make_shared<CVCrossSelling2ActionSystem>(settings);
    action->delegate = std::move(delegate);
    return action;
}

CVCrossSelling2ActionSystem::CVCrossSelling2ActionSystem(const PlistDictionary& settings)
    : CVCrossSelling2Action(1, settings) {
    m_message = alertText(settings, "message");
    const PlistValue* buttons = settings.find("buttons");
    // "buttons" of another shape than an object gives an alert without buttons.
    if (!buttons || !buttons->dictionary()) return;
    std::vector<CVCrossSelling2ActionSystemButton> list;
    std::optional<CVCrossSelling2ActionSystemButton> remindLater;
    for (const auto& [key, value] : *buttons->dictionary()) {
        if (!value.dictionary()) continue;
        auto button = CVCrossSelling2ActionSystemButton::buttonWithKey(key, *value.dictionary());
        if (button.type == 0) {
            // Inserting at the front reverses cancel buttons: if A is met before B, the list holds
            // B, A, and the stable sort keeps that. The alert then shows B.
            list.insert(list.begin(), std::move(button));
        } else if (button.type == 2) {
            remindLater = std::move(button);  // the last one met stays
        } else {
            list.push_back(std::move(button));
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.type < b.type; });
    // Added after the sort, since type 2 would otherwise land before type 3. Types met as 3, 1, 0,
    // 2 end up as 0, 1, 3, 2.
    if (remindLater) list.push_back(std::move(*remindLater));
    m_buttons = std::move(list);
}

std::optional<std::string> CVCrossSelling2ActionSystem::cancelButtonMessage() const {
    for (const auto& button : m_buttons) {
        if (button.type == 0) return messageForButton(button);
    }
    return std::nullopt;
}

std::string CVCrossSelling2ActionSystem::messageForButton(const CVCrossSelling2ActionSystemButton& button) {
    return button.text.value_or(std::string());
}

// Returns positions in m_buttons, not positions in the alert. For buttons of types 0, 0, 1, 2 the
// result is 0, 2, 3, and once remind later was used it is 0, 2.
std::vector<std::size_t> CVCrossSelling2ActionSystem::alertButtonIndices() const {
    std::vector<std::size_t> indices;
    bool cancelShown = false;
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i].type == 0 && !cancelShown) {
            indices.insert(indices.begin(), i);
            cancelShown = true;
        }
    }
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i].type == 0) continue;
        if (m_buttons[i].type == 2 && m_alreadyRemindedLater) continue;
        indices.push_back(i);
    }
    return indices;
}

void CVCrossSelling2ActionSystem::clickedButtonAtIndex(std::size_t index) {
    if (index >= m_buttons.size()) return;
    const CVCrossSelling2ActionSystemButton button = m_buttons[index];
    auto self = shared_from_this();
    if (button.type != 2) {
        finishedExecuting();
        if (auto target = delegate.lock()) target->actionFinishedWithButtonIdentifier(self, button.identifier);
        // Without a tracking ping (no action or button id) the address stays closed.
        if (identifier() && button.identifier) openWebAddress(button.actionURL);
    } else {
        // Must come before the delegate call: the manager saves the actions inside that call, and
        // encode() writes the flag set here. In the other order the file would still say the
        // button is unused.
        finishedExecutingByDelaying();
        if (auto target = delegate.lock()) target->actionFinishedAndDelayedWithButtonIdentifier(self, button.identifier);
    }
}

void CVCrossSelling2ActionSystem::finishedExecutingByDelaying() {
    CVCrossSelling2Action::finishedExecutingByDelaying();
    m_alreadyRemindedLater = true;
}

platform::ArchivedObject CVCrossSelling2ActionSystem::encode() const {
    auto object = CVCrossSelling2Action::encode();
    // Added to the base class's object, so the fields it stores stay in place beside the flag.
    object.fields.set("alreadyRemindedLater", m_alreadyRemindedLater);
    return object;
}
