/*
 * Runs a local Icecast server through its test support class, feeds it tones, and listens as a
 * player would. IcyReader makes the HTTP request and separates the mixed byte stream into audio,
 * which it only counts, and metadata blocks, from which it takes the titles. The first test
 * changes the title from inside the reader's stop callback, so the change happens while a listener
 * is connected. The second follows a mount through stop, a new feed and the end of the server.
 */
#include "tests/support/icecast/IcecastServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/wait.h>

#include <vector>

using namespace std::chrono_literals;

namespace {

// Reads an ICY stream, splitting audio from the metadata blocks, until `enough` says so or the
// byte cap is reached.
struct IcyReader {
    // Stays 0 when the server sends no such header, and read() then gives up before any body byte.
    int metaint = 0;
    std::string contentType;
    std::vector<std::string> titles;  // StreamTitle values, in order, without repeats
    std::size_t audioBytes = 0;

    void read(int port, const std::string& path, const std::function<bool(IcyReader&)>& enough, std::size_t cap) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        // These live outside the receiver because a chunk may end anywhere, even between the
        // length byte and its block.
        std::size_t untilMeta = 0, metaLeft = 0, total = 0;
        bool inMeta = false, lengthNext = false;
        std::string meta;
        client.Get(
            path.c_str(), {{"Icy-MetaData", "1"}},
            [&](const httplib::Response& res) {
                // An absent header gives an empty string, which atoi turns into 0; the false
                // returned below then cancels the request.
                metaint = std::atoi(res.get_header_value("icy-metaint").c_str());
                contentType = res.get_header_value("Content-Type");
                untilMeta = static_cast<std::size_t>(metaint);
                return metaint > 0;
            },
            [&](const char* data, std::size_t length) {
                for (std::size_t i = 0; i < length; ++i) {
                    unsigned char c = static_cast<unsigned char>(data[i]);
                    if (lengthNext) {
                        lengthNext = false;
                        // The length byte counts units of 16 bytes: 3 announces a 48-byte block,
                        // and 0 means no block, so audio resumes at once.
                        metaLeft = c * 16u;
                        inMeta = metaLeft > 0;
                        if (!inMeta) untilMeta = static_cast<std::size_t>(metaint);
                    } else if (inMeta) {
                        meta.push_back(static_cast<char>(c));
                        if (--metaLeft == 0) {
                            inMeta = false;
                            untilMeta = static_cast<std::size_t>(metaint);
                            addTitle(meta);
                            meta.clear();
                        }
                    } else {
                        ++audioBytes;
                        // With an interval of 8000, the 8000th audio byte since the last block
                        // makes the next byte a length byte.
                        if (--untilMeta == 0) lengthNext = true;
                    }
                }
                total += length;
                // Both limits are tested once per chunk, so slightly more than `cap` bytes may be
                // read.
                return total < cap && !enough(*this);
            });
    }

    void addTitle(const std::string& block) {
        const std::string key = "StreamTitle='";
        auto start = block.find(key);
        if (start == std::string::npos) return;
        start += key.size();
        // Looking for the quote and semicolon together lets a title contain an apostrophe.
        auto end = block.find("';", start);
        std::string title = block.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only the latest title is compared, so A, A, B, A is kept as A, B, A.
        if (titles.empty() || titles.back() != title) titles.push_back(title);
    }
};

TEST(IcecastServer, ListenersAskingForMetadataGetTheIntervalAndTitleChanges) {
    testsupport::IcecastServer icecast(8000);
    std::string why;
    ASSERT_TRUE(icecast.start(&why)) << why;
    ASSERT_TRUE(icecast.feed("/tone.mp3", 660));
    EXPECT_TRUE(icecast.isLive("/tone.mp3"));
    EXPECT_FALSE(icecast.isLive("/other.mp3"));
    ASSERT_TRUE(icecast.setTitle("/tone.mp3", "First Song"));
    EXPECT_FALSE(icecast.setTitle("/other.mp3", "Nobody"));

    IcyReader reader;
    bool changed = false;
    // The second title is set only after the first has been heard, so both must reach the same
    // listener. The flag keeps the change to a single call.
    reader.read(icecast.port(), "/tone.mp3", [&](IcyReader& r) {
        if (!changed && !r.titles.empty() && r.titles.back() == "First Song") {
            changed = true;
            EXPECT_TRUE(icecast.setTitle("/tone.mp3", "Second Song & more"));
        }
        return !r.titles.empty() && r.titles.back() == "Second Song & more";
    }, 2'000'000);
    EXPECT_EQ(reader.metaint, 8000);
    EXPECT_EQ(reader.contentType, "audio/mpeg");
    ASSERT_GE(reader.titles.size(), 2u);
    // Counted from the end, as other entries may come before the first title set here.
    EXPECT_EQ(reader.titles[reader.titles.size() - 2], "First Song");
    EXPECT_EQ(reader.titles.back(), "Second Song & more");
    // More than one interval of audio shows that the reader found its way back to audio after a
    // length byte.
    EXPECT_GT(reader.audioBytes, 8000u);
}

TEST(IcecastServer, StoppingEndsTheMountAndTheServer) {
    testsupport::IcecastServer icecast;
    std::string why;
    ASSERT_TRUE(icecast.start(&why)) << why;
    ASSERT_TRUE(icecast.feed("/a.mp3", 440));
    icecast.stopFeed("/a.mp3");
    EXPECT_FALSE(icecast.isLive("/a.mp3"));
    ASSERT_TRUE(icecast.feed("/a.mp3", 880));  // the mount can be fed again
    const int port = icecast.port();
    icecast.stop();
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    // The result is false only when no response came at all; an error page such as a 404 would
    // still count as a result.
    EXPECT_FALSE(client.Get("/a.mp3"));
}

}  // namespace
