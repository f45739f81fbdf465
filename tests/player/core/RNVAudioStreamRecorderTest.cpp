#include "platform/foundation/Log.h"
#include "player/core/RNVAudioStreamReader.h"
#include "player/core/RNVAudioStreamRecorder.h"
#include "player/core/RNVException.h"
#include "player/core/RNVPacketTail.h"
#include "tests/player/core/ReaderTestKit.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/NameRefusingFolder.h"
#include "tests/support/TempDir.h"
#include "tests/support/media/MediaMaker.h"
#include "tests/support/media/PcmAnalysis.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

using readertest::Input;
using testsupport::Tone;

namespace {

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The LAME tag frame must stand where LAME reserved it: the first MP3 frame after the ID3v2 tag.
void expectLameTagAfterId3v2(const std::string& path) {
    const std::string bytes = fileBytes(path);
    std::size_t offset = 0;
    if (bytes.compare(0, 3, "ID3") == 0 && bytes.size() > 10) {
        offset = 10 + ((bytes[6] & 0x7f) << 21 | (bytes[7] & 0x7f) << 14 | (bytes[8] & 0x7f) << 7 | (bytes[9] & 0x7f));
    }
    ASSERT_GT(bytes.size(), offset + 200);
    EXPECT_EQ(static_cast<unsigned char>(bytes[offset]), 0xff);
    EXPECT_EQ(static_cast<unsigned char>(bytes[offset + 1]) & 0xe0, 0xe0);
    const std::string frame = bytes.substr(offset, 200);
    const auto xing = std::min(frame.find("Xing"), frame.find("Info"));
    ASSERT_NE(xing, std::string::npos) << "no Xing/Info header in the first frame";
    EXPECT_NE(frame.find("LAME", xing), std::string::npos) << "no LAME tag in the first frame";
}

// The recording holds the tone (frequency 0: anything) for as long as it was played into it.
void expectMp3OfTone(const std::string& path, double frequency, double seconds) {
    const auto probe = testsupport::probeAudio(path);
    EXPECT_EQ(probe.codec, "mp3");
    EXPECT_EQ(probe.sampleRate, 44100);
    EXPECT_EQ(probe.channels, 2);
    const auto pcm = testsupport::decodeToPcm(path);
    EXPECT_NEAR(double(pcm.size() / 2) / 44100, seconds, 0.03);
    for (int channel = 0; channel < 2 && frequency > 0; ++channel) {
        EXPECT_NEAR(testsupport::toneFrequency(pcm, 2, channel, 44100), frequency, frequency * 0.005);
        EXPECT_GT(testsupport::toneShare(pcm, 2, channel, 44100, frequency), 0.9);
    }
    expectLameTagAfterId3v2(path);
}

struct RecorderTest : ::testing::Test {
    testsupport::TempDir dir{"quorvel-recorder"};
    testsupport::MediaMaker media{dir.path()};
    std::string recordings = (dir.path() / "recordings").string();
    readertest::Decoded decoded;  // by the last record()
    void SetUp() override { std::filesystem::create_directory(recordings); }

    // Records everything the reader decodes from the input into prefix.mp3; returns the file.
    std::string record(Input& input, const std::string& prefix, int fromPacket = 0) {
        auto reader = input.reader();
        std::string path;
        decoded = readertest::decodeAll(input, *reader, [&](int index, AVPacket*) {
            if (index != fromPacket) return;
            reader->lockRecorder();
            path = reader->startRecording(recordings, prefix)->getPath();
            reader->unlockRecorder();
        });
        reader->lockRecorder();
        EXPECT_TRUE(reader->stopRecording());
        reader->unlockRecorder();
        return path;
    }

    // A clock tone in MP3 at 128 kbit/s: a new frequency each second for eight seconds.
    struct ClockTone {
        std::string bytes;
        std::vector<double> steps;  // the frequency of each second
        double seconds = 0;         // decoded
    };
    ClockTone clockTone() {
        ClockTone clock;
        std::vector<Tone> segments;
        for (double f = 300; f <= 1000; f += 100) {
            clock.steps.push_back(f);
            segments.push_back({f, 44100, 2, "s16", 1.0, ""});
        }
        const auto joined = media.joinedMp3("clock.mp3", segments);
        clock.bytes = fileBytes(joined.path);
        clock.seconds = double(testsupport::decodeToPcm(joined.path).size() / 2) / 44100;
        return clock;
    }
    // The clock's bytes from one moment to another (to its end when `to` is < 0), as a connection
    // gets them: the cuts fall inside frames.
    std::string clockPart(const ClockTone& clock, const std::string& name, double from, double to = -1) {
        auto offset = [](double seconds) { return static_cast<std::size_t>(seconds * 16000) + 7; };
        const std::size_t start = from > 0 ? offset(from) : 0;
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary)
            << clock.bytes.substr(start, to < 0 ? std::string::npos : offset(to) - start);
        return path;
    }
    // The clock's seconds in the audio, in order ("0123").
    static std::string clockOrder(const std::vector<int16_t>& pcm, const ClockTone& clock) {
        std::string order;
        for (const auto& step : testsupport::toneSteps(pcm, 2, 44100, clock.steps)) order += char('0' + step.index);
        return order;
    }
};

struct RecordingCase {
    const char* name;
    const char* file;
    Tone tone;
};

TEST_F(RecorderTest, RecordsA44100HzStereoMp3OfWhatWasDecoded) {
    const RecordingCase cases[] = {
        {"44.1 kHz stereo", "stereo.wav", {1000, 44100, 2, "s16", 2.0, ""}},
        {"48 kHz mono float", "mono.wav", {440, 48000, 1, "flt", 2.0, ""}},
        // 120 sample frames per chunk: LAME's output for one call can be far larger than its
        // input, the more so for noise, which takes the highest bit rates.
        {"120-frame chunks", "small.nut", {660, 44100, 2, "s16", 2.0, "pcm_s16le", 120}},
        {"120-frame chunks of noise", "noise.nut", {0, 44100, 2, "s16", 2.0, "pcm_s16le", 120}},
        {"22.05 kHz MP3", "low.mp3", {440, 22050, 2, "s16", 2.0, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input input(media.tone(c.file, c.tone));
        const std::string path = record(input, c.file);
        if (c.tone.packetSamples) {
            for (const auto& packet : decoded.packets)
                EXPECT_EQ(packet.chunkSizes, std::vector<int32_t>{c.tone.packetSamples * 4});
        }
        EXPECT_EQ(path, recordings + "/" + c.file + ".mp3");
        // As long as what was decoded (for an MP3 source, with its encoder's delay and padding).
        const double seconds = double(decoded.pcm.size() / 2) / decoded.outputRate;
        EXPECT_NEAR(seconds, c.tone.seconds, std::string(c.file).ends_with(".mp3") ? 0.1 : 0.001);
        SCOPED_TRACE(path);
        expectMp3OfTone(path, c.tone.frequency, seconds);
    }
}

// After the stream changed its rate the reader still gives its first rate, and that is what the
// encoder must be told.
TEST_F(RecorderTest, RecordingStartedAfterARateChangeKeepsPitchAndLength) {
    auto joined = media.joinedMp3("joined.mp3", {{440, 44100, 2, "s16", 3.0, ""}, {880, 22050, 2, "s16", 3.0, ""}});
    const int firstPacketOfSecond = static_cast<int>(testsupport::probePackets(joined.segments[0]).size());
    Input input(joined.path);
    const std::string path = record(input, "joined", firstPacketOfSecond + 5);
    const auto pcm = testsupport::decodeToPcm(path);
    EXPECT_NEAR(double(pcm.size() / 2) / 44100, 3.0 - 5 * 576.0 / 22050, 0.1);
    EXPECT_NEAR(testsupport::toneFrequency(pcm, 2, 0, 44100), 880, 5);
}

TEST_F(RecorderTest, RecordingsWithTheSameNameKeepEveryFile) {
    const double frequencies[] = {440, 660, 880};
    std::vector<std::unique_ptr<Input>> inputs;
    std::vector<std::unique_ptr<RNV::RNVAudioStreamReader>> readers;
    std::vector<std::string> paths;
    for (double f : frequencies) {
        inputs.push_back(std::make_unique<Input>(media.tone(std::to_string(int(f)) + ".wav", {f, 44100, 2, "s16", 1.0, ""})));
        readers.push_back(inputs.back()->reader());
        readers.back()->lockRecorder();
        paths.push_back(readers.back()->startRecording(recordings, "rec_2026-12-16 11.00.00")->getPath());
        // A second start on the same reader keeps the running file.
        EXPECT_EQ(readers.back()->startRecording(recordings, "other")->getPath(), paths.back());
        readers.back()->unlockRecorder();
    }
    EXPECT_EQ(paths, (std::vector<std::string>{recordings + "/rec_2026-12-16 11.00.00.mp3",
                                               recordings + "/rec_2026-12-16 11.00.00 (2).mp3",
                                               recordings + "/rec_2026-12-16 11.00.00 (3).mp3"}));
    for (std::size_t i = 0; i < readers.size(); ++i) {
        readertest::decodeAll(*inputs[i], *readers[i]);
        readers[i]->lockRecorder();
        EXPECT_TRUE(readers[i]->stopRecording());
        readers[i]->unlockRecorder();
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        expectMp3OfTone(paths[i], frequencies[i], 1.0);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(recordings), {}), 3);
}

// The packets that come after a recording went on over a new connection (join): those that
// repeat the last ones it holds are left out, and nothing else; each is known to repeat the
// current file or one before it ("|": the recording's next file starts).
TEST(PacketTail, LeavesOutOnlyWhatANewConnectionRepeats) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // written before the join
        std::vector<std::string> after;   // come after it
        std::string taken;                // of `after`: 1 taken, 0 left out, 2 left out of an earlier file
    };
    const std::vector<std::string> ten = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"};
    const Case cases[] = {
        {"a burst from inside a packet", ten, {"9", "p5", "p6", "p7", "p8", "p9", "n0", "n1"}, "10000011"},
        {"the last packet cut by the drop", {"p6", "p7", "p8", "p"}, {"p7", "p8", "p9", "n0"}, "0011"},
        {"no overlap", ten, {"n0", "n1", "n2"}, "111"},
        {"a burst from before the recording", {"p5", "p6"}, {"p3", "p4", "p5", "p6", "n0"}, "11001"},
        {"a packet like an old one after the overlap", ten, {"p8", "p9", "p3", "p9"}, "0011"},
        {"an overlap that breaks off", ten, {"p4", "p5", "x", "p6"}, "0011"},
        {"repeated packets (silence)", {"s", "s", "s", "s"}, {"s", "s", "n0"}, "001"},
        {"a steady tone after a burst that overlaps nothing", {"p0"}, {"a", "b", "a", "b", "n0"}, "11111"},
        {"nothing written before", {}, {"p0", "p0"}, "11"},
        {"a burst back over the file before", {"p0", "p1", "p2", "|", "p3", "p4"}, {"p1", "p2", "p3", "p4", "n0"},
         "22001"},
        {"a file started during the burst", ten, {"p7", "|", "p8", "p9", "n0"}, "0221"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RNV::RNVPacketTail tail;
        auto admit = [&tail](const std::string& packet) {
            if (packet == "|") {
                tail.startFile();
                return '|';
            }
            if (tail.admit(reinterpret_cast<const uint8_t*>(packet.data()), packet.size())) return '1';
            return tail.repeatedEarlierFile() ? '2' : '0';
        };
        for (const auto& packet : c.before) EXPECT_NE(admit(packet), '0');
        tail.join();
        std::string taken;
        for (const auto& packet : c.after)
            if (const char seen = admit(packet); seen != '|') taken += seen;
        EXPECT_EQ(taken, c.taken);
    }
}

// A recording goes on over a new connection to the same source after a drop, and the server's
// burst repeats what the file holds up to the drop, from inside a frame. Each second of a clock
// tone is in the file once and in order; what overlaps nothing the file holds (the drop outlasted
// the burst, another source) is written whole.
TEST_F(RecorderTest, ARecordingGoingOnOverANewConnectionHoldsEachMomentOnce) {
    const ClockTone clock = clockTone();
    const double wholeSeconds = clock.seconds;
    const std::string other = media.tone("other.mp3", {1500, 44100, 2, "s16", 2.0, ""});
    const double otherSeconds = double(testsupport::decodeToPcm(other).size() / 2) / 44100;
    struct Case {
        const char* name;
        double dropAt;
        double burstFrom;   // the new connection's first byte; < 0: another source
        double seconds;     // in the file
        std::string steps;  // their order in the file
    };
    const Case cases[] = {
        {"a burst of 2.2 s", 4.5, 2.3, wholeSeconds, "01234567"},
        {"a burst back to the recording's start", 4.5, 0.1, wholeSeconds, "01234567"},
        {"a drop longer than the burst", 3.5, 5.2, wholeSeconds - 1.7, "0123567"},
        {"another source", 4.5, -1, 4.5 + otherSeconds, "01234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = clockPart(clock, std::string(c.name) + " before.mp3", 0, c.dropAt);
        const std::string after =
            c.burstFrom >= 0 ? clockPart(clock, std::string(c.name) + " after.mp3", c.burstFrom) : other;
        Input first(before);
        auto reader = first.reader();
        reader->lockRecorder();
        const std::string path = reader->startRecording(recordings, c.name)->getPath();
        reader->unlockRecorder();
        readertest::decodeAll(first, *reader);
        reader->lockRecorder();
        auto recorder = reader->takeRecorder();
        reader->unlockRecorder();

        Input second(after);
        auto next = second.reader();
        next->lockRecorder();
        ASSERT_TRUE(next->adoptRecorder(recorder));
        next->unlockRecorder();
        readertest::decodeAll(second, *next);
        next->lockRecorder();
        EXPECT_TRUE(next->stopRecording());
        next->unlockRecorder();

        EXPECT_EQ(testsupport::decodeErrors(path), "");
        const auto pcm = testsupport::decodeToPcm(path);
        EXPECT_NEAR(double(pcm.size() / 2) / 44100, c.seconds, 0.1);
        EXPECT_EQ(clockOrder(pcm, clock), c.steps);
    }
}

// A split recording: at each new title the next song's file takes over (a stop and then a start,
// both for the next song), and after a drop the recording goes on over a new connection whose
// burst reaches back into the songs before. Each second of a clock tone is in the files once and
// in order: the burst leaves out what any file of the recording holds, and what is decoded between
// a split's stop and its start is in the next song's file.
TEST_F(RecorderTest, ASplitRecordingGoingOnOverANewConnectionHoldsEachMomentOnce) {
    const ClockTone clock = clockTone();
    struct Split {
        double stopAt;   // the song's file is closed at the first packet from here
        double startAt;  // the next song's file starts at the first packet from here
    };
    struct Case {
        const char* name;
        std::vector<Split> splits;  // before the drop at 4.5 s
        double burstFrom;
        std::vector<std::string> files;  // the seconds of the clock in each file, in order
    };
    const Case cases[] = {
        {"a song 1 s before the drop", {{3.5, 3.5}}, 2.3, {"0123", "34567"}},
        {"audio decoded between the two files", {{3.5, 3.9}}, 2.3, {"0123", "34567"}},
        {"a burst back over two songs", {{2.0, 2.0}, {3.5, 3.6}}, 1.5, {"01", "23", "34567"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input first(clockPart(clock, std::string(c.name) + " before.mp3", 0, 4.5));
        auto reader = first.reader();
        std::vector<std::string> paths;
        auto start = [&](bool nextSong) {
            reader->lockRecorder();
            paths.push_back(reader->startRecording(recordings, c.name, 0, nextSong)->getPath());
            reader->unlockRecorder();
        };
        start(false);
        std::size_t split = 0;
        bool stopped = false;
        readertest::decodeAll(first, *reader, [&](int, AVPacket* packet) {
            if (split == c.splits.size()) return;
            const double at = double(packet->pts) * av_q2d(first.stream()->time_base);
            if (!stopped && at >= c.splits[split].stopAt) {
                reader->lockRecorder();
                EXPECT_TRUE(reader->stopRecording(nullptr, nullptr, true));
                reader->unlockRecorder();
                stopped = true;
            }
            if (stopped && at >= c.splits[split].startAt) {
                start(true);
                stopped = false;
                ++split;
            }
        });
        ASSERT_EQ(split, c.splits.size());
        reader->lockRecorder();
        auto recorder = reader->takeRecorder();
        reader->unlockRecorder();

        Input second(clockPart(clock, std::string(c.name) + " after.mp3", c.burstFrom));
        auto next = second.reader();
        next->lockRecorder();
        ASSERT_TRUE(next->adoptRecorder(recorder));
        next->unlockRecorder();
        std::string held;  // per packet of the new connection: 2 held by an earlier file, 1 by the last, 0 new
        readertest::decodeAll(second, *next, [&](int index, AVPacket*) {
            if (index > 0) held += char('0' + static_cast<int>(next->lastPacketHeld()));
        });
        next->lockRecorder();
        EXPECT_TRUE(next->stopRecording());
        next->unlockRecorder();

        ASSERT_EQ(paths.size(), c.files.size());
        std::vector<int16_t> all;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            EXPECT_EQ(testsupport::decodeErrors(paths[i]), "");
            const auto pcm = testsupport::decodeToPcm(paths[i]);
            EXPECT_EQ(clockOrder(pcm, clock), c.files[i]);
            all.insert(all.end(), pcm.begin(), pcm.end());
        }
        EXPECT_NEAR(double(all.size() / 2) / 44100, clock.seconds, 0.1);
        EXPECT_EQ(clockOrder(all, clock), "01234567");
        // The burst's packets are told as held by the files that hold them, those after the drop as
        // new (1152 samples a packet).
        const double lastSplit = c.splits.back().stopAt;
        const auto runs = std::regex_replace(held, std::regex("(.)\\1*"), "$1");
        EXPECT_EQ(runs, "210") << held;
        EXPECT_NEAR(double(held.find('1')), (lastSplit - c.burstFrom) * 44100 / 1152, 2) << held;
        EXPECT_NEAR(double(held.find('0') - held.find('1')), (4.5 - lastSplit) * 44100 / 1152, 2) << held;
    }
}

// Chunks of a 440 Hz tone at 44100 Hz, as a reader gives them.
class ToneChunks : public RNV::RNVFramesSource {
public:
    std::unique_ptr<RNV::RNVFFmpegFrames> popFrames() override { return nullptr; }
    int32_t getBufferedBytes() override { return 0; }
    int getOutputSampleRate() const override { return 44100; }
    // One chunk of 1152 sample frames, following on from the last.
    std::unique_ptr<RNV::RNVFFmpegFrames> next() {
        auto chunk = std::make_unique<RNV::RNVFFmpegFrames>(1152 * 4);
        auto* samples = reinterpret_cast<int16_t*>(chunk->data);
        for (int i = 0; i < 1152; ++i, ++m_sample)
            samples[2 * i] = samples[2 * i + 1] =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(m_sample) / 44100));
        return chunk;
    }

private:
    int64_t m_sample = 0;
};

// A file is in the folder only while it holds audio that plays: none while the recording has no
// audio yet (whenever the program ends then, no empty file is left), and a next song's file stopped
// before it holds a second is removed at its close, unless it closes for the song after it.
TEST_F(RecorderTest, AFileIsInTheFolderOnlyWithAudioThatPlays) {
    struct Case {
        const char* name;
        double seconds;       // fed before the close
        double shortestKept;  // set at the start
        bool forNextSplit;    // closed because the next song's file follows
        bool kept;
    } cases[] = {
        {"no audio", 0, 0, false, false},
        {"a quarter second", 0.25, 0, false, true},
        {"next song stopped after half a second", 0.5, 1.0, false, false},
        {"next song ended by the next split after half a second", 0.5, 1.0, true, true},
        {"next song stopped after a second and a half", 1.5, 1.0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = recordings + "/" + c.name;
        std::filesystem::create_directory(folder);
        ToneChunks source;
        RNV::RNVAudioStreamRecorder recorder(source, folder, "song");
        recorder.setShortestKept(c.shortestKept);
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a file before any audio";
        const int chunks = static_cast<int>(c.seconds * 44100 / 1152);
        for (int i = 0; i < chunks; ++i) EXPECT_FALSE(recorder.encode(source.next().get()));
        const std::string file = folder + "/song.mp3";
        EXPECT_EQ(recorder.getPath(), file);
        // Named as soon as it plays, so that a recording under way is seen in the folder.
        if (c.seconds > 0) {
            EXPECT_TRUE(std::filesystem::exists(file));
        }
        if (c.forNextSplit) recorder.setShortestKept(0);
        EXPECT_TRUE(recorder.close());
        EXPECT_EQ(std::filesystem::exists(file), c.kept);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), c.kept ? 1 : 0);
        if (!c.kept) continue;
        EXPECT_EQ(testsupport::decodeErrors(file), "");
        EXPECT_NEAR(double(testsupport::decodeToPcm(file).size() / 2) / 44100, c.seconds, 0.06);
    }
}

// A name the folder refuses while it takes files (FAT, exFAT, NTFS, a network share; here a
// stand-in that refuses names as they do) gives way to the plain names in turn: the file holds all
// its audio under the first name the folder takes, and whoever holds the recording's shared path
// reads that name. Refused when it is made (no nameless files there) or when it is linked in once
// the file holds audio. A folder that went ends the recording instead, under no name.
TEST_F(RecorderTest, ANameTheFolderRefusesGivesWayToAPlainName) {
    using Rules = testsupport::NameRefusingFolder::Rules;
    struct Case {
        const char* name;
        Rules rules;
        std::string prefix;
        std::vector<std::string> plain;
        std::string kept;  // the file's name; empty: nothing is kept
        bool folderGoes;   // removed once the recording started
    } cases[] = {
        {"exFAT through FUSE", {ENOENT}, "Who - Are You?", {"Station"}, "Station.mp3", false},
        {"FAT", {EPERM}, "Star*Pipe", {"Station"}, "Station.mp3", false},
        {"FAT with a legacy code page", {EINVAL, true}, "Кино", {"Станция", "Quorvel"}, "Quorvel.mp3", false},
        {"a plain name refused too", {EILSEQ}, "A|B", {"C|D", "Quorvel"}, "Quorvel.mp3", false},
        {"refused when linked in", {EILSEQ, false, true}, "Who?", {"Station"}, "Station.mp3", false},
        {"too long when linked in", {ENAMETOOLONG, false, true}, "Long?", {"Station"}, "Station.mp3", false},
        {"the folder went", {ENOENT, false, true}, "Who?", {"Station"}, "", true},
        {"no plain name", {ENOENT, false, true}, "Who?", {}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = recordings + "/" + c.name;
        std::filesystem::create_directory(folder);
        testsupport::NameRefusingFolder refusing(folder, c.rules);
        ToneChunks source;
        RNV::RNVAudioStreamRecorder recorder(source, folder, c.prefix, c.plain);
        const auto shared = recorder.sharedPath();
        if (c.folderGoes) std::filesystem::remove_all(folder);
        bool failed = false;
        for (int i = 0; i < 40; ++i) failed = recorder.encode(source.next().get()) || failed;  // about a second
        EXPECT_GT(refusing.refusals(), 0);
        EXPECT_EQ(shared->get(), recorder.getPath());
        EXPECT_EQ(recorder.close(), !c.kept.empty());
        if (c.kept.empty()) {
            EXPECT_TRUE(failed) << "the recording ends at once";
            EXPECT_EQ(recorder.getWriteErrorCode(), c.rules.error);
            EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
            continue;
        }
        EXPECT_FALSE(failed);
        const std::string file = folder + "/" + c.kept;
        EXPECT_EQ(recorder.getPath(), file);
        EXPECT_EQ(shared->get(), file);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
        EXPECT_EQ(testsupport::decodeErrors(file), "");
        EXPECT_NEAR(double(testsupport::decodeToPcm(file).size() / 2) / 44100, 40 * 1152.0 / 44100, 0.06);
    }
}

// Where the nameless file cannot be linked into the folder (no /proc, or linking from it refused),
// a named file takes over: it holds every moment written before it was named, and the recording
// goes on in it. A name taken meanwhile gets the next " (n)" there too.
TEST_F(RecorderTest, WithoutProcTheFileIsNamedWithAllItsAudio) {
    struct Case {
        const char* name;
        bool takenMeanwhile;
        std::string kept;
    } cases[] = {{"the name free", false, "song.mp3"}, {"the name taken meanwhile", true, "song (2).mp3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = recordings + "/" + c.name;
        std::filesystem::create_directory(folder);
        testsupport::NameRefusingFolder::Rules rules;
        rules.namelessFiles = true;
        rules.linksFromProc = false;
        testsupport::NameRefusingFolder refusing(folder, rules);
        ToneChunks source;
        RNV::RNVAudioStreamRecorder recorder(source, folder, "song");
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a file before any audio";
        if (c.takenMeanwhile) std::ofstream(folder + "/song.mp3") << "someone else's";
        for (int i = 0; i < 2; ++i) EXPECT_FALSE(recorder.encode(source.next().get()));
        // Named once it holds three frames, before the rest is written.
        for (int i = 0; i < 4; ++i) EXPECT_FALSE(recorder.encode(source.next().get()));
        const std::string file = folder + "/" + c.kept;
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(recorder.getPath(), file);
        EXPECT_EQ(recorder.sharedPath()->get(), file);
        for (int i = 0; i < 34; ++i) EXPECT_FALSE(recorder.encode(source.next().get()));
        EXPECT_TRUE(recorder.close());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), c.takenMeanwhile ? 2 : 1);
        EXPECT_EQ(testsupport::decodeErrors(file), "");
        const auto pcm = testsupport::decodeToPcm(file);
        EXPECT_NEAR(double(pcm.size() / 2) / 44100, 40 * 1152.0 / 44100, 0.06);
        EXPECT_NEAR(testsupport::toneFrequency(pcm, 2, 0, 44100), 440, 3);
        expectLameTagAfterId3v2(file);
        if (c.takenMeanwhile) {
            EXPECT_EQ(fileBytes(folder + "/song.mp3"), "someone else's");
        }
    }
}

// Root ignores folder permissions; without these capabilities on this thread it does not.
class WithoutDacOverride {
public:
    WithoutDacOverride() {
        if (::geteuid() != 0) return;
        syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutDacOverride() {
        if (m_dropped) syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

struct OpenFailureCase {
    const char* name;
    std::string directory;
    std::string prefix;
    std::string message;
};

TEST_F(RecorderTest, FileThatCannotBeMadeThrowsInsteadOfEndingTheProcess) {
    const std::string locked = (dir.path() / "locked").string();
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    std::ofstream(dir.file("plain")) << "x";
    const OpenFailureCase cases[] = {
        {"unwritable folder", locked, "rec", "Permission denied"},
        {"missing folder", dir.file("missing"), "rec", "No such file or directory"},
        {"folder is a file", dir.file("plain"), "rec", "Not a directory"},
        {"300-byte name", recordings, std::string(300, 'a'), "File name too long"},
    };
    Input input(media.tone("tone.wav", {440, 44100, 2, "s16", 0.2, ""}));
    auto reader = input.reader();
    WithoutDacOverride unprivileged;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Log::Capture capture;
        reader->lockRecorder();
        try {
            reader->startRecording(c.directory, c.prefix);
            ADD_FAILURE() << "no exception";
        } catch (const RNV::Exception& e) {
            EXPECT_EQ(e.getDomain(), RNV::ExceptionDomainAudioStreamRecorder);
            EXPECT_EQ(e.getCode(), RNV::ExceptionCodeUnableToOpenFile);
            EXPECT_STREQ(e.getCodeText(), "ExceptionCodeUnableToOpenFile");
            EXPECT_EQ(e.getMessage(), c.message);
        }
        reader->unlockRecorder();
        EXPECT_EQ(capture.text(), "Unable to open mp3 file!\n");
    }
    // The reader goes on decoding, and records once a folder can take the file.
    readertest::Decoded out = readertest::decodeAll(input, *reader);
    EXPECT_FALSE(out.pcm.empty());
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

// A full disk (here the file-size limit): encoding stops at the first failed write, which
// encode() tells once, and finishing reports it. The file is cut after its last whole frame, so
// that it decodes without an error, and goes when that leaves no audio at all.
TEST_F(RecorderTest, AFailedWriteEndsTheFileAfterItsLastWholeFrame) {
    struct Case {
        const char* name;
        rlim_t limit;
        bool kept;
    } cases[] = {{"no room for a frame", 300, false}, {"room for a few frames", 8192, true}};
    const auto tone = media.tone("tone.wav", {440, 44100, 2, "s16", 5.0, ""});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input input(tone);
        auto reader = input.reader();
        testsupport::FileSizeLimit limit(c.limit);
        ASSERT_TRUE(limit.ok());
        reader->lockRecorder();
        RNV::RNVAudioStreamRecorder* recorder = reader->startRecording(recordings, c.name);
        reader->unlockRecorder();
        platform::Log::Capture capture;
        readertest::decodeAll(input, *reader);
        EXPECT_TRUE(reader->takeRecordingFailure()) << "the first failed write is told";
        EXPECT_FALSE(reader->takeRecordingFailure()) << "once";
        reader->lockRecorder();
        EXPECT_EQ(recorder->getWriteErrorCode(), EFBIG);
        std::string stopError;
        int stopErrorCode = 0;
        EXPECT_FALSE(reader->stopRecording(&stopError, &stopErrorCode));
        reader->unlockRecorder();
        limit.lift();
        EXPECT_EQ(stopError, "File too large");
        EXPECT_EQ(stopErrorCode, EFBIG);
        // Nothing was finished on top of the failed data.
        EXPECT_EQ(capture.text().find("Writing LAME Tag"), std::string::npos);
        const std::string file = recordings + "/" + c.name + ".mp3";
        ASSERT_EQ(std::filesystem::exists(file), c.kept);
        if (!c.kept) continue;
        EXPECT_LE(std::filesystem::file_size(file), c.limit);
        EXPECT_TRUE(testsupport::endsWithWholeFrame(file)) << std::filesystem::file_size(file) << " bytes";
        EXPECT_EQ(testsupport::decodeErrors(file), "");
        EXPECT_GT(testsupport::decodeToPcm(file).size(), 2u * 1152 * 2);
    }
}

}  // namespace
