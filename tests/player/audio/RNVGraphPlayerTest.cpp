#include "platform/foundation/Log.h"
#include "player/audio/RNVGraphPlayer.h"
#include "tests/player/audio/FakeFramesSource.h"
#include "tests/support/pulse/SinkCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using RNV::RNVAudioSettingsManager;
using RNV::RNVFFmpegGraphPlayer;
using testsupport::EventLog;
using testsupport::FakeFramesSource;
using Event = EventLog::Event;

namespace {

Event Progress(float v) { return {1, "", false, v}; }
Event Filled() { return {0, "", false, 0}; }
Event Meta(const std::string& t) { return {2, t, true, 0}; }

// Unit tests never reach a sound server: a manager of their own that follows the default output
// (so that building a graph player binds nothing).
class GraphPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto manager = std::make_shared<RNVAudioSettingsManager>(RNVAudioSettingsManager::kUnknownDevice);
        manager->useDefaultOutputDevice();
        RNVAudioSettingsManager::setInstanceForTesting(manager);
    }
    void TearDown() override { RNVAudioSettingsManager::setInstanceForTesting(nullptr); }
};

constexpr std::ptrdiff_t kFadeFrames = 220;  // about 5 ms

struct Step {
    std::vector<std::pair<int32_t, std::string>> queue;  // chunks added before the render
    uint32_t bytes;                                       // bytes asked for
    std::vector<Event> events;                            // events the render sends
    uint32_t audible;                                     // leading bytes that carry audio
};

struct RenderCase {
    const char* name;
    std::vector<Step> steps;
};

}  // namespace

TEST_F(GraphPlayerTest, RenderFunctionBuffersPlaysAndReportsAsTheTableSays) {
    const std::vector<RenderCase> cases = {
        {"exactly the threshold stays silent with progress 1",
         {{{{262144, ""}}, 4096, {Progress(1.0f)}, 0}, {{}, 4096, {Progress(1.0f)}, 0}}},
        // The render that finds the queue filled plays it: silence there would delay the sound.
        {"one byte over the threshold fills and plays in the same render",
         {{{{4096, ""}, {258049, ""}}, 4096, {Progress(1.0f), Filled()}, 4096}, {{}, 4096, {}, 4096}}},
        {"half the threshold reports half",
         {{{{131072, ""}}, 4096, {Progress(0.5f)}, 0}}},
        {"a dry queue reports progress 0 twice and buffers",
         {{{{4096, ""}, {258049, ""}}, 4096, {Progress(1.0f), Filled()}, 4096},
          {{}, 258049, {}, 258049},
          {{}, 4096, {Progress(0.0f), Progress(0.0f)}, 0},
          {{}, 4096, {Progress(0.0f)}, 0}}},
        {"a queue that runs dry within a render plays what it has and buffers at once",
         {{{{4096, ""}, {257049, ""}, {1000, ""}}, 4096, {Progress(1.0f), Filled()}, 4096},
          {{}, 257049, {}, 257049},
          {{}, 2048, {Progress(0.0f), Progress(0.0f)}, 1000},
          {{{1000, ""}}, 2048, {Progress(1000.0f / 262144.0f)}, 0}}},
        {"a chunk ends inside a render and the next one goes on",
         {{{{4, ""}, {261996, ""}, {3000, ""}}, 4, {Progress(1.0f), Filled()}, 4},
          {{}, 262996, {}, 262996},
          // The rest of a taken chunk plays while the queue has more.
          {{{1000, ""}}, 2000, {}, 2000},
          {{}, 1000, {}, 1000}}},
        {"equal metadata twice is reported once; an empty text changes nothing",
         {{{{4, "A"}, {262096, "A"}, {100, "A"}, {100, ""}, {100, "A"}}, 4, {Progress(1.0f), Filled(), Meta("A")}, 4},
          {{}, 262396, {}, 262396}}},
        {"a new text is reported",
         {{{{4, "A"}, {262096, "A"}, {100, ""}, {100, "B"}}, 4, {Progress(1.0f), Filled(), Meta("A")}, 4},
          {{}, 262296, {Meta("B")}, 262296}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFramesSource source;
        EventLog log;
        RNVFFmpegGraphPlayer player(&source);
        player.setEventCallback(EventLog::Callback<RNVFFmpegGraphPlayer>, &log);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = c.steps[i];
            for (auto& [size, text] : step.queue) source.push(size, text);
            std::vector<uint8_t> out(step.bytes, 0xEE);
            RNVFFmpegGraphPlayer::Render(&player, out.data(), step.bytes);
            player.waitForEvents();
            EXPECT_EQ(log.take(), step.events);
            // Played samples are never silent (the first ones fade in); after them at most a
            // short tail falls back to silence.
            std::vector<int16_t> samples(step.bytes / 2);
            std::memcpy(samples.data(), out.data(), samples.size() * 2);
            const auto played = samples.begin() + step.audible / 2;
            EXPECT_TRUE(std::all_of(samples.begin(), played, [](int16_t s) { return s != 0; }));
            const auto tailEnd = played + std::min<std::ptrdiff_t>(samples.end() - played, 2 * kFadeFrames);
            EXPECT_TRUE(std::is_sorted(played, tailEnd, [](int16_t a, int16_t b) { return std::abs(a) > std::abs(b); }));
            EXPECT_TRUE(std::all_of(tailEnd, samples.end(), [](int16_t s) { return s == 0; }));
        }
    }
}

// A tone never starts or stops mid-wave: it fades in after silence, fades out when the queue runs
// dry and when a fade-out is asked for, which also stops every use of the reader.
TEST_F(GraphPlayerTest, SoundFadesInAndOutWithoutAStep) {
    const auto tone = testsupport::MakeTone(440, 44100, 7, 0.5);
    // The steady tone's largest step between neighbouring samples.
    auto largestStep = [](const std::vector<int16_t>& s, std::size_t from) {
        int step = 0;
        for (std::size_t i = from + 2; i < s.size(); i += 2) step = std::max(step, std::abs(s[i] - s[i - 2]));
        return step;
    };
    const int steady = largestStep(std::vector<int16_t>(tone.begin(), tone.begin() + 44100), 0);
    struct Case {
        const char* name;
        bool fadeOutRequested;  // else the queue runs dry
    };
    for (const Case& c : {Case{"the queue runs dry", false}, Case{"a fade-out is asked for", true}}) {
        SCOPED_TRACE(c.name);
        FakeFramesSource source;
        RNVFFmpegGraphPlayer player(&source);
        // Just over the threshold (and a phase where a cut would be a step near the peak).
        for (std::size_t at = 0; at < 65625 * 2; at += 2304)
            source.pushPcm(std::vector<int16_t>(tone.begin() + at, tone.begin() + std::min<std::size_t>(at + 2304, 65625 * 2)));
        std::vector<int16_t> out(4096);
        RNVFFmpegGraphPlayer::Render(&player, reinterpret_cast<uint8_t*>(out.data()), 4);  // fills
        std::vector<int16_t> heard;
        const std::size_t renders = c.fadeOutRequested ? 40 : 80;
        for (std::size_t i = 0; i < renders; ++i) {
            if (c.fadeOutRequested && i == 30) player.requestFadeOut();
            RNVFFmpegGraphPlayer::Render(&player, reinterpret_cast<uint8_t*>(out.data()), out.size() * 2);
            heard.insert(heard.end(), out.begin(), out.end());
        }
        EXPECT_LE(largestStep(heard, 0), 2 * steady);
        EXPECT_LT(std::abs(heard[0]), steady);  // starts near silence
        EXPECT_EQ(heard.back(), 0);
        if (c.fadeOutRequested) {
            // Nothing more is taken from the reader.
            const auto left = source.getBufferedBytes();
            EXPECT_GT(left, 0);
            RNVFFmpegGraphPlayer::Render(&player, reinterpret_cast<uint8_t*>(out.data()), out.size() * 2);
            EXPECT_EQ(source.getBufferedBytes(), left);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
        }
    }
}

TEST_F(GraphPlayerTest, NoMetadataEventWithoutACallbackAndNoEventsAfterClearing) {
    FakeFramesSource source;
    EventLog log;
    RNVFFmpegGraphPlayer player(&source);
    source.push(4, "A");
    source.push(262141, "A");
    std::vector<uint8_t> out(262145);
    RNVFFmpegGraphPlayer::Render(&player, out.data(), 4);
    RNVFFmpegGraphPlayer::Render(&player, out.data(), 262141);
    // The text seen without a callback was not taken as reported.
    player.setEventCallback(EventLog::Callback<RNVFFmpegGraphPlayer>, &log);
    source.push(262145, "A");
    RNVFFmpegGraphPlayer::Render(&player, out.data(), 4);
    player.waitForEvents();
    EXPECT_EQ(log.take(), std::vector<Event>{Meta("A")});
}

TEST_F(GraphPlayerTest, TheMixerFollowsTheManagerVolumeClamped) {
    FakeFramesSource source;
    auto manager = RNVAudioSettingsManager::getInstance();
    manager->setVolume(0.5f);
    RNV::RNVMixerAU mixer;
    EXPECT_FLOAT_EQ(mixer.getVolume(), 0.5f);
    for (auto [set, expected] : {std::pair{0.25f, 0.25f}, {1.7f, 1.0f}, {-0.3f, 0.0f}}) {
        manager->setVolume(set);
        EXPECT_FLOAT_EQ(mixer.getVolume(), expected) << set;
        EXPECT_FLOAT_EQ(manager->getVolume(), set);  // the manager keeps what it was given
    }
}

TEST(CheckError, FormatsTheStatusAsFourCharactersOrANumber) {
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {0x666d743f, "'fmt?'"}, {5, "5"}, {-1, "-1"}, {0x77686f3f, "'who?'"}, {0x41420043, std::to_string(0x41420043)}};
    for (auto& [status, text] : cases) EXPECT_EQ(RNV::FormatStatus(status), text);
    platform::Log::Capture capture;
    EXPECT_FALSE(RNV::CheckError(0x666d743f, "Unable to connect"));
    EXPECT_TRUE(RNV::CheckError(0, "fine"));
    EXPECT_EQ(capture.text(), "Error: Unable to connect ('fmt?')\n");
}
