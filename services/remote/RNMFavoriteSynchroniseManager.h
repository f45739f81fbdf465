#pragma once

#include "data/wrappers/KolmStreamableObject.h"
#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Keeps the favourites on the catalogue service: add, remove and get through "favorites/", and the
// service and local timestamps of the last synchronisation.
//
// Threads: the main thread only (the delayed sends and the replies run there).
class RNMFavoriteSynchroniseManager {
public:
    static constexpr int64_t kSynchroniseInterval = 7200;

    // The reply's "favorites".
    using Success = std::function<void(const nlohmann::json& favorites)>;
    // The body that was sent and the HTTP error.
    using Failure = std::function<void(const nlohmann::json& body, const platform::Error& error)>;

    static void addFavoriteToService(const std::string& key, const std::shared_ptr<KolmStreamableObject>& object,
                                     Success onSuccess, Failure onError);
    static void removeFavoriteFromService(const std::string& key, int64_t objectID, Success onSuccess,
                                          Failure onError);
    static void getFavoritesFromService(Success onSuccess, Failure onError);
    static void sendOperation(const nlohmann::json& body, Success onSuccess, Failure onError);
    static void sendPost(const nlohmann::json& body, Success onSuccess, Failure onError);
    static void synchroniseDataBase(const nlohmann::json& reply, const Success& onSuccess);
    // Whether a reply is a success: an object whose "error_code" is the number 0.
    static bool checkErrorCode(const nlohmann::json& reply);
    // More than 7200 s since the last local synchronisation (also when there was none).
    static bool shouldDoSynchronise();
    static void cleanFavoriteTimestamps();
    // Tests: the clock (whole seconds since 1970) the timestamps are taken from.
    static void setClockForTesting(std::function<int64_t()> clock);

private:
    static nlohmann::json commonBody(const char* action);
};
