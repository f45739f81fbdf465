/*
 * Sends favourite changes and reads to the service, and records when the two sides last agreed.
 * Each operation starts from a common body with the account token and the last service timestamp,
 * and goes through one delayed post. An accepted reply of any operation updates both timestamps
 * before its favourites reach the caller. The local timestamp then decides whether a new
 * synchronisation is due, using a clock that tests can replace.
 */
#include "services/remote/RNMFavoriteSynchroniseManager.h"

#include "services/remote/RNMLoginManager.h"

#include "data/wrappers/KolmPodcastEpisode.h"
#include "data/wrappers/KolmTop.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "services/settings/RNMDefaults.h"
#include "services/remote/RNVAppEventsManager.h"
#include "services/settings/RNVDeviceInfo.h"

#include <chrono>
#include <mutex>

namespace {

// The mutex guards the replaceable clock; an empty function means the system clock.
struct FavoriteSyncClock {
    std::mutex mutex;
    std::function<int64_t()> clock;
};

FavoriteSyncClock& favoriteSyncClock() {
    static FavoriteSyncClock shared;
    return shared;
}

int64_t favoriteSyncNow() {
    std::function<int64_t()> clock;
    {
        // The clock is copied under the lock and called after it is released. The mutex isn't
        // recursive, so a clock that itself called setClockForTesting would otherwise block
        // forever.
        std::lock_guard lock(favoriteSyncClock().mutex);
        clock = favoriteSyncClock().clock;
    }
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The body for the debug log: the account token stays out of it.
std::string favoriteSyncLoggable(nlohmann::json body) {
    // The body is a copy, so the token is still in the request that gets sent. Erasing by key
    // throws on anything but an object, hence the check.
    if (body.is_object()) body.erase("user_token");
    return body.dump();
}

}  // namespace

void RNMFavoriteSynchroniseManager::setClockForTesting(std::function<int64_t()> clock) {
    std::lock_guard lock(favoriteSyncClock().mutex);
    favoriteSyncClock().clock = std::move(clock);
}

nlohmann::json RNMFavoriteSynchroniseManager::commonBody(const char* action) {
    auto events = RNVAppEventsManager::sharedWithServerAppCodeName(std::nullopt);
    // With no account, no manager or no earlier synchronisation, the fields are still present, as
    // an empty string or 0.
    return nlohmann::json{{"action", action},
                          {"user_token", RNMDefaults::loginUserToken().value_or("")},
                          {"app_codename", events ? events->serverAppCodename() : std::string()},
                          {"favorites_timestamp", RNMDefaults::favoritesTimestampService().value_or(0)}};
}

void RNMFavoriteSynchroniseManager::addFavoriteToService(const std::string& key,
                                                         const std::shared_ptr<KolmStreamableObject>& object,
                                                         Success onSuccess, Failure onError) {
    // Without an object nothing is sent and neither block runs.
    if (!object) return;
    auto body = commonBody("add");
    nlohmann::json element = nlohmann::json::object();
    if (auto music = std::dynamic_pointer_cast<KolmMusic>(object)) {
        // A missing ID is sent as a JSON null, so the key is there in any case. With key "k" and
        // ID 12 the element holds {"k":12}, next to the country code.
        element[key] = music->objectID() ? nlohmann::json(*music->objectID()) : nlohmann::json();
        element["country_code"] = music->countryCode() ? nlohmann::json(*music->countryCode()) : nlohmann::json();
    } else if (auto episode = std::dynamic_pointer_cast<KolmPodcastEpisode>(object)) {
        // This writes to the caller's own episode and not to a copy, so the device's country stays
        // set on it after the call.
        if (!episode->country_code()) episode->setCountry_code(RNMDeviceInfo::currentCountryCode());
        // An episode is listed under its parent's ID, not its own.
        element[key] = episode->parentID() ? nlohmann::json(*episode->parentID()) : nlohmann::json();
        element["country_code"] =
            episode->country_code() ? nlohmann::json(*episode->country_code()) : nlohmann::json();
    } else {
        element[key] = object->objectID() ? nlohmann::json(*object->objectID()) : nlohmann::json();
    }
    body["element"] = std::move(element);
    sendPost(body, std::move(onSuccess), std::move(onError));
}

void RNMFavoriteSynchroniseManager::removeFavoriteFromService(const std::string& key, int64_t objectID,
                                                              Success onSuccess, Failure onError) {
    auto body = commonBody("remove");
    body["element"] = nlohmann::json{{key, objectID}};
    platform::Log::info("kkvra->%s", favoriteSyncLoggable(body).c_str());
    sendPost(body, std::move(onSuccess), std::move(onError));
}

void RNMFavoriteSynchroniseManager::getFavoritesFromService(Success onSuccess, Failure onError) {
    sendPost(commonBody("get"), std::move(onSuccess), std::move(onError));
}

void RNMFavoriteSynchroniseManager::sendOperation(const nlohmann::json& body, Success onSuccess, Failure onError) {
    sendPost(body, std::move(onSuccess), std::move(onError));
}

void RNMFavoriteSynchroniseManager::sendPost(const nlohmann::json& body, Success onSuccess, Failure onError) {
    // The body and blocks are copied into the lambda, since the caller's body may be gone after
    // the 0.1 s.
    platform::MainQueue::after(std::chrono::milliseconds(100), [body, onSuccess, onError] {
        auto events = RNVAppEventsManager::sharedWithServerAppCodeName(std::nullopt);
        if (!events) return;
        events->engineWithPath(
            "favorites/", body,
            [onSuccess](const platform::HttpResponse& reply) {
                auto json = reply.json();
                // The error block is for HTTP errors only. A reply that isn't JSON, or one whose
                // error code isn't 0, runs neither block.
                if (json) synchroniseDataBase(*json, onSuccess);
            },
            [body, onError](const platform::HttpResponse&, const platform::Error& error) {
                if (onError) onError(body, error);
            });
    });
}

void RNMFavoriteSynchroniseManager::synchroniseDataBase(const nlohmann::json& reply, const Success& onSuccess) {
    // A refused reply must leave here, before the timestamps change, or the next synchronisation
    // would be put off by a failed one.
    if (!checkErrorCode(reply)) return;
    // An accepted reply without a numeric timestamp stores 0, the same value that
    // cleanFavoriteTimestamps sets.
    int64_t serviceStamp = 0;
    if (auto stamp = reply.find("favorites_timestamp"); stamp != reply.end() && stamp->is_number())
        serviceStamp = stamp->get<int64_t>();
    RNMDefaults::setFavoritesTimestampService(serviceStamp);
    // Both timestamps are stored before the block runs, so an operation started from inside it
    // already sends the new service value. They are stored even when the reply has no "favorites"
    // and the block is not called.
    RNMDefaults::setFavoritesTimestampLocal(favoriteSyncNow());
    if (auto favorites = reply.find("favorites"); favorites != reply.end() && onSuccess) onSuccess(*favorites);
}

bool RNMFavoriteSynchroniseManager::checkErrorCode(const nlohmann::json& reply) {
    if (!reply.is_object()) return false;
    auto code = reply.find("error_code");
    return code != reply.end() && RNMLoginManager::errorCode(*code);
}

bool RNMFavoriteSynchroniseManager::shouldDoSynchronise() {
    // The limit itself is not yet due: 7200 s after the last synchronisation this is false, at
    // 7201 s true. A missing timestamp counts as 0, which lies decades back on the system clock.
    return favoriteSyncNow() - RNMDefaults::favoritesTimestampLocal().value_or(0) > kSynchroniseInterval;
}

// Zeroing both makes the next body carry 0 as its service timestamp and, on the system clock,
// makes shouldDoSynchronise true at once.
void RNMFavoriteSynchroniseManager::cleanFavoriteTimestamps() {
    RNMDefaults::setFavoritesTimestampService(0);
    RNMDefaults::setFavoritesTimestampLocal(0);
}
