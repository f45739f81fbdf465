#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <cstdint>
#include <string>

namespace RNV::Network {

// Settings every request of the playback core shares.
class RequestSettingsManager {
public:
    // The user-agent text.
    static const std::string& getInstance();
};

}  // namespace RNV::Network

namespace RNV {

// A blocking GET over libcurl, made, performed and dropped within one call on one thread.
// Only http and https (redirects too), at most 10 redirects, a connect time-out and a low-speed
// limit, so a stalled or looping server ends the transfer.
// Threads: one thread at a time; only the cancel flag is set from other threads.
class RNVNetworkRequest {
public:
    RNVNetworkRequest(const std::string& url, bool headersOnly);
    ~RNVNetworkRequest();
    RNVNetworkRequest(const RNVNetworkRequest&) = delete;
    RNVNetworkRequest& operator=(const RNVNetworkRequest&) = delete;

    // True when the transfer succeeded or was stopped by headers-only mode or by the size cap.
    bool perform();
    // A flag (owned by the caller, may be set from any thread) that ends a running transfer
    // within about 100 ms; perform() then fails.
    void setCancelFlag(const std::atomic<bool>* flag) { m_pCancel = flag; }
    // The transfer, connecting included, ends at this time at the latest (CURLE_OPERATION_TIMEDOUT).
    void setDeadline(std::chrono::steady_clock::time_point deadline) { m_deadline = deadline; }
    bool timedOut() const { return m_result == CURLE_OPERATION_TIMEDOUT; }

    CURL* m_pCurl = nullptr;
    int m_result = 0;
    int64_t m_responseCode = 0;
    int64_t m_sizeCap = 0;  // 0: no cap
    std::string m_contentType;
    std::string m_headers;
    std::string m_body;
    bool m_truncated = false;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    bool m_headersOnly = false;

    // Options that bound every transfer.
    static constexpr long kConnectTimeoutSeconds = 30;
    static constexpr long kMaxRedirects = 10;
    static constexpr long kLowSpeedBytesPerSecond = 1;
    static constexpr long kLowSpeedSeconds = 30;

private:
    static size_t headerCallback(char* data, size_t size, size_t count, void* self);
    static size_t bodyCallback(char* data, size_t size, size_t count, void* self);
    static size_t refuseBodyCallback(char* data, size_t size, size_t count, void* self);
    static int progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    int run();

    bool m_setUp = false;
    const std::atomic<bool>* m_pCancel = nullptr;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

}  // namespace RNV
