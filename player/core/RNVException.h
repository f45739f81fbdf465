#pragma once

#include "platform/foundation/Error.h"

#include <cstdint>
#include <string>

namespace RNV {

enum ExceptionDomain : int32_t {
    ExceptionDomainAVFormat = 0,
    ExceptionDomainAudioStreamReader = 1,
    ExceptionDomainAudioStreamRecorder = 2,
    ExceptionDomainPlaylists = 3,
};

enum ExceptionCode : int32_t {
    ExceptionCodeCreateFormatCtxFailed = 0,
    ExceptionCodeUnableToOpenInput = 1,
    RNVExceptionCodeAudioChannelIsMissing = 2,
    ExceptionCodeUnableToReadStreamInfo = 3,
    ExceptionCodeAudioCodecNotFound = 4,
    ExceptionCodeUnableToOpenAudioCodec = 5,
    ExceptionCodeUnableToAllocReSampler = 6,
    ExceptionCodeUnableToInitializeReSampler = 7,
    ExceptionCodeMissingEncoder = 8,
    ExceptionCodeUnableToAllocFormatCtx = 9,
    ExceptionCodeUnableToOpenFile = 10,
    ExceptionCodeUnableToCreateStream = 11,
    ExceptionCodeUnableToCopyCodecSettings = 12,
    ExceptionCodeUnableWriteHeaders = 13,
    ExceptionCodeNetworkError = 14,
    ExceptionCodeParserNotImplemented = 15,
    ExceptionCodeUnableToParsePlaylist = 16,
    ExceptionCodeUnsupportedType = 17,
};

// The one failure type of the playback core, thrown and caught by value. It has no base class:
// every boundary that must stop it names it.
class Exception {
public:
    Exception(int32_t domain, int32_t code, std::string message);

    std::string getMessage() const { return m_message; }
    int32_t getCode() const { return m_code; }
    int32_t getDomain() const { return m_domain; }
    const char* getDomainText() const;
    const char* getCodeText() const;
    void print() const;

    // The error handed to the object layer: domain text, code, message.
    platform::Error toError() const;

private:
    std::string m_message;
    int32_t m_code;
    int32_t m_domain;
};

const char* ExceptionDomainText(int32_t domain);
const char* ExceptionCodeText(int32_t code);

// FFmpeg's text for a negative result, as it fits a 64-byte buffer.
std::string FFmpegErrorText(int result);

// Does nothing for 0 and positive results; otherwise throws with FFmpeg's text for the result.
void ThrowIfFFmpegError(int result, int32_t domain, int32_t code);
[[noreturn]] void ThrowException(const std::string& message, int32_t domain, int32_t code);
[[noreturn]] void ThrowException(int32_t domain, int32_t code);

}  // namespace RNV
