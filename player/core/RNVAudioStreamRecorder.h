#pragma once

#include "player/core/RNVFFmpegFrames.h"
#include "player/core/RNVPacketTail.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct lame_global_struct;

namespace RNV {

// The path of a recording's file as its recorder names it: the name may change after the start (a
// name taken meanwhile, or one the folder refuses), and whoever lists or reports the file reads
// it here. Threads: the recorder sets it, any thread reads it.
class RNVRecordingPath {
public:
    explicit RNVRecordingPath(std::string path) : m_path(std::move(path)) {}
    std::string get() const {
        std::lock_guard lock(m_mutex);
        return m_path;
    }
    void set(std::string path) {
        std::lock_guard lock(m_mutex);
        m_path = std::move(path);
    }

private:
    mutable std::mutex m_mutex;
    std::string m_path;
};

// Writes the chunks of a reader to an MP3 file (44100 Hz stereo, variable bit rate).
// Threads: the reader admits packets and calls encode on the decode queue under its recorder mutex;
// the owner constructs, joins, closes and destroys it under the same mutex, so no two calls ever
// overlap.
class RNVAudioStreamRecorder {
public:
    // Records into directory/prefix.mp3 without replacing a file: when the name is taken (on disk,
    // or by another recorder of this process), " (2)", " (3)"... go before ".mp3". The file gets
    // its name once it holds audio (three frames): until then it has none, so no stop, quit or
    // crash leaves a file without audio (where the file system cannot make a nameless file, it is
    // named at once and removed at close instead). A name the folder refuses while it takes files
    // (FAT, exFAT, NTFS or a network share refusing a character) gives way to the plain prefixes,
    // in turn. The chunks come at the reader's output rate.
    // Throws RNV::Exception domain 2, code 10 with the system's error text when no file can be made.
    RNVAudioStreamRecorder(const RNVFramesSource& reader, const std::string& directory, const std::string& prefix,
                           const std::vector<std::string>& plainPrefixes = {});
    ~RNVAudioStreamRecorder();  // closes
    RNVAudioStreamRecorder(const RNVAudioStreamRecorder&) = delete;
    RNVAudioStreamRecorder& operator=(const RNVAudioStreamRecorder&) = delete;

    // True once: on the call whose write failed first (a full disk). Encoding stops there.
    bool encode(const RNVFFmpegFrames* chunk);
    // The compressed packets whose chunks come next go through it (RNVPacketTail::admit): a
    // packet it repeats (a server's burst after joinConnection) has its chunks left out. They are
    // the recording's, this file's and those of the files before it (a split recording's songs):
    // they go on to the file of its next song, so that a join leaves out what any of them holds.
    RNVPacketTail& packetTail() { return m_packets; }
    RNVPacketTail takePacketTail() { return std::exchange(m_packets, RNVPacketTail()); }
    void goOnFromPacketTail(RNVPacketTail packets) { m_packets = std::move(packets); }
    // The packets from here on come over a new connection to the same source (the file goes on
    // across a drop): what the server sends again is not written twice.
    void joinConnection() { m_packets.join(); }
    // Finishes the file (encoder flush, ID3v1 tag, LAME tag frame) and closes it; a file of fewer
    // than three MP3 frames (about 70 ms) is removed, as no player could decode it, and so is one
    // that holds less audio than setShortestKept asks. False when any write failed, now or while
    // encoding (encoding stopped at the first failure): the file is then cut after its last whole
    // frame, and removed when that leaves fewer than three.
    bool close();
    bool hasFailed() const { return !m_writeError.empty(); }
    // Closed with less audio than this (in seconds) and no failed write, the file is removed.
    void setShortestKept(double seconds) { m_shortestKeptSeconds = seconds; }

    // The file actually written (with its " (n)" suffix, if any, or under a plain prefix).
    const std::string& getPath() const { return m_path; }
    const std::string& getFileName() const { return m_fileName; }
    // The same path, for reading from other threads while this recorder may still change it.
    std::shared_ptr<const RNVRecordingPath> sharedPath() const { return m_sharedPath; }
    // The system's text for the first failed write, empty when none failed.
    const std::string& getWriteError() const { return m_writeError; }
    // The system's error number of that write (ENOSPC for a full disk), 0 when none failed.
    int getWriteErrorCode() const { return m_writeErrorCode; }

private:
    bool write(const unsigned char* data, size_t size);
    // The first free name of the current prefix from " (n)" on (none on disk or of another
    // recorder); 0, or the error that tells the name cannot be looked at. Under the names mutex.
    int chooseName(int number);
    void setName(int number);
    // The folder did not take the name but takes files: the next plain prefix, false when none is left.
    bool takePlainPrefix(int error);
    // Gives the nameless file its name (the next free " (n)" when one appeared on disk meanwhile).
    void nameFile();
    // Where the nameless file cannot be linked into the folder (no /proc): a named file takes over
    // what it holds. 0 or the error.
    int copyToNamedFile();
    void releaseName();
    void flushFile();
    void noteWriteError();
    void noteWriteError(int error);
    // Cuts a file whose writes failed after its last whole frame; the frames that are left.
    uint64_t cutAfterLastWholeFrame();
    void writeId3v1Tag();
    void writeLameTag();

    FILE* m_pFile = nullptr;
    std::string m_fileName;
    std::string m_path;
    uint64_t m_id3v2Size = 0;
    lame_global_struct* m_pEncoder = nullptr;
    std::vector<unsigned char> m_buffer;
    std::string m_writeError;
    int m_writeErrorCode = 0;
    uint64_t m_frameBytes = 0;  // MP3 frames written
    RNVPacketTail m_packets;    // of the audio the recording holds
    bool m_named = false;       // the file has its name in the folder
    bool m_nameReserved = false;
    std::string m_directory;
    std::vector<std::string> m_prefixes;  // the name's prefix, then the plain ones
    std::size_t m_prefixIndex = 0;
    int m_nameNumber = 1;  // the " (n)" of the name, 1 for none
    std::shared_ptr<RNVRecordingPath> m_sharedPath = std::make_shared<RNVRecordingPath>(std::string());
    int m_inputRate = 44100;
    uint64_t m_samples = 0;  // sample frames given to the encoder
    double m_shortestKeptSeconds = 0;
};

}  // namespace RNV
