/*
 * Carries failures of the playback core as a domain, a code and a message, and turns the two
 * numbers into fixed texts for the log and for platform::Error. FFmpeg results enter through
 * ThrowIfFFmpegError, which adds FFmpeg's own text; other failures enter through the
 * ThrowException overloads.
 */
#include "player/core/RNVException.h"
#include "platform/foundation/Log.h"

#include <cassert>
#include <cstdio>
#include <iterator>

extern "C" {
#include <libavutil/error.h>
}

namespace RNV {

namespace {
// Indexed by ExceptionDomain, so the order must follow the enum: 3 gives
// "ExceptionDomainPlaylists". toError passes these texts on as the error's domain.
constexpr const char* kDomainTexts[] = {
    "ExceptionDomainAVFormat",
    "ExceptionDomainAudioStreamReader",
    "ExceptionDomainAudioStreamRecorder",
    "ExceptionDomainPlaylists",
};

// Indexed by ExceptionCode, 0 to 17. An entry inserted in the middle without the same change in
// the enum would shift the texts after it.
constexpr const char* kCodeTexts[] = {
    "ExceptionCodeCreateFormatCtxFailed",
    "ExceptionCodeUnableToOpenInput",
    "RNVExceptionCodeAudioChannelIsMissing",
    "ExceptionCodeUnableToReadStreamInfo",
    "ExceptionCodeAudioCodecNotFound",
    "ExceptionCodeUnableToOpenAudioCodec",
    "ExceptionCodeUnableToAllocReSampler",
    "ExceptionCodeUnableToInitializeReSampler",
    "ExceptionCodeMissingEncoder",
    "ExceptionCodeUnableToAllocFormatCtx",
    "ExceptionCodeUnableToOpenFile",
    "ExceptionCodeUnableToCreateStream",
    "ExceptionCodeUnableToCopyCodecSettings",
    "ExceptionCodeUnableWriteHeaders",
    "ExceptionCodeNetworkError",
    "ExceptionCodeParserNotImplemented",
    "ExceptionCodeUnableToParsePlaylist",
    "ExceptionCodeUnsupportedType",
};
}  // namespace

// The domain must be one of the enum's values, 0 to 3. The text is a literal, so the pointer stays
// valid and is not to be freed.
const char* ExceptionDomainText(int32_t domain) {
    assert(domain >= 0 && domain < static_cast<int32_t>(std::size(kDomainTexts)) && "RNV::Exception domain");
    return kDomainTexts[domain];
}

const char* ExceptionCodeText(int32_t code) {
    assert(code >= 0 && code < static_cast<int32_t>(std::size(kCodeTexts)) && "RNV::Exception code");
    return kCodeTexts[code];
}

Exception::Exception(int32_t domain, int32_t code, std::string message)
    : m_message(std::move(message)), m_code(code), m_domain(domain) {}

const char* Exception::getDomainText() const { return ExceptionDomainText(m_domain); }

const char* Exception::getCodeText() const { return ExceptionCodeText(m_code); }

void Exception::print() const {
    platform::Log::warning("Exception: %s, domain = %s, code = %s", m_message.c_str(), getDomainText(), getCodeText());
}

platform::Error Exception::toError() const {
    return platform::Error::errorWithDomain(getDomainText(), m_code, m_message);
}

// av_strerror is one of the forwarders, so this call needs the codec libraries and ends the
// process when they cannot be loaded. A longer text is cut to 63 characters and the terminator.
std::string FFmpegErrorText(int result) {
    char text[64] = {};
    av_strerror(result, text, sizeof text);
    return text;
}

// FFmpeg reports errors as negative numbers and uses 0 or more for success or a count, so a result
// of 5 passes and -5 throws.
void ThrowIfFFmpegError(int result, int32_t domain, int32_t code) {
    if (result >= 0) return;
    throw Exception(domain, code, FFmpegErrorText(result));
}

void ThrowException(const std::string& message, int32_t domain, int32_t code) {
    throw Exception(domain, code, message);
}

void ThrowException(int32_t domain, int32_t code) { throw Exception(domain, code, std::string()); }

}  // namespace RNV
