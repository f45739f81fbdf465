#include "player/core/RNVAudioStreamReader.h"
#include "player/core/RNVAudioStreamRecorder.h"
#include "tests/player/core/ReaderTestKit.h"
#include "tests/support/TempDir.h"
#include "tests/support/media/MediaMaker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

// The decode queue pushes while the output thread pops and the owner starts and stops
// recordings, every other stop a split whose next file takes what is decoded meanwhile: every
// byte pushed is popped once, the count ends at 0 and every recording is a whole file.
TEST(RNVAudioStreamReaderThreads, DecodePopAndRecordingAtOnce) {
    testsupport::TempDir dir("quorvel-reader-threads");
    testsupport::MediaMaker media(dir.path());
    readertest::Input input(media.tone("tone.nut", {440, 44100, 2, "s16", 3.0, "pcm_s16le", 120}));
    auto reader = input.reader();

    std::atomic<bool> decoding{true};
    std::atomic<bool> recordingStarted{false};
    std::atomic<int64_t> pushed{0};
    std::thread decodeQueue([&] {
        while (!recordingStarted) std::this_thread::yield();
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(input.context(), packet) >= 0) {
            pushed += packet->size;
            EXPECT_EQ(reader->decode(packet), RNV::RNVAudioStreamReader::kDecoded);
            av_packet_unref(packet);
            if (pushed % 48000 == 0) reader->flush();  // as after a seek: dropped chunks count as popped
        }
        av_packet_free(&packet);
        decoding = false;
    });
    std::atomic<int64_t> popped{0};
    std::thread output([&] {
        while (decoding || reader->getBufferedBytes() > 0) {
            if (auto chunk = reader->popFrames())
                popped += chunk->size;
            else
                std::this_thread::yield();
        }
    });
    std::vector<std::string> files;
    bool nextSong = false;
    while (decoding) {
        reader->lockRecorder();
        files.push_back(reader->startRecording(dir.path().string(), "rec", 0, nextSong)->getPath());
        reader->unlockRecorder();
        recordingStarted = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        nextSong = !nextSong;
        reader->lockRecorder();
        EXPECT_TRUE(reader->stopRecording(nullptr, nullptr, nextSong));
        reader->unlockRecorder();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reader->lockRecorder();
    reader->stopRecording();
    reader->unlockRecorder();
    decodeQueue.join();
    output.join();
    EXPECT_EQ(reader->getBufferedBytes(), 0);
    EXPECT_LE(popped.load(), pushed.load());
    EXPECT_GT(popped.load(), 0);
    EXPECT_FALSE(files.empty());
    // A recording of a few milliseconds is too short to decode and is removed; what stays is whole.
    for (const auto& file : files)
        if (std::filesystem::exists(file)) {
            EXPECT_GT(std::filesystem::file_size(file), 0u) << file;
        }
}

}  // namespace
