/*
 * Passes image fetches to an HttpEngine's getUrl, either the engine given or a process-wide
 * default kept under a mutex, and narrows the engine's two callbacks to bytes plus a cache flag,
 * and an error.
 */
#include "platform/net/ImageFetcher.h"

#include "platform/dispatch/MainQueue.h"

#include <curl/curl.h>

#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
std::shared_ptr<HttpEngine> g_defaultEngine;
}  // namespace

void ImageFetcher::setDefaultEngine(std::shared_ptr<HttpEngine> engine) {
    // Declared before the lock so it is destroyed after it: if this was the last reference, the
    // old engine is torn down with the mutex already free.
    std::shared_ptr<HttpEngine> previous;
    std::lock_guard lock(g_mutex);
    previous = std::exchange(g_defaultEngine, std::move(engine));
}

std::shared_ptr<HttpEngine> ImageFetcher::defaultEngine() {
    std::lock_guard lock(g_mutex);
    return g_defaultEngine;
}

HttpRequest ImageFetcher::fetch(std::string_view url, Completion completion, Failure failure) {
    auto engine = defaultEngine();
    if (!engine) {
        if (failure)
            MainQueue::async([failure = std::move(failure)] {
                failure(Error{HttpEngine::kNetworkErrorDomain, CURLE_FAILED_INIT, "No image engine"});
            });
        return {};
    }
    return fetch(*engine, url, std::move(completion), std::move(failure));
}

HttpRequest ImageFetcher::fetch(HttpEngine& engine, std::string_view url, Completion completion, Failure failure) {
    return engine.getUrl(
        url,
        [completion = std::move(completion)](const HttpResponse& response) {
            // With the engine's cache on this can run twice for one fetch: cached bytes first,
            // then the network's.
            if (completion) completion(response.body, response.fromCache);
        },
        [failure = std::move(failure)](const Error& error, const HttpResponse& response) {
            // The cached picture is already with the caller: a failed refresh changes nothing.
            if (failure && !response.fromCache) failure(error);
        });
}

}  // namespace platform
