/*
 * Generates sample audio files and probes them, so that a wrong codec, rate, channel count or
 * duration shows up here first.
 */
#include "tests/support/TempDir.h"
#include "tests/support/media/MediaMaker.h"

#include <gtest/gtest.h>

// The files later tests rely on have the shape they claim.
TEST(MediaMaker, FilesHaveTheirDeclaredShape) {
    testsupport::TempDir dir("quorvel-media");
    testsupport::MediaMaker media(dir.path());

    auto mp3 = testsupport::probeAudio(media.tone("t.mp3", {440, 48000, 1, "s16", 1.0, ""}));
    EXPECT_EQ(mp3.codec, "mp3");
    EXPECT_EQ(mp3.sampleRate, 48000);
    EXPECT_EQ(mp3.channels, 1);

    // Float samples in a WAV file have to stay float, not turn into 16-bit.
    auto wav = testsupport::probeAudio(media.tone("t.wav", {440, 22050, 2, "flt", 1.0, ""}));
    EXPECT_EQ(wav.codec, "pcm_f32le");
    EXPECT_EQ(wav.sampleRate, 22050);
    EXPECT_EQ(wav.channels, 2);

    auto several = testsupport::probeAudio(
        media.multiStream("m.mka", {{440, 44100, 1, "s16", 0.5, ""}, {660, 44100, 2, "s16", 0.5, ""},
                                    {880, 44100, 2, "s16", 0.5, ""}}));
    EXPECT_EQ(several.audioStreams, 3);
    // Only the first of the three streams is mono, so this shows which one the probe describes.
    EXPECT_EQ(several.channels, 1);

    auto container = testsupport::probeAudio(media.durationContainer("d.mka"));
    EXPECT_NEAR(container.duration, 90.9, 0.01);
}
