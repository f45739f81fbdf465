/*
 * Decodes the packets of one audio stream into 16-bit stereo chunks and queues them for output.
 * decode() resamples each frame, and pushChunk() gives the chunk first to the recorder, then to
 * the queue that popFrames() empties. m_bufferedBytes follows the queue's size. The recorder and
 * the audio kept between two songs are shared with the threads that control recording: decoding
 * locks m_recorderMutex itself, while the recording methods rely on their caller to hold it
 * through lockRecorder().
 */
#include "player/core/RNVAudioStreamReader.h"

#include "platform/foundation/Log.h"
#include "player/core/RNVAudioStreamRecorder.h"
#include "player/core/RNVException.h"
#include "player/core/RNVReSampler.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace RNV {

// Throws when no decoder fits or one cannot be opened. The destructor does not run after a throw
// here, so each failure path frees the codec context itself.
RNVAudioStreamReader::RNVAudioStreamReader(AVFormatContext* formatContext, AVStream* stream, int streamIndex)
    : m_pStream(stream), m_pFormatContext(formatContext), m_streamIndex(streamIndex) {
    const AVCodecParameters* parameters = stream->codecpar;
    m_pDecoder = avcodec_find_decoder(parameters->codec_id);
    if (!m_pDecoder) {
        char message[256];
        std::snprintf(message, sizeof message, "ffmpeg error: codec not '%s' found",
                      avcodec_get_name(parameters->codec_id));
        ThrowException(message, ExceptionDomainAudioStreamReader, ExceptionCodeAudioCodecNotFound);
    }
    m_pCodecContext = avcodec_alloc_context3(m_pDecoder);
    // A failed allocation becomes ENOMEM, so it takes the same error path as a failed copy or
    // open.
    int result = m_pCodecContext ? avcodec_parameters_to_context(m_pCodecContext, parameters) : AVERROR(ENOMEM);
    if (result >= 0) {
        m_pCodecContext->pkt_timebase = stream->time_base;
        m_pCodecContext->workaround_bugs = FF_BUG_AUTODETECT;
        result = avcodec_open2(m_pCodecContext, m_pDecoder, nullptr);
    }
    if (result < 0) {
        avcodec_free_context(&m_pCodecContext);
        ThrowIfFFmpegError(result, ExceptionDomainAudioStreamReader, ExceptionCodeUnableToOpenAudioCodec);
    }
    // Input and output rate are the same, so only the sample format and channels change: 48000 Hz
    // mono float becomes 48000 Hz stereo S16. A stream that names no rate counts as 44100.
    const int rate = m_pCodecContext->sample_rate > 0 ? m_pCodecContext->sample_rate : 44100;
    try {
        m_pResampler = std::make_unique<RNVReSampler>(m_pCodecContext->ch_layout.nb_channels,
                                                      m_pCodecContext->sample_fmt, rate, 2, AV_SAMPLE_FMT_S16,
                                                      rate);
    } catch (...) {
        avcodec_free_context(&m_pCodecContext);
        throw;
    }
}

RNVAudioStreamReader::~RNVAudioStreamReader() {
    m_pResampler.reset();
    // The recorder was built with a reference to a reader, so it is closed before the codec
    // context goes. No lock is taken: decoding must have ended by now.
    if (m_pRecorder) {
        m_pRecorder->close();
        m_pRecorder.reset();
    }
    av_frame_free(&m_pFrame);
    avcodec_free_context(&m_pCodecContext);
    dropQueuedChunks();
}

int RNVAudioStreamReader::decode(AVPacket* packet) {
    // FFmpeg takes an empty packet as the end of the stream and would refuse later ones, so it is
    // never sent.
    if (!packet || packet->size <= 0) return kDecoded;
    if (!m_pFrame) {
        m_pFrame = av_frame_alloc();
        if (!m_pFrame) return kSkipped;
    }
    {
        std::lock_guard lock(m_recorderMutex);
        RNVPacketTail* packets = nullptr;
        if (m_pRecorder)
            packets = &m_pRecorder->packetTail();
        else if (m_pBetweenSongs)
            packets = &m_pBetweenSongs->packets;
        m_packetHeld = Held::No;
        // A packet the tail refuses is audio the recording already holds. It is still decoded and
        // played, but m_packetHeld keeps its chunks out of the file.
        if (packets && !packets->admit(packet->data, static_cast<size_t>(packet->size)))
            m_packetHeld = packets->repeatedEarlierFile() ? Held::InAnEarlierFile : Held::InThisFile;
    }
    int result = avcodec_send_packet(m_pCodecContext, packet);
    // When the decoder is full, the send gives EAGAIN and sent stays false. The loop then takes
    // out the waiting frames, sends the packet once more and reads until the next EAGAIN, which
    // ends the call with kDecoded.
    bool sent = result >= 0;
    if (result == AVERROR(EAGAIN)) result = 0;  // frames still to take out first; sent below
    while (result >= 0) {
        result = avcodec_receive_frame(m_pCodecContext, m_pFrame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            if (sent) return kDecoded;
            result = avcodec_send_packet(m_pCodecContext, packet);
            sent = true;
            continue;
        }
        if (result < 0) break;
        std::unique_ptr<RNVFFmpegFrames> chunk;
        try {
            chunk = m_pResampler->convert(m_pFrame);
        } catch (const Exception& e) {
            av_frame_unref(m_pFrame);
            e.print();
            // A resampler failure goes back as a negative code, not as kSkipped, so the caller can
            // tell it from a single bad packet.
            return m_pResampler->getSetUpResult() < 0 ? m_pResampler->getSetUpResult() : AVERROR(EINVAL);
        }
        av_frame_unref(m_pFrame);
        if (chunk) pushChunk(std::move(chunk));
    }
    // Clears the decoder's state, so the broken packet does not affect the next one.
    avcodec_flush_buffers(m_pCodecContext);
    platform::Log::debug("decode audio error, skip packet: %s", FFmpegErrorText(result).c_str());
    return kSkipped;
}

void RNVAudioStreamReader::pushChunk(std::unique_ptr<RNVFFmpegFrames> chunk) {
    {
        std::lock_guard lock(m_recorderMutex);
        if (m_pRecorder && m_packetHeld == Held::No && m_pRecorder->encode(chunk.get())) m_recordingFailed.store(true);
        if (!m_pRecorder && m_pBetweenSongs && m_packetHeld == Held::No) keepForNextSong(*chunk);
    }
    // Metadata handed in with the packet wins over FFmpeg's option, even when empty; the chunk
    // then carries none.
    if (m_packetMetadata) {
        if (!m_packetMetadata->empty()) chunk->metadata = *m_packetMetadata;
    } else if (m_pFormatContext) {
        uint8_t* text = nullptr;
        // The option belongs to the HTTP layer below the format context, hence the search through
        // children. FFmpeg allocates the text, so an empty one is freed too.
        if (av_opt_get(m_pFormatContext, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &text) >= 0 && text) {
            if (*text) chunk->metadata = reinterpret_cast<const char*>(text);
            av_free(text);
        }
    }
    // Counted before it can be popped, so the count never goes below what is queued.
    const int32_t size = chunk->size;
    m_bufferedBytes.fetch_add(size);
    // Once pushed, the chunk may already be popped and deleted by the output, so only release()
    // may follow, and the size was copied beforehand.
    if (m_queue.push(chunk.get()))
        chunk.release();
    else
        m_bufferedBytes.fetch_sub(size);  // no memory for a further node: the chunk is dropped
}

std::unique_ptr<RNVFFmpegFrames> RNVAudioStreamReader::popFrames() {
    RNVFFmpegFrames* chunk = nullptr;
    if (!m_queue.pop(chunk)) return nullptr;
    m_bufferedBytes.fetch_sub(chunk->size);
    return std::unique_ptr<RNVFFmpegFrames>(chunk);
}

int32_t RNVAudioStreamReader::getBufferedBytes() { return m_bufferedBytes.load(); }

int RNVAudioStreamReader::getOutputSampleRate() const { return m_pResampler->getOutputRate(); }

void RNVAudioStreamReader::flush() {
    avcodec_flush_buffers(m_pCodecContext);
    dropQueuedChunks();
}

void RNVAudioStreamReader::dropQueuedChunks() {
    // Subtracts what it drops rather than zeroing, so a chunk the output is popping meanwhile
    // cannot leave the count below zero.
    RNVFFmpegFrames* chunk = nullptr;
    while (m_queue.pop(chunk)) {
        m_bufferedBytes.fetch_sub(chunk->size);
        delete chunk;
    }
}

RNVAudioStreamRecorder* RNVAudioStreamReader::startRecording(const std::string& directory, const std::string& prefix,
                                                             double shortestKept, bool nextSong,
                                                             const std::vector<std::string>& plainPrefixes) {
    // Taken out first, so the kept audio is used by this start or dropped, even if making the
    // recorder throws. A recorder already running is returned unchanged and the arguments are
    // ignored.
    auto between = std::move(m_pBetweenSongs);
    if (!m_pRecorder) {
        auto recorder = std::make_unique<RNVAudioStreamRecorder>(*this, directory, prefix, plainPrefixes);
        recorder->setShortestKept(shortestKept);
        if (nextSong && between) {
            // The packet tail goes over before the kept chunks, whose packets it has already
            // admitted. The chunks are then encoded in order, ahead of new audio.
            recorder->goOnFromPacketTail(std::move(between->packets));
            for (const auto& chunk : between->chunks)
                if (recorder->encode(chunk.get())) m_recordingFailed.store(true);
        }
        m_pRecorder = std::move(recorder);
    }
    return m_pRecorder.get();
}

bool RNVAudioStreamReader::stopRecording(std::string* writeError, int* writeErrorCode, bool nextSong) {
    m_pBetweenSongs.reset();
    if (!m_pRecorder) return true;
    // Must come before close(), which would otherwise remove a song shorter than the limit.
    if (nextSong) m_pRecorder->setShortestKept(0);
    bool complete = m_pRecorder->close();
    if (!complete && writeError) *writeError = m_pRecorder->getWriteError();
    if (!complete && writeErrorCode) *writeErrorCode = m_pRecorder->getWriteErrorCode();
    // No packet falls between two files of a recording, nor out of what it holds: a burst after a
    // drop would repeat what follows such a gap.
    if (nextSong && complete) {
        m_pBetweenSongs = std::make_unique<BetweenSongs>();
        m_pBetweenSongs->packets = m_pRecorder->takePacketTail();
        // Starts a new file in the tail, so packets repeated from the closed song count as held in
        // an earlier file.
        m_pBetweenSongs->packets.startFile();
    }
    m_pRecorder.reset();
    return complete;
}

// Copies the chunk, because the original goes on to the output queue. The limit counts 4 bytes per
// stereo S16 sample pair, 176400 bytes a second at 44100 Hz. Beyond it everything kept is dropped,
// the packet tail included, and the next recording starts afresh.
void RNVAudioStreamReader::keepForNextSong(const RNVFFmpegFrames& chunk) {
    // A next song that never comes (its file could not be made) keeps little for long.
    if (m_pBetweenSongs->bytes + chunk.size > int64_t{kBetweenSongsSeconds} * 4 * getOutputSampleRate()) {
        m_pBetweenSongs.reset();
        return;
    }
    auto copy = std::make_unique<RNVFFmpegFrames>(chunk.size);
    std::memcpy(copy->data, chunk.data, static_cast<size_t>(chunk.size));
    m_pBetweenSongs->bytes += chunk.size;
    m_pBetweenSongs->chunks.push_back(std::move(copy));
}

bool RNVAudioStreamReader::recordingHasFailed() const { return m_pRecorder && m_pRecorder->hasFailed(); }

// Leaves the file open: unlike stopRecording(), nothing is closed and the caller owns the
// recorder.
std::unique_ptr<RNVAudioStreamRecorder> RNVAudioStreamReader::takeRecorder() { return std::move(m_pRecorder); }

// On false the recorder stays with the caller. The sample rate is not compared here, so the caller
// must do that first.
bool RNVAudioStreamReader::adoptRecorder(std::unique_ptr<RNVAudioStreamRecorder>& recorder) {
    if (m_pRecorder || !recorder) return false;
    m_pBetweenSongs.reset();
    m_pRecorder = std::move(recorder);
    m_pRecorder->joinConnection();
    return true;
}

// decode() and pushChunk() take the same mutex, so holding it stalls decoding. Every path must
// reach unlockRecorder(), exceptions included.
void RNVAudioStreamReader::lockRecorder() { m_recorderMutex.lock(); }

void RNVAudioStreamReader::unlockRecorder() { m_recorderMutex.unlock(); }

void RNVAudioStreamReader::printInfo() {
    const char* format = av_get_sample_fmt_name(m_pCodecContext->sample_fmt);
    // Planar 16-bit stereo also counts as converted, since AV_SAMPLE_FMT_S16 is the interleaved
    // format.
    const bool converts = m_pCodecContext->sample_fmt != AV_SAMPLE_FMT_S16 || m_pCodecContext->ch_layout.nb_channels != 2;
    platform::Log::debug("sample format: %s, codec: %s, bits per sample: %d, sample rate: %d, channels: %d, "
                         "resampling: %s",
                         format ? format : "none", m_pDecoder->name,
                         av_get_bytes_per_sample(m_pCodecContext->sample_fmt) * 8, m_pCodecContext->sample_rate,
                         m_pCodecContext->ch_layout.nb_channels, converts ? "yes" : "no");
}

}  // namespace RNV
