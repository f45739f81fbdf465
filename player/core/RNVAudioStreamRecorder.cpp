#include "player/core/RNVAudioStreamRecorder.h"

#include "platform/foundation/Log.h"
#include "player/core/RNVException.h"

#include <fcntl.h>
#include <lame/lame.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

namespace RNV {

namespace {
// One frame holds fewer samples than the encoder's delay and padding that its tag declares.
constexpr int kFewestFrames = 3;
std::string systemErrorText(int error) { return std::system_category().message(error); }

// The paths of the recorders whose file has no name yet.
std::mutex& recorderNamesMutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<std::string>& recorderNames() {
    static std::set<std::string> names;
    return names;
}

// The byte length of the MPEG audio layer III frame whose header starts `header`, 0 when it is none.
uint64_t layer3FrameLength(const unsigned char header[4]) {
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return 0;
    const int version = (header[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layer = (header[1] >> 1) & 3;    // 1: layer III
    const int bitrateIndex = header[2] >> 4;
    const int rateIndex = (header[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    static constexpr int kMpeg1Kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr int kMpeg2Kbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static constexpr int kMpeg1Rates[] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int kbps = mpeg1 ? kMpeg1Kbps[bitrateIndex] : kMpeg2Kbps[bitrateIndex];
    const int rate = kMpeg1Rates[rateIndex] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
    const int padding = (header[2] >> 1) & 1;
    return static_cast<uint64_t>((mpeg1 ? 144000 : 72000) * kbps / rate + padding);
}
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

    m_inputRate = reader.getOutputSampleRate();
    m_directory = directory;
    m_prefix = prefix;
    // Never replace a file: two recordings started in the same second would overwrite each other.
    // The name is chosen now and kept from other recorders of this process until the file has it.
    int error = 0;
    int fd = -1;
    {
        std::lock_guard lock(recorderNamesMutex());
        for (int n = 1; n <= 10000; ++n) {
            m_nameNumber = n;
            m_fileName = n == 1 ? prefix + ".mp3" : prefix + " (" + std::to_string(n) + ").mp3";
            m_path = directory + "/" + m_fileName;
            struct stat status {};
            if (recorderNames().count(m_path) || ::lstat(m_path.c_str(), &status) == 0) {
                error = EEXIST;
                continue;
            }
            error = errno;
            break;
        }
        if (error == ENOENT) {
            // Readable too: after a failed write the file is cut after its last whole frame.
            fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
            error = fd < 0 ? errno : 0;
            if (fd < 0 && (error == EOPNOTSUPP || error == EISDIR || error == EINVAL)) {
                fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                error = fd < 0 ? errno : 0;
                m_named = fd >= 0;
            }
            if (fd >= 0 && !m_named) m_nameReserved = recorderNames().insert(m_path).second;
        }
    }
    if (fd >= 0) {
        m_pFile = ::fdopen(fd, "wb");
        if (!m_pFile) {
            error = errno;
            ::close(fd);
            if (m_named) ::unlink(m_path.c_str());
            releaseName();
        }
    }
    if (!m_pFile) {
        platform::Log::error("Unable to open mp3 file!");
        lame_close(m_pEncoder);
        ThrowException(systemErrorText(error), ExceptionDomainAudioStreamRecorder, ExceptionCodeUnableToOpenFile);
    }

    // Unbuffered: what a failed write leaves in the file is exactly what the system took.
    std::setvbuf(m_pFile, nullptr, _IONBF, 0);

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
    noteWriteError();
    return false;
}

void RNVAudioStreamRecorder::flushFile() {
    if (std::fflush(m_pFile) != 0) noteWriteError();
}

void RNVAudioStreamRecorder::noteWriteError() {
    const int error = errno ? errno : EIO;
    if (!m_writeError.empty()) return;
    m_writeError = systemErrorText(error);
    m_writeErrorCode = error;
}

bool RNVAudioStreamRecorder::encode(const RNVFFmpegFrames* chunk) {
    // After a failed write (full disk) the file stays as it is; close() cuts and reports it.
    if (!m_pFile || !chunk || chunk->size <= 0 || !m_writeError.empty()) return false;
    const int samples = chunk->size / 4;
    // LAME's worst case for this many samples.
    m_buffer.resize(static_cast<size_t>(samples) * 5 / 4 + 7200);
    int bytes = lame_encode_buffer_interleaved(m_pEncoder, reinterpret_cast<short*>(chunk->data), samples,
                                               m_buffer.data(), static_cast<int>(m_buffer.size()));
    m_samples += static_cast<uint64_t>(samples);
    if (bytes <= 0) return false;
    if (!write(m_buffer.data(), static_cast<size_t>(bytes))) return true;
    m_frameBytes += static_cast<uint64_t>(bytes);
    if (!m_named && lame_get_frameNum(m_pEncoder) >= kFewestFrames) nameFile();
    return !m_writeError.empty();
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
    // A failed write may have left part of a frame: the frames before it still play.
    const bool failed = !m_writeError.empty();
    const uint64_t framesLeft = failed ? cutAfterLastWholeFrame() : 0;
    // Stopped before the audio outlasted the encoder's own delay: no player could decode it, and a
    // few milliseconds are no recording. Likewise a file on a full disk that got no audio, and one
    // shorter than its owner keeps.
    const bool tooShort = failed ? framesLeft < kFewestFrames
                                 : m_frameBytes == 0 || lame_get_frameNum(m_pEncoder) < kFewestFrames ||
                                       static_cast<double>(m_samples) < m_shortestKeptSeconds * m_inputRate;
    if (!tooShort && !m_named) nameFile();
    if (std::fclose(m_pFile) != 0) noteWriteError();
    m_pFile = nullptr;
    lame_close(m_pEncoder);
    m_pEncoder = nullptr;
    if (tooShort && m_named) ::unlink(m_path.c_str());
    releaseName();
    return m_writeError.empty();
}

void RNVAudioStreamRecorder::nameFile() {
    char descriptor[64];
    std::snprintf(descriptor, sizeof descriptor, "/proc/self/fd/%d", ::fileno(m_pFile));
    while (!m_named) {
        if (::linkat(AT_FDCWD, descriptor, AT_FDCWD, m_path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_named = true;
            break;
        }
        const int error = errno;
        if (error != EEXIST || m_nameNumber >= 10000) {
            // Never named: the recording cannot be kept (the folder went, or the disk is full).
            noteWriteError();
            break;
        }
        // Made by someone else meanwhile.
        std::lock_guard lock(recorderNamesMutex());
        if (m_nameReserved) recorderNames().erase(m_path);
        do {
            ++m_nameNumber;
            m_fileName = m_prefix + " (" + std::to_string(m_nameNumber) + ").mp3";
            m_path = m_directory + "/" + m_fileName;
        } while (recorderNames().count(m_path) && m_nameNumber < 10000);
        m_nameReserved = recorderNames().insert(m_path).second;
        platform::Log::warning("Recording file taken meanwhile, named %s instead", m_fileName.c_str());
    }
    releaseName();
}

void RNVAudioStreamRecorder::releaseName() {
    if (!m_nameReserved) return;
    std::lock_guard lock(recorderNamesMutex());
    recorderNames().erase(m_path);
    m_nameReserved = false;
}

uint64_t RNVAudioStreamRecorder::cutAfterLastWholeFrame() {
    const int fd = ::fileno(m_pFile);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return 0;
    const auto size = static_cast<uint64_t>(status.st_size);
    uint64_t end = m_id3v2Size;
    uint64_t frames = 0;
    unsigned char header[4];
    while (end + sizeof header <= size &&
           ::pread(fd, header, sizeof header, static_cast<off_t>(end)) == static_cast<ssize_t>(sizeof header)) {
        const uint64_t length = layer3FrameLength(header);
        if (length == 0 || end + length > size) break;
        end += length;
        ++frames;
    }
    if (end > size || ::ftruncate(fd, static_cast<off_t>(end)) != 0) return 0;
    if (frames == 0) return 0;
    // The first frame is the one the encoder keeps for its tag (it tells the tag's size): no audio.
    return lame_get_lametag_frame(m_pEncoder, nullptr, 0) > 0 ? frames - 1 : frames;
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
