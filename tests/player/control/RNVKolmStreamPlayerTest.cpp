#include "player/control/RNVKolmStreamPlayer.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/media/MediaMaker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

using testsupport::MediaMaker;
using testsupport::TempDir;

namespace {

// A stream-player object over a local tone file (never started).
RNVKolmStreamPlayer::Self localPlayer(const TempDir& dir) {
    MediaMaker maker(dir.path());
    testsupport::Tone tone;
    auto url = platform::Url::fromFilePath(maker.tone("t.mp3", tone));
    platform::Error error;
    auto player = RNVKolmStreamPlayer::streamPlayerWithURL(url, &error, true);
    EXPECT_TRUE(player) << error.description;
    return player;
}

struct Call {
    std::string block;
    int state = 0;
    std::optional<platform::Error> error;
    std::string text;
    bool isNew = false;
    float value = 0;
    bool earlierSong = false;
    bool operator==(const Call&) const = default;
};

void PrintTo(const Call& c, std::ostream* os) {
    *os << c.block << "(" << c.state << "," << (c.error ? c.error->domain + ":" + std::to_string(c.error->code) : "nil")
        << "," << c.text << "," << c.isNew << "," << c.value << "," << c.earlierSong << ")";
}

}  // namespace

// Each core event reaches its block: 7 and 8 the state block first and then their own, texts
// only when there are some, an error only for a non-zero code (domain "Playback").
TEST(RNVKolmStreamPlayer, EventsReachTheirBlocks) {
    TempDir dir;
    auto player = localPlayer(dir);
    ASSERT_TRUE(player);
    std::vector<Call> calls;
    player->setBlockIsBuffering([&](auto&, float v) { calls.push_back({"buffering", 0, {}, "", false, v}); });
    player->setBlockStateChanged(
        [&](auto&, int s, const std::optional<platform::Error>& e) { calls.push_back({"state", s, e, "", false, 0}); });
    player->setBlockICYMetadata(
        [&](auto&, const std::string& t, bool n, bool r) { calls.push_back({"icy", 0, {}, t, n, 0, r}); });
    player->setBlockBuffersSizeChanged([&](auto&, float v) { calls.push_back({"buffers", 0, {}, "", false, v}); });
    player->setReportCurrentPosition([&](auto&, float v) { calls.push_back({"position", 0, {}, "", false, v}); });
    player->setReportDuration([&](auto&, float v) { calls.push_back({"duration", 0, {}, "", false, v}); });

    auto playback = [](int code) { return RNVKolmStreamPlayer::errorFromFFmpeg(code); };
    struct Case {
        int kind, code;
        const char* text;
        float value;
        std::vector<Call> expected;
    };
    const int eio = AVERROR(EIO);
    std::vector<Case> cases = {
        {3, 0, nullptr, 0.5f, {{"buffering", 0, {}, "", false, 0.5f}}},
        {4, 0, "StreamTitle='A';", 0, {{"icy", 0, {}, "StreamTitle='A';", false, 0}}},
        {5, 0, "StreamTitle='B';", 0, {{"icy", 0, {}, "StreamTitle='B';", true, 0}}},
        // Read with audio of an earlier song's file (a server's burst after a drop).
        {5, 1, "StreamTitle='B';", 0, {{"icy", 0, {}, "StreamTitle='B';", true, 0, true}}},
        {4, 0, nullptr, 0, {}},
        {5, 0, nullptr, 0, {}},
        // Song titles reach the object layer as UTF-8: what is not UTF-8 is read as Windows-1252,
        // and text with control bytes (audio read as metadata) is dropped.
        {5, 0, "StreamTitle='Beyonc\xE9';", 0, {{"icy", 0, {}, "StreamTitle='Beyonc\xC3\xA9';", true, 0}}},
        {4, 0, "StreamTitle='\x93Hits\x94 \x80 1';", 0,
         {{"icy", 0, {}, "StreamTitle='\xE2\x80\x9CHits\xE2\x80\x9D \xE2\x82\xAC 1';", false, 0}}},
        {5, 0, "StreamTitle='Caf\xC3\xA9';", 0, {{"icy", 0, {}, "StreamTitle='Caf\xC3\xA9';", true, 0}}},
        {5, 0, "\xFF\xFB\x90\x64\x03\x8F\xF3\x11", 0, {}},
        {5, 0, "StreamTitle='A\x1B[2J';", 0, {}},
        {6, 0, nullptr, 0, {{"buffers", 0, {}, "", false, 0}}},
        {7, 0, nullptr, 12.5f, {{"state", 7, {}, "", false, 0}, {"position", 0, {}, "", false, 12.5f}}},
        {8, 0, nullptr, 90, {{"state", 8, {}, "", false, 0}, {"duration", 0, {}, "", false, 90}}},
        {1, 0, nullptr, 0, {{"state", 1, {}, "", false, 0}}},
        {2, 0, nullptr, 0, {{"state", 2, {}, "", false, 0}}},
        {0, 0, nullptr, 0, {{"state", 0, {}, "", false, 0}}},
        {-1, eio, nullptr, 0, {{"state", -1, playback(eio), "", false, 0}}},
        {-1, 0, nullptr, 0, {{"state", -1, {}, "", false, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        calls.clear();
        RNVKolmStreamPlayer::EventCallback(player.get(), c.kind, c.code, c.text, c.value);
        EXPECT_EQ(calls, c.expected);
    }
    auto error = playback(eio);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "Playback");
    EXPECT_EQ(error->code, eio);
    EXPECT_EQ(error->description, "Input/output error");
    EXPECT_FALSE(playback(0));

    // After destroy no block is left and the calls do nothing.
    player->destroy();
    calls.clear();
    RNVKolmStreamPlayer::EventCallback(player.get(), 1, 0, nullptr, 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(player->hasStreamPlayer());
    player->play();
    player->seekTo(3);
    player->destroyAndRestart();
    EXPECT_FALSE(player->hasStreamPlayer());
    RNVKolmStreamPlayer::EventCallback(nullptr, 1, 0, nullptr, 0);
}

// Error texts reach the object layer as UTF-8 too: an exception's message that is not UTF-8 is
// read as Windows-1252; one holding control bytes gives an empty description.
TEST(RNVKolmStreamPlayer, ErrorDescriptionsAreUtf8) {
    struct Case {
        std::string message;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"Invalid network response code: 404", "Invalid network response code: 404"},
        {"Unable to parse playlist with type: PlaylistType_M3U\n", "Unable to parse playlist with type: PlaylistType_M3U\n"},
        {"Caf\xE9 \x96 closed", "Caf\xC3\xA9 \xE2\x80\x93 closed"},
        {"body: \x01\x02\xFF", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto error = RNVKolmStreamPlayer::errorFromRNVException(
            RNV::Exception(RNV::ExceptionDomainPlaylists, RNV::ExceptionCodeNetworkError, c.message));
        EXPECT_EQ(error.domain, "ExceptionDomainPlaylists");
        EXPECT_EQ(error.code, RNV::ExceptionCodeNetworkError);
        EXPECT_EQ(error.description, c.description);
    }
}

// What cannot be opened gives no object and the exception's error: no URL, a file URL handed
// in from outside, a refused port.
TEST(RNVKolmStreamPlayer, OpenFailuresAreErrorsOfTheExceptionDomain) {
    TempDir dir;
    MediaMaker maker(dir.path());
    auto file = platform::Url::fromFilePath(maker.tone("t.mp3", {}));
    auto refused = platform::Url::parse("http://127.0.0.1:" + std::to_string(testsupport::refusedPort()) + "/s.mp3");
    for (const auto& url : {std::optional<platform::Url>(), file, refused}) {
        SCOPED_TRACE(url ? url->str() : "nil");
        platform::Error error;
        EXPECT_FALSE(RNVKolmStreamPlayer::streamPlayerWithURL(url, &error));
        EXPECT_EQ(error.domain, "ExceptionDomainAVFormat");
        EXPECT_EQ(error.code, RNV::ExceptionCodeUnableToOpenInput);
    }
    EXPECT_FALSE(RNVKolmStreamPlayer::initWithStreamPlayer(nullptr, file));
}

// Recording needs a folder it can make and a prefix that stays in it.
TEST(RNVKolmStreamPlayer, RecordingMakesTheFolderAndRefusesPrefixesThatLeaveIt) {
    TempDir dir;
    auto player = localPlayer(dir);
    ASSERT_TRUE(player);
    auto folder = platform::Url::fromFilePath((dir.path() / "a" / "b").string());
    ASSERT_TRUE(folder);
    platform::Error error;
    EXPECT_FALSE(player->startRecording(*folder, "../escape", &error));
    EXPECT_EQ(error.domain, "ExceptionDomainAudioStreamRecorder");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a" / "escape.mp3"));
    EXPECT_FALSE(player->isRecording());

    auto file = player->startRecording(*folder, "take one", &error);
    ASSERT_TRUE(file);
    EXPECT_EQ(RNVKolmStreamPlayer::filePath(*file), (dir.path() / "a" / "b" / "take one.mp3").string());
    EXPECT_TRUE(player->isRecording());
    auto again = player->startRecording(*folder, "other", &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *file);
    player->stopRecording();
    EXPECT_FALSE(player->isRecording());
    // Stopped before any audio: no file that no player could decode is left.
    EXPECT_FALSE(std::filesystem::exists(RNVKolmStreamPlayer::filePath(*file)));

    // A folder that cannot be made (a file is in the way): the file system's error.
    std::ofstream(RNVKolmStreamPlayer::filePath(*file)) << "x";
    auto blocked = platform::Url::fromFilePath((dir.path() / "a" / "b" / "take one.mp3" / "x").string());
    error = {};
    EXPECT_FALSE(player->startRecording(*blocked, "x", &error));
    EXPECT_NE(error.code, 0);
    EXPECT_EQ(RNVKolmStreamPlayer::urlFromSTDString("/tmp/x y", true)->str(), "file:///tmp/x%20y/");
}
