/*
 * Performs one HTTP or HTTPS GET with libcurl and keeps the headers, body, content type and
 * response code of the answer. The constructor sets up the easy handle, perform applies the
 * deadline and runs the transfer, and libcurl calls back into the object meanwhile through the
 * static callbacks. Some transfers are ended on purpose by a callback that refuses data; perform
 * tells these from real failures by m_headersOnly and m_truncated.
 */
#include "player/core/RNVNetworkRequest.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace RNV::Network {

const std::string& RequestSettingsManager::getInstance() {
    static const std::string userAgent = "Quorvel Radio Pro";
    return userAgent;
}

}  // namespace RNV::Network

namespace RNV {

namespace {
// Has to run before the first curl_easy_init, which would otherwise do the global setup itself,
// without this guard.
void initCurlOnce() {
    // curl_global_init is not thread-safe; requests start on many queues.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

// Does not throw: a missing handle or a refused option leaves m_setUp unset, and perform then
// reports the failure. The callbacks receive this as their data, so the object must stay at its
// address while the handle lives.
RNVNetworkRequest::RNVNetworkRequest(const std::string& url, bool headersOnly) : m_headersOnly(headersOnly) {
    initCurlOnce();
    m_pCurl = curl_easy_init();
    if (!m_pCurl) return;
    CURL* h = m_pCurl;
    bool ok = true;
    // One refused option makes ok false for good; the options after it are still set, as each call
    // is evaluated before its result gets here.
    auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds));
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_errorBuffer));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, this));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &RNVNetworkRequest::headerCallback));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, Network::RequestSettingsManager::getInstance().c_str()));
    set(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip,deflate"));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, this));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &RNVNetworkRequest::progressCallback));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, this));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION,
                         headersOnly ? &RNVNetworkRequest::refuseBodyCallback : &RNVNetworkRequest::bodyCallback));
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    m_setUp = ok;
}

RNVNetworkRequest::~RNVNetworkRequest() {
    if (m_pCurl) curl_easy_cleanup(m_pCurl);
}

// libcurl calls this once per header line, the blank one included. Headers of redirects and
// interim answers are collected too, so after a 302 followed by a 200 m_headers holds both blocks.
// With m_headersOnly, the blank line after 100 or 302 lets the transfer go on, while after 200 or
// 404 it ends it.
size_t RNVNetworkRequest::headerCallback(char* data, size_t size, size_t count, void* self) {
    auto* request = static_cast<RNVNetworkRequest*>(self);
    request->m_headers.append(data, size * count);
    if (request->m_headersOnly && (size * count == 2 || size * count == 1) && (data[0] == '\r' || data[0] == '\n')) {
        // The end of a response's headers: unless a redirect or an interim answer follows, nothing
        // more is wanted (a stream server may send its first body bytes only some time later).
        long code = 0;
        curl_easy_getinfo(request->m_pCurl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200 && !(code >= 300 && code < 400)) return 0;  // ends the transfer (write error)
    }
    return size * count;
}

size_t RNVNetworkRequest::bodyCallback(char* data, size_t size, size_t count, void* self) {
    auto* request = static_cast<RNVNetworkRequest*>(self);
    if (request->m_sizeCap > 0 && static_cast<int64_t>(request->m_body.size() + size) > request->m_sizeCap) {
        request->m_truncated = true;
        return 0;
    }
    // The bytes arrive already unpacked, since libcurl decodes the gzip and deflate encodings
    // requested in the constructor.
    request->m_body.append(data, size * count);
    return size * count;
}

size_t RNVNetworkRequest::refuseBodyCallback(char*, size_t size, size_t count, void*) {
    // Any count but the delivered one ends the transfer with a write error.
    return size * count + 1;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK. This is what
// notices a cancel when run falls back to curl_easy_perform.
int RNVNetworkRequest::progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<RNVNetworkRequest*>(self)->m_pCancel;
    return cancel && cancel->load() ? 1 : 0;
}

// The easy handle on a multi handle of its own, so that a cancel is seen within one poll and not
// only at libcurl's progress reports (about once a second while nothing arrives).
int RNVNetworkRequest::run() {
    if (!m_pCancel) return curl_easy_perform(m_pCurl);
    CURLM* multi = curl_multi_init();
    if (!multi || curl_multi_add_handle(multi, m_pCurl) != CURLM_OK) {
        if (multi) curl_multi_cleanup(multi);
        return curl_easy_perform(m_pCurl);
    }
    int result = CURLE_OK;
    // Starts at 1 only to enter the loop; curl_multi_perform then sets the real number of running
    // transfers. Each wait lasts 100 ms at most, which bounds how long a cancel goes unseen while
    // nothing arrives.
    for (int running = 1; running > 0;) {
        if (m_pCancel->load()) {
            // The same code progressCallback would cause, so a cancel looks alike whichever of the
            // two sees it first.
            result = CURLE_ABORTED_BY_CALLBACK;
            std::snprintf(m_errorBuffer, sizeof m_errorBuffer, "%s", "Request cancelled");
            break;
        }
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running > 0 && curl_multi_poll(multi, nullptr, 0, 100, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        // curl_multi_perform reports only trouble with the multi handle. How the transfer itself
        // ended is told by its DONE message, so without this a failed connection would count as
        // CURLE_OK.
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == m_pCurl) result = message->data.result;
        }
    }
    // The easy handle must leave the multi handle before that is destroyed; it stays usable, and
    // perform still reads the content type and response code from it.
    curl_multi_remove_handle(multi, m_pCurl);
    curl_multi_cleanup(multi);
    return result;
}

// True means the transfer went as wanted, not that the server agreed: a 404 also gives true, so
// callers look at the response code.
bool RNVNetworkRequest::perform() {
    if (!m_pCurl || !m_setUp) {
        // A handle that could not be made or set up is a failed transfer, not a crash.
        m_result = CURLE_FAILED_INIT;
        std::snprintf(m_errorBuffer, sizeof m_errorBuffer, "%s", "Unable to set up the network request");
        return false;
    }
    if (m_deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline -
                                                                              std::chrono::steady_clock::now());
        // Zero has to be caught here as well, because libcurl takes a timeout of 0 as no limit.
        // The cast drops fractions, so 0.4 ms left counts as none.
        if (left.count() <= 0) {
            m_result = CURLE_OPERATION_TIMEDOUT;
            std::snprintf(m_errorBuffer, sizeof m_errorBuffer, "%s", "No time left for the request");
            return false;
        }
        curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        // Replaces the constructor's connect timeout with the shorter of the two: with 3 ms left,
        // connecting gets 3 ms.
        curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::min<int64_t>(left.count(), kConnectTimeoutSeconds * 1000)));
    }
    m_result = run();
    char* contentType = nullptr;
    if (curl_easy_getinfo(m_pCurl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        m_contentType = contentType;
    long code = 0;
    if (curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK) m_responseCode = code;
    // A write error is the expected end when headerCallback or refuseBodyCallback stopped after
    // the headers, or when bodyCallback set m_truncated; what was collected until then is kept.
    if (m_result == CURLE_WRITE_ERROR && (m_headersOnly || m_truncated)) return true;
    return m_result == CURLE_OK;
}

}  // namespace RNV
