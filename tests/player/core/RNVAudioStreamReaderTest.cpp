#include "platform/foundation/Log.h"
#include "player/core/RNVAudioStreamReader.h"
#include "player/core/RNVException.h"
#include "tests/player/core/ReaderTestKit.h"
#include "tests/support/TempDir.h"
#include "tests/support/media/MediaMaker.h"
#include "tests/support/media/PcmAnalysis.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/intreadwrite.h>
}

using readertest::Decoded;
using readertest::Input;
using testsupport::Tone;

namespace {

struct ReaderTest : ::testing::Test {
    testsupport::TempDir dir{"quorvel-reader"};
    testsupport::MediaMaker media{dir.path()};
};

struct ConversionCase {
    const char* name;
    const char* file;
    Tone tone;
};

// Whatever comes in leaves as 16-bit stereo at the stream's own rate, sample for sample what
// ffmpeg's own converter makes of it (bit-exact for 16-bit stereo, which passes through).
TEST_F(ReaderTest, ConvertsEveryInputTo16BitStereoAtItsOwnRate) {
    const ConversionCase cases[] = {
        {"48 kHz mono float", "mono.wav", {440, 48000, 1, "flt", 1.0, ""}},
        {"44.1 kHz 16-bit stereo", "stereo.wav", {1000, 44100, 2, "s16", 1.0, ""}},
        {"22.05 kHz MP3", "low.mp3", {440, 22050, 2, "s16", 1.0, ""}},
        {"48 kHz 5.1 32-bit", "surround.wav", {440, 48000, 6, "s32", 0.5, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = media.tone(c.file, c.tone);
        Input input(path);
        auto reader = input.reader();
        Decoded out = readertest::decodeAll(input, *reader);
        EXPECT_EQ(out.outputRate, c.tone.rate);
        auto expected = testsupport::decodeToPcm(path, c.tone.rate, 2);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(out.pcm.size(), expected.size());
        const int tolerance = c.tone.channels == 2 && c.tone.sampleFormat == "s16" && c.tone.codec.empty() &&
                                      std::string(c.file).ends_with(".wav")
                                  ? 0
                                  : 1;
        EXPECT_LE(readertest::maxDifference(out.pcm, expected), tolerance);
        EXPECT_NEAR(testsupport::toneFrequency(out.pcm, 2, 1, out.outputRate), c.tone.frequency, 2);
        for (const auto& packet : out.packets) {
            EXPECT_EQ(packet.result, RNV::RNVAudioStreamReader::kDecoded);
            for (int32_t size : packet.chunkSizes) EXPECT_EQ(size % 4, 0);
        }
    }
}

// A stream that changes its rate goes on at the first rate: the tone keeps its pitch and the
// audio its length (nothing lost at the joins, nothing piling up in the resampler).
TEST_F(ReaderTest, RateChangeMidStreamKeepsOutputRateAndLength) {
    const std::vector<Tone> segments = {
        {440, 44100, 2, "s16", 3.0, ""},  // long enough that probing the input stays in it
        {440, 22050, 2, "s16", 1.0, ""},
        {440, 48000, 1, "s16", 10.0, ""},
    };
    auto joined = media.joinedMp3("joined.mp3", segments);
    Input input(joined.path);
    auto reader = input.reader();
    Decoded out = readertest::decodeAll(input, *reader);
    ASSERT_EQ(out.outputRate, 44100);

    // FFmpeg's MPEG audio decoder stamps the first frame after a change with the rate before it
    // (it reads the new header after taking the frame's buffer), so that one frame converts at the
    // old rate.
    auto frameSamples = [](int rate) { return rate >= 32000 ? 1152.0 : 576.0; };
    double expectedFrames = 0;
    std::vector<double> boundaries;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const double samples = double(testsupport::decodeToPcm(joined.segments[i]).size() / segments[i].channels);
        const int rate = segments[i].rate;
        if (i == 0) {
            expectedFrames += samples * 44100 / rate;
        } else {
            const double first = frameSamples(rate);
            expectedFrames += (samples - first) * 44100 / rate + first * 44100 / segments[i - 1].rate;
        }
        boundaries.push_back(expectedFrames);
    }
    const double frames = double(out.pcm.size() / 2);
    // Only the resampler's filter delay at the very end may be missing.
    EXPECT_NEAR(frames, expectedFrames, 64);
    double start = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        // The middle of each segment, away from the joins.
        const auto from = static_cast<std::size_t>(start + 4410) * 2;
        const auto to = static_cast<std::size_t>(boundaries[i] - 4410) * 2;
        std::vector<int16_t> part(out.pcm.begin() + from, out.pcm.begin() + to);
        EXPECT_NEAR(testsupport::toneFrequency(part, 2, 0, 44100), 440, 2);
        EXPECT_GT(testsupport::toneShare(part, 2, 0, 44100, 440), 0.9);
        start = boundaries[i];
    }
    for (const auto& packet : out.packets) EXPECT_EQ(packet.result, RNV::RNVAudioStreamReader::kDecoded);
}

TEST_F(ReaderTest, CorruptPacketIsSkippedAndTheNextDecodes) {
    auto corrupted = media.corruptPacket("corrupt.nut", {440, 44100, 2, "s16", 1.0, ""}, 10);
    Input input(corrupted.path);
    auto reader = input.reader();
    // A damaged packet is the stream's matter, not the user's: a debug line.
    const bool debug = platform::Log::debugEnabled();
    platform::Log::setDebugEnabled(true);
    platform::Log::Capture capture;
    Decoded out = readertest::decodeAll(input, *reader);
    platform::Log::setDebugEnabled(debug);
    const std::string errors = capture.text();
    EXPECT_NE(errors.find("decode audio error, skip packet: Invalid data found when processing input\n"),
              std::string::npos)
        << errors;
    ASSERT_GT(out.packets.size(), 12u);
    for (std::size_t i = 0; i < out.packets.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& packet = out.packets[i];
        if (i == 10) {
            EXPECT_EQ(packet.result, RNV::RNVAudioStreamReader::kSkipped);
            EXPECT_TRUE(packet.chunkSizes.empty());
        } else {
            EXPECT_EQ(packet.result, RNV::RNVAudioStreamReader::kDecoded);
            EXPECT_EQ(packet.chunkSizes, std::vector<int32_t>{1152 * 4});
        }
    }
    EXPECT_EQ(out.packets[10].position, corrupted.position);
}

TEST_F(ReaderTest, FlushEmptiesTheQueueAndZeroesTheCount) {
    Input input(media.tone("tone.wav", {440, 44100, 2, "s16", 1.0, ""}));
    auto reader = input.reader();
    AVPacket* packet = av_packet_alloc();
    int32_t total = 0;
    for (int read = 0; read < 5 && av_read_frame(input.context(), packet) >= 0; ++read) {
        total += packet->size;  // 16-bit stereo in, 16-bit stereo out
        EXPECT_EQ(reader->decode(packet), RNV::RNVAudioStreamReader::kDecoded);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    EXPECT_GT(total, 0);
    EXPECT_EQ(reader->getBufferedBytes(), total);
    auto first = reader->popFrames();
    ASSERT_TRUE(first);
    EXPECT_EQ(reader->getBufferedBytes(), total - first->size);
    reader->flush();
    EXPECT_EQ(reader->getBufferedBytes(), 0);
    EXPECT_EQ(reader->popFrames(), nullptr);
}

// A change the resampler cannot follow ends in a negative result from decode, never in an
// exception; a later packet it can follow decodes again.
TEST_F(ReaderTest, ResamplerThatCannotBeRebuiltIsReportedByDecode) {
    Input input(media.tone("tone.wav", {440, 44100, 2, "s16", 1.0, ""}));
    auto reader = input.reader();
    // Parameter-change side data (flags, then the sample rate) as a demuxer would attach it.
    auto sampleRate = [](AVPacket* packet, int rate) {
        uint8_t* data = av_packet_new_side_data(packet, AV_PKT_DATA_PARAM_CHANGE, 8);
        AV_WL32(data, 0x0004);  // sample rate follows
        AV_WL32(data + 4, rate);
    };
    platform::Log::Capture capture;
    Decoded out = readertest::decodeAll(input, *reader, [&](int index, AVPacket* packet) {
        if (index == 1) sampleRate(packet, 1 << 24);  // a filter too large for the resampler to make
        if (index == 2) sampleRate(packet, 44100);
    });
    const std::string errors = capture.text();
    ASSERT_GT(out.packets.size(), 3u);
    EXPECT_EQ(out.packets[0].result, RNV::RNVAudioStreamReader::kDecoded);
    EXPECT_EQ(out.packets[1].result, AVERROR(ENOMEM));
    EXPECT_TRUE(out.packets[1].chunkSizes.empty());
    EXPECT_NE(errors.find("domain = ExceptionDomainAudioStreamReader, code = ExceptionCodeUnableToInitializeReSampler"),
              std::string::npos)
        << errors;
    EXPECT_EQ(out.packets[2].result, RNV::RNVAudioStreamReader::kDecoded);
    EXPECT_FALSE(out.packets[2].chunkSizes.empty());
}

TEST(RNVAudioStreamReader, MissingDecoderThrowsWithTheCodecName) {
    const std::pair<AVCodecID, const char*> cases[] = {
        {AV_CODEC_ID_MPEGH_3D_AUDIO, "mpegh_3d_audio"},
        {AV_CODEC_ID_SMV, "smv"},
    };
    for (const auto& [id, name] : cases) {
        SCOPED_TRACE(name);
        AVFormatContext* context = avformat_alloc_context();
        AVStream* stream = avformat_new_stream(context, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        stream->codecpar->codec_id = id;
        try {
            RNV::RNVAudioStreamReader reader(context, stream, 0);
            ADD_FAILURE() << "no exception";
        } catch (const RNV::Exception& e) {
            EXPECT_EQ(e.getDomain(), RNV::ExceptionDomainAudioStreamReader);
            EXPECT_EQ(e.getCode(), RNV::ExceptionCodeAudioCodecNotFound);
            EXPECT_EQ(e.getMessage(), std::string("ffmpeg error: codec not '") + name + "' found");
        }
        avformat_free_context(context);
    }
}

}  // namespace
