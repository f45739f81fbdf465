#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A sine tone as the ffmpeg tool makes it (amplitude 1/8 of full scale).
struct Tone {
    double frequency = 440;  // 0: full-scale noise instead, white on the left, pink on the right
    int rate = 44100;
    int channels = 2;
    // FFmpeg's sample format name (s16, s32, flt, dbl, u8...). For ".wav" it picks the PCM codec.
    std::string sampleFormat = "s16";
    double seconds = 1.0;
    // Empty: chosen by the file name (".wav" PCM of sampleFormat, ".mp3" MP3 at 128 kbit/s
    // constant bit rate without a Xing frame or ID3 tag, otherwise ffmpeg's default).
    std::string codec;
    // Samples per packet for PCM in NUT or Matroska; 0 for the muxer's choice.
    int packetSamples = 0;
};

// Makes media files with the ffmpeg command-line tool in a folder (a TempDir of the test).
// Every function throws std::runtime_error when ffmpeg fails.
class MediaMaker {
public:
    explicit MediaMaker(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    // The container follows the name's extension.
    std::string tone(const std::string& name, const Tone& tone) const;

    // Segments encoded one by one as MP3 and joined byte for byte, so the stream changes its rate
    // (or channel count) where a segment starts. The segments stay as name.partN.mp3.
    struct Joined {
        std::string path;
        std::vector<std::string> segments;
    };
    Joined joinedMp3(const std::string& name, const std::vector<Tone>& segments) const;

    // One container (by extension, e.g. ".mka") holding one audio stream per tone, in order.
    std::string multiStream(const std::string& name, const std::vector<Tone>& streams) const;

    // MP3 in NUT (no parser re-frames the packets) whose packet `packetIndex` has its frame
    // header overwritten, so that packet fails to decode and the others decode.
    struct Corrupted {
        std::string path;
        int packetIndex;
        int64_t position;  // byte offset of that packet in the file
    };
    Corrupted corruptPacket(const std::string& name, const Tone& tone, int packetIndex) const;

    // A Matroska file with a known container duration (8 kHz mono tone).
    std::string durationContainer(const std::string& name, double seconds = 90.9) const;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    std::string encode(const std::string& name, const Tone& tone, const std::string& extraArguments) const;

    std::filesystem::path m_folder;
};

// What ffprobe says of a file's first audio stream and its container.
struct AudioProbe {
    std::string codec;
    int sampleRate = 0;
    int channels = 0;
    double duration = 0;  // container duration in seconds
    int audioStreams = 0;
};
AudioProbe probeAudio(const std::string& path);

// The file's first audio stream decoded by the ffmpeg tool to interleaved signed 16-bit samples,
// converted to the given rate and channel count (0: as the stream has them).
std::vector<int16_t> decodeToPcm(const std::string& path, int rate = 0, int channels = 0);

// ffmpeg's tool output as a sequence of the packet positions and sizes of the first audio stream.
struct PacketInfo {
    int64_t position;
    int size;
};
std::vector<PacketInfo> probePackets(const std::string& path);

// What the ffmpeg tool says while it decodes the whole file ("" when it decodes cleanly), or the
// reason it could not.
std::string decodeErrors(const std::string& path);
// The length in bytes of the MPEG audio frame whose 4-byte header is at `header`, or nothing when
// those bytes are no frame header.
std::optional<size_t> mpegFrameLength(const unsigned char* header);
// The file is MP3 frames, each whole, one after another to its end (after an optional ID3v2 tag,
// before an optional ID3v1 tag): each frame's header gives its length, so a frame cut short, or
// bytes that are no frame, make it false. False for a file without frames.
bool endsWithWholeFrame(const std::string& path);

}  // namespace testsupport
