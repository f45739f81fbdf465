/*
 * Builds small JSON events and posts them through the default notification centre. Each report
 * call picks a fixed category and action, adds a label where it has one, and hands them to a
 * file-local helper, which builds the event and posts it before returning. Nothing is stored,
 * counted or filtered for repeats, so two calls give two events. Deciding when a milestone is
 * reached is left to the caller.
 */
#include "services/reports/RNVFeedbackManager.h"

#include "data/wrappers/KolmRadio.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

// The single way out for the reports below. It passes no value, so each event posted from here
// carries "value" 0.
void postFeedbackEvent(const char* category, const char* action, const std::optional<std::string>& label) {
    platform::NotificationCenter::defaultCenter().post(
        RNVFeedbackManager::kRNVFeedbackManagerGAEvent,
        RNVFeedbackManager::createEventWithCategory(std::string(category), std::string(action), label));
}

// For reports without a label. The empty string gives the same event as a missing label would,
// since both end as "" in the JSON.
void postFeedbackEvent(const char* category, const char* action) { postFeedbackEvent(category, action, std::string()); }

// Labels are texts, so a switch is sent as the word and not as a JSON boolean.
const char* feedbackFlagLabel(bool on) { return on ? "true" : "false"; }

}  // namespace

nlohmann::json RNVFeedbackManager::createEventWithCategory(const std::optional<std::string>& category,
                                                           const std::optional<std::string>& action,
                                                           const std::optional<std::string>& label,
                                                           std::optional<int64_t> value) {
    // A braced list of pairs that each start with a string becomes a JSON object in
    // nlohmann::json. The four keys are therefore present in every event, and observers can read
    // them without testing for null.
    return nlohmann::json{{"category", category.value_or("")},
                          {"action", action.value_or("")},
                          {"label", label.value_or("")},
                          {"value", value.value_or(0)}};
}

// Takes a reference, so callers must rule out a null row first. The separators stay when a text is
// missing: id 42 with the name "Alpha" and no second text gives "42: Alpha - ".
std::string RNVFeedbackManager::createMensagem(RNVDataCellProtocol& row) {
    return std::to_string(row.cellID()) + ": " + row.displayName().value_or("") + " - " +
           row.displaySubName().value_or("");
}

// The text is passed on unchanged as the label; only the action tells a general search from a
// partial one.
void RNVFeedbackManager::sendReportGlobalSearch(const std::optional<std::string>& text) {
    postFeedbackEvent("SEARCHED", "GENERAL", text);
}
void RNVFeedbackManager::sendReportPartialSearch(const std::optional<std::string>& text) {
    postFeedbackEvent("SEARCHED", "PARTIAL", text);
}
void RNVFeedbackManager::sendReportStreamError(const std::shared_ptr<RNVDataCellProtocol>& row) {
    // The null test must come first, as it guards the isStationRow call. Null rows and rows of
    // other kinds are dropped silently.
    if (row && row->isStationRow()) postFeedbackEvent("ERROR", "The radio could not play", createMensagem(*row));
}
void RNVFeedbackManager::sendReportStreamSuccess(const std::shared_ptr<RNVDataCellProtocol>& row) {
    if (row && row->isStationRow()) postFeedbackEvent("SUCCESS", "radio did play", createMensagem(*row));
}
void RNVFeedbackManager::sendReportTriedToPlay(const std::shared_ptr<RNVDataCellProtocol>& row) {
    // Unlike the two stream reports, this one accepts a row of any kind and checks only for null.
    if (row) postFeedbackEvent("TRIED_TO_PLAY", "RADIO", createMensagem(*row));
}
void RNVFeedbackManager::sendReportAddFavorite(const std::shared_ptr<KolmRadio>& radio) {
    if (!radio) return;
    // Builds the label by hand in the layout of createMensagem. The id is narrowed to 32 bits and
    // a missing one counts as 0, so a station with only the title "Alpha" gives "0: Alpha - ".
    postFeedbackEvent("TRIED_TO_PLAY", "RADIO",
                      std::to_string(static_cast<int32_t>(radio->objectID().value_or(0))) + ": " +
                          radio->title().value_or("") + " - " + radio->subTitle().value_or(""));
}
// Carries the country name under the preference category. The overload without arguments posts a
// separate goal event, and neither calls the other.
void RNVFeedbackManager::sendReportChangeCountry(const std::optional<std::string>& countryName) {
    postFeedbackEvent("PREFERENCE_CHANGED", "CHANGED_COUNTRY", countryName);
}
void RNVFeedbackManager::sendReportSetupAlarm() { postFeedbackEvent("PREFERENCE_CHANGED", "ALARM"); }
void RNVFeedbackManager::sendReportSleepTime() { postFeedbackEvent("PREFERENCE_CHANGED", "TIMER"); }
void RNVFeedbackManager::sendReportSettingsRecordAuto(bool on) {
    postFeedbackEvent("PREFERENCE_CHANGED", "RECORD_AUTO", feedbackFlagLabel(on));
}
void RNVFeedbackManager::sendReportSettingsPlayAuto(bool on) {
    postFeedbackEvent("PREFERENCE_CHANGED", "PLAY_AUTO", feedbackFlagLabel(on));
}
void RNVFeedbackManager::sendReportSettingsRecordSplit(bool on) {
    postFeedbackEvent("PREFERENCE_CHANGED", "RECORD_SPLIT", feedbackFlagLabel(on));
}
void RNVFeedbackManager::sendReportRecordRadio() { postFeedbackEvent("RECORDED", "RECORDED_RADIO"); }
void RNVFeedbackManager::sendReportRecordSplit() { postFeedbackEvent("RECORDED", "RECORDED_MUSIC_WITH_SPLIT"); }
void RNVFeedbackManager::sendReportRecordAuto() { postFeedbackEvent("RECORDED", "RECORDED_MUSIC_FROM_FAVORITES"); }
void RNVFeedbackManager::sendReportSocialLoginQuorvel() { postFeedbackEvent("SOCIAL", "LOGGED_IN", "QUORVEL"); }
void RNVFeedbackManager::sendReportSocialLoginFacebook() { postFeedbackEvent("SOCIAL", "LOGGED_IN", "FACEBOOK"); }
void RNVFeedbackManager::sendReportSocialLogout() { postFeedbackEvent("SOCIAL", "LOGGED_OUT", "FACEBOOK"); }
void RNVFeedbackManager::sendReportSocialShare() { postFeedbackEvent("SOCIAL", "SHARE"); }
void RNVFeedbackManager::sendReportSocialAppInvite() { postFeedbackEvent("SOCIAL", "APP_INVITE"); }
void RNVFeedbackManager::sendReportEnterBackgroudPlaying() {
    postFeedbackEvent("BACKGROUND_STATE", "PLAYING_IN_BACKGROUND");
}
void RNVFeedbackManager::sendReportEnterForeground() { postFeedbackEvent("BACKGROUND_STATE", "CAME_FROM_BACKGROUND"); }
// The hours are not checked here or in the next report; each call posts the goal again, so the
// caller must test the total and avoid repeats.
void RNVFeedbackManager::sendReportPlayedMoreThan10H() { postFeedbackEvent("GOAL_REACHED", "LISTENED_TO_10H"); }
void RNVFeedbackManager::sendReportPlayedMoreThan100H() { postFeedbackEvent("GOAL_REACHED", "LISTENED_TO_100H"); }
void RNVFeedbackManager::sendReportSawConversionPopup() { postFeedbackEvent("GOAL_REACHED", "SAW_CONVERSION_POPUP"); }
void RNVFeedbackManager::sendReportUsedSearch() { postFeedbackEvent("GOAL_REACHED", "USER_SEARCH"); }
void RNVFeedbackManager::sendReportUsedRecord() { postFeedbackEvent("GOAL_REACHED", "USER_RECORD"); }
void RNVFeedbackManager::sendReportFollowedItunesLink() { postFeedbackEvent("GOAL_REACHED", "FOLLOWED_ITUNES_LINK"); }
void RNVFeedbackManager::sendReportChangeCountry() { postFeedbackEvent("GOAL_REACHED", "CHANGE_COUNTRY"); }
void RNVFeedbackManager::sendReportSearchForJazz() { postFeedbackEvent("GOAL_REACHED", "SEARCH_FOR_JAZZ"); }
void RNVFeedbackManager::sendReportSearchForNews() { postFeedbackEvent("GOAL_REACHED", "SEARCH_FOR_NEWS"); }
void RNVFeedbackManager::sendReportBannerWillShow(const std::optional<std::string>& text) {
    postFeedbackEvent("VIEW_ADS", "BANNER", text);
}
void RNVFeedbackManager::sendReportInterstitialWillShow(const std::optional<std::string>& text) {
    postFeedbackEvent("VIEW_ADS", "INTERSTITIAL", text);
}
// This and the next report reuse the actions of the "VIEW_ADS" events, so only the category
// separates an ad about to show from none served.
void RNVFeedbackManager::sendReportAllBannersFailed() { postFeedbackEvent("NO_AD_SERVED", "BANNER"); }
void RNVFeedbackManager::sendReportAllInterstitialsFailed() { postFeedbackEvent("NO_AD_SERVED", "INTERSTITIAL"); }
