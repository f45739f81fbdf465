#pragma once

#include "services/RNVDataCellProtocol.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class KolmRadio;

// Turns user actions and milestones into analytics events ("category", "action", "label", "value")
// posted synchronously as "kRNVFeedbackManagerGAEvent" on the default notification centre, on the
// caller's thread. The panel forwards them to its analytics page.
//
// Threads: any (no state of its own); callers use the main thread.
class RNVFeedbackManager {
public:
    static constexpr const char* kRNVFeedbackManagerGAEvent = "kRNVFeedbackManagerGAEvent";
    // Observed by the panel; nothing here posts it.
    static constexpr const char* kRNVFeedbackManagerGAPageview = "kRNVFeedbackManagerGAPageview";

    // A missing category, action or label becomes an empty text, a missing value 0.
    static nlohmann::json createEventWithCategory(const std::optional<std::string>& category,
                                                  const std::optional<std::string>& action,
                                                  const std::optional<std::string>& label,
                                                  std::optional<int64_t> value = std::nullopt);
    // "<cellID>: <displayName> - <displaySubName>"; a missing text is empty.
    static std::string createMensagem(RNVDataCellProtocol& row);

    static void sendReportGlobalSearch(const std::optional<std::string>& text);
    static void sendReportPartialSearch(const std::optional<std::string>& text);
    // The two stream reports post for station rows only.
    static void sendReportStreamError(const std::shared_ptr<RNVDataCellProtocol>& row);
    static void sendReportStreamSuccess(const std::shared_ptr<RNVDataCellProtocol>& row);
    static void sendReportTriedToPlay(const std::shared_ptr<RNVDataCellProtocol>& row);
    // A station wrapper has no row message; its id, title and subtitle make one in the same form.
    static void sendReportAddFavorite(const std::shared_ptr<KolmRadio>& radio);
    static void sendReportChangeCountry(const std::optional<std::string>& countryName);
    static void sendReportSetupAlarm();
    static void sendReportSleepTime();
    static void sendReportSettingsRecordAuto(bool on);
    static void sendReportSettingsPlayAuto(bool on);
    static void sendReportSettingsRecordSplit(bool on);
    static void sendReportRecordRadio();
    static void sendReportRecordSplit();
    static void sendReportRecordAuto();
    static void sendReportSocialLoginQuorvel();
    static void sendReportSocialLoginFacebook();
    static void sendReportSocialLogout();
    static void sendReportSocialShare();
    static void sendReportSocialAppInvite();
    static void sendReportEnterBackgroudPlaying();
    static void sendReportEnterForeground();
    static void sendReportPlayedMoreThan10H();
    static void sendReportPlayedMoreThan100H();
    static void sendReportSawConversionPopup();
    static void sendReportUsedSearch();
    static void sendReportUsedRecord();
    static void sendReportFollowedItunesLink();
    static void sendReportChangeCountry();
    static void sendReportSearchForJazz();
    static void sendReportSearchForNews();
    static void sendReportBannerWillShow(const std::optional<std::string>& text);
    static void sendReportInterstitialWillShow(const std::optional<std::string>& text);
    static void sendReportAllBannersFailed();
    static void sendReportAllInterstitialsFailed();
};
