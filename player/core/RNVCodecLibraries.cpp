/*
 * Lets the program call FFmpeg and LAME by their usual names while the libraries themselves are
 * opened only when first needed. A forwarder's first call asks symbol for the real address, symbol
 * asks libraries for the handles, and whichever request comes first opens all five libraries. The
 * outcome, handles or an error text, is then kept for the life of the process and shared by the
 * forwarders and loadCodecLibraries. A caller able to report a failure has to go through
 * loadCodecLibraries before it touches a forwarder, because a forwarder has no way to report one
 * and aborts.
 */
#include "player/core/RNVCodecLibraries.h"

#include "platform/foundation/Log.h"

#include <array>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

extern "C" {
#include <lame/lame.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace RNV {
namespace {

// The values index both kSonames and Loaded::handles, so the order here, in kSonames and in the
// loading loop is one and the same: Avformat is 3, and handles[3] comes from kSonames[3]. A new
// library goes before kLibraryCount, which thereby stays the number of entries, and after the
// libraries it depends on.
enum Library { Avutil, Swresample, Avcodec, Avformat, Mp3lame, kLibraryCount };

// The names the libraries were built against (FFmpeg's carry their major version); loaded in
// this order, each after those it needs.
constexpr std::array<const char*, kLibraryCount> kSonames = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libmp3lame.so.0",
};

// The outcome of the single loading attempt. It is filled once inside libraries and is const from
// then on, which is why threads can read it without a lock.
struct Loaded {
    // Indexed by Library. After a failure the entries from the failed library on stay null, while
    // those before it hold open handles, so a handle may be used only when error is empty.
    std::array<void*, kLibraryCount> handles{};
    std::string error;  // empty when all are loaded
};

// Opens the libraries on the first call and hands out the same result on each later one.
// Initialization of a function's static runs once even when threads race: the others wait until
// the lambda has returned. A failure is kept as well, so a library installed afterwards is not
// noticed until the program starts again.
const Loaded& libraries() {
    static const Loaded loaded = [] {
        Loaded result;
        // Stops at the first failure, since the libraries that follow may need the one that is
        // missing. If libavcodec (2) cannot be opened, handles 0 and 1 are set, 2 to 4 stay null
        // and error tells of libavcodec.
        for (int i = 0; i < kLibraryCount && result.error.empty(); ++i) {
            // RTLD_NOW resolves the library's undefined functions at once, so an incompatible set
            // fails here, where it can be reported, and not in the middle of playback. RTLD_LOCAL
            // keeps its symbols out of the global scope, so they have to be looked up through the
            // handle, as symbol does.
            result.handles[i] = dlopen(kSonames[i], RTLD_NOW | RTLD_LOCAL);
            // The text is copied at once because dlerror's buffer belongs to the loader and a
            // later dl call may overwrite it.
            if (!result.handles[i]) result.error = dlerror();
        }
        // Being inside the static's initializer, this is logged once per process, however many
        // callers ask afterwards.
        if (!result.error.empty())
            platform::Log::error("FFmpeg cannot be loaded, no stream can be played: %s", result.error.c_str());
        return result;
    }();
    return loaded;
}

// Gives the address of a library's function and never returns null: if the libraries are not
// loaded or the name is not found, the process ends here. The forwarders rely on this and call the
// result without a check.
void* symbol(Library library, const char* name) {
    const Loaded& loaded = libraries();
    // The error is tested before dlsym because a handle may be null after a failed load, and glibc
    // takes a null handle as RTLD_DEFAULT, a search through the global scope instead of one
    // library.
    void* address = loaded.error.empty() ? dlsym(loaded.handles[library], name) : nullptr;
    if (!address) {
        platform::Log::error("%s cannot be called: %s", name, loaded.error.empty() ? dlerror() : loaded.error.c_str());
        // A forwarder must return whatever its library function returns, and for a void function
        // or a pointer there is no value that would mean "not loaded" to the caller. Ending the
        // process after the log line leaves the reason on record.
        std::abort();
    }
    return address;
}

}  // namespace

// Makes the loading happen now if nothing has caused it yet; later calls only read the kept
// result. The string behind whyNot is overwritten in both cases, with an empty text on success,
// and null may be passed when the reason is not wanted.
bool loadCodecLibraries(std::string* whyNot) {
    const Loaded& loaded = libraries();
    if (whyNot) *whyNot = loaded.error;
    return loaded.error.empty();
}

}  // namespace RNV

// The forwarders: each finds its function on its first call. They are hidden, so that the
// libraries, once loaded, never bind to them instead of to each other.
#define QUORVEL_FORWARD(library, result, name, parameters, arguments)                                     \
    extern "C" __attribute__((visibility("hidden"))) result name parameters {                            \
        static const auto real = reinterpret_cast<decltype(&::name)>(RNV::symbol(RNV::library, #name)); \
        return real arguments;                                                                            \
    }

using LogCallback = void (*)(void*, int, const char*, va_list);
using ReadPacket = int (*)(void*, uint8_t*, int);
using SeekPacket = int64_t (*)(void*, int64_t, int);

// Parameters and arguments are each wrapped in parentheses so that their commas do not split them
// into further macro arguments. This first line becomes a function
// av_channel_layout_default(layout, channels) whose static pointer is filled by symbol(Avutil,
// "av_channel_layout_default") on the first call; later calls go straight through the pointer. The
// headers' declarations are in view, so a signature that differs from theirs does not compile. A
// library function newly used by the program needs a line of its own here, under the library that
// exports it.
QUORVEL_FORWARD(Avutil, void, av_channel_layout_default, (AVChannelLayout * layout, int channels), (layout, channels))
QUORVEL_FORWARD(Avutil, void, av_channel_layout_uninit, (AVChannelLayout * layout), (layout))
QUORVEL_FORWARD(Avutil, int, av_dict_copy, (AVDictionary * *to, const AVDictionary* from, int flags), (to, from, flags))
QUORVEL_FORWARD(Avutil, void, av_dict_free, (AVDictionary * *dictionary), (dictionary))
QUORVEL_FORWARD(Avutil, int, av_dict_set, (AVDictionary * *dictionary, const char* key, const char* value, int flags),
                (dictionary, key, value, flags))
QUORVEL_FORWARD(Avutil, int, av_dict_set_int, (AVDictionary * *dictionary, const char* key, int64_t value, int flags),
                (dictionary, key, value, flags))
QUORVEL_FORWARD(Avutil, AVFrame*, av_frame_alloc, (void), ())
QUORVEL_FORWARD(Avutil, void, av_frame_free, (AVFrame * *frame), (frame))
QUORVEL_FORWARD(Avutil, void, av_frame_unref, (AVFrame * frame), (frame))
QUORVEL_FORWARD(Avutil, void, av_free, (void* pointer), (pointer))
QUORVEL_FORWARD(Avutil, void, av_freep, (void* pointer), (pointer))
QUORVEL_FORWARD(Avutil, void*, av_malloc, (size_t size), (size))
QUORVEL_FORWARD(Avutil, int, av_get_bytes_per_sample, (enum AVSampleFormat format), (format))
QUORVEL_FORWARD(Avutil, const char*, av_get_sample_fmt_name, (enum AVSampleFormat format), (format))
QUORVEL_FORWARD(Avutil, void, av_log_format_line,
                (void* object, int level, const char* format, va_list list, char* line, int size, int* prefix),
                (object, level, format, list, line, size, prefix))
QUORVEL_FORWARD(Avutil, void, av_log_set_callback, (LogCallback callback), (callback))
QUORVEL_FORWARD(Avutil, int, av_match_name, (const char* name, const char* names), (name, names))
QUORVEL_FORWARD(Avutil, int, av_opt_get, (void* object, const char* name, int flags, uint8_t** value),
                (object, name, flags, value))
QUORVEL_FORWARD(Avutil, int, av_samples_get_buffer_size,
                (int* linesize, int channels, int samples, enum AVSampleFormat format, int align),
                (linesize, channels, samples, format, align))
QUORVEL_FORWARD(Avutil, int, av_strerror, (int error, char* text, size_t size), (error, text, size))

QUORVEL_FORWARD(Swresample, int, swr_alloc_set_opts2,
                (SwrContext * *context, AVChannelLayout* outLayout, enum AVSampleFormat outFormat, int outRate,
                 AVChannelLayout* inLayout, enum AVSampleFormat inFormat, int inRate, int logOffset, void* logContext),
                (context, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset, logContext))
QUORVEL_FORWARD(Swresample, int, swr_convert,
                (SwrContext * context, uint8_t** out, int outCount, const uint8_t** in, int inCount),
                (context, out, outCount, in, inCount))
QUORVEL_FORWARD(Swresample, void, swr_free, (SwrContext * *context), (context))
QUORVEL_FORWARD(Swresample, int, swr_get_out_samples, (SwrContext * context, int samples), (context, samples))
QUORVEL_FORWARD(Swresample, int, swr_init, (SwrContext * context), (context))

QUORVEL_FORWARD(Avcodec, AVPacket*, av_packet_alloc, (void), ())
QUORVEL_FORWARD(Avcodec, void, av_packet_free, (AVPacket * *packet), (packet))
QUORVEL_FORWARD(Avcodec, void, av_packet_unref, (AVPacket * packet), (packet))
QUORVEL_FORWARD(Avcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
QUORVEL_FORWARD(Avcodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
QUORVEL_FORWARD(Avcodec, void, avcodec_flush_buffers, (AVCodecContext * context), (context))
QUORVEL_FORWARD(Avcodec, void, avcodec_free_context, (AVCodecContext * *context), (context))
QUORVEL_FORWARD(Avcodec, const char*, avcodec_get_name, (enum AVCodecID id), (id))
QUORVEL_FORWARD(Avcodec, int, avcodec_open2, (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
                (context, codec, options))
QUORVEL_FORWARD(Avcodec, int, avcodec_parameters_to_context,
                (AVCodecContext * context, const AVCodecParameters* parameters), (context, parameters))
QUORVEL_FORWARD(Avcodec, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame), (context, frame))
QUORVEL_FORWARD(Avcodec, int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet),
                (context, packet))

QUORVEL_FORWARD(Avformat, const AVInputFormat*, av_demuxer_iterate, (void** opaque), (opaque))
QUORVEL_FORWARD(Avformat, int, av_read_frame, (AVFormatContext * context, AVPacket* packet), (context, packet))
QUORVEL_FORWARD(Avformat, AVFormatContext*, avformat_alloc_context, (void), ())
QUORVEL_FORWARD(Avformat, void, avformat_close_input, (AVFormatContext * *context), (context))
QUORVEL_FORWARD(Avformat, int, avformat_find_stream_info, (AVFormatContext * context, AVDictionary** options),
                (context, options))
QUORVEL_FORWARD(Avformat, int, avformat_network_init, (void), ())
QUORVEL_FORWARD(Avformat, int, avformat_open_input,
                (AVFormatContext * *context, const char* url, const AVInputFormat* format, AVDictionary** options),
                (context, url, format, options))
QUORVEL_FORWARD(Avformat, int, avformat_seek_file,
                (AVFormatContext * context, int stream, int64_t min, int64_t target, int64_t max, int flags),
                (context, stream, min, target, max, flags))
QUORVEL_FORWARD(Avformat, AVIOContext*, avio_alloc_context,
                (unsigned char* buffer, int size, int writable, void* opaque, ReadPacket read, ReadPacket write,
                 SeekPacket seek),
                (buffer, size, writable, opaque, read, write, seek))
QUORVEL_FORWARD(Avformat, int, avio_closep, (AVIOContext * *context), (context))
QUORVEL_FORWARD(Avformat, void, avio_context_free, (AVIOContext * *context), (context))
QUORVEL_FORWARD(Avformat, int, avio_open2,
                (AVIOContext * *context, const char* url, int flags, const AVIOInterruptCB* interrupt,
                 AVDictionary** options),
                (context, url, flags, interrupt, options))
QUORVEL_FORWARD(Avformat, int, avio_read_partial, (AVIOContext * context, unsigned char* buffer, int size),
                (context, buffer, size))
QUORVEL_FORWARD(Avformat, int64_t, avio_seek, (AVIOContext * context, int64_t offset, int whence),
                (context, offset, whence))
QUORVEL_FORWARD(Avformat, int64_t, avio_size, (AVIOContext * context), (context))

QUORVEL_FORWARD(Mp3lame, int, lame_close, (lame_global_flags * flags), (flags))
QUORVEL_FORWARD(Mp3lame, int, lame_encode_buffer_interleaved,
                (lame_global_flags * flags, short int pcm[], int samples, unsigned char* mp3, int size),
                (flags, pcm, samples, mp3, size))
QUORVEL_FORWARD(Mp3lame, int, lame_encode_flush, (lame_global_flags * flags, unsigned char* mp3, int size),
                (flags, mp3, size))
QUORVEL_FORWARD(Mp3lame, int, lame_get_frameNum, (const lame_global_flags* flags), (flags))
QUORVEL_FORWARD(Mp3lame, size_t, lame_get_id3v1_tag, (lame_t flags, unsigned char* buffer, size_t size),
                (flags, buffer, size))
QUORVEL_FORWARD(Mp3lame, size_t, lame_get_id3v2_tag, (lame_t flags, unsigned char* buffer, size_t size),
                (flags, buffer, size))
QUORVEL_FORWARD(Mp3lame, size_t, lame_get_lametag_frame,
                (const lame_global_flags* flags, unsigned char* buffer, size_t size), (flags, buffer, size))
QUORVEL_FORWARD(Mp3lame, lame_global_flags*, lame_init, (void), ())
QUORVEL_FORWARD(Mp3lame, int, lame_init_params, (lame_global_flags * flags), (flags))
QUORVEL_FORWARD(Mp3lame, int, lame_set_VBR, (lame_global_flags * flags, vbr_mode mode), (flags, mode))
QUORVEL_FORWARD(Mp3lame, int, lame_set_in_samplerate, (lame_global_flags * flags, int rate), (flags, rate))
QUORVEL_FORWARD(Mp3lame, int, lame_set_num_channels, (lame_global_flags * flags, int channels), (flags, channels))
QUORVEL_FORWARD(Mp3lame, int, lame_set_out_samplerate, (lame_global_flags * flags, int rate), (flags, rate))
