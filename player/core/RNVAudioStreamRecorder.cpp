#include "player/core/RNVAudioStreamRecorder.h"

#include "platform/foundation/Log.h"
#include "player/core/RNVException.h"

#include <fcntl.h>
#include <lame/lame.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace RNV {

namespace {
// One frame holds fewer samples than the encoder's delay and padding that its tag declares.
constexpr int kFewestFrames = 3;
std::string systemErrorText(int error) { return std::system_category().message(error); }
}  // namespace

RNVAudioStreamRecorder::RNVAudioStreamRecorder(const RNVFramesSource& reader, const std::string& directory,
                                               const std::string& prefix) {
    m_pEncoder = lame_init();
    if (!m_pEncoder) ThrowException(ExceptionDomainAudioStreamRecorder, ExceptionCodeMissingEncoder);
    // The reader's output rate, which stays the same when the stream changes its own.
    lame_set_in_samplerate(m_pEncoder, reader.getOutputSampleRate());
    lame_set_out_samplerate(m_pEncoder, 44100);
    lame_set_num_channels(m_pEncoder, 2);
    lame_set_VBR(m_pEncoder, vbr_mtrh);
    if (lame_init_params(m_pEncoder) < 0) {
        lame_close(m_pEncoder);
        ThrowException(ExceptionDomainAudioStreamRecorder, ExceptionCodeMissingEncoder);
    }

    // Never replace a file: two recordings started in the same second would overwrite each other.
    int error = 0;
    for (int n = 1; n <= 10000; ++n) {
        m_fileName = n == 1 ? prefix + ".mp3" : prefix + " (" + std::to_string(n) + ").mp3";
        m_path = directory + "/" + m_fileName;
        int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            m_pFile = ::fdopen(fd, "wb");
            if (!m_pFile) {
                error = errno;
                ::close(fd);
                ::unlink(m_path.c_str());
            }
            break;
        }
        error = errno;
        if (error != EEXIST) break;
    }
    if (!m_pFile) {
        platform::Log::error("Unable to open mp3 file!");
        lame_close(m_pEncoder);
        ThrowException(systemErrorText(error), ExceptionDomainAudioStreamRecorder, ExceptionCodeUnableToOpenFile);
    }

    const size_t id3v2Size = lame_get_id3v2_tag(m_pEncoder, nullptr, 0);
    if (id3v2Size > 0) {
        std::vector<unsigned char> tag(id3v2Size);
        lame_get_id3v2_tag(m_pEncoder, tag.data(), tag.size());
        write(tag.data(), tag.size());
        m_id3v2Size = id3v2Size;
    }
    flushFile();
}

RNVAudioStreamRecorder::~RNVAudioStreamRecorder() { close(); }

bool RNVAudioStreamRecorder::write(const unsigned char* data, size_t size) {
    if (std::fwrite(data, 1, size, m_pFile) == size) return true;
    if (m_writeError.empty()) m_writeError = systemErrorText(errno ? errno : EIO);
    return false;
}

void RNVAudioStreamRecorder::flushFile() {
    if (std::fflush(m_pFile) != 0 && m_writeError.empty()) m_writeError = systemErrorText(errno ? errno : EIO);
}

void RNVAudioStreamRecorder::encode(const RNVFFmpegFrames* chunk) {
    // After a failed write (full disk) the file stays as it is; close() reports it.
    if (!m_pFile || !chunk || chunk->size <= 0 || !m_writeError.empty()) return;
    const int samples = chunk->size / 4;
    // LAME's worst case for this many samples.
    m_buffer.resize(static_cast<size_t>(samples) * 5 / 4 + 7200);
    int bytes = lame_encode_buffer_interleaved(m_pEncoder, reinterpret_cast<short*>(chunk->data), samples,
                                               m_buffer.data(), static_cast<int>(m_buffer.size()));
    if (bytes > 0 && write(m_buffer.data(), static_cast<size_t>(bytes))) m_frameBytes += static_cast<uint64_t>(bytes);
}

bool RNVAudioStreamRecorder::close() {
    if (!m_pFile) return m_writeError.empty();
    if (m_writeError.empty()) {
        unsigned char flushed[8192];
        int bytes = lame_encode_flush(m_pEncoder, flushed, sizeof flushed);
        if (bytes > 0 && write(flushed, static_cast<size_t>(bytes))) m_frameBytes += static_cast<uint64_t>(bytes);
        // The tags close every file that holds frames, also when the flush had nothing left.
        if (m_frameBytes > 0) {
            flushFile();
            writeId3v1Tag();
            flushFile();
            writeLameTag();
            flushFile();
        }
    }
    if (std::fclose(m_pFile) != 0 && m_writeError.empty()) m_writeError = systemErrorText(errno ? errno : EIO);
    m_pFile = nullptr;
    // Stopped before the audio outlasted the encoder's own delay (a split right before a stop):
    // no player could decode it, and a few milliseconds are no recording.
    const bool tooShort = m_frameBytes == 0 || lame_get_frameNum(m_pEncoder) < kFewestFrames;
    lame_close(m_pEncoder);
    m_pEncoder = nullptr;
    if (tooShort && m_writeError.empty()) ::unlink(m_path.c_str());
    return m_writeError.empty();
}

void RNVAudioStreamRecorder::writeId3v1Tag() {
    unsigned char tag[128];
    const size_t size = lame_get_id3v1_tag(m_pEncoder, tag, sizeof tag);
    if (size == 0) return;
    if (size > sizeof tag) {
        platform::Log::error("Error writing ID3v1 tag: buffer too small: buffer size=%lu  ID3v1 size=%zu",
                             static_cast<unsigned long>(sizeof tag), size);
        return;
    }
    if (!write(tag, size)) platform::Log::error("Error writing ID3v1 tag ");
}

void RNVAudioStreamRecorder::writeLameTag() {
    std::vector<unsigned char> frame(0x24000);
    const size_t size = lame_get_lametag_frame(m_pEncoder, frame.data(), frame.size());
    if (size == 0) return;
    platform::Log::toSystemLog("Writing LAME Tag...");
    if (size > frame.size()) {
        platform::Log::error("Error writing LAME-tag frame: buffer too small: buffer size=%lu  frame size=%zu",
                             static_cast<unsigned long>(frame.size()), size);
        return;
    }
    // The frame replaces the first MP3 frame, which LAME reserved for it after the ID3v2 tag.
    if (std::fseek(m_pFile, static_cast<long>(m_id3v2Size), SEEK_SET) != 0) {
        platform::Log::error("fatal error: can't update LAME-tag frame!");
        return;
    }
    if (write(frame.data(), size))
        platform::Log::toSystemLog("done");
    else
        platform::Log::error("Error writing LAME-tag ");
}

}  // namespace RNV
