#include "crosspromo/CVCrossSelling2Action.h"

#include "crosspromo/CVCrossSelling2Files.h"
#include "platform/foundation/Url.h"

#include <algorithm>
#include <cmath>

using platform::PlistDictionary;
using platform::PlistValue;

namespace {

std::optional<std::string> actionText(const PlistDictionary& settings, const char* key) {
    const PlistValue* value = settings.find(key);
    if (value && value->string()) return *value->string();
    return std::nullopt;
}

bool isNumber(const PlistValue& value) { return value.integer().has_value() || value.real().has_value(); }

bool numericallyEqual(const std::optional<PlistValue>& a, const std::optional<PlistValue>& b) {
    if (!a || !b) return !a && !b;
    if (isNumber(*a) && isNumber(*b)) {
        if (a->integer() && b->integer()) return *a->integer() == *b->integer();
        auto number = [](const PlistValue& v) { return v.real() ? *v.real() : double(*v.integer()); };
        return number(*a) == number(*b);
    }
    return *a == *b;
}

}  // namespace

CVCrossSelling2Action::CVCrossSelling2Action(int64_t type, PlistDictionary settings)
    : m_type(type), m_settings(std::move(settings)) {
    if (const PlistValue* id = m_settings.find("id"); id && !id->isNull()) m_identifier = *id;
    if (const PlistValue* title = m_settings.find("title"); title && title->string()) m_title = *title->string();
    if (const PlistValue* value = m_settings.find("trigger_type")) m_triggerType = cvcs2::integerValue(value);
    if (const PlistValue* value = m_settings.find("delay_t")) m_triggerDelay = cvcs2::integerValue(value);
    if (const PlistValue* value = m_settings.find("repeat_t")) m_triggerRepeatDelay = cvcs2::integerValue(value);
    if (const PlistValue* value = m_settings.find("repeat_n")) m_triggerRepeatN = cvcs2::integerValue(value);
}

void CVCrossSelling2Action::execute() {
    m_executing = true;
    m_scheduled = false;
    if (!canShow()) return;
    if (auto shower = presenter.lock()) shower->present(shared_from_this());
}

bool CVCrossSelling2Action::isOpenableWebAddress(const std::string& url) {
    auto parsed = platform::Url::parse(url);
    return parsed && parsed->isHttp() && !parsed->host().empty();
}

void CVCrossSelling2Action::openWebAddress(const std::optional<std::string>& url) const {
    // "javascript:", "file:" and custom handlers from the server are never handed on.
    if (!url || !isOpenableWebAddress(*url)) return;
    if (auto target = opener.lock()) target->openURL(*url);
}

void CVCrossSelling2Action::finishedExecuting() {
    m_executing = false;
    ++m_timesExecuted;
}

void CVCrossSelling2Action::finishedExecutingByDelaying() { m_executing = false; }

void CVCrossSelling2Action::executeAfterDelay(double seconds, const CVCrossSelling2DelayScheduler& scheduler) {
    m_scheduled = true;
    const auto whole = static_cast<int64_t>(std::trunc(seconds));
    std::weak_ptr<CVCrossSelling2Action> weakSelf = weak_from_this();
    scheduler(whole, [weakSelf] {
        auto self = weakSelf.lock();
        if (self && self->isValid()) self->execute();
    });
}

bool CVCrossSelling2Action::isEqual(const CVCrossSelling2Action& other) const {
    return m_type == other.m_type && m_triggerType == other.m_triggerType &&
           numericallyEqual(m_identifier, other.m_identifier);
}

platform::ArchivedObject CVCrossSelling2Action::encode() const {
    return {m_type == 5 ? kImageClassName : kSystemClassName,
            PlistDictionary{{"settings", m_settings}, {"timesExecuted", static_cast<int64_t>(m_timesExecuted)}}};
}

std::shared_ptr<CVCrossSelling2Action> CVCrossSelling2Action::decode(const platform::ArchivedObject& object) {
    const PlistValue* settings = object.fields.find("settings");
    if (!settings || !settings->dictionary()) return nullptr;
    std::shared_ptr<CVCrossSelling2Action> action;
    if (object.className == kSystemClassName) {
        auto alert = std::make_shared<CVCrossSelling2ActionSystem>(*settings->dictionary());
        if (const PlistValue* reminded = object.fields.find("alreadyRemindedLater")) {
            alert->setAlreadyRemindedLater(cvcs2::integerValue(reminded) != 0);
        }
        action = alert;
    } else if (object.className == kImageClassName) {
        action = std::make_shared<CVCrossSelling2ActionImage>(*settings->dictionary());
    } else {
        return nullptr;
    }
    const PlistValue* times = object.fields.find("timesExecuted");
    action->setTimesExecuted(static_cast<uint64_t>(std::max<int64_t>(0, cvcs2::integerValue(times))));
    return action;
}

std::shared_ptr<CVCrossSelling2Action> CVCrossSelling2ActionFactory::actionFromSettings(
    const PlistDictionary& settings, std::weak_ptr<CVCrossSelling2ActionDelegate> delegate) {
    const PlistValue* typeValue = settings.find("type");
    if (!typeValue) return nullptr;
    const auto type = static_cast<int32_t>(cvcs2::integerValue(typeValue));
    if (type == 1 || type == 3 || type == 4) {
        return CVCrossSelling2ActionSystem::systemActionWithSettings(settings, std::move(delegate));
    }
    if (type == 5) return CVCrossSelling2ActionImage::imageActionWithSettings(settings, std::move(delegate));
    return nullptr;
}

CVCrossSelling2ActionSystemButton CVCrossSelling2ActionSystemButton::buttonWithKey(const std::string& key,
                                                                                 const PlistDictionary& settings) {
    CVCrossSelling2ActionSystemButton button;
    button.buttonKey = key;
    if (const PlistValue* type = settings.find("type")) button.type = cvcs2::integerValue(type);
    button.identifier = actionText(settings, "id");
    button.text = actionText(settings, "txt");
    if (button.type == 1 || button.type == 3) {
        if (auto action = actionText(settings, "action")) {
            const std::string url = urlStringWithHTTPPrefixIfNeeded(*action);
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
    m_message = actionText(settings, "message");
    const PlistValue* buttons = settings.find("buttons");
    // "buttons" of another shape than an object gives an alert without buttons.
    if (!buttons || !buttons->dictionary()) return;
    std::vector<CVCrossSelling2ActionSystemButton> list;
    std::optional<CVCrossSelling2ActionSystemButton> remindLater;
    for (const auto& [key, value] : *buttons->dictionary()) {
        if (!value.dictionary()) continue;
        auto button = CVCrossSelling2ActionSystemButton::buttonWithKey(key, *value.dictionary());
        if (button.type == 0) {
            list.insert(list.begin(), std::move(button));
        } else if (button.type == 2) {
            remindLater = std::move(button);  // the last one met stays
        } else {
            list.push_back(std::move(button));
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.type < b.type; });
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
    object.fields.set("alreadyRemindedLater", m_alreadyRemindedLater);
    return object;
}

std::shared_ptr<CVCrossSelling2ActionImage> CVCrossSelling2ActionImage::imageActionWithSettings(
    const PlistDictionary& settings, std::weak_ptr<CVCrossSelling2ActionDelegate> delegate) {
    auto action = std::make_shared<CVCrossSelling2ActionImage>(settings);
    action->delegate = std::move(delegate);
    return action;
}

CVCrossSelling2ActionImage::CVCrossSelling2ActionImage(const PlistDictionary& settings)
    : CVCrossSelling2Action(5, settings),
      m_portraitImageURL(actionText(settings, "portrait_url")),
      m_landscapeImageURL(actionText(settings, "landscape_url")),
      m_actionURL(actionText(settings, "action_url")),
      m_actionClickedIdentifier(actionText(settings, "action_button_identifier")),
      m_dismissClickedIdentifier(actionText(settings, "dismiss_button_identifier")) {}

void CVCrossSelling2ActionImage::didClickImage() {
    auto self = shared_from_this();
    finishedExecuting();
    openWebAddress(m_actionURL);
    if (m_actionClickedIdentifier) {
        if (auto target = delegate.lock()) target->actionFinishedWithButtonIdentifier(self, m_actionClickedIdentifier);
    }
}

void CVCrossSelling2ActionImage::didDismissModalWindow() {
    // Without a dismiss id nothing is reported: the action stays stored and comes back next start.
    if (!m_dismissClickedIdentifier) return;
    auto self = shared_from_this();
    if (auto target = delegate.lock()) target->actionFinishedWithButtonIdentifier(self, m_dismissClickedIdentifier);
    // No tracking ping without an action id: the run is then not ended.
    if (identifier()) finishedExecuting();
}
