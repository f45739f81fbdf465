/*
 * Turns a settings dictionary into a full-screen image action and handles the two ways its window
 * can close. Both ways tell the delegate which button id ended the action, but only if the
 * settings gave that id. The strings are read once, in the constructor, and have no setters.
 */
#include "crosspromo/CVCrossSelling2ActionImage.h"

using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// Returns a copy, so the action doesn't depend on the settings staying alive. A missing key and a
// value that isn't a string both give nullopt.
std::optional<std::string> imageSettingText(const PlistDictionary& settings, const char* key) {
    const PlistValue* value = settings.find(key);
    if (value && value->string()) return *value->string();
    return std::nullopt;
}

}  // namespace

std::shared_ptr<CVCrossSelling2ActionImage> CVCrossSelling2ActionImage::imageActionWithSettings(
    const PlistDictionary& settings, std::weak_ptr<CVCrossSelling2ActionDelegate> delegate) {
    auto action = std::make_shared<CVCrossSelling2ActionImage>(settings);
    action->delegate = std::move(delegate);
    return action;
}

CVCrossSelling2ActionImage::CVCrossSelling2ActionImage(const PlistDictionary& settings)
    : CVCrossSelling2Action(5, settings),
      m_portraitImageURL(imageSettingText(settings, "portrait_url")),
      m_landscapeImageURL(imageSettingText(settings, "landscape_url")),
      m_actionURL(imageSettingText(settings, "action_url")),
      m_actionClickedIdentifier(imageSettingText(settings, "action_button_identifier")),
      m_dismissClickedIdentifier(imageSettingText(settings, "dismiss_button_identifier")) {}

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
    // The delegate may drop its own reference to this action during the call below; self keeps the
    // object alive for the lines after it.
    auto self = shared_from_this();
    if (auto target = delegate.lock()) target->actionFinishedWithButtonIdentifier(self, m_dismissClickedIdentifier);
    // No tracking ping without an action id: the run is then not ended.
    if (identifier()) finishedExecuting();
}
