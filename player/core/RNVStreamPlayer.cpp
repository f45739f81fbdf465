#include "player/core/RNVStreamPlayer.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Log.h"
#include "player/audio/RNVGraphPlayer.h"
#include "player/core/RNVCodecLibraries.h"
#include "player/core/RNVException.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace RNV {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The core whose event callback this thread is running (inside a send or a bridged event).
thread_local const void* tl_inCallbackOf = nullptr;

struct InCallback {
    explicit InCallback(const void* core) : saved(tl_inCallbackOf) { tl_inCallbackOf = core; }
    ~InCallback() { tl_inCallbackOf = saved; }
    const void* saved;
};

// Cores and graph players dropped on one of their own threads are torn down here.
std::shared_ptr<platform::SerialQueue> releaseQueue() {
    static auto queue = platform::SerialQueue::create("com.corvanta.Pelmar.audio_release");
    return queue;
}

std::mutex g_caFileMutex;
std::string g_caFile = "/etc/ssl/certs/ca-certificates.crt";

// FFmpeg's messages go through the project's log. The callback is process-wide and set once
// (FFmpeg calls it on any of its threads, and has no safe way to swap it while they run). While a
// verbose player exists every message is written, of any level. Otherwise only a fatal one is
// written as an error; the rest (a format probed with a low score, junk skipped before the first
// frame, a damaged frame, a refused connection) are details of streams whose failures the player
// reports in its own words, and become debug lines, at FFmpeg's own default level and below.
std::atomic<int> g_verbosePlayers{0};

void logCallback(void* avcl, int level, const char* format, va_list args) {
    level &= 0xff;  // above it FFmpeg may pass a colour
    const bool verbose = g_verbosePlayers.load(std::memory_order_relaxed) > 0;
    if (!verbose && level > AV_LOG_FATAL && (level > AV_LOG_INFO || !platform::Log::debugEnabled())) return;
    char line[1024];
    int printPrefix = 1;
    av_log_format_line(avcl, level, format, args, line, sizeof line, &printPrefix);
    std::string_view text(line);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.empty()) return;
    const int length = static_cast<int>(text.size());
    if (verbose)
        platform::Log::info("%.*s", length, text.data());
    else if (level <= AV_LOG_FATAL)
        platform::Log::error("%.*s", length, text.data());
    else
        platform::Log::debug("%.*s", length, text.data());
}

void retainVerboseLog() { ++g_verbosePlayers; }
void releaseVerboseLog() { --g_verbosePlayers; }

// FFmpeg is loaded with the first player. False, with the reason, when it cannot be: that
// player's open then fails with it.
bool initialiseFFmpeg(std::string* whyNot) {
    if (!loadCodecLibraries(whyNot)) return false;
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_callback(logCallback);
        avformat_network_init();
    });
    return true;
}

const char* mediaTypeLine(AVMediaType type) {
    switch (type) {
        case AVMEDIA_TYPE_VIDEO: return "Ch %d: AVMEDIA_TYPE_VIDEO";
        case AVMEDIA_TYPE_AUDIO: return "Ch %d: AVMEDIA_TYPE_AUDIO";
        case AVMEDIA_TYPE_DATA: return "Ch %d: AVMEDIA_TYPE_DATA";
        case AVMEDIA_TYPE_SUBTITLE: return "Ch %d: AVMEDIA_TYPE_SUBTITLE";
        case AVMEDIA_TYPE_ATTACHMENT: return "Ch %d: AVMEDIA_TYPE_ATTACHMENT";
        case AVMEDIA_TYPE_NB: return "Ch %d: AVMEDIA_TYPE_NB";
        default: return nullptr;
    }
}

std::string icyText(AVFormatContext* context) {
    uint8_t* text = nullptr;
    std::string result;
    if (context && av_opt_get(context, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &text) >= 0 && text)
        result = reinterpret_cast<const char*>(text);
    av_free(text);
    return result;
}

std::string optionText(void* object, const char* name) {
    uint8_t* text = nullptr;
    std::string result;
    if (object && av_opt_get(object, name, AV_OPT_SEARCH_CHILDREN, &text) >= 0 && text)
        result = reinterpret_cast<const char*>(text);
    av_free(text);
    return result;
}

bool isHttp(const std::string& url) {
    auto starts = [&url](const char* prefix) {
        const std::size_t n = std::strlen(prefix);
        if (url.size() < n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

// A demuxer that names the Content-Type among its own (FFmpeg's probe would favour it as well).
const AVInputFormat* formatForContentType(std::string type) {
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (type.empty()) return nullptr;
    void* iterator = nullptr;
    while (const AVInputFormat* format = av_demuxer_iterate(&iterator))
        if (format->mime_type && av_match_name(type.c_str(), format->mime_type)) return format;
    return nullptr;
}

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

}  // namespace

// RNVTimeoutHandler

RNVTimeoutHandler::RNVTimeoutHandler(uint32_t seconds) : m_seconds(seconds), m_start(steadyNanos()) {}

void RNVTimeoutHandler::reset() { m_start.store(steadyNanos()); }

bool RNVTimeoutHandler::isExpired() const {
    return steadyNanos() - m_start.load() > static_cast<int64_t>(m_seconds) * 1000000000LL;
}

int RNVTimeoutHandler::check(void* opaque) {
    if (!opaque) return 0;
    auto* handler = static_cast<RNVTimeoutHandler*>(opaque);
    if (handler->isCancelled()) return 1;
    return handler->isExpired() ? 1 : 0;
}

// The HTTP input read through a buffer of the player's own, which notes from which stream byte
// each ICY title holds: the demuxer reads ahead (probing, its buffer), so the newest title the
// HTTP layer has seen belongs to bytes that are not played yet. An HTTP read never crosses a
// metadata block, so the title seen after a read holds for the whole read.
// Threads: used by one thread at a time (the opening thread, then the read loop).
struct IcyInput {
    ~IcyInput() {
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
        avio_closep(&http);
    }

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<IcyInput*>(opaque);
        const int64_t offset = avio_tell(self->http);
        const int count = avio_read_partial(self->http, buffer, size);
        if (count <= 0) return count == 0 ? AVERROR_EOF : count;
        if (self->progress && SteadyClock::now() < self->progressUntil) self->progress->reset();
        std::string text = optionText(self->http, "icy_metadata_packet");
        std::lock_guard lock(self->mutex);
        if (text != self->newest) {
            self->newest = text;
            self->changes.emplace_back(offset, std::move(text));
        }
        return count;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<IcyInput*>(opaque);
        if (whence & AVSEEK_SIZE) return avio_size(self->http);
        return avio_seek(self->http, offset, whence & ~AVSEEK_FORCE);
    }

    // The title holding at a stream byte (the newest one for an unknown position). Positions
    // asked for only grow while playing, so older changes are dropped.
    std::string textAt(int64_t position) {
        std::lock_guard lock(mutex);
        if (position < 0) return newest;
        while (changes.size() > 1 && changes[1].first <= position) changes.pop_front();
        if (changes.empty() || changes.front().first > position) return current;
        current = changes.front().second;
        return current;
    }

    AVIOContext* http = nullptr;  // the protocol's own context
    AVIOContext* io = nullptr;    // what the demuxer reads
    RNVTimeoutHandler* progress = nullptr;  // reset on every delivery while opening ...
    SteadyClock::time_point progressUntil;   // ... until then, so that a trickle ends too
    std::mutex mutex;
    std::string newest;   // the HTTP layer's text after the last read
    std::string current;  // the text at the last position asked for
    std::deque<std::pair<int64_t, std::string>> changes;  // (first byte, text)
};

// Core

struct RNVStreamPlayer::Core : std::enable_shared_from_this<Core> {
    static constexpr int32_t kQueueBound = 0x80000;
    static constexpr int32_t kQueueMargin = 0x20000;

    Core(bool verboseFlag, uint32_t seconds) : readTimeoutSeconds(seconds), timeout(seconds), verbose(verboseFlag) {
        if (initialiseFFmpeg(&codecError) && verbose) retainVerboseLog();
    }
    ~Core() {
        reader.reset();
        closeInput();
        if (verbose && codecError.empty()) releaseVerboseLog();
    }

    void closeInput() {
        if (formatContext) {
            formatContext->interrupt_callback.callback = nullptr;
            formatContext->interrupt_callback.opaque = nullptr;
            avformat_close_input(&formatContext);
        }
        icy.reset();  // after the demuxer, which reads through it
    }

    // The ICY text of the audio at a stream byte.
    std::string metadataAt(int64_t position) {
        return icy ? icy->textAt(position) : icyText(formatContext);
    }

    // Owned by the owner's thread until start, then read by the loop (never replaced while it runs).
    AVFormatContext* formatContext = nullptr;
    std::unique_ptr<IcyInput> icy;  // http(s) input, null for other protocols
    std::unique_ptr<RNVAudioStreamReader> reader;
    uint32_t readTimeoutSeconds;
    bool openTimedOut = false;      // owner's thread
    bool peerAnsweredHttp = false;  // owner's thread
    std::atomic<int> state{0};
    RNVTimeoutHandler timeout;
    std::mutex graphMutex;  // guards graphPlayer: an outside stop and the loop's exit take it once
    std::shared_ptr<RNVFFmpegGraphPlayer> graphPlayer;
    std::string lastMetadata;  // loop only
    std::atomic<bool> destroying{false};
    std::atomic<bool> loopRunning{false};
    std::atomic<std::thread::id> loopThread{};
    std::atomic<int> outputFailure{0};  // FFmpeg code of an output failure, 0 for none
    bool verbose;
    std::string codecError;  // why FFmpeg could not be loaded; empty when it was
    std::shared_ptr<platform::SerialQueue> decodeQueue;

    std::mutex callbackMutex;  // guards callback and user (never held during a call)
    EventCallback callback = nullptr;
    void* user = nullptr;
    std::mutex sendMutex;  // held while a loop or caller-thread event is delivered
    std::atomic<std::thread::id> sendHolder{};

    std::mutex seekMutex;
    float seekPosition = 0;
    bool seekRequested = false;

    // The loop's waits end early on a stop, a cancel, a seek, the destructor or an output failure.
    std::mutex wakeMutex;
    std::condition_variable wake;

    void wakeLoop() {
        { std::lock_guard lock(wakeMutex); }
        wake.notify_all();
    }

    bool onLoopThread() const { return loopRunning.load() && loopThread.load() == std::this_thread::get_id(); }

    std::pair<EventCallback, void*> currentCallback() {
        std::lock_guard lock(callbackMutex);
        return {callback, user};
    }

    // Events of the loop and of the caller's thread.
    void send(int kind, int code, const char* text, float value) {
        if (sendHolder.load() == std::this_thread::get_id()) {  // sent from inside a callback
            deliver(kind, code, text, value);
            return;
        }
        std::lock_guard lock(sendMutex);
        sendHolder.store(std::this_thread::get_id());
        deliver(kind, code, text, value);
        sendHolder.store(std::thread::id());
    }

    void deliver(int kind, int code, const char* text, float value) {
        auto [fn, context] = currentCallback();
        if (!fn) return;
        InCallback mark(this);
        fn(context, kind, code, text, value);
    }

    std::shared_ptr<RNVFFmpegGraphPlayer> currentGraph() {
        std::lock_guard lock(graphMutex);
        return graphPlayer;
    }

    void setCallback(EventCallback fn, void* context) {
        {
            std::lock_guard lock(callbackMutex);
            callback = fn;
            user = context;
        }
        if (fn) return;
        // Wait for deliveries in flight on other threads: bridged ones through the relay, loop
        // ones through the send mutex.
        if (auto graph = currentGraph()) graph->setEventCallback(nullptr, nullptr);
        if (sendHolder.load() != std::this_thread::get_id()) std::lock_guard wait(sendMutex);
    }

    static void bridge(void* context, RNVFFmpegGraphPlayer*, int kind, const char* text, float value) {
        auto* core = static_cast<Core*>(context);
        switch (kind) {
            case RNVGraphPlayerEventBufferFilled: core->deliver(RNVStreamPlayerEventBufferFilled, 0, nullptr, value); break;
            case RNVGraphPlayerEventBufferingProgress:
                core->deliver(RNVStreamPlayerEventBufferingProgress, 0, nullptr, value);
                break;
            case RNVGraphPlayerEventOutputMetadata: core->deliver(RNVStreamPlayerEventOutputMetadata, 0, text, 0); break;
            case RNVGraphPlayerEventOutputFailed:
                // The sound server went away: the loop ends as a read error.
                platform::Log::error("audio output failed: %s", text ? text : "");
                core->outputFailure.store(AVERROR_EXTERNAL);
                core->wakeLoop();
                break;
            default: break;
        }
    }

    void stop() {
        std::shared_ptr<RNVFFmpegGraphPlayer> graph;
        {
            std::lock_guard lock(graphMutex);
            graph = std::move(graphPlayer);
        }
        if (graph) {
            graph->setEventCallback(nullptr, nullptr);
            // No render reads the reader after this, so the reader may go. What plays fades out
            // and is heard to its end before the output stops: on the release queue, as that
            // takes up to 150 ms (and never on the graph's own event queue).
            graph->requestFadeOut();
            releaseQueue()->async([graph = std::move(graph)] { graph->stop(); });
        }
        state.store(0);
        timeout.cancel();
        wakeLoop();
        // On the loop, the loop ends after the caller returns to it; from one of the player's
        // own callbacks, waiting could meet the loop waiting for that callback.
        if (onLoopThread() || tl_inCallbackOf == this) return;
        // The loop's waits end at the wake above; a blocked read at its next interrupt poll.
        while (loopRunning.load()) std::this_thread::sleep_for(10ms);
    }

    // Stop, then drop the reader and the input (never on the loop's own thread).
    void teardown() {
        stop();
        // The loop clears its flag after its last use of the reader and the input.
        reader.reset();
        closeInput();
    }

    bool shouldGoOn() const { return state.load() == 1 && !timeout.isCancelled() && outputFailure.load() == 0; }

    // Waits up to `duration`; false when it ended because the loop must end (or serve a seek,
    // when asked to).
    bool pause(SteadyClock::duration duration, bool forSeek) {
        std::unique_lock lock(wakeMutex);
        return !wake.wait_for(lock, duration, [this, forSeek] {
            return !shouldGoOn() || destroying.load() || (forSeek && seekPending());
        });
    }

    void errorExit(int code) {
        stop();  // on the loop thread: releases the output without waiting
        send(RNVStreamPlayerEventBuffersSizeChanged, 0, nullptr, 0);
        send(RNVStreamPlayerEventError, code, nullptr, 0);
        // Cleared after the last event, so that a stop that returns has seen every event.
        loopRunning.store(false);
    }

    void drain() {
        if (auto graph = currentGraph()) graph->setEventCallback(nullptr, nullptr);
        int32_t seen = reader->getBufferedBytes();
        auto deadline = SteadyClock::now() + 5s;
        while (reader->getBufferedBytes() > 0 && !destroying.load() && shouldGoOn()) {
            int32_t now = reader->getBufferedBytes();
            if (now != seen) {
                seen = now;
                deadline = SteadyClock::now() + 5s;
            } else if (SteadyClock::now() > deadline) {
                break;
            }
            if (!pause(100ms, false)) break;
        }
        send(RNVStreamPlayerEventBuffersSizeChanged, 0, nullptr, 0);
        send(RNVStreamPlayerEventEnded, 0, nullptr, 0);
        loopRunning.store(false);
    }

    void readLoop() {
        loopThread.store(std::this_thread::get_id());
        loopRunning.store(true);
        int lastResult = 0;
        AVPacket* packet = av_packet_alloc();
        AVStream* stream = formatContext->streams[reader->getStreamIndex()];
        const int64_t bytesPerSecond = std::max(1, reader->getOutputSampleRate()) * int64_t(4);
        for (;;) {
            if (state.load() != 1 || timeout.isCancelled()) {
                errorExit(lastResult);
                break;
            }
            if (int failure = outputFailure.load()) {
                errorExit(failure);
                break;
            }
            // Slow down while plenty is queued, so the queue stays bounded even for codecs whose
            // packets decode to long frames: one wait for the output to play the excess down to
            // below the bound less a margin, so that a live stream wakes the loop about once a
            // second rather than on every packet.
            if (int32_t queued = reader->getBufferedBytes(); queued > kQueueBound && !seekPending()) {
                const int64_t excess = int64_t(queued) - (kQueueBound - kQueueMargin);
                pause(std::chrono::microseconds(excess * 1000000 / bytesPerSecond), true);
            }
            if (!shouldGoOn()) continue;
            serveSeek();
            timeout.reset();
            int result = av_read_frame(formatContext, packet);
            lastResult = result;
            if (result >= 0) {
                int decoded = RNVAudioStreamReader::kDecoded;
                if (packet->stream_index == reader->getStreamIndex()) {
                    std::string metadata = metadataAt(packet->pos);
                    reader->setPacketMetadata(metadata);
                    const bool newMetadata = metadata != lastMetadata;
                    if (newMetadata) lastMetadata = std::move(metadata);
                    if (packet->pts != AV_NOPTS_VALUE)
                        send(RNVStreamPlayerEventPosition, 0, nullptr,
                             static_cast<float>(static_cast<double>(packet->pts) * av_q2d(stream->time_base)));
                    try {
                        decoded = reader->decode(packet);
                        if (auto graph = currentGraph(); graph && graph->isAwaitingFill()) graph->sourceGrew();
                        // Told at once, so that the recording ends at its first failed write.
                        if (reader->takeRecordingFailure()) send(RNVStreamPlayerEventRecordingFailed, 0, nullptr, 0);
                    } catch (const Exception& exception) {
                        platform::Log::warning("stream player: %s", exception.getMessage().c_str());
                        decoded = AVERROR_EXTERNAL;
                    } catch (const std::exception& exception) {
                        platform::Log::warning("stream player: %s", exception.what());
                        decoded = AVERROR_EXTERNAL;
                    }
                    // Told once the recording has looked at the packet: a title read with audio
                    // that an earlier song's file holds names no new song.
                    if (newMetadata)
                        send(RNVStreamPlayerEventStreamMetadata,
                             reader->lastPacketHeld() == RNVAudioStreamReader::Held::InAnEarlierFile
                                 ? RNVStreamPlayerMetadataOfEarlierSong
                                 : 0,
                             lastMetadata.c_str(), 0);
                }
                av_packet_unref(packet);
                if (decoded < 0) {
                    errorExit(decoded);
                    break;
                }
                continue;
            }
            if (result != AVERROR_EOF) {
                errorExit(result);
                break;
            }
            // An end of file that is really a failed or cancelled read is an error.
            if (timeout.isCancelled() || timeout.isExpired()) {
                errorExit(result);
                break;
            }
            if (formatContext->pb && formatContext->pb->error < 0) {
                errorExit(formatContext->pb->error);
                break;
            }
            drain();
            break;
        }
        av_packet_free(&packet);
    }

    bool seekPending() {
        std::lock_guard lock(seekMutex);
        return seekRequested;
    }

    void serveSeek() {
        float position;
        {
            std::lock_guard lock(seekMutex);
            if (!seekRequested) return;
            position = seekPosition;
        }
        int64_t target = static_cast<int64_t>(position * 1000000.0f);
        if (avformat_seek_file(formatContext, -1, INT64_MIN, target, INT64_MAX, AVSEEK_FLAG_FRAME) >= 0) reader->flush();
        std::lock_guard lock(seekMutex);
        seekRequested = false;
    }
};

// RNVStreamPlayer

RNVStreamPlayer::RNVStreamPlayer(bool verbose, uint32_t timeoutSeconds)
    : m_core(std::make_shared<Core>(verbose, timeoutSeconds)) {}

RNVStreamPlayer::~RNVStreamPlayer() {
    std::shared_ptr<Core> core = std::move(m_core);
    core->setCallback(nullptr, nullptr);
    core->destroying.store(true);
    core->wakeLoop();
    if (core->onLoopThread() || tl_inCallbackOf == core.get()) {
        // Dropped from one of its own event callbacks: end everything without waiting here and
        // tear down once the loop has let go.
        core->state.store(0);
        core->timeout.cancel();
        releaseQueue()->async([core] { core->teardown(); });
        return;
    }
    core->teardown();
}

void RNVStreamPlayer::open(const std::string& url, bool localFile) {
    Core& core = *m_core;
    core.openTimedOut = false;
    core.peerAnsweredHttp = false;
    if (!core.codecError.empty()) ThrowException(core.codecError, ExceptionDomainAVFormat, ExceptionCodeUnableToOpenInput);
    core.formatContext = avformat_alloc_context();
    if (!core.formatContext) ThrowException(ExceptionDomainAVFormat, ExceptionCodeCreateFormatCtxFailed);
    core.formatContext->interrupt_callback.callback = RNVTimeoutHandler::check;
    core.formatContext->interrupt_callback.opaque = &core.timeout;
    if (url.empty()) ThrowException("no URL", ExceptionDomainAVFormat, ExceptionCodeUnableToOpenInput);

    // A server that does not answer, or stops sending while the stream is probed, is given up
    // sooner than one that stalls while it plays.
    core.timeout.setSeconds(std::min(kOpenTimeoutSeconds, core.readTimeoutSeconds));
    core.timeout.reset();
    struct ReadTimeout {
        Core& core;
        ~ReadTimeout() {
            core.timeout.setSeconds(core.readTimeoutSeconds);
            if (core.icy) core.icy->progress = nullptr;
        }
    } readTimeout{core};
    auto fail = [&core](int result, int code) {
        if (result == AVERROR_EXIT && !core.timeout.isCancelled() && core.timeout.isExpired()) core.openTimedOut = true;
        ThrowException(FFmpegErrorText(result), ExceptionDomainAVFormat, code);
    };

    AVDictionary* options = nullptr;
    av_dict_set(&options, "icy", "1", 0);
    // A URL from a playlist or the catalogue must not make FFmpeg read local files or run
    // other local protocols.
    av_dict_set(&options, "protocol_whitelist", localFile ? "file" : networkProtocolWhitelist(), 0);
    if (!localFile) {
        av_dict_set(&options, "tls_verify", "1", 0);
        av_dict_set(&options, "ca_file", getCAFile().c_str(), 0);
    }
    // Sized for a live audio stream: FFmpeg's defaults read seconds of audio before the first
    // packet comes out.
    av_dict_set_int(&options, "formatprobesize", kFormatProbeBytes, 0);
    av_dict_set_int(&options, "probesize", kStreamInfoProbeBytes, 0);
    av_dict_set_int(&options, "analyzeduration", kStreamInfoMicroseconds, 0);

    const AVInputFormat* format = nullptr;
    if (!localFile && isHttp(url)) {
        auto icy = std::make_unique<IcyInput>();
        icy->progress = &core.timeout;
        // The open takes at most the read time-out in all (a trickle keeps resetting the other).
        icy->progressUntil = SteadyClock::now() + std::chrono::seconds(core.readTimeoutSeconds) -
                             std::chrono::seconds(core.timeout.seconds());
        AVDictionary* httpOptions = nullptr;
        av_dict_copy(&httpOptions, options, 0);
        int result = avio_open2(&icy->http, url.c_str(), AVIO_FLAG_READ, &core.formatContext->interrupt_callback,
                                &httpOptions);
        av_dict_free(&httpOptions);
        if (result < 0) {
            // FFmpeg's HTTP status errors are made of four characters beginning with 0xF8.
            if ((-result & 0xFF) == 0xF8) core.peerAnsweredHttp = true;
            av_dict_free(&options);
            fail(result, ExceptionCodeUnableToOpenInput);
        }
        core.peerAnsweredHttp = true;
        format = formatForContentType(optionText(icy->http, "mime_type"));
        constexpr int kBufferSize = 32768;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        icy->io = buffer ? avio_alloc_context(buffer, kBufferSize, 0, icy.get(), IcyInput::read, nullptr, IcyInput::seek)
                         : nullptr;
        if (!icy->io) {
            av_free(buffer);
            av_dict_free(&options);
            ThrowException("out of memory", ExceptionDomainAVFormat, ExceptionCodeUnableToOpenInput);
        }
        icy->io->seekable = icy->http->seekable;
        core.formatContext->pb = icy->io;
        core.icy = std::move(icy);
    }
    int result = avformat_open_input(&core.formatContext, url.c_str(), format, &options);
    av_dict_free(&options);
    if (result < 0) fail(result, ExceptionCodeUnableToOpenInput);
    result = avformat_find_stream_info(core.formatContext, nullptr);
    if (result < 0) fail(result, ExceptionCodeUnableToReadStreamInfo);
    if (core.verbose) {
        for (unsigned i = 0; i < core.formatContext->nb_streams; ++i)
            if (const char* line = mediaTypeLine(core.formatContext->streams[i]->codecpar->codec_type))
                platform::Log::info(line, static_cast<int>(i));
    }
}

void RNVStreamPlayer::selectAudioStream() {
    Core& core = *m_core;
    if (!core.formatContext || core.formatContext->nb_streams == 0)
        ThrowException(ExceptionDomainAVFormat, RNVExceptionCodeAudioChannelIsMissing);
    int firstAudio = -1, lastStereo = -1;
    for (unsigned i = 0; i < core.formatContext->nb_streams; ++i) {
        const AVCodecParameters* parameters = core.formatContext->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (firstAudio < 0) firstAudio = static_cast<int>(i);
        if (parameters->ch_layout.nb_channels == 2) lastStereo = static_cast<int>(i);
    }
    int chosen = lastStereo >= 0 ? lastStereo : firstAudio;
    if (chosen < 0) ThrowException(ExceptionDomainAVFormat, RNVExceptionCodeAudioChannelIsMissing);
    core.reader = std::make_unique<RNVAudioStreamReader>(core.formatContext, core.formatContext->streams[chosen], chosen);
}

void RNVStreamPlayer::setEventCallback(EventCallback callback, void* user) { m_core->setCallback(callback, user); }

void RNVStreamPlayer::start() {
    // The duration's callback may destroy this object: only the local reference is used after it.
    std::shared_ptr<Core> core = m_core;
    int idle = 0;
    if (!core->state.compare_exchange_strong(idle, 1)) return;
    core->send(RNVStreamPlayerEventDuration, 0, nullptr, getDuration());
    if (!core->reader || core->destroying.load() || core->state.load() != 1) return;
    auto graph = std::make_shared<RNVFFmpegGraphPlayer>(core->reader.get());
    graph->setEventCallback(Core::bridge, core.get());
    if (!graph->start()) {
        auto error = graph->getLastError();
        platform::Log::error("audio output failed: %s", error ? error->description.c_str() : "");
        core->outputFailure.store(AVERROR_EXTERNAL);
    }
    {
        std::lock_guard lock(core->graphMutex);
        core->graphPlayer = std::move(graph);
    }
    core->decodeQueue = platform::SerialQueue::create("com.corvanta.Pelmar.audio_decode");
    core->loopRunning.store(true);  // so that a stop right after start waits for the loop
    auto queue = core->decodeQueue;
    queue->async([core]() mutable {
        core->readLoop();
        core->decodeQueue.reset();
        // The last reference never goes on the loop's own queue.
        releaseQueue()->async([core = std::move(core)] {});
    });
}

void RNVStreamPlayer::stop() { m_core->stop(); }

void RNVStreamPlayer::stopWithCode(int code) {
    m_core->stop();
    m_core->send(RNVStreamPlayerEventStopped, code, nullptr, 0);
}

void RNVStreamPlayer::seekTo(float seconds) {
    {
        std::lock_guard lock(m_core->seekMutex);
        if (m_core->seekRequested) return;
        m_core->seekPosition = seconds;
        m_core->seekRequested = true;
    }
    m_core->wakeLoop();  // a throttled loop serves it now
}

void RNVStreamPlayer::reset() {
    m_core->state.store(0);
    m_core->loopRunning.store(false);
}

bool RNVStreamPlayer::probeMetadata(bool* hasMetadata, std::ostream& metadata, int64_t minBytes) {
    Core& core = *m_core;
    if (!core.formatContext) return false;
    int64_t total = 0;
    AVPacket* packet = av_packet_alloc();
    while (total < minBytes) {
        core.timeout.reset();
        if (av_read_frame(core.formatContext, packet) < 0) break;
        total += packet->size;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    std::string text = core.metadataAt(-1);
    metadata << text;
    if (!text.empty() && hasMetadata) *hasMetadata = true;
    return total > 0;
}

float RNVStreamPlayer::getDuration() const {
    const AVFormatContext* context = m_core->formatContext;
    if (!context || context->duration == AV_NOPTS_VALUE || context->duration <= 0) return 0;
    return static_cast<float>(context->duration / 1000000);
}

void RNVStreamPlayer::cancel() {
    m_core->timeout.cancel();
    m_core->wakeLoop();
}

bool RNVStreamPlayer::openTimedOut() const { return m_core->openTimedOut; }
bool RNVStreamPlayer::peerAnsweredHttp() const { return m_core->peerAnsweredHttp; }

RNVAudioStreamReader* RNVStreamPlayer::getReader() const { return m_core->reader.get(); }
int RNVStreamPlayer::getState() const { return m_core->state.load(); }
bool RNVStreamPlayer::isLoopRunning() const { return m_core->loopRunning.load(); }

void RNVStreamPlayer::setCAFile(const std::string& path) {
    std::lock_guard lock(g_caFileMutex);
    g_caFile = path;
}

std::string RNVStreamPlayer::getCAFile() {
    std::lock_guard lock(g_caFileMutex);
    return g_caFile;
}

const char* RNVStreamPlayer::networkProtocolWhitelist() {
    return "http,https,tcp,tls,crypto,httpproxy,mmsh,mmst,rtsp,rtp,srtp,udp,"
           "rtmp,rtmpe,rtmps,rtmpt,rtmpte,rtmpts";
}

void RNVStreamPlayer::waitForReleases() {
    // Twice: a teardown may hand a graph player to the queue while it runs.
    releaseQueue()->sync([] {});
    releaseQueue()->sync([] {});
}

}  // namespace RNV
