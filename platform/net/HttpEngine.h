#pragma once

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/JsonReader.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Name-value pairs, in order: header fields, query items.
using HttpFields = std::vector<std::pair<std::string, std::string>>;

// One answer as handed to a completion or an error handler.
struct HttpResponse {
    std::string url;         // the URL asked for
    long status = 0;         // of the last answer after redirects; 0 when none arrived
    HttpFields headers;      // of that answer
    std::string body;        // with any content encoding undone; empty after a network error
    // Completion: this answer comes from the response cache. Error handler: a cached answer
    // was handed to the completion before this error.
    bool fromCache = false;

    // The first header field with this name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
    // The body read as outside JSON within the options' limits (platform/foundation/JsonReader.h);
    // nullopt, with a log line, when it does not parse or breaks a limit.
    std::optional<nlohmann::json> json(const JsonReadOptions& options = {}) const;
};

namespace net_detail {
struct HttpCall;
}

// A handle on a started request. Copies refer to the same request; it never keeps the request
// alive. Threads: any.
class HttpRequest {
public:
    HttpRequest() = default;
    // After this returns, no callback of the request starts (on the delivery queue's own thread
    // this is strict; from elsewhere a callback already running finishes).
    void cancel() const;
    // True from the start until the last callback has run or the request was cancelled; state
    // that waits on a request asks this rather than keeping a flag a cancel would leave set.
    bool isPending() const;
    // The full URL of the request; empty for a default-made handle.
    const std::string& url() const { return m_url; }

private:
    friend class HttpEngine;
    HttpRequest(std::weak_ptr<net_detail::HttpCall> call, std::string url)
        : m_call(std::move(call)), m_url(std::move(url)) {}
    std::weak_ptr<net_detail::HttpCall> m_call;
    std::string m_url;
};

// An HTTP client bound to a base URL and a fixed set of header fields. Transfers run on one
// worker thread shared by every engine (a libcurl multi handle); completions and errors are
// delivered on the engine's queue, the main queue unless another is given.
//
// Only http and https are spoken, also across redirects. Statuses outside 200-299 are errors
// (domain "HTTP", code = status); transfer failures are errors of domain "Network" with the
// libcurl code. With the response cache on, a GET already answered before is answered first from
// the cache (fromCache set) and then again from the network.
//
// The lines it logs for a request (on the transfer thread, and in the answer's delivery) follow the
// log gate of the thread that started the request (platform/foundation/Log.h).
//
// Threads: every member may be called from any thread. Destroying the engine cancels its
// requests: none of their callbacks starts afterwards (strict on the delivery queue's thread),
// and destruction never waits on a server.
class HttpEngine {
public:
    static constexpr const char* kNetworkErrorDomain = "Network";
    static constexpr const char* kHttpErrorDomain = "HTTP";

    struct Options {
        // Sent with every request. An "Accept-Encoding" field is left out: libcurl offers the
        // encodings it can undo (gzip among them) and decodes the answer itself.
        HttpFields headerFields;
        // Largest body accepted, counted after decoding.
        std::size_t bodyCap = 4u << 20;
        long maxRedirects = 5;
        std::chrono::milliseconds connectTimeout{15000};
        // A transfer slower than lowSpeedLimit bytes per second for lowSpeedTime gives up.
        long lowSpeedLimit = 16;
        std::chrono::seconds lowSpeedTime{30};
        // Whatever its speed, a transfer ends by this deadline (a trickle just above the stall
        // limit would otherwise hold it until the body cap).
        std::chrono::seconds totalTimeout{300};
        // Where callbacks run; the main queue when null.
        std::shared_ptr<SerialQueue> queue;
        bool cache = false;
        // With the cache on: a folder for the file store that outlives the process; memory only
        // when empty. Created when first needed.
        std::string cacheFolder;
        std::size_t memoryCacheBytes = 8u << 20;
        // Largest total of the file store; the least recently used answers go first.
        std::size_t diskCacheBytes = std::size_t(50) << 20;
    };

    using Completion = std::function<void(const HttpResponse&)>;
    using ErrorHandler = std::function<void(const Error&, const HttpResponse&)>;

    static std::shared_ptr<HttpEngine> create(std::string baseUrl, Options options);
    static std::shared_ptr<HttpEngine> create(std::string baseUrl) { return create(std::move(baseUrl), Options()); }
    ~HttpEngine();
    HttpEngine(const HttpEngine&) = delete;
    HttpEngine& operator=(const HttpEngine&) = delete;

    // GET base URL + path, with the query items escaped and joined in order.
    HttpRequest get(std::string_view path, const HttpFields& query, Completion completion, ErrorHandler onError);
    // POST base URL + path with the value as a JSON body ("Content-Type: application/json").
    HttpRequest post(std::string_view path, const nlohmann::json& body, Completion completion, ErrorHandler onError);
    // GET a full URL (images, links found in answers), with this engine's header fields and cache.
    HttpRequest getUrl(std::string_view url, Completion completion, ErrorHandler onError);

    // Cancels every request of every engine whose URL contains the text.
    static void cancelRequestsContaining(std::string_view text);

    // Sets up libcurl and its TLS library on the calling thread now, rather than with the first
    // transfer on whichever thread makes it. A library that will make requests from its own queue
    // calls this first, so that the process's exit handlers run in the right order: the transfer
    // worker and the TLS library are torn down after the library's queue has stopped.
    static void prepareProcess();
    // Cancels every request this engine started, as a handle's cancel does; other engines'
    // requests go on, also those for the same URLs, and this engine takes new requests.
    void cancelAllRequests();

    // The URL a request for this path and query goes to: the base URL and the path joined by one
    // "/", then "?" and the escaped query items.
    std::string urlFor(std::string_view path, const HttpFields& query = {}) const;
    const std::string& baseUrl() const { return m_baseUrl; }
    const Options& options() const { return m_options; }

    // "<$XDG_CACHE_HOME or ~/.cache>/quorvel/<name>": where an engine's file store belongs.
    static std::string defaultCacheFolder(std::string_view name);

    struct Cache;

private:
    HttpEngine(std::string baseUrl, Options options);
    HttpRequest start(std::string method, std::string url, std::string body, std::vector<std::string> extraHeaders,
                      Completion completion, ErrorHandler onError);

    const std::string m_baseUrl;
    const Options m_options;
    const uint64_t m_id;
    std::shared_ptr<Cache> m_cache;
};

}  // namespace platform
