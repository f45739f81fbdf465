#include "player/core/RNVAudioStreamRecorder.h"

#include "platform/foundation/Log.h"
#include "player/core/RNVException.h"

#include <fcntl.h>
#include <lame/lame.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

namespace RNV {

namespace {
// One frame holds fewer samples than the encoder's delay and padding that its tag declares.
constexpr int kFewestFrames = 3;
// The " (n)" numbers tried for one name.
constexpr int kMostNames = 10000;
std::string systemErrorText(int error) { return std::system_category().message(error); }

// The folder is there, may be written and has room: a name it did not take was refused for itself
// (file systems tell that with different errors: ENOENT, EPERM, EINVAL, EILSEQ, ENAMETOOLONG).
bool folderTakesFiles(const std::string& directory, int error) {
    if (error == 0 || error == EEXIST || error == ENOSPC || error == EDQUOT || error == EROFS) return false;
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    struct statvfs space {};
    if (::statvfs(directory.c_str(), &space) != 0 || (space.f_flag & ST_RDONLY) || space.f_bavail == 0) return false;
    return space.f_files == 0 || space.f_favail > 0;
}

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
                                               const std::string& prefix,
                                               const std::vector<std::string>& plainPrefixes) {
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
    m_prefixes.push_back(prefix);
    for (const auto& plain : plainPrefixes)
        if (std::find(m_prefixes.begin(), m_prefixes.end(), plain) == m_prefixes.end()) m_prefixes.push_back(plain);
    // Never replace a file: two recordings started in the same second would overwrite each other.
    // The name is chosen now and kept from other recorders of this process until the file has it.
    // (openat and linkat: the calls a stand-in file system of the tests takes over.)
    int error = 0;
    int fd = -1;
    {
        std::lock_guard lock(recorderNamesMutex());
        bool nameless = true;  // the folder can make a file without a name
        for (int tries = 0; tries < kMostNames; ++tries) {
            error = chooseName(1);
            if (error == 0 && nameless) {
                // Readable too: after a failed write the file is cut after its last whole frame.
                fd = ::openat(AT_FDCWD, directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
                error = fd < 0 ? errno : 0;
                if (fd >= 0 || !(error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS)) break;
                // Not made here: a named file, removed at the close when it gets too little audio.
                nameless = false;
                error = 0;
            }
            if (error == 0) {
                fd = ::openat(AT_FDCWD, m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                error = fd < 0 ? errno : 0;
                m_named = fd >= 0;
                if (m_named) break;
                if (error == EEXIST) continue;  // made meanwhile: the next free name
            }
            if (!takePlainPrefix(error)) break;
        }
        if (fd >= 0 && !m_named) m_nameReserved = recorderNames().insert(m_path).second;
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

void RNVAudioStreamRecorder::noteWriteError() { noteWriteError(errno ? errno : EIO); }

void RNVAudioStreamRecorder::noteWriteError(int error) {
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

int RNVAudioStreamRecorder::chooseName(int number) {
    for (int n = number; n <= kMostNames; ++n) {
        setName(n);
        struct stat status {};
        if (recorderNames().count(m_path) || ::lstat(m_path.c_str(), &status) == 0) continue;
        return errno == ENOENT ? 0 : errno;
    }
    return EEXIST;
}

void RNVAudioStreamRecorder::setName(int number) {
    m_nameNumber = number;
    const std::string& prefix = m_prefixes[m_prefixIndex];
    m_fileName = number == 1 ? prefix + ".mp3" : prefix + " (" + std::to_string(number) + ").mp3";
    m_path = m_directory + "/" + m_fileName;
    m_sharedPath->set(m_path);
}

bool RNVAudioStreamRecorder::takePlainPrefix(int error) {
    if (m_prefixIndex + 1 >= m_prefixes.size() || !folderTakesFiles(m_directory, error)) return false;
    platform::Log::warning("The folder refuses the recording name %s (%s), using %s instead", m_fileName.c_str(),
                           systemErrorText(error).c_str(), m_prefixes[m_prefixIndex + 1].c_str());
    ++m_prefixIndex;
    setName(1);
    return true;
}

void RNVAudioStreamRecorder::nameFile() {
    char descriptor[64];
    std::snprintf(descriptor, sizeof descriptor, "/proc/self/fd/%d", ::fileno(m_pFile));
    for (int tries = 0; !m_named && tries < kMostNames; ++tries) {
        int error = ::linkat(AT_FDCWD, descriptor, AT_FDCWD, m_path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        if (error != 0 && error != EEXIST) error = copyToNamedFile();
        if (error == 0) {
            m_named = true;
            break;
        }
        // Made by someone else meanwhile, or refused: another name.
        std::lock_guard lock(recorderNamesMutex());
        if (m_nameReserved) recorderNames().erase(m_path);
        m_nameReserved = false;
        if (error == EEXIST ? m_nameNumber >= kMostNames : !takePlainPrefix(error)) {
            // Never named: the recording cannot be kept (the folder went, or the disk is full).
            noteWriteError(error);
            break;
        }
        // The link reports what stands in the way of a name chooseName thought free.
        chooseName(error == EEXIST ? m_nameNumber + 1 : 1);
        if (error == EEXIST)
            platform::Log::warning("Recording file taken meanwhile, named %s instead", m_fileName.c_str());
        m_nameReserved = recorderNames().insert(m_path).second;
    }
    releaseName();
}

int RNVAudioStreamRecorder::copyToNamedFile() {
    const int from = ::fileno(m_pFile);
    const int to = ::openat(AT_FDCWD, m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (to < 0) return errno;
    // Unbuffered: the descriptor's offset is the stream's.
    const off_t position = ::lseek(from, 0, SEEK_CUR);
    struct stat status {};
    int error = position < 0 || ::fstat(from, &status) != 0 ? errno : 0;
    std::vector<char> buffer(64 * 1024);
    for (off_t at = 0; error == 0 && at < status.st_size;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
        if (got <= 0) {
            error = got < 0 ? errno : EIO;
            break;
        }
        for (ssize_t done = 0; error == 0 && done < got;) {
            const ssize_t put = ::pwrite(to, buffer.data() + done, static_cast<size_t>(got - done), at + done);
            if (put < 0)
                error = errno;
            else
                done += put;
        }
        at += got;
    }
    FILE* file = error == 0 ? ::fdopen(to, "wb") : nullptr;
    if (file && std::fseek(file, position, SEEK_SET) != 0) {
        error = errno;
        std::fclose(file);
        file = nullptr;
    } else if (!file) {
        if (error == 0) error = errno;
        ::close(to);
    }
    if (!file) {
        ::unlink(m_path.c_str());
        return error;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::fclose(m_pFile);
    m_pFile = file;
    return 0;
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
