#pragma once

#include <cstdint>

namespace RNV {

// Layout of linear PCM as the output side describes it.
struct RNVStreamDescription {
    double mSampleRate = 0;
    uint32_t mFormatFlags = 0;
    uint32_t mBytesPerPacket = 0;
    uint32_t mFramesPerPacket = 0;
    uint32_t mBytesPerFrame = 0;
    uint32_t mChannelsPerFrame = 0;
    uint32_t mBitsPerChannel = 0;

    bool operator==(const RNVStreamDescription&) const = default;
};

constexpr uint32_t kRNVFormatFlagsSignedIntegerPacked = 12;

// Signed 16-bit packed interleaved stereo at a rate (44100 when the rate is not known).
inline RNVStreamDescription RNVMakePCMFormat(double sampleRate) {
    RNVStreamDescription d;
    d.mSampleRate = sampleRate > 0 ? sampleRate : 44100.0;
    d.mFormatFlags = kRNVFormatFlagsSignedIntegerPacked;
    d.mBytesPerPacket = 4;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = 4;
    d.mChannelsPerFrame = 2;
    d.mBitsPerChannel = 16;
    return d;
}

}  // namespace RNV
