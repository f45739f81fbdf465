/*
 * Turns a server's settings dictionary into an action, runs it at once or after a delay, and saves
 * and restores it. The factory picks the subclass from the settings; execute() hands the action to
 * its presenter, and one of the two finishing methods later clears the executing flag. Presenter
 * and opener are held weakly, so each use locks them first and does nothing when they are gone.
 */
#include "crosspromo/CVCrossSelling2Action.h"

#include "crosspromo/CVCrossSelling2ActionImage.h"
#include "crosspromo/CVCrossSelling2ActionSystem.h"

#include "crosspromo/CVCrossSelling2Files.h"
#include "platform/foundation/Url.h"

#include <algorithm>
#include <cmath>

using platform::PlistDictionary;
using platform::PlistValue;

namespace {

bool isNumber(const PlistValue& value) { return value.integer().has_value() || value.real().has_value(); }

// Two missing values are equal, one missing is not. Two integers are compared as integers, because
// a double cannot tell large neighbours such as 9007199254740992 and 9007199254740993 apart; a
// mixed pair goes through double, so 77 equals 77.0.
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

// The body must read m_settings, since the parameter has been moved from by then. Absent keys
// leave the header's defaults, such as -1 for the trigger delay, and a null "id" counts as no
// identifier.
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

// A put-off run is not counted, so m_timesExecuted grows only through finishedExecuting().
void CVCrossSelling2Action::finishedExecutingByDelaying() { m_executing = false; }

// Truncation goes toward zero: 2.9 waits 2 seconds, 0.9 waits 0. The block holds only a weak
// reference, so a pending delay does not keep a dropped action alive, and validity is checked when
// the delay ends, which lets invalidate() cancel it meanwhile.
void CVCrossSelling2Action::executeAfterDelay(double seconds, const CVCrossSelling2DelayScheduler& scheduler) {
    m_scheduled = true;
    const auto whole = static_cast<int64_t>(std::trunc(seconds));
    std::weak_ptr<CVCrossSelling2Action> weakSelf = weak_from_this();
    scheduler(whole, [weakSelf] {
        auto self = weakSelf.lock();
        if (self && self->isValid()) self->execute();
    });
}

// Unlike isEqual(), this never matches identifiers that are not numbers, not even identical ones.
bool CVCrossSelling2Action::hasIdentifierNumericallyEqualTo(const PlistValue& identifier) const {
    return m_identifier && isNumber(*m_identifier) && isNumber(identifier) &&
           numericallyEqual(m_identifier, identifier);
}

bool CVCrossSelling2Action::isEqual(const CVCrossSelling2Action& other) const {
    return m_type == other.m_type && m_triggerType == other.m_triggerType &&
           numericallyEqual(m_identifier, other.m_identifier);
}

// Executing, scheduled and valid flags are not stored, so a restored action starts with their
// defaults.
platform::ArchivedObject CVCrossSelling2Action::encode() const {
    return {m_type == 5 ? kImageClassName : kSystemClassName,
            PlistDictionary{{"settings", m_settings}, {"timesExecuted", static_cast<int64_t>(m_timesExecuted)}}};
}

std::shared_ptr<CVCrossSelling2Action> CVCrossSelling2Action::decode(const platform::ArchivedObject& object) {
    const PlistValue* settings = object.fields.find("settings");
    // Without a settings dictionary there is nothing to rebuild the action from, so the archive
    // entry is rejected.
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
    // Clamped before the unsigned cast: a stored -1 becomes 0 instead of a huge count.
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
