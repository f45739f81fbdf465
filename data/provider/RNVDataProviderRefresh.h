#pragma once

#include "data/provider/RNVDataProviderFeedBack.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/HttpEngine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Settings-table keys of the catalogue refresh.
namespace RNVDataProviderKeys {
inline constexpr const char* kLastRequested = "setting_key.network_requests.last_requested";
inline constexpr const char* kLastReceived = "setting_key.network_requests.last_received";
inline constexpr const char* kTimeInterval = "setting_key.network_requests.updated_data.time_interval";
inline constexpr const char* kNewDataFromServer = "rnv.data_provider_notif.new_data_from_server";
}  // namespace RNVDataProviderKeys

// The catalogue refresh's state inside the data provider.
// Threads: the main thread sets the code name and the delegate, the refresh queue reads them;
// both under mutex. now, appVersion, bodyCap, ended and tableAnswered are set by tests before the
// first request and only read afterwards.
struct RNVDataProviderRefreshState {
    RNVDataProviderRefreshState();

    // Seconds since 1970, whole.
    std::function<int64_t()> now;
    std::string appVersion;
    // Largest catalogue answer accepted: a full catalogue of 20,000 stations is about 9.4 MB.
    std::size_t bodyCap = std::size_t(64) << 20;
    // Called when a refresh that was sent ends, whatever the outcome (main queue after a failed
    // request, refresh queue otherwise).
    std::function<void()> ended;
    // Called on the main queue after each answer or error of a table or ad-settings request has
    // been handled (a cached answer and the fresh one count twice).
    std::function<void()> tableAnswered;

    std::mutex mutex;
    std::optional<std::string> serverAppCodename;
    std::weak_ptr<RNVDataProviderFeedBack> feedBackDelegate;
    std::shared_ptr<platform::HttpEngine> engine;

    // Where answers are parsed and written.
    const std::shared_ptr<platform::SerialQueue> queue;
};
