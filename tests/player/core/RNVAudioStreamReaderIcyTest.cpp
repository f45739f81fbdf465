#include "player/core/RNVAudioStreamReader.h"
#include "tests/player/core/ReaderTestKit.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/media/PcmAnalysis.h"
#include "tests/support/media/ToneStreams.h"

#include <gtest/gtest.h>

using testsupport::ToneStreams;

namespace {

// Opened as the stream player opens radio streams: asking for ICY metadata.
const std::map<std::string, std::string> kIcy = {{"icy", "1"}, {"rw_timeout", "20000000"}};

// Each chunk carries the title the server had sent when its audio was read: the first
// metadata block tells nothing until a title was set, and every change shows from the chunk whose
// audio follows the block.
TEST(RNVAudioStreamReaderIcy, ChunksCarryTheTitleOfTheirAudio) {
    constexpr std::size_t metaInt = 4000;
    testsupport::FixtureHttpServer server;
    ToneStreams streams(server);
    testsupport::ToneStreamOptions options;
    options.frequency = 440;
    options.metaInt = metaInt;
    // After the part that reading the stream information takes in (about 1.3 s).
    options.titles = {{metaInt * 8, "One"}, {metaInt * 12, "Two - with 'quotes'"}, {metaInt * 16 + 1, "Three"}};
    options.endAfterSeconds = 5;
    options.slowdown = 0.25;
    streams.add("/radio.mp3", options);
    server.start();

    readertest::Input input(server.url("/radio.mp3"), kIcy);
    // Reading the stream information took in this much; those packets are decoded later.
    const int64_t probed = avio_tell(input.context()->pb);
    auto reader = input.reader();
    readertest::Decoded out = readertest::decodeAll(input, *reader);

    // The blocks where each text first arrives (after metaInt x k audio bytes).
    struct Expected {
        std::size_t from;
        std::string text;
    };
    const std::vector<Expected> expected = {
        {0, ""},
        {metaInt * 8, "StreamTitle='One';"},
        {metaInt * 12, "StreamTitle='Two - with 'quotes'';"},
        {metaInt * 17, "StreamTitle='Three';"},
    };
    // FFmpeg reads the input ahead of the packet it hands out by up to this much.
    constexpr int64_t readAhead = 2048;
    ASSERT_LT(probed + readAhead, int64_t(metaInt * 8));
    std::size_t next = 0;
    std::vector<std::string> sequence;
    for (const auto& packet : out.packets) {
        ASSERT_EQ(packet.metadata.size(), 1u);
        const std::string& text = packet.metadata[0];
        if (sequence.empty() || sequence.back() != text) sequence.push_back(text);
        const int64_t readTo = std::max(packet.position + packet.size, probed) + readAhead;
        while (next + 1 < expected.size() && readTo > int64_t(expected[next + 1].from) && text == expected[next + 1].text)
            ++next;
        SCOPED_TRACE("packet at " + std::to_string(packet.position));
        EXPECT_EQ(text, expected[next].text);
        // A packet wholly after a change never carries the text before it.
        if (next + 1 < expected.size()) {
            EXPECT_LT(packet.position, int64_t(expected[next + 1].from));
        }
    }
    std::vector<std::string> texts;
    for (const auto& e : expected) texts.push_back(e.text);
    EXPECT_EQ(sequence, texts);
    EXPECT_NEAR(double(out.pcm.size() / 2) / out.outputRate, 5.0, 0.1);
}

TEST(RNVAudioStreamReaderIcy, EachPathPlaysItsOwnTone) {
    testsupport::FixtureHttpServer server;
    ToneStreams streams(server);
    const double frequencies[] = {440, 1000};
    for (double f : frequencies) {
        testsupport::ToneStreamOptions options;
        options.frequency = f;
        options.endAfterSeconds = 1;
        options.slowdown = 0.25;
        streams.add("/tone" + std::to_string(int(f)) + ".mp3", options);
    }
    server.start();
    for (double f : frequencies) {
        SCOPED_TRACE(f);
        readertest::Input input(server.url("/tone" + std::to_string(int(f)) + ".mp3"), kIcy);
        auto reader = input.reader();
        readertest::Decoded out = readertest::decodeAll(input, *reader);
        EXPECT_EQ(out.outputRate, ToneStreams::kSampleRate);
        EXPECT_NEAR(testsupport::toneFrequency(out.pcm, 2, 0, out.outputRate), f, f * 0.01);
        for (const auto& packet : out.packets)
            for (const auto& text : packet.metadata) EXPECT_EQ(text, "");
    }
}

}  // namespace
