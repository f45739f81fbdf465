/*
 * Tests the tone stream fixture through real HTTP requests: where its metadata blocks fall, how it
 * stalls, and how it is paced and stopped. Each test adds its stream before it starts the server,
 * then reads it through receive(), which returns the error, the announced metadata interval and
 * the body bytes together.
 */
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/media/ToneStreams.h"

#include <gtest/gtest.h>

#include <chrono>

using testsupport::ToneStreams;

namespace {

struct Received {
    httplib::Error error = httplib::Error::Success;
    std::string headerMetaInt;
    std::string body;
};

// Reads a stream until `limit` bytes came or the connection ended or timed out.
Received receive(testsupport::FixtureHttpServer& server, const std::string& path, bool icy, std::size_t limit,
                 int readTimeoutSeconds = 10) {
    httplib::Client client("127.0.0.1", server.port());
    // This limits the wait for more data, not the whole transfer, so a paced stream may run longer
    // than the timeout as long as bytes keep coming.
    client.set_read_timeout(readTimeoutSeconds, 0);
    httplib::Headers headers;
    if (icy) headers.emplace("Icy-MetaData", "1");
    Received received;
    auto result = client.Get(
        path.c_str(), headers,
        [&](const httplib::Response& response) {
            // A missing header gives an empty string, which is how a test recognises a stream
            // without metadata.
            received.headerMetaInt = response.get_header_value("icy-metaint");
            return true;
        },
        [&](const char* data, std::size_t size) {
            received.body.append(data, size);
            // Returning false makes httplib cancel the request, so a body that reaches the limit
            // ends with an error too. The last piece is appended whole, so the body may be longer
            // than the limit.
            return received.body.size() < limit;
        });
    received.error = result.error();
    return received;
}

TEST(ToneStreams, MetadataBlocksOnlyForIcyRequests) {
    testsupport::FixtureHttpServer server;
    ToneStreams streams(server);
    testsupport::ToneStreamOptions options;
    options.metaInt = 1000;
    options.titles = {{0, "A"}, {2500, "Bee"}};
    options.endAfterSeconds = 0.25;  // 4000 audio bytes
    options.slowdown = 0.1;
    streams.add("/s.mp3", options);
    server.start();
    auto audio = ToneStreams::toneMp3(440);

    // The limit of 1 << 20 is far above the 4000 bytes, so the stream's own end finishes both
    // requests.
    auto plain = receive(server, "/s.mp3", false, 1 << 20);
    EXPECT_EQ(plain.headerMetaInt, "");
    EXPECT_EQ(plain.body, audio->substr(0, 4000));

    auto icy = receive(server, "/s.mp3", true, 1 << 20);
    EXPECT_EQ(icy.headerMetaInt, "1000");
    const std::string a = ToneStreams::icyBlock("A"), bee = ToneStreams::icyBlock("Bee");
    EXPECT_EQ(a, "\x01StreamTitle='A';");
    // The first byte counts units of 16 bytes. The text for A is exactly 16 long, so it is 1 with
    // no padding; the text for Bee is 18 long, so it is 2 and 14 zeros fill up the 32.
    EXPECT_EQ(bee, std::string("\x02StreamTitle='Bee';") + std::string(14, '\0'));
    // A block follows every 1000 audio bytes. At 1000 and 2000 the title is still A; the change at
    // 2500 first shows in the block at 3000 and is repeated at 4000, after the last audio byte.
    EXPECT_EQ(icy.body, audio->substr(0, 1000) + a + audio->substr(1000, 1000) + a + audio->substr(2000, 1000) + bee +
                            audio->substr(3000, 1000) + bee);
}

TEST(ToneStreams, StallsWithTheConnectionOpen) {
    testsupport::FixtureHttpServer server;
    ToneStreams streams(server);
    testsupport::ToneStreamOptions options;
    options.stallAfterBytes = 3000;
    options.slowdown = 0.1;
    streams.add("/stall.mp3", options);
    server.start();
    auto received = receive(server, "/stall.mp3", false, 1 << 20, 3);
    EXPECT_EQ(received.error, httplib::Error::Read);  // timed out, not closed
    EXPECT_EQ(received.body.size(), 3000u);
}

TEST(ToneStreams, PacedLikeARadioAndStoppedWithTheServer) {
    testsupport::FixtureHttpServer server;
    ToneStreams streams(server);
    streams.add("/live.mp3", {});
    server.start();
    const auto start = std::chrono::steady_clock::now();
    // The limit is one second's worth of bytes, so the time taken measures the pacing; the 900 ms
    // bound leaves some slack.
    auto received = receive(server, "/live.mp3", false, ToneStreams::kBytesPerSecond);
    // A second of audio cannot come before a second has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_GE(received.body.size(), ToneStreams::kBytesPerSecond);

    // A client left connected does not hold up the server's stop.
    httplib::Client client("127.0.0.1", server.port());
    std::thread listener([&] { client.Get("/live.mp3", [](const char*, std::size_t) { return true; }); });
    while (server.requestCount("/live.mp3") < 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    // The listener's receiver accepts everything and never ends the transfer itself, so this join
    // relies on stop() ending the stream.
    listener.join();
}

}  // namespace
