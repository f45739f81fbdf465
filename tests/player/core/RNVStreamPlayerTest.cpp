#include "platform/foundation/Log.h"
#include "player/core/RNVException.h"
#include "player/core/RNVStreamPlayer.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/media/MediaMaker.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

using namespace std::chrono_literals;
using RNV::RNVStreamPlayer;
using RNV::RNVTimeoutHandler;
using testsupport::MediaMaker;
using testsupport::TempDir;
using testsupport::Tone;

namespace {

Tone tone(int channels, double seconds = 0.5) {
    Tone t;
    t.channels = channels;
    t.seconds = seconds;
    return t;
}

// The exception of opening and selecting, or nothing.
std::optional<RNV::Exception> openFailure(const std::string& url, bool localFile = false) {
    try {
        RNVStreamPlayer player(false, 5);
        player.open(url, localFile);
        player.selectAudioStream();
    } catch (const RNV::Exception& e) {
        return e;
    }
    return std::nullopt;
}

}  // namespace

TEST(RNVTimeoutHandler, ExpiresStrictlyAfterItsSecondsAndAtOnceWhenCancelled) {
    RNVTimeoutHandler handler(1);
    EXPECT_EQ(RNVTimeoutHandler::check(nullptr), 0);
    EXPECT_EQ(RNVTimeoutHandler::check(&handler), 0);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(RNVTimeoutHandler::check(&handler), 1);
    handler.reset();
    EXPECT_EQ(RNVTimeoutHandler::check(&handler), 0);
    handler.cancel();
    EXPECT_EQ(RNVTimeoutHandler::check(&handler), 1);
}

// The last stereo audio stream, else the first audio stream.
TEST(RNVStreamPlayer, ChoosesTheLastStereoStreamElseTheFirstAudioStream) {
    TempDir dir;
    MediaMaker maker(dir.path());
    struct Case {
        const char* name;
        std::vector<int> channels;
        int chosen;
    };
    for (const auto& c : {Case{"first-mono", {1, 2, 1}, 1}, Case{"three-stereo", {2, 2, 2}, 2},
                          Case{"all-mono", {1, 1}, 0}, Case{"six-then-stereo", {6, 2, 1}, 1}}) {
        SCOPED_TRACE(c.name);
        std::vector<Tone> tones;
        for (int channels : c.channels) tones.push_back(tone(channels));
        auto path = maker.multiStream(std::string(c.name) + ".mka", tones);
        RNVStreamPlayer player(false);
        player.open(path, true);
        player.selectAudioStream();
        ASSERT_NE(player.getReader(), nullptr);
        EXPECT_EQ(player.getReader()->getStreamIndex(), c.chosen);
    }
}

TEST(RNVStreamPlayer, DurationIsTheContainersInWholeSecondsAndNoAudioIsCode2) {
    TempDir dir;
    MediaMaker maker(dir.path());
    RNVStreamPlayer player(false);
    player.open(maker.durationContainer("d.mka", 90.9), true);
    EXPECT_EQ(player.getDuration(), 90.0f);

    auto video = dir.file("video.mkv");
    ASSERT_EQ(testsupport::run("ffmpeg -v error -y -f lavfi -i color=c=black:s=16x16:d=0.2 -c:v ffv1 " +
                               testsupport::shellQuote(video)),
              0);
    auto failure = openFailure(video, true);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->getDomain(), RNV::ExceptionDomainAVFormat);
    EXPECT_EQ(failure->getCode(), RNV::RNVExceptionCodeAudioChannelIsMissing);
}

// A URL handed in from outside opens over the network protocols only: no local files, no
// FFmpeg-specific local protocols, not even through a redirect; an empty URL is an ordinary open
// failure. A local path opens only when the program says it is one.
TEST(RNVStreamPlayer, RemoteUrlsCannotReachLocalFilesOrLocalProtocols) {
    TempDir dir;
    MediaMaker maker(dir.path());
    auto path = maker.tone("t.mp3", tone(2));
    testsupport::FixtureHttpServer server;
    server.get("/redirect", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "file://" + path);
    });
    server.start();
    for (const std::string& url : std::vector<std::string>{std::string(), path, "file://" + path, "file:" + path, "concat:" + path + "|" + path,
                                   "subfile,,start,0,end,0,,:" + path, std::string("pipe:0"), std::string("data:audio/mpeg;base64,AAAA"),
                                   server.url("/redirect"), "http://127.0.0.1:" + std::to_string(testsupport::refusedPort()) + "/"}) {
        SCOPED_TRACE(url);
        auto failure = openFailure(url);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->getDomain(), RNV::ExceptionDomainAVFormat);
        EXPECT_EQ(failure->getCode(), RNV::ExceptionCodeUnableToOpenInput);
    }
    EXPECT_FALSE(openFailure(path, true));
    EXPECT_EQ(RNVStreamPlayer::getCAFile(), "/etc/ssl/certs/ca-certificates.crt");
}

// While a verbose player exists FFmpeg's messages of every level are written; once the last
// verbose player is gone a debug message is dropped again.
TEST(RNVStreamPlayer, VerboseLoggingEndsWhenTheLastVerbosePlayerGoes) {
    auto logged = [] {
        platform::Log::Capture capture;
        av_log(nullptr, AV_LOG_DEBUG, "quorvel-debug-line\n");
        return capture.text().find("quorvel-debug-line") != std::string::npos;
    };
    EXPECT_FALSE(logged());
    {
        auto first = std::make_unique<RNVStreamPlayer>(true);
        {
            RNVStreamPlayer second(true);
            EXPECT_TRUE(logged());
        }
        EXPECT_TRUE(logged());
    }
    EXPECT_FALSE(logged());
}

// FFmpeg's messages on a stream (a format probed with a low score, junk skipped, a damaged frame)
// are the project's debug lines: off the terminal unless debug lines are asked for, and then
// written at FFmpeg's own default level and below. A fatal one is always written.
TEST(RNVStreamPlayer, FFmpegsMessagesAreDebugLinesButAFatalOneIsWritten) {
    RNVStreamPlayer player(false);  // FFmpeg is set up with the first player
    const std::vector<std::pair<int, std::string>> messages = {
        {AV_LOG_WARNING, "Format mp3 detected only with low score of 25, misdetection possible!"},
        {AV_LOG_INFO, "Skipping 417 bytes of junk at 0."},
        {AV_LOG_ERROR, "Header missing"},
        {AV_LOG_VERBOSE, "a detail even FFmpeg keeps to itself"},
        {AV_LOG_FATAL, "a fatal one"},
    };
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug lines asked for" : "by default");
        platform::Log::setDebugEnabled(debug);
        testing::internal::CaptureStderr();
        for (const auto& [level, text] : messages) av_log(nullptr, level, "%s\n", text.c_str());
        const std::string written = testing::internal::GetCapturedStderr();
        const std::string expected = debug ? "Format mp3 detected only with low score of 25, misdetection possible!\n"
                                             "Skipping 417 bytes of junk at 0.\nHeader missing\na fatal one\n"
                                           : "a fatal one\n";
        EXPECT_EQ(written, expected);
    }
    platform::Log::setDebugEnabled(false);
}

TEST(RNVStreamPlayer, ProbeReadsWithoutStartingAndAnOpenFailureLeavesNothingRunning) {
    TempDir dir;
    MediaMaker maker(dir.path());
    RNVStreamPlayer player(false);
    player.open(maker.tone("t.mp3", tone(2, 2)), true);
    player.selectAudioStream();
    player.reset();
    bool has = false;
    std::ostringstream text;
    EXPECT_TRUE(player.probeMetadata(&has, text, 25600));
    EXPECT_FALSE(has);
    EXPECT_EQ(text.str(), "");
    EXPECT_EQ(player.getState(), 0);
    EXPECT_FALSE(player.isLoopRunning());

    RNVStreamPlayer failed(false);
    EXPECT_THROW(failed.open((dir.path() / "missing.mp3").string(), true), RNV::Exception);
    EXPECT_EQ(failed.getState(), 0);
    EXPECT_FALSE(failed.isLoopRunning());
    failed.reset();
    EXPECT_FALSE(failed.isLoopRunning());
}
