/*
 * Pins the exception type that carries a domain, a code and a message, and the helpers that throw
 * it. The text tests walk the raw numbers from 0 upward, so they fix both the spelling of each
 * name and its numeric value. The later tests go through the helpers and catch what they throw,
 * reading the three parts back with the getters.
 */
#include "player/core/RNVException.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

TEST(RNVException, DomainTexts) {
    const char* expected[] = {"ExceptionDomainAVFormat", "ExceptionDomainAudioStreamReader",
                              "ExceptionDomainAudioStreamRecorder", "ExceptionDomainPlaylists"};
    for (int d = 0; d < 4; ++d) EXPECT_STREQ(RNV::Exception(d, 0, "").getDomainText(), expected[d]) << d;
}

TEST(RNVException, CodeTexts) {
    const char* expected[] = {
        "ExceptionCodeCreateFormatCtxFailed",     "ExceptionCodeUnableToOpenInput",
        "RNVExceptionCodeAudioChannelIsMissing",  "ExceptionCodeUnableToReadStreamInfo",
        "ExceptionCodeAudioCodecNotFound",        "ExceptionCodeUnableToOpenAudioCodec",
        "ExceptionCodeUnableToAllocReSampler",    "ExceptionCodeUnableToInitializeReSampler",
        "ExceptionCodeMissingEncoder",            "ExceptionCodeUnableToAllocFormatCtx",
        "ExceptionCodeUnableToOpenFile",          "ExceptionCodeUnableToCreateStream",
        "ExceptionCodeUnableToCopyCodecSettings", "ExceptionCodeUnableWriteHeaders",
        "ExceptionCodeNetworkError",              "ExceptionCodeParserNotImplemented",
        "ExceptionCodeUnableToParsePlaylist",     "ExceptionCodeUnsupportedType",
    };
    // The array index is the code itself, so reordering the enum fails here: c = 2 must give the
    // one text that starts with "RNV". A code added at 18 needs a new entry and a higher bound.
    for (int c = 0; c < 18; ++c) EXPECT_STREQ(RNV::Exception(0, c, "").getCodeText(), expected[c]) << c;
}

TEST(RNVException, ConstructorTakesDomainCodeMessage) {
    RNV::Exception e(RNV::ExceptionDomainAVFormat, RNV::RNVExceptionCodeAudioChannelIsMissing, "");
    EXPECT_EQ(e.getDomain(), 0);
    EXPECT_EQ(e.getCode(), 2);
    EXPECT_EQ(e.getMessage(), "");
    // The error form swaps the domain number for its text, while the code stays a number.
    auto error = e.toError();
    EXPECT_EQ(error.domain, "ExceptionDomainAVFormat");
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.description, "");
}

TEST(RNVException, ThrowIfFFmpegErrorOnlyForNegativeResults) {
    EXPECT_NO_THROW(RNV::ThrowIfFFmpegError(0, 0, 1));
    // FFmpeg calls may return a positive count on success, so 17 must pass just like 0.
    EXPECT_NO_THROW(RNV::ThrowIfFFmpegError(17, 0, 1));
    try {
        // AVERROR negates the errno value, which makes the result negative. FFmpeg's number
        // supplies only the message; the code kept is the caller's, here 1.
        RNV::ThrowIfFFmpegError(AVERROR(ECONNREFUSED), RNV::ExceptionDomainAVFormat, RNV::ExceptionCodeUnableToOpenInput);
        FAIL() << "no throw";
    } catch (const RNV::Exception& e) {
        EXPECT_EQ(e.getDomain(), 0);
        EXPECT_EQ(e.getCode(), 1);
        EXPECT_EQ(e.getMessage(), "Connection refused");
    }
}

TEST(RNVException, FFmpegTextIsCutTo63Characters) {
    // An unknown error code gives FFmpeg's long fallback text; it must fit the 64-byte buffer.
    std::string text = RNV::FFmpegErrorText(-0x7ffffff0);
    EXPECT_LE(text.size(), 63u);
    EXPECT_FALSE(text.empty());
    char full[256] = {};
    // The return value is ignored because av_strerror fills the buffer with a generic text even
    // for a code it doesn't know.
    av_strerror(-0x7ffffff0, full, sizeof full);
    // substr returns the whole string when it is shorter than 63, so this holds whether or not the
    // text was cut.
    EXPECT_EQ(text, std::string(full).substr(0, 63));
}

TEST(RNVException, ThrowExceptionForms) {
    try {
        RNV::ThrowException("no parser", RNV::ExceptionDomainPlaylists, RNV::ExceptionCodeParserNotImplemented);
        // Unlike FAIL, this doesn't leave the test, so the form without a message is still tried.
        ADD_FAILURE() << "no throw";
    } catch (const RNV::Exception& e) {
        EXPECT_EQ(e.getMessage(), "no parser");
        EXPECT_EQ(e.getCode(), 15);
        EXPECT_EQ(e.getDomain(), 3);
    }
    try {
        RNV::ThrowException(RNV::ExceptionDomainAudioStreamReader, RNV::ExceptionCodeAudioCodecNotFound);
        ADD_FAILURE() << "no throw";
    } catch (const RNV::Exception& e) {
        EXPECT_EQ(e.getMessage(), "");
        // Wrapping one side in std::string compares characters; two C strings would be compared by
        // address.
        EXPECT_EQ(e.getDomainText(), std::string("ExceptionDomainAudioStreamReader"));
        EXPECT_EQ(e.getCode(), RNV::ExceptionCodeAudioCodecNotFound);
    }
}
