#pragma once

#include "data/wrappers/KolmBanner.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/PlistValue.h"

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Receives the banners to show. Held weakly by the manager.
class RNMPubManagerDelegate {
public:
    virtual ~RNMPubManagerDelegate() = default;
    virtual void loadBanner(const std::shared_ptr<KolmBanner>& banner) = 0;
};

// Whether ads are shown, the ad settings (refreshed every eight hours), the 30 s banner rotation
// while the panel is open, and the per-banner, per-day counts in "adstats.plist" with their upload.
//
// Threads: the main thread only (callers, the timers and the HTTP callbacks all run there).
class RNMPubManager : public std::enable_shared_from_this<RNMPubManager> {
public:
    static constexpr const char* kAdsCodename = "quorvel_mac_oas";
    static constexpr const char* kStatisticsFileName = "adstats.plist";
    static constexpr std::chrono::seconds kAdSettingsInterval{28800};
    static constexpr std::chrono::seconds kBannerInterval{30};

    // The first call makes the instance with its code name; later code names are ignored.
    static std::shared_ptr<RNMPubManager> sharedWithServerAppCodeName(const std::string& codename);
    // Tests: forgets the shared instance and stops its timers.
    static void discardSharedInstance();
    // Tests: the clock the day text is taken from (the system clock when unset).
    static void setClockForTesting(std::function<std::chrono::system_clock::time_point()> clock);

    ~RNMPubManager();
    RNMPubManager(const RNMPubManager&) = delete;
    RNMPubManager& operator=(const RNMPubManager&) = delete;

    const std::optional<std::string>& title() const { return m_title; }
    const std::optional<std::string>& message() const { return m_message; }
    const std::optional<std::string>& action_button_text() const { return m_actionButtonText; }
    const std::optional<std::string>& action_button_url() const { return m_actionButtonURL; }
    const std::optional<std::string>& cancel_button_text() const { return m_cancelButtonText; }
    int64_t show_every() const { return m_showEvery; }
    int64_t open_panel_every() const { return m_openPanelEvery; }
    bool has_ads() const { return m_hasAds; }
    const std::string& serverAppCodename() const { return m_serverAppCodename; }
    const std::vector<std::shared_ptr<KolmBanner>>& banners() const { return m_banners; }
    std::optional<std::size_t> currentBanner() const { return m_currentBanner; }
    bool bannerRefreshActive() const { return m_bannerRefreshActive; }
    const std::shared_ptr<platform::Timer>& adSettingsTimer() const { return m_adSettingsTimer; }
    const std::shared_ptr<platform::Timer>& bannerRefreshTimer() const { return m_bannerRefreshTimer; }

    void setDelegate(std::weak_ptr<RNMPubManagerDelegate> delegate) { m_delegate = std::move(delegate); }
    void setBannerRefreshActive(bool active);
    void loadNextBanner();
    void scheduleBanners();
    void getAdSettings();
    void reportBannerClick(const std::shared_ptr<KolmBanner>& banner);
    void incrementStatisticsForBanner(const std::shared_ptr<KolmBanner>& banner, int impressions, int clicks);
    void dispatchStatistics();
    std::string getTodaysDate() const;

    static std::filesystem::path statisticsFilePath();

private:
    explicit RNMPubManager(std::string codename);
    void start();
    // Reads the file into m_adStats; nothing when it is missing or unreadable.
    void loadAdStatistics();
    bool storeAdStatistics();
    // Takes the counts that were sent off the file, keeping what was added since.
    void deleteAdStatistics(const platform::PlistDictionary& sent);

    std::string m_serverAppCodename;
    bool m_hasAds = false;
    bool m_bannerRefreshActive = false;
    std::optional<std::string> m_title;
    std::optional<std::string> m_message;
    std::optional<std::string> m_actionButtonText;
    std::optional<std::string> m_actionButtonURL;
    std::optional<std::string> m_cancelButtonText;
    int64_t m_showEvery = 0;
    int64_t m_openPanelEvery = 0;
    std::weak_ptr<RNMPubManagerDelegate> m_delegate;
    std::vector<std::shared_ptr<KolmBanner>> m_banners;
    std::optional<std::size_t> m_currentBanner;
    std::shared_ptr<platform::Timer> m_adSettingsTimer;
    std::shared_ptr<platform::Timer> m_bannerRefreshTimer;
    std::optional<platform::PlistDictionary> m_adStats;
};
