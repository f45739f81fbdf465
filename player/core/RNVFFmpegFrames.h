#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace RNV {

// One chunk of decoded audio: interleaved signed 16-bit little-endian stereo (4 bytes per
// sample frame), with the stream's ICY metadata text current when it was decoded.
class RNVFFmpegFrames {
public:
    explicit RNVFFmpegFrames(int32_t byteCount)
        : size(byteCount),
          data(static_cast<uint8_t*>(std::calloc(byteCount > 0 ? static_cast<size_t>(byteCount) : 1, 1))) {}
    // Takes ownership of a buffer from malloc.
    RNVFFmpegFrames(int32_t byteCount, uint8_t* buffer) : size(byteCount), data(buffer) {}
    ~RNVFFmpegFrames() { std::free(data); }
    RNVFFmpegFrames(const RNVFFmpegFrames&) = delete;
    RNVFFmpegFrames& operator=(const RNVFFmpegFrames&) = delete;

    int32_t size;
    uint8_t* data;
    std::string metadata;
};

// What the audio output needs of a reader: chunks in order and the count of queued bytes.
// Threads: popFrames and getBufferedBytes are called on the audio output's thread while the
// decode queue pushes.
class RNVFramesSource {
public:
    virtual ~RNVFramesSource() = default;
    // The oldest chunk, or null when none is queued.
    virtual std::unique_ptr<RNVFFmpegFrames> popFrames() = 0;
    virtual int32_t getBufferedBytes() = 0;
    // Sample rate of the chunks (fixed for the life of the source).
    virtual int getOutputSampleRate() const = 0;
};

}  // namespace RNV
