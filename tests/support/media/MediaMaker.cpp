/*
 * Makes test media by composing ffmpeg command lines, and examines files through ffprobe, ffmpeg
 * or its own reading of MPEG frame headers. Single files, joined segments and corrupted ones are
 * made by encode(), which puts together the input from sineInput() and the options from
 * codecArguments(); multiStream() builds its own command from several inputs. corruptPacket()
 * links both halves: it encodes a file, then asks probePackets() where to overwrite it. A failed
 * ffmpeg run while making a file becomes an exception.
 */
#include "tests/support/media/MediaMaker.h"

#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

// -y overwrites an existing file instead of refusing. The trailing space matters, as arguments are
// appended directly.
const char* kFfmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

void runOrThrow(const std::string& commandLine) {
    if (run(commandLine) != 0) throw std::runtime_error("failed: " + commandLine);
}

// Keeps the dot and takes the last one: "a.mp3.part0.mp3" gives ".mp3". Without a dot it is empty.
std::string extension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string sineInput(const Tone& t) {
    const std::string common = "sample_rate=" + std::to_string(t.rate) + ":duration=" + std::to_string(t.seconds);
    // The fixed seeds give the same noise on each run. amerge turns the two mono sources into one
    // stereo stream, and out0 is the pad name that the lavfi input expects.
    if (t.frequency == 0) {
        // Unrelated channels (white and pink), so the encoder cannot share bits between them.
        return "-f lavfi -i " +
               shellQuote("anoisesrc=amplitude=1:seed=1:" + common + "[a];anoisesrc=amplitude=1:seed=2:color=pink:" +
                          common + "[b];[a][b]amerge=inputs=2[out0]") +
               " ";
    }
    return "-f lavfi -i " + shellQuote("sine=frequency=" + std::to_string(t.frequency) + ":" + common) + " ";
}

// An explicit codec wins over the extension. If neither decides, the result is empty and ffmpeg
// chooses for the container.
std::string codecArguments(const std::string& name, const Tone& t) {
    std::string codec = t.codec;
    const std::string ext = extension(name);
    if (codec.empty() && ext == ".wav") {
        std::string f = t.sampleFormat;
        // "s16" becomes pcm_s16le and "s32" pcm_s32le; u8 has no byte order, and the float formats
        // have names of their own.
        codec = f == "u8" ? "pcm_u8" : f == "flt" ? "pcm_f32le" : f == "dbl" ? "pcm_f64le" : "pcm_" + f + "le";
    }
    if (codec.empty() && (ext == ".mp3" || ext == ".nut")) codec = "libmp3lame";
    std::string args;
    if (!codec.empty()) args += "-c:a " + codec + " ";
    if (codec == "libmp3lame") {
        args += "-b:a 128k ";
        // Leaves out the information frame and the tag, so the file begins with an audio frame.
        if (ext == ".mp3") args += "-write_xing 0 -id3v2_version 0 ";
    } else if (!codec.empty() && codec.rfind("pcm_", 0) != 0) {
        args += "-sample_fmt " + t.sampleFormat + " ";
    }
    return args;
}

}  // namespace

// extraArguments come after the codec options, so a codec given there takes precedence. They must
// end with a space, because the path follows at once.
std::string MediaMaker::encode(const std::string& name, const Tone& t, const std::string& extraArguments) const {
    const std::string path = (m_folder / name).string();
    std::string filter;
    if (t.packetSamples > 0) filter = "-af asetnsamples=n=" + std::to_string(t.packetSamples) + " ";
    runOrThrow(std::string(kFfmpeg) + sineInput(t) + "-ac " + std::to_string(t.channels) + " " + filter +
               codecArguments(name, t) + extraArguments + shellQuote(path));
    return path;
}

std::string MediaMaker::tone(const std::string& name, const Tone& t) const { return encode(name, t, ""); }

MediaMaker::Joined MediaMaker::joinedMp3(const std::string& name, const std::vector<Tone>& segments) const {
    Joined joined{(m_folder / name).string(), {}};
    std::ofstream out(joined.path, std::ios::binary);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Tone t = segments[i];
        // With the forced codec and the ".mp3" part name, each part is bare MP3 frames, which is
        // what lets them be joined byte for byte.
        t.codec = "libmp3lame";
        std::string part = encode(name + ".part" + std::to_string(i) + ".mp3", t, "");
        std::ifstream in(part, std::ios::binary);
        out << in.rdbuf();
        joined.segments.push_back(part);
    }
    // A stream that failed during an earlier copy stays failed, so this one check covers the loop
    // as well.
    if (!out.flush()) throw std::runtime_error("cannot write " + joined.path);
    return joined;
}

std::string MediaMaker::multiStream(const std::string& name, const std::vector<Tone>& streams) const {
    const std::string path = (m_folder / name).string();
    std::string inputs, maps;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        inputs += sineInput(streams[i]);
        // Input i supplies output stream i: two tones give "-map 0:a -ac:0 2 -map 1:a -ac:1 1" for
        // stereo and mono.
        maps += "-map " + std::to_string(i) + ":a -ac:" + std::to_string(i) + " " +
                std::to_string(streams[i].channels) + " ";
    }
    runOrThrow(std::string(kFfmpeg) + inputs + maps + shellQuote(path));
    return path;
}

MediaMaker::Corrupted MediaMaker::corruptPacket(const std::string& name, const Tone& t, int packetIndex) const {
    Corrupted corrupted{encode(name, t, ""), packetIndex, 0};
    auto packets = probePackets(corrupted.path);
    // Checked before indexing; a negative index or one past the last packet throws.
    if (packetIndex < 0 || packetIndex >= static_cast<int>(packets.size()))
        throw std::runtime_error("no packet " + std::to_string(packetIndex));
    corrupted.position = packets[packetIndex].position;
    // Opening for input as well as output keeps the contents; output alone would empty the file.
    std::fstream file(corrupted.path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(corrupted.position);
    // Four zero bytes replace the frame header, including its sync bits, while the file's size and
    // the other packets stay as they were.
    const char zeros[4] = {0, 0, 0, 0};
    file.write(zeros, sizeof zeros);
    if (!file.flush()) throw std::runtime_error("cannot corrupt " + corrupted.path);
    return corrupted;
}

std::string MediaMaker::durationContainer(const std::string& name, double seconds) const {
    Tone t;
    t.rate = 8000;
    t.channels = 1;
    t.seconds = seconds;
    // Overrides the container's default codec. PCM has no encoder padding, so the length follows
    // `seconds`.
    return encode(name, t, "-c:a pcm_s16le ");
}

AudioProbe probeAudio(const std::string& path) {
    AudioProbe probe;
    std::istringstream streams(capture("ffprobe -v error -select_streams a -show_entries "
                                       "stream=codec_name,sample_rate,channels -of csv=p=0 " +
                                       shellQuote(path)));
    std::string line;
    while (std::getline(streams, line)) {
        if (line.empty()) continue;
        // Counts each stream but reads the fields of the first alone, from a line such as
        // "mp3,44100,2".
        if (probe.audioStreams++ > 0) continue;
        std::istringstream fields(line);
        std::string rate, channels;
        std::getline(fields, probe.codec, ',');
        std::getline(fields, rate, ',');
        std::getline(fields, channels, ',');
        probe.sampleRate = std::atoi(rate.c_str());
        probe.channels = std::atoi(channels.c_str());
    }
    // Text that is no number, such as "N/A", gives 0.
    probe.duration = std::atof(
        capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuote(path)).c_str());
    return probe;
}

std::vector<int16_t> decodeToPcm(const std::string& path, int rate, int channels) {
    std::string args = "-map 0:a:0 ";
    if (rate > 0) args += "-ar " + std::to_string(rate) + " ";
    if (channels > 0) args += "-ac " + std::to_string(channels) + " ";
    std::string bytes = capture("ffmpeg -nostdin -v error -i " + shellQuote(path) + " " + args + "-f s16le -");
    // Two bytes make a sample; an odd byte at the end would be dropped.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    return samples;
}

std::vector<PacketInfo> probePackets(const std::string& path) {
    std::vector<PacketInfo> packets;
    std::istringstream lines(capture("ffprobe -v error -select_streams a:0 -show_entries packet=pos,size -of csv=p=0 " +
                                     shellQuote(path)));
    std::string line;
    while (std::getline(lines, line)) {
        auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        // ffprobe prints the size before the position.
        packets.push_back({std::atoll(line.substr(comma + 1).c_str()), std::atoi(line.substr(0, comma).c_str())});
    }
    return packets;
}

std::string decodeErrors(const std::string& path) {
    // "echo failed" makes the result non-empty when ffmpeg fails without printing a message.
    return capture("ffmpeg -nostdin -v error -i " + shellQuote(path) + " -f null - 2>&1 || echo failed");
}

// Reads the first three bytes at `h`, so the caller must have checked that they exist.
std::optional<size_t> mpegFrameLength(const unsigned char* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
    const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (h[1] >> 1) & 3;    // 3: layer I, 2: layer II, 1: layer III
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    // Reserved values and the free-format bitrate (index 0) give no length. Rejecting them here
    // also keeps the table lookups below in range.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return std::nullopt;
    static const int kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int bitrate = kBitrates[mpeg1 ? 0 : 1][3 - layer][bitrateIndex] * 1000;
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100, 22050, 11025.
    const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    if (layer == 3) return static_cast<size_t>((12 * bitrate / rate + padding) * 4);
    const int perSample = (layer == 1 && !mpeg1) ? 72 : 144;
    // Bytes FF FB 90 mean MPEG-1 layer III, 128 kbit/s, 44100 Hz: 144 * 128000 / 44100 is 417
    // after integer division, 418 with padding.
    return static_cast<size_t>(perSample * bitrate / rate + padding);
}

bool endsWithWholeFrame(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // Size bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the audio begins at 267 with the 10-byte
    // tag header.
    size_t at = 0;
    // An ID3v2 tag ahead of the audio: "ID3", version, flags, then a 28-bit size in 7-bit bytes.
    if (bytes.size() >= 10 && bytes.compare(0, 3, "ID3") == 0)
        at = 10 + ((size_t(data[6]) << 21) | (size_t(data[7]) << 14) | (size_t(data[8]) << 7) | data[9]);
    size_t frames = 0;
    while (at < bytes.size()) {
        // An ID3v1 tag is the last 128 bytes, after the last frame.
        if (bytes.size() - at == 128 && bytes.compare(at, 3, "TAG") == 0) break;
        // Ensures a full header before it is read; one to three stray bytes at the end make the
        // result false.
        if (bytes.size() - at < 4) return false;
        const auto length = mpegFrameLength(data + at);
        // Every frame's header gives its length; a cut frame has fewer bytes than that.
        if (!length || at + *length > bytes.size()) return false;
        at += *length;
        ++frames;
    }
    // An empty file, or one with nothing but tags, gets here without a frame.
    return frames > 0;
}

}  // namespace testsupport
