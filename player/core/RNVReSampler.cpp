/*
 * Turns decoded audio frames into packed audio of one fixed output format through libswresample.
 * The constructor makes the context with setUp(), and convert() makes it again when a frame's
 * input differs or a failed set-up left none. Samples the outgoing context still holds are drained
 * first and placed ahead of the new frame's audio. The context carries its delay from call to
 * call, so frames have to come in stream order.
 */
#include "player/core/RNVReSampler.h"

#include "platform/foundation/Log.h"
#include "player/core/RNVException.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace RNV {

RNVReSampler::RNVReSampler(int inputChannels, int inputFormat, int inputRate, int outputChannels, int outputFormat,
                           int outputRate)
    : m_inputChannels(inputChannels),
      m_inputFormat(inputFormat),
      m_inputRate(inputRate),
      m_outputChannels(outputChannels),
      m_outputRate(outputRate),
      m_outputFormat(outputFormat) {
    setUp();
}

RNVReSampler::~RNVReSampler() { swr_free(&m_pContext); }

void RNVReSampler::setUp() {
    AVChannelLayout outLayout{};
    AVChannelLayout inLayout{};
    // The layouts follow from the channel counts alone: 2 gives stereo, whatever layout the frame
    // itself names.
    av_channel_layout_default(&outLayout, m_outputChannels);
    av_channel_layout_default(&inLayout, m_inputChannels);
    int result = swr_alloc_set_opts2(&m_pContext, &outLayout, static_cast<AVSampleFormat>(m_outputFormat),
                                     m_outputRate, &inLayout, static_cast<AVSampleFormat>(m_inputFormat),
                                     m_inputRate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    if (result < 0 || !m_pContext) {
        // Freeing also nulls the pointer, which makes the next convert() try again. When the
        // constructor throws, no destructor runs, so the context has to go here.
        swr_free(&m_pContext);
        m_setUpResult = result < 0 ? result : AVERROR(ENOMEM);
        ThrowException("ffmpeg error: unable to allocate alloc reSampler\n", ExceptionDomainAudioStreamReader,
                       ExceptionCodeUnableToAllocReSampler);
    }
    result = swr_init(m_pContext);
    if (result < 0) {
        swr_free(&m_pContext);
        m_setUpResult = result;
        ThrowIfFFmpegError(result, ExceptionDomainAudioStreamReader, ExceptionCodeUnableToInitializeReSampler);
    }
    m_setUpResult = 0;
}

std::unique_ptr<RNVFFmpegFrames> RNVReSampler::convert(const AVFrame* frame) {
    const int bytesPerFrame = av_get_bytes_per_sample(static_cast<AVSampleFormat>(m_outputFormat)) * m_outputChannels;
    // Samples the old context still holds when the input changes: they belong before this frame.
    uint8_t* tail = nullptr;
    int tailSamples = 0;
    if (!m_pContext || frame->ch_layout.nb_channels != m_inputChannels || frame->format != m_inputFormat ||
        frame->sample_rate != m_inputRate) {
        if (m_pContext) {
            int pending = swr_get_out_samples(m_pContext, 0);
            if (pending > 0) {
                tail = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(pending) * bytesPerFrame));
                uint8_t* planes[1] = {tail};
                // Null input flushes the old context. The pending count is an upper bound, so the
                // number returned is what counts. If malloc fails, the old samples are dropped and
                // the frame is still converted.
                tailSamples = tail ? swr_convert(m_pContext, planes, pending, nullptr, 0) : 0;
                if (tailSamples < 0) tailSamples = 0;
            }
        }
        swr_free(&m_pContext);
        // Stored before setUp(), which reads them.
        m_inputChannels = frame->ch_layout.nb_channels;
        m_inputFormat = frame->format;
        m_inputRate = frame->sample_rate;
        try {
            setUp();
        } catch (...) {
            std::free(tail);
            throw;
        }
    }

    // swr keeps a delay: ask it how much can come out, not out x n / in.
    int outSamples = swr_get_out_samples(m_pContext, frame->nb_samples);
    // Alignment 1 adds no padding, so the tail and the new samples lie back to back. A negative
    // estimate leaves the buffer null and ends in the warning below.
    int bufferSize = outSamples < 0 ? -1
                                    : av_samples_get_buffer_size(nullptr, m_outputChannels, outSamples + tailSamples,
                                                                 static_cast<AVSampleFormat>(m_outputFormat), 1);
    if (bufferSize == 0) {  // nothing can come out yet
        std::free(tail);
        return nullptr;
    }
    uint8_t* buffer = bufferSize > 0 ? static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bufferSize))) : nullptr;
    int produced = -1;
    if (buffer) {
        if (tailSamples > 0) std::memcpy(buffer, tail, static_cast<size_t>(tailSamples) * bytesPerFrame);
        // One plane is passed, so the output format has to be interleaved. Writing starts right
        // behind the tail.
        uint8_t* planes[1] = {buffer + static_cast<size_t>(tailSamples) * bytesPerFrame};
        produced = swr_convert(m_pContext, planes, outSamples, const_cast<const uint8_t**>(frame->extended_data),
                               frame->nb_samples);
    }
    std::free(tail);
    if (produced < 0) {
        platform::Log::warning("resample audio failed");
        std::free(buffer);
        return nullptr;
    }
    // The size counts what came out, not the room reserved: 16-bit stereo has 4 bytes per frame,
    // so 1000 produced and 20 from the tail give 4080.
    return std::make_unique<RNVFFmpegFrames>((produced + tailSamples) * bytesPerFrame, buffer);
}

}  // namespace RNV
