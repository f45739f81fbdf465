/*
 * Fetches ad settings, passes banners in turn to a delegate, and keeps click and impression counts
 * in a property list until the service has accepted them. start() begins a cycle that a repeating
 * timer renews: after one second the stored counts are sent, after two the settings are requested,
 * and their arrival shows the next banner and restarts the rotation. Each count update reads the
 * file, changes it and writes it back, and an accepted upload subtracts only what it carried.
 * Timers and callbacks hold weak pointers, so none of them keeps the manager alive.
 */
#include "services/remote/RNMPubManager.h"

#include "data/provider/RNVDataProvider.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/DateText.h"
#include "platform/foundation/Log.h"
#include "services/remote/RNVAppEventsManager.h"

#include <mutex>

#ifndef QUORVEL_APP_VERSION
#define QUORVEL_APP_VERSION "0"
#endif

namespace {

// One mutex guards the instance and the test clock. Users copy or move the value out under the
// lock and do the real work after releasing it.
struct PubShared {
    std::mutex mutex;
    std::shared_ptr<RNMPubManager> instance;
    std::function<std::chrono::system_clock::time_point()> clock;
};

PubShared& pubShared() {
    static PubShared shared;
    return shared;
}

// A missing key and a value of another type both read as 0, so an entry with one odd field can
// still be added to or uploaded.
int64_t entryInteger(const platform::PlistDictionary& entry, std::string_view key) {
    const auto* value = entry.find(key);
    return value && value->integer() ? *value->integer() : 0;
}

}  // namespace

std::shared_ptr<RNMPubManager> RNMPubManager::sharedWithServerAppCodeName(const std::string& codename) {
    auto& shared = pubShared();
    std::shared_ptr<RNMPubManager> made;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.instance) return shared.instance;
        shared.instance.reset(new RNMPubManager(codename));
        made = shared.instance;
    }
    // start() needs weak_from_this(), which yields an empty pointer until a shared_ptr owns the
    // object; the constructor could not do this work. The lock is already released here.
    made->start();
    return made;
}

void RNMPubManager::discardSharedInstance() {
    std::shared_ptr<RNMPubManager> old;
    {
        std::lock_guard lock(pubShared().mutex);
        // Moved out so that, if this was the last owner, the destructor runs after the lock is
        // released.
        old = std::move(pubShared().instance);
    }
}

void RNMPubManager::setClockForTesting(std::function<std::chrono::system_clock::time_point()> clock) {
    std::lock_guard lock(pubShared().mutex);
    pubShared().clock = std::move(clock);
}

RNMPubManager::RNMPubManager(std::string codename) : m_serverAppCodename(std::move(codename)) {}

RNMPubManager::~RNMPubManager() {
    if (m_adSettingsTimer) m_adSettingsTimer->invalidate();
    if (m_bannerRefreshTimer) m_bannerRefreshTimer->invalidate();
}

void RNMPubManager::start() {
    // Must be set before getAdSettings(), which returns at once without it. With another code name
    // no timer is made and no counts are uploaded.
    m_hasAds = m_serverAppCodename == kAdsCodename;
    getAdSettings();
    if (!m_hasAds) return;
    std::weak_ptr<RNMPubManager> weak = weak_from_this();
    m_adSettingsTimer = platform::Timer::scheduledTimer(kAdSettingsInterval, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->getAdSettings();
    });
}

void RNMPubManager::getAdSettings() {
    if (!m_hasAds) return;
    std::weak_ptr<RNMPubManager> weak = weak_from_this();
    // The two delays are independent: the settings request does not wait for the answer to the
    // statistics upload.
    platform::MainQueue::after(std::chrono::seconds(1), [weak] {
        if (auto self = weak.lock()) self->dispatchStatistics();
    });
    platform::MainQueue::after(std::chrono::seconds(2), [weak] {
        auto self = weak.lock();
        if (!self) return;
        RNVDataProvider::adSettingsForServerAppCodename(self->m_serverAppCodename, [weak](const RNVAdSettings& ad) {
            auto manager = weak.lock();
            if (!manager) return;
            // An absent key comes as an empty text: no value.
            auto text = [](const std::string& value) -> std::optional<std::string> {
                if (value.empty()) return std::nullopt;
                return value;
            };
            manager->m_title = text(ad.title);
            manager->m_message = text(ad.message);
            manager->m_actionButtonText = text(ad.action_btn_text);
            manager->m_actionButtonURL = text(ad.action_btn_url);
            manager->m_cancelButtonText = text(ad.cancel_btn_text);
            manager->m_showEvery = ad.show_every;
            manager->m_openPanelEvery = ad.open_panel_every;
            // m_currentBanner is kept when the list is replaced, so the rotation goes on from its
            // old position. If that was 4 and the new list has three banners, loadNextBanner()
            // computes 5 and wraps to 0.
            manager->m_banners = ad.banners;
            manager->loadNextBanner();
            manager->scheduleBanners();
        });
    });
}

void RNMPubManager::setBannerRefreshActive(bool active) {
    // An unchanged state does nothing, so a repeated call with true neither skips a banner nor
    // restarts the 30 s period.
    if (active == m_bannerRefreshActive) return;
    m_bannerRefreshActive = active;
    if (active) {
        loadNextBanner();
        scheduleBanners();
    } else if (m_bannerRefreshTimer) {
        m_bannerRefreshTimer->invalidate();
        m_bannerRefreshTimer.reset();
    }
}

void RNMPubManager::loadNextBanner() {
    // A timer tick that arrives while the refresh is inactive ends here and leaves the position
    // alone.
    if (!m_hasAds || !m_bannerRefreshActive || m_banners.empty()) return;
    // With three banners the position goes from unset to 0, then 1, 2, and from 2 to 3, which
    // wraps to 0.
    std::size_t next = m_currentBanner ? *m_currentBanner + 1 : 0;
    if (next >= m_banners.size()) next = 0;
    m_currentBanner = next;
    // The position has already moved on, so a banner's turn passes even when no delegate is alive.
    if (auto delegate = m_delegate.lock()) delegate->loadBanner(m_banners[next]);
}

void RNMPubManager::scheduleBanners() {
    if (!m_hasAds || m_banners.empty()) return;
    // Without this, the old timer and the new one would both advance the position and banners
    // would change too often.
    if (m_bannerRefreshTimer) m_bannerRefreshTimer->invalidate();
    std::weak_ptr<RNMPubManager> weak = weak_from_this();
    m_bannerRefreshTimer = platform::Timer::scheduledTimer(kBannerInterval, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->loadNextBanner();
    });
}

void RNMPubManager::reportBannerClick(const std::shared_ptr<KolmBanner>& banner) {
    incrementStatisticsForBanner(banner, 0, 1);
}

std::string RNMPubManager::getTodaysDate() const {
    std::function<std::chrono::system_clock::time_point()> clock;
    {
        std::lock_guard lock(pubShared().mutex);
        // Copied under the lock but called outside it, so a test clock can itself use
        // setClockForTesting() without a deadlock.
        clock = pubShared().clock;
    }
    const auto now = clock ? clock() : std::chrono::system_clock::now();
    // The day is taken in local time, so new statistics entries begin at the user's midnight.
    return platform::DateText::format(now, "yyyyMMdd", platform::DateText::Zone::Local);
}

std::filesystem::path RNMPubManager::statisticsFilePath() {
    return RNVDataProvider::workingDirectory() / kStatisticsFileName;
}

void RNMPubManager::loadAdStatistics() {
    // Cleared first, so that a missing or unreadable file leaves no counts from an earlier read in
    // memory.
    m_adStats.reset();
    std::error_code ec;
    // The error_code overload does not throw; a failed lookup is treated like a missing file.
    if (!std::filesystem::exists(statisticsFilePath(), ec)) return;
    auto value = platform::PlistValue::readFile(statisticsFilePath());
    if (!value || !value->dictionary()) {
        platform::Log::warning("ad statistics file unreadable; starting afresh");
        return;
    }
    m_adStats = *value->dictionary();
}

bool RNMPubManager::storeAdStatistics() {
    // Unset means nothing was loaded. An empty dictionary is still written, which is how the last
    // entry leaves the file.
    if (!m_adStats) return false;
    const auto bytes = platform::PlistValue(*m_adStats).toXml();
    // The user's own (0600 in a 0700 folder). Whole or not at all: a crash mid-write must not lose
    // the counts already stored.
    if (!platform::makePrivateFolder(statisticsFilePath().parent_path()) ||
        !platform::writeFileAtomically(statisticsFilePath(), bytes, 0600)) {
        platform::Log::warning("ad statistics could not be stored");
        return false;
    }
    return true;
}

void RNMPubManager::incrementStatisticsForBanner(const std::shared_ptr<KolmBanner>& banner, int impressions,
                                                 int clicks) {
    if (!banner) return;
    // The file, not m_adStats, is the authority on the counts: it is read before each change and
    // written back right after.
    loadAdStatistics();
    if (!m_adStats) m_adStats.emplace();
    const int64_t bannerID = banner->objectID().value_or(0);
    const std::string day = getTodaysDate();
    // One entry per banner and day: banner 12 uses "12_" followed by the eight digits of the day.
    // A banner without an id is counted under 0.
    const std::string key = std::to_string(bannerID) + "_" + day;
    auto* existing = m_adStats->find(key);
    if (existing && existing->dictionary()) {
        auto& entry = *existing->dictionary();
        entry.set("impressions", entryInteger(entry, "impressions") + impressions);
        entry.set("clicks", entryInteger(entry, "clicks") + clicks);
    } else {
        // Also reached when the key holds something other than a dictionary, which is then
        // replaced.
        m_adStats->set(key, platform::PlistDictionary{{"banner_id", bannerID},
                                                      {"date", day},
                                                      {"impressions", int64_t{impressions}},
                                                      {"clicks", int64_t{clicks}}});
    }
    storeAdStatistics();
}

void RNMPubManager::dispatchStatistics() {
    if (!m_hasAds) return;
    loadAdStatistics();
    if (!m_adStats) return;
    auto events = RNVAppEventsManager::sharedWithServerAppCodeName(std::nullopt);
    // Asked without a code name, the events manager is returned only if it already exists.
    // Otherwise the counts stay in the file for a later round.
    if (!events) return;
    // Copied because m_adStats can be reloaded before the reply comes, and deleteAdStatistics()
    // needs exactly the numbers that went out.
    platform::PlistDictionary sent = *m_adStats;
    nlohmann::json banners = nlohmann::json::array();
    for (const auto& [key, value] : sent) {
        const auto* entry = value.dictionary();
        if (!entry) continue;
        nlohmann::json item = nlohmann::json::object();
        // The id and the day are left out when absent or of the wrong type, whereas the two counts
        // fall back to 0.
        if (const auto* id = entry->find("banner_id"); id && id->integer()) item["banner_id"] = *id->integer();
        if (const auto* date = entry->find("date"); date && date->string()) item["date"] = *date->string();
        item["clicks"] = entryInteger(*entry, "clicks");
        item["impressions"] = entryInteger(*entry, "impressions");
        banners.push_back(std::move(item));
    }
    nlohmann::json body = {{"banners", banners},
                           {"app_codename", m_serverAppCodename},
                           {"app_version", QUORVEL_APP_VERSION}};
    std::weak_ptr<RNMPubManager> weak = weak_from_this();
    events->engineWithPath(
        "adstatistics/", body,
        [weak, sent](const platform::HttpResponse& reply) {
            // A refused reply leaves the file unchanged, as an HTTP error does, so the same counts
            // go out again with the next dispatch.
            if (!RNVAppEventsManager::uploadAccepted(reply)) return;
            if (auto self = weak.lock()) self->deleteAdStatistics(sent);
        },
        [](const platform::HttpResponse&, const platform::Error&) {});
}

void RNMPubManager::deleteAdStatistics(const platform::PlistDictionary& sent) {
    loadAdStatistics();
    if (!m_adStats) return;
    // The loop walks the sent copy, so erasing from m_adStats does not disturb it. Entries under
    // keys that were not sent are not touched.
    for (const auto& [key, value] : sent) {
        auto* current = m_adStats->find(key);
        const auto* was = value.dictionary();
        if (!current || !current->dictionary() || !was) continue;
        auto& entry = *current->dictionary();
        // If 5 impressions and 1 click were sent and 2 more impressions were counted meanwhile, 7
        // - 5 leaves 2 and 1 - 1 leaves 0: the entry stays, with 2 and 0.
        const int64_t impressions = entryInteger(entry, "impressions") - entryInteger(*was, "impressions");
        const int64_t clicks = entryInteger(entry, "clicks") - entryInteger(*was, "clicks");
        if (impressions <= 0 && clicks <= 0) {
            m_adStats->erase(key);
            continue;
        }
        // One difference can be negative while the other is positive, for instance when the file
        // was started afresh during the upload. Clamping keeps it from cancelling later counts.
        entry.set("impressions", std::max<int64_t>(impressions, 0));
        entry.set("clicks", std::max<int64_t>(clicks, 0));
    }
    storeAdStatistics();
    m_adStats.reset();
}
