#pragma once

// Opening inputs and running a reader over them, for the reader and recorder tests.

#include "player/core/RNVAudioStreamReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace readertest {

// An opened input with its stream information read.
class Input {
public:
    explicit Input(const std::string& url, const std::map<std::string, std::string>& options = {}) {
        AVDictionary* dictionary = nullptr;
        for (const auto& [key, value] : options) av_dict_set(&dictionary, key.c_str(), value.c_str(), 0);
        int result = avformat_open_input(&m_context, url.c_str(), nullptr, &dictionary);
        av_dict_free(&dictionary);
        if (result < 0) throw std::runtime_error("cannot open " + url);
        if (avformat_find_stream_info(m_context, nullptr) < 0) throw std::runtime_error("no stream info: " + url);
        m_streamIndex = av_find_best_stream(m_context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (m_streamIndex < 0) throw std::runtime_error("no audio in " + url);
    }
    ~Input() { avformat_close_input(&m_context); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    AVFormatContext* context() const { return m_context; }
    int streamIndex() const { return m_streamIndex; }
    AVStream* stream() const { return m_context->streams[m_streamIndex]; }
    std::unique_ptr<RNV::RNVAudioStreamReader> reader() const {
        return std::make_unique<RNV::RNVAudioStreamReader>(m_context, stream(), m_streamIndex);
    }

private:
    AVFormatContext* m_context = nullptr;
    int m_streamIndex = -1;
};

// What came out for one packet of the stream.
struct PacketSeen {
    int64_t position;
    int size;
    int result;                  // decode()
    std::vector<int32_t> chunkSizes;
    std::vector<std::string> metadata;
};

struct Decoded {
    std::vector<PacketSeen> packets;
    std::vector<int16_t> pcm;  // every chunk, in order (interleaved stereo)
    int outputRate = 0;
};

// Reads every packet, decodes those of the reader's stream and pops what they made. `beforeDecode`
// may change or look at the packet (index among the stream's packets).
inline Decoded decodeAll(Input& input, RNV::RNVAudioStreamReader& reader,
                         const std::function<void(int, AVPacket*)>& beforeDecode = nullptr) {
    Decoded decoded;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input.context(), packet) >= 0) {
        if (packet->stream_index == input.streamIndex()) {
            const int index = static_cast<int>(decoded.packets.size());
            if (beforeDecode) beforeDecode(index, packet);
            PacketSeen seen{packet->pos, packet->size, reader.decode(packet), {}, {}};
            while (auto chunk = reader.popFrames()) {
                seen.chunkSizes.push_back(chunk->size);
                seen.metadata.push_back(chunk->metadata);
                const auto* samples = reinterpret_cast<const int16_t*>(chunk->data);
                decoded.pcm.insert(decoded.pcm.end(), samples, samples + chunk->size / 2);
            }
            decoded.packets.push_back(std::move(seen));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    decoded.outputRate = reader.getOutputSampleRate();
    return decoded;
}

// The largest difference between two sample sequences over their common length.
inline int maxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

}  // namespace readertest
