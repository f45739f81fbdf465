/*
 * Checks how image bytes reach the caller through ImageFetcher's default engine, using a local
 * fake server and a run loop driven by the test. One URL is fetched with no engine, then with an
 * empty cache, with a filled cache, and with the server stopped. The order matters, because each
 * step relies on what the earlier ones left in the cache. Fetched collects the callbacks of one
 * request.
 */
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/net/ImageFetcher.h"
#include "tests/support/services/FakeServices.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::Error;
using platform::HttpEngine;
using platform::ImageFetcher;
using testsupport::FakeServices;

namespace {

struct Fetched {
    std::vector<std::pair<std::string, bool>> pictures;  // bytes, from cache
    std::vector<Error> errors;
    bool done = false;
};

// The callbacks write to `out` by reference, so it must outlive the request. A cached picture does
// not set `done`, because the answer from the network is still to come; a fresh picture or an
// error does.
platform::HttpRequest fetch(const std::string& url, Fetched& out) {
    return ImageFetcher::fetch(
        url,
        [&out](const std::string& bytes, bool fromCache) {
            out.pictures.emplace_back(bytes, fromCache);
            if (!fromCache) out.done = true;
        },
        [&out](const Error& e) {
            out.errors.push_back(e);
            out.done = true;
        });
}

TEST(ImageFetcher, HandsOverImageBytesThroughTheCachedDefaultEngine) {
    auto loop = platform::TestRunLoop::install();
    FakeServices services;
    services.start();
    // The length is given because the bytes contain zeros: without it the string would end after 8
    // of the 20 bytes.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20);
    FakeServices::Answer image;
    image.body = png;
    image.contentType = "image/png";
    services.setAnswer("/art/1001/400x400bb.png", image);
    auto url = services.url("/art/1001/400x400bb.png");

    {
        // With no default engine the request must still finish, with exactly one error and no
        // picture.
        Fetched none;
        ImageFetcher::setDefaultEngine(nullptr);
        fetch(url, none);
        ASSERT_TRUE(loop->runUntil([&] { return none.done; }, 30s));
        ASSERT_EQ(none.errors.size(), 1u);
        EXPECT_TRUE(none.pictures.empty());
    }

    HttpEngine::Options options;
    options.cache = true;
    ImageFetcher::setDefaultEngine(HttpEngine::create(services.url("/"), options));
    Fetched first, second, refused;
    fetch(url, first);
    ASSERT_TRUE(loop->runUntil([&] { return first.done; }, 30s));
    ASSERT_EQ(first.pictures.size(), 1u);
    EXPECT_EQ(first.pictures[0], std::make_pair(png, false));

    fetch(url, second);
    fetch("file:///etc/passwd", refused);
    ASSERT_TRUE(loop->runUntil([&] { return second.done && refused.done; }, 30s));
    // One request gives two pictures: the cached copy at once, then the refreshed one from the
    // server.
    ASSERT_EQ(second.pictures.size(), 2u);
    EXPECT_EQ(second.pictures[0], std::make_pair(png, true));
    EXPECT_EQ(second.pictures[1], std::make_pair(png, false));
    ASSERT_EQ(refused.errors.size(), 1u);
    // libcurl's own result code is passed on as the error code.
    EXPECT_EQ(refused.errors[0].code, CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_TRUE(refused.pictures.empty());

    // Server gone: the cached picture still comes, and the failed refresh is not reported.
    services.stop();
    Fetched offline;
    bool failed = false;
    // The helper is not used here: its `done` would stay false, as only the cached picture
    // arrives.
    ImageFetcher::fetch(
        url, [&](const std::string& bytes, bool fromCache) { offline.pictures.emplace_back(bytes, fromCache); },
        [&](const Error&) { failed = true; });
    ASSERT_TRUE(loop->runUntil([&] { return !offline.pictures.empty(); }, 30s));
    Fetched probe;  // a later request that fails proves the offline one has finished
    fetch(services.url("/nothing.png"), probe);
    ASSERT_TRUE(loop->runUntil([&] { return probe.done; }, 30s));
    EXPECT_EQ(offline.pictures.size(), 1u);
    EXPECT_FALSE(failed);

    // The default engine and the main queue are static state, so both are cleared for the tests
    // that follow.
    ImageFetcher::setDefaultEngine(nullptr);
    platform::MainQueue::install(nullptr);
}

}  // namespace
