/*
 * Exercises RNVNetworkRequest against a local HTTP server: headers-only and full requests,
 * redirects, the size cap, and the ways a transfer is refused, cancelled or timed out. The fixture
 * registers its routes before it starts the server, and each test builds a request, sets its
 * limits and then calls perform(). The outcome is read from the return value and from the
 * request's members, such as the libcurl result, the collected headers and the body.
 */
#include "player/core/RNVNetworkRequest.h"
#include "tests/player/playlists/PlaylistRoutes.h"
#include "tests/support/FixtureHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using RNV::RNVNetworkRequest;
using testsupport::FixtureHttpServer;

namespace {

class NetworkRequest : public testing::Test {
protected:
    void SetUp() override {
        server.serve("/pls", "[playlist]\nFile1=http://h/1\n", "audio/x-scpls");
        server.serve("/empty", "", "audio/x-scpls");
        server.get("/nocontent", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        // /r1 leads to /r2 and that to /pls, a chain of two redirects, while /loop leads back to
        // itself.
        playlisttest::serveRedirect(server, "/r1", "/r2");
        playlisttest::serveRedirect(server, "/r2", "/pls");
        playlisttest::serveRedirect(server, "/loop", "/loop");
        playlisttest::serveRedirect(server, "/tofile", "file:///etc/passwd");
        playlisttest::serveTrickle(server, "/trickle", "audio/x-mpegurl", &trickleStarted);
        playlisttest::serveLarge(server, "/large", 1 << 20, "audio/x-mpegurl", "http://h/stream\n");
        playlisttest::serveGzip(server, "/gzip", "[playlist]\nFile1=http://h/zipped\n", "audio/x-scpls");
        server.start();
    }
    // Declared before the server, so it is destroyed after it: the trickle route holds this flag's
    // address.
    std::atomic<bool> trickleStarted{false};
    FixtureHttpServer server;
};

TEST_F(NetworkRequest, HeadersOnly) {
    for (const char* path : {"/pls", "/empty", "/nocontent"}) {
        // The second argument asks for headers only, so the body stays empty even for /pls, which
        // has one. An empty answer and a 204 count as success too.
        RNVNetworkRequest request(server.url(path), true);
        EXPECT_TRUE(request.perform()) << path;
        EXPECT_TRUE(request.m_body.empty()) << path;
        EXPECT_NE(request.m_headers.find("HTTP/1.1"), std::string::npos) << path;
    }
    RNVNetworkRequest request(server.url("/pls"), true);
    ASSERT_TRUE(request.perform());
    EXPECT_EQ(request.m_responseCode, 200);
    EXPECT_EQ(request.m_contentType, "audio/x-scpls");
    auto seen = server.requests();
    // The requests run one after another, so the last one recorded is the one just performed.
    EXPECT_EQ(seen.back().headers.find("User-Agent")->second, "Quorvel Radio Pro");
}

// A stream server may send its headers at once and its first body bytes later (or never): a
// headers-only request ends with the headers. A deadline ends a request that does not finish in time.
TEST_F(NetworkRequest, HeadersOnlyEndsWithTheHeadersAndADeadlineEndsASlowRequest) {
    server.get("/late-body", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("audio/mpeg", [this](size_t, httplib::DataSink& sink) {
            // Holds the body back for up to 500 * 10 ms = 5 s. That is longer than the 4 s bounds
            // below, so a request that waited for the body would fail them. Checking stopping()
            // lets the handler leave early when the server shuts down.
            for (int i = 0; i < 500 && !server.stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sink.done();
            return true;
        });
    });
    auto t0 = std::chrono::steady_clock::now();
    RNVNetworkRequest headers(server.url("/late-body"), true);
    ASSERT_TRUE(headers.perform());
    EXPECT_EQ(headers.m_responseCode, 200);
    EXPECT_EQ(headers.m_contentType, "audio/mpeg");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));

    // The body comes after the deadline.
    t0 = std::chrono::steady_clock::now();
    RNVNetworkRequest silent(server.url("/late-body"), false);
    // The deadline is a point in time, not a duration, so it counts from t0 and not from the start
    // of perform().
    silent.setDeadline(t0 + std::chrono::seconds(1));
    EXPECT_FALSE(silent.perform());
    // timedOut() tells a missed deadline apart from other failures, for which perform() also
    // returns false.
    EXPECT_TRUE(silent.timedOut());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
}

TEST_F(NetworkRequest, BodyAndGzip) {
    RNVNetworkRequest plain(server.url("/pls"), false);
    ASSERT_TRUE(plain.perform());
    EXPECT_EQ(plain.m_body, "[playlist]\nFile1=http://h/1\n");
    RNVNetworkRequest zipped(server.url("/gzip"), false);
    ASSERT_TRUE(zipped.perform());
    // The header shows that the server really sent compressed data; the body is nevertheless
    // stored unpacked.
    EXPECT_NE(zipped.m_headers.find("Content-Encoding: gzip"), std::string::npos);
    EXPECT_EQ(zipped.m_body, "[playlist]\nFile1=http://h/zipped\n");
}

TEST_F(NetworkRequest, SizeCapTruncates) {
    RNVNetworkRequest request(server.url("/large"), false);
    request.m_sizeCap = 65536;
    // Reaching the cap counts as success; only m_truncated tells that the body is incomplete.
    EXPECT_TRUE(request.perform());
    EXPECT_TRUE(request.m_truncated);
    EXPECT_GE(request.m_body.size(), 65536u);
    // The body may pass the cap by up to 16384 bytes, libcurl's usual largest piece for a write
    // callback, so 65536 may become at most 81920.
    EXPECT_LE(request.m_body.size(), 65536u + 16384u);
}

TEST_F(NetworkRequest, RedirectChainKeepsEveryResponsesHeaders) {
    RNVNetworkRequest request(server.url("/r1"), false);
    ASSERT_TRUE(request.perform());
    // The code and content type are those of the final response, while m_headers gathers the
    // headers of the whole chain: the X-Hop values name the targets of both redirects.
    EXPECT_EQ(request.m_responseCode, 200);
    EXPECT_EQ(request.m_contentType, "audio/x-scpls");
    EXPECT_NE(request.m_headers.find("X-Hop: /r2"), std::string::npos);
    EXPECT_NE(request.m_headers.find("X-Hop: /pls"), std::string::npos);
    EXPECT_NE(request.m_headers.find("HTTP/1.1 302"), std::string::npos);
    EXPECT_NE(request.m_headers.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_EQ(request.m_body, "[playlist]\nFile1=http://h/1\n");
}

TEST_F(NetworkRequest, RedirectLoopStops) {
    RNVNetworkRequest request(server.url("/loop"), false);
    EXPECT_FALSE(request.perform());
    EXPECT_EQ(request.m_result, CURLE_TOO_MANY_REDIRECTS);
    // The first request plus at most ten followed redirects make eleven.
    EXPECT_LE(server.requestCount("/loop"), 11u);
}

TEST_F(NetworkRequest, OnlyHttpSchemes) {
    // /tofile starts as an ordinary http URL and reaches the file scheme only through its
    // redirect, so the restriction has to hold for redirect targets as well.
    for (const std::string& url : {std::string("file:///etc/passwd"), server.url("/tofile"),
                                   std::string("ftp://127.0.0.1:1/x"), std::string("dict://127.0.0.1:1/x")}) {
        RNVNetworkRequest request(url, false);
        EXPECT_FALSE(request.perform()) << url;
        EXPECT_TRUE(request.m_body.empty()) << url;
        EXPECT_STRNE(request.m_errorBuffer, "") << url;
    }
}

TEST_F(NetworkRequest, RefusedConnectionFailsWithMessage) {
    RNVNetworkRequest request("http://127.0.0.1:" + std::to_string(testsupport::refusedPort()) + "/x", false);
    EXPECT_FALSE(request.perform());
    // No response ever arrived, so the code stays 0 and the reason is found in the error buffer.
    EXPECT_EQ(request.m_responseCode, 0);
    EXPECT_STRNE(request.m_errorBuffer, "");
}

TEST_F(NetworkRequest, CancelFlagEndsTransfer) {
    std::atomic<bool> cancel{false};
    RNVNetworkRequest request(server.url("/trickle"), false);
    request.setCancelFlag(&cancel);
    std::thread canceller([&] {
        // Waits until the route is being served, so that the flag is raised during a running
        // transfer and not before it.
        while (!trickleStarted)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel = true;
    });
    EXPECT_FALSE(request.perform());
    canceller.join();
    // libcurl gives this result when a callback asks it to stop, which sets a cancelled transfer
    // apart from a timeout.
    EXPECT_EQ(request.m_result, CURLE_ABORTED_BY_CALLBACK);
}

// The low-speed limit ends a body that trickles in forever (after about 30 s).
TEST_F(NetworkRequest, TricklingBodyGivesUp) {
    // Neither a deadline nor a cancel flag is set here, so the request's own limits must end the
    // transfer.
    RNVNetworkRequest request(server.url("/trickle"), false);
    EXPECT_FALSE(request.perform());
    // libcurl reports a transfer that stays too slow with the same code as one that runs out of
    // time.
    EXPECT_EQ(request.m_result, CURLE_OPERATION_TIMEDOUT);
}

}  // namespace

namespace {

// A request whose set-up fails (libcurl refuses a URL this long) fails its transfer with a
// message instead of stopping the program.
TEST(NetworkRequestSetUp, FailedSetUpIsAnError) {
    // libcurl accepts strings of at most 8,000,000 bytes as options, and this URL has over
    // 9,000,000. No server is needed, because the request fails before it connects.
    RNVNetworkRequest request("http://127.0.0.1/" + std::string(9'000'000, 'a'), false);
    EXPECT_FALSE(request.perform());
    EXPECT_STREQ(request.m_errorBuffer, "Unable to set up the network request");
    EXPECT_EQ(request.m_responseCode, 0);
}

}  // namespace
