#pragma once

#include "platform/net/HttpEngine.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Fetches the bytes of http(s) images through a cached engine; decoding them belongs to the
// caller. A picture already fetched once is handed over from the cache first and then again from
// the network; a network failure after a cached picture is not reported.
//
// Threads: every member may be called from any thread; callbacks run on the engine's queue.
class ImageFetcher {
public:
    using Completion = std::function<void(const std::string& bytes, bool fromCache)>;
    using Failure = std::function<void(const Error&)>;

    // The engine that fetch() without an engine uses (the program sets it once at start-up).
    static void setDefaultEngine(std::shared_ptr<HttpEngine> engine);
    static std::shared_ptr<HttpEngine> defaultEngine();

    // Starts a fetch; the returned handle cancels it. Without a default engine the failure is
    // called on the main queue.
    static HttpRequest fetch(std::string_view url, Completion completion, Failure failure = {});
    static HttpRequest fetch(HttpEngine& engine, std::string_view url, Completion completion, Failure failure = {});
};

}  // namespace platform
