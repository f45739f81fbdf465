#include "platform/foundation/Log.h"
#include "player/audio/RNVGraphPlayer.h"
#include "tests/player/audio/FakeFramesSource.h"

#include <gtest/gtest.h>

#include <algorithm>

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
        {"one byte over the threshold fills, then plays",
         {{{{262145, ""}}, 4096, {Progress(1.0f), Filled()}, 0}, {{}, 4096, {}, 4096}}},
        {"half the threshold reports half",
         {{{{131072, ""}}, 4096, {Progress(0.5f)}, 0}}},
        {"a dry queue reports progress 0 twice and buffers",
         {{{{262145, ""}}, 4096, {Progress(1.0f), Filled()}, 0},
          {{}, 262145, {}, 262145},
          {{}, 4096, {Progress(0.0f), Progress(0.0f)}, 0},
          {{}, 4096, {Progress(0.0f)}, 0}}},
        {"a queue that runs dry within a render plays what it has and buffers at once",
         {{{{261145, ""}, {1000, ""}}, 4096, {Progress(1.0f), Filled()}, 0},
          {{}, 261145, {}, 261145},
          {{}, 2048, {Progress(0.0f), Progress(0.0f)}, 1000},
          {{{1000, ""}}, 2048, {Progress(1000.0f / 262144.0f)}, 0}}},
        {"a chunk ends inside a render and the next one goes on",
         {{{{262000, ""}, {3000, ""}}, 4, {Progress(1.0f), Filled()}, 0},
          {{}, 263000, {}, 263000},
          // The rest of a taken chunk plays while the queue has more.
          {{{1000, ""}}, 2000, {}, 2000},
          {{}, 1000, {}, 1000}}},
        {"equal metadata twice is reported once; an empty text changes nothing",
         {{{{262100, "A"}, {100, "A"}, {100, ""}, {100, "A"}}, 4, {Progress(1.0f), Filled()}, 0},
          {{}, 262400, {Meta("A")}, 262400}}},
        {"a new text is reported",
         {{{{262100, "A"}, {100, ""}, {100, "B"}}, 4, {Progress(1.0f), Filled()}, 0},
          {{}, 262300, {Meta("A"), Meta("B")}, 262300}}},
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
            auto firstSilent = std::find(out.begin(), out.end(), 0);
            EXPECT_EQ(static_cast<uint32_t>(firstSilent - out.begin()), step.audible);
            EXPECT_TRUE(std::all_of(firstSilent, out.end(), [](uint8_t b) { return b == 0; }));
        }
    }
}

TEST_F(GraphPlayerTest, NoMetadataEventWithoutACallbackAndNoEventsAfterClearing) {
    FakeFramesSource source;
    EventLog log;
    RNVFFmpegGraphPlayer player(&source);
    source.push(262145, "A");
    std::vector<uint8_t> out(262145);
    RNVFFmpegGraphPlayer::Render(&player, out.data(), 4);
    RNVFFmpegGraphPlayer::Render(&player, out.data(), 262145);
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
