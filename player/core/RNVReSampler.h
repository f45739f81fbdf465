#pragma once

#include "player/core/RNVFFmpegFrames.h"

#include <memory>

struct AVFrame;
struct SwrContext;

namespace RNV {

// Converts decoded frames to a fixed output layout, format and rate. A frame whose channel count,
// format or rate differs from the last one rebuilds the context for the new input; the output
// stays as it was made.
// Threads: used only by its reader on the decode queue.
class RNVReSampler {
public:
    // Throws RNV::Exception (domain 1, code 6 or 7) when the context cannot be made.
    RNVReSampler(int inputChannels, int inputFormat, int inputRate, int outputChannels, int outputFormat,
                 int outputRate);
    ~RNVReSampler();
    RNVReSampler(const RNVReSampler&) = delete;
    RNVReSampler& operator=(const RNVReSampler&) = delete;

    // The converted frame, or null when the conversion fails. Throws RNV::Exception (domain 1,
    // code 6 or 7) when the input changed and no context can be made for it; the next call tries
    // again.
    std::unique_ptr<RNVFFmpegFrames> convert(const AVFrame* frame);

    int getOutputChannels() const { return m_outputChannels; }
    int getOutputFormat() const { return m_outputFormat; }
    int getOutputRate() const { return m_outputRate; }
    // FFmpeg's (negative) result of the last failed set-up, 0 when the last set-up worked.
    int getSetUpResult() const { return m_setUpResult; }

private:
    void setUp();

    int m_inputChannels;
    int m_inputFormat;
    int m_inputRate;
    int m_outputChannels;
    int m_outputRate;
    int m_outputFormat;
    SwrContext* m_pContext = nullptr;
    int m_setUpResult = 0;
};

}  // namespace RNV
