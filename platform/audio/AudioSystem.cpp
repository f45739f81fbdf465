#include "platform/audio/AudioSystem.h"

#include "platform/foundation/Log.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace platform {

namespace {

constexpr const char* kDomain = "AudioSystem";
constexpr int kConnectTimeoutMs = 5000;
constexpr int kOperationTimeoutMs = 5000;
// A stop asks where the server reads; a server that does not answer at once has stopped playing.
constexpr int kStopTimingTimeoutMs = 100;
// A stop's fade goes this far ahead of where the server reads: what it may read before the fade
// reaches it.
constexpr pa_usec_t kFadeLeadUs = 30 * PA_USEC_PER_MSEC;
// Large requests: the server wakes the program about a dozen times a second instead of dozens.
// The target is more than twice the request: pipewire-pulse then keeps as much queued as
// PulseAudio does (about 150 ms when it asks for more); with a request of half the target it
// keeps the whole target and asks for a request more on top, and sound starts later.
constexpr pa_usec_t kTargetBufferUs = 300 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kMinimumRequestUs = 75 * PA_USEC_PER_MSEC;

// Set on the server's thread while a render function runs.
thread_local int64_t tl_renderDelayUs = 0;

void setError(Error* error, int64_t code, std::string text) {
    if (error) *error = Error{kDomain, code, std::move(text)};
}

}  // namespace

// Threads: the fields below the loop are touched with the loop's lock held (from callers, or on
// the loop's own thread, which holds it while it runs callbacks).
struct AudioSystem::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::string defaultSinkName;
    std::set<OutputStream::Impl*> streams;
    // Observers of devices appearing; added and removed from any thread, called on the loop thread
    // with a copy of the list (a removed one may still finish a call under way).
    std::mutex observersMutex;
    std::vector<std::shared_ptr<AudioSystem::DeviceObserver>> observers;
    // Every id handed out, with its sink name. Guarded by namesMutex (read without the loop lock).
    std::mutex namesMutex;
    std::map<AudioDeviceID, std::string> names;

    Impl() {
        loop = pa_threaded_mainloop_new();
        if (loop) {
            pa_threaded_mainloop_set_name(loop, "pulse-out");
            if (pa_threaded_mainloop_start(loop) < 0) {
                pa_threaded_mainloop_free(loop);
                loop = nullptr;
            }
        }
    }

    ~Impl() {
        if (!loop) return;
        pa_threaded_mainloop_lock(loop);
        dropContextLocked();
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    bool onLoopThread() const { return loop && pa_threaded_mainloop_in_thread(loop); }

    void dropContextLocked() {
        if (!context) return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    bool contextGood() const { return context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }
    bool contextReady() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }

    struct Timer {
        pa_threaded_mainloop* loop;
        bool fired = false;
    };
    static void onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
        auto* t = static_cast<Timer*>(user);
        t->fired = true;
        pa_threaded_mainloop_signal(t->loop, 0);
    }

    // Waits with the lock held until done() or the time-out; false on time-out.
    bool waitLocked(const std::function<bool()>& done, int timeoutMs) {
        if (done()) return true;
        Timer timer{loop};
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        struct timeval tv;
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, static_cast<pa_usec_t>(timeoutMs) * 1000);
        pa_time_event* event = api->time_new(api, &tv, onTimer, &timer);
        while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop);
        api->time_free(event);
        return done();
    }

    static void onContextState(pa_context*, void* user) {
        auto* self = static_cast<Impl*>(user);
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void onServerInfoForDefault(pa_context*, const pa_server_info* info, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (!info || !info->default_sink_name) return;
        self->defaultSinkName = info->default_sink_name;
        self->followDefaultLocked();
    }

    static void onSinkAppeared(pa_context*, const pa_sink_info* info, int eol, void* user) {
        if (eol || !info || !info->name) return;
        auto* self = static_cast<Impl*>(user);
        self->returnToSinkLocked(info->name);
        std::vector<std::shared_ptr<AudioSystem::DeviceObserver>> observers;
        {
            std::lock_guard lock(self->observersMutex);
            observers = self->observers;
        }
        for (const auto& observer : observers) (*observer)(info->name);
    }

    static void onSubscribe(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* user) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        pa_operation* op = nullptr;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
            op = pa_context_get_server_info(c, onServerInfoForDefault, user);
        else if (facility == PA_SUBSCRIPTION_EVENT_SINK &&
                 (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW)
            op = pa_context_get_sink_info_by_index(c, index, onSinkAppeared, user);
        if (op) pa_operation_unref(op);
    }

    // Moves the streams that follow the default device onto it (loop thread or lock held).
    void followDefaultLocked();
    // Moves the streams bound to this sink back onto it: it came (back) while they played
    // elsewhere (loop thread).
    void returnToSinkLocked(const std::string& sink);

    bool ensureContextLocked(Error* error) {
        if (!loop) {
            setError(error, PA_ERR_INTERNAL, "Unable to start the audio thread");
            return false;
        }
        if (contextReady()) return true;
        dropContextLocked();
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Quorvel");
        if (!context) {
            setError(error, PA_ERR_INTERNAL, "Unable to create a sound server context");
            return false;
        }
        pa_context_set_state_callback(context, onContextState, this);
        pa_context_set_subscribe_callback(context, onSubscribe, this);
        // No autospawn: the program uses the session's server or none.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            int code = pa_context_errno(context);
            setError(error, code, std::string("Unable to connect to the sound server: ") + pa_strerror(code));
            dropContextLocked();
            return false;
        }
        bool settled = waitLocked([&] { return !contextGood() || contextReady(); }, kConnectTimeoutMs);
        if (!settled || !contextReady()) {
            int code = settled ? pa_context_errno(context) : PA_ERR_TIMEOUT;
            setError(error, code, std::string("Unable to connect to the sound server: ") + pa_strerror(code));
            dropContextLocked();
            return false;
        }
        pa_operation* op = pa_context_subscribe(
            context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK),
            nullptr, nullptr);
        if (op) pa_operation_unref(op);
        op = pa_context_get_server_info(context, onServerInfoForDefault, this);
        if (op) pa_operation_unref(op);
        return true;
    }

    // Runs an operation with the lock held and waits for it; false on failure or time-out.
    bool runLocked(pa_operation* op, Error* error, const char* what, int timeoutMs = kOperationTimeoutMs) {
        if (!op) {
            int code = pa_context_errno(context);
            setError(error, code, std::string(what) + ": " + pa_strerror(code));
            return false;
        }
        bool finished =
            waitLocked([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !contextGood(); }, timeoutMs);
        bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        if (!done) pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!finished || !done || !contextGood()) {
            int code = !finished ? PA_ERR_TIMEOUT : (context ? pa_context_errno(context) : PA_ERR_CONNECTIONTERMINATED);
            if (code == 0) code = PA_ERR_UNKNOWN;
            setError(error, code, std::string(what) + ": " + pa_strerror(code));
            return false;
        }
        return true;
    }

    // Runs f with the lock and a ready context; false (with the error) when that cannot be had.
    bool withContext(Error* error, const std::function<bool()>& f) {
        if (onLoopThread()) {
            setError(error, PA_ERR_BADSTATE, "Audio query on the audio thread");
            return false;
        }
        if (!loop) {
            setError(error, PA_ERR_INTERNAL, "Unable to start the audio thread");
            return false;
        }
        pa_threaded_mainloop_lock(loop);
        bool ok = ensureContextLocked(error) && f();
        pa_threaded_mainloop_unlock(loop);
        return ok;
    }

    struct SinkList {
        Impl* self;
        std::vector<AudioDeviceInfo> devices;
    };
    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* list = static_cast<SinkList*>(user);
        if (eol || !info) {
            pa_threaded_mainloop_signal(list->self->loop, 0);
            return;
        }
        AudioDeviceInfo d;
        d.name = info->name ? info->name : "";
        d.id = AudioDeviceIdForName(d.name);
        d.description = info->description ? info->description : d.name;
        if (const char* vendor = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_VENDOR_NAME)) d.manufacturer = vendor;
        d.channels = info->channel_map.channels;
        for (uint8_t i = 0; i < info->volume.channels; ++i)
            d.volumes.push_back(static_cast<float>(info->volume.values[i]) / static_cast<float>(PA_VOLUME_NORM));
        if (info->active_port) {
            d.activePort = info->active_port->name ? info->active_port->name : "";
            d.activePortType = static_cast<AudioPortType>(info->active_port->type);
        }
        d.isDefault = d.name == list->self->defaultSinkName;
        list->devices.push_back(std::move(d));
    }

    struct ServerInfo {
        Impl* self;
        std::string defaultSink;
    };
    static void onServerInfo(pa_context*, const pa_server_info* info, void* user) {
        auto* s = static_cast<ServerInfo*>(user);
        if (info && info->default_sink_name) s->defaultSink = info->default_sink_name;
        pa_threaded_mainloop_signal(s->self->loop, 0);
    }

    // Reads the default sink's name (lock held, context ready).
    bool queryDefaultSinkLocked(Error* error) {
        ServerInfo s{this, {}};
        if (!runLocked(pa_context_get_server_info(context, onServerInfo, &s), error, "Unable to read the server"))
            return false;
        defaultSinkName = s.defaultSink;
        return true;
    }

    std::vector<AudioDeviceInfo> listDevices(Error* error) {
        SinkList list{this, {}};
        bool ok = withContext(error, [&] {
            if (!queryDefaultSinkLocked(error)) return false;
            return runLocked(pa_context_get_sink_info_list(context, onSinkInfo, &list), error,
                             "Unable to list the output devices");
        });
        if (!ok) return {};
        std::lock_guard lock(namesMutex);
        for (auto& d : list.devices) names[d.id] = d.name;
        return list.devices;
    }

    struct InputList {
        Impl* self;
        std::string pid;
        std::vector<uint32_t> sinks;  // sink index of each uncorked input of this process
    };
    static void onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
        auto* list = static_cast<InputList*>(user);
        if (eol || !info) {
            pa_threaded_mainloop_signal(list->self->loop, 0);
            return;
        }
        const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        if (pid && list->pid == pid && !info->corked && info->sink != PA_INVALID_INDEX)
            list->sinks.push_back(info->sink);
    }

    // Sink names by index.
    struct IndexedSinks {
        Impl* self;
        std::map<uint32_t, std::string> names;
    };
    static void onIndexedSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* list = static_cast<IndexedSinks*>(user);
        if (eol || !info) {
            pa_threaded_mainloop_signal(list->self->loop, 0);
            return;
        }
        list->names[info->index] = info->name ? info->name : "";
    }

    std::vector<AudioDeviceID> listPlaying(Error* error) {
        InputList inputs{this, std::to_string(getpid()), {}};
        IndexedSinks sinks{this, {}};
        bool ok = withContext(error, [&] {
            return runLocked(pa_context_get_sink_input_info_list(context, onSinkInputInfo, &inputs), error,
                             "Unable to list the output streams") &&
                   runLocked(pa_context_get_sink_info_list(context, onIndexedSink, &sinks), error,
                             "Unable to list the output devices");
        });
        std::vector<AudioDeviceID> ids;
        if (!ok) return ids;
        std::lock_guard lock(namesMutex);
        for (uint32_t index : inputs.sinks) {
            auto it = sinks.names.find(index);
            if (it == sinks.names.end()) continue;
            const AudioDeviceID id = AudioDeviceIdForName(it->second);
            names[id] = it->second;
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
        return ids;
    }

    std::optional<std::string> nameFor(AudioDeviceID id) {
        {
            std::lock_guard lock(namesMutex);
            auto it = names.find(id);
            if (it != names.end()) return it->second;
        }
        listDevices(nullptr);
        std::lock_guard lock(namesMutex);
        auto it = names.find(id);
        if (it != names.end()) return it->second;
        return std::nullopt;
    }

    static void onSuccess(pa_context*, int, void* user) {
        pa_threaded_mainloop_signal(static_cast<Impl*>(user)->loop, 0);
    }
};

// Threads: the fields below are touched with the loop's lock held; render, onFailure and gain are
// set before the stream starts and read on the loop thread.
struct OutputStream::Impl {
    std::shared_ptr<AudioSystem::Impl> system;
    Format format;
    RenderFunction render;
    FailureFunction onFailure;
    std::atomic<float> gainValue{1.0f};

    pa_stream* stream = nullptr;
    std::optional<std::string> targetSink;  // chosen device's sink name; none: the server's default
    AudioDeviceID chosen = 0;
    bool follow = false;
    bool failureReported = false;
    // The sink the stream plays on, from the connection, the completion of a move and the server's
    // own moves. Not pa_stream_get_device_name after a move: PipeWire renames the stream's device
    // only some time after the move has completed.
    std::string currentSink;
    // A move to the default sink that has not completed yet (cancelled when the stream goes).
    pa_operation* pendingMove = nullptr;
    std::string pendingMoveSink;
    bool wroteSinceStart = false;  // loop thread, reset by start
    // The last second written (after the gain), by the stream's byte index, so that a stop can
    // write its fade over what the server has queued; and whether the stream renders silence only.
    std::vector<uint8_t> history;
    uint64_t writtenBytes = 0;
    bool silenced = false;

    void remember(const uint8_t* bytes, size_t size) {
        if (history.empty()) return;
        const size_t capacity = history.size();
        size_t at = static_cast<size_t>(writtenBytes % capacity);
        for (size_t done = 0; done < size;) {
            const size_t n = std::min(size - done, capacity - at);
            std::memcpy(history.data() + at, bytes + done, n);
            done += n;
            at = (at + n) % capacity;
        }
    }

    // The stream index just after the last frame written that is not silence, looked for down to
    // `floor` (`floor` when there is none).
    uint64_t soundEndLocked(uint64_t floor) const {
        const uint64_t capacity = history.size();
        if (capacity == 0) return floor;
        floor = std::max(floor, writtenBytes > capacity ? writtenBytes - capacity : 0);
        const uint64_t frame = static_cast<uint64_t>(format.channels) * 2;
        for (uint64_t at = writtenBytes; at > floor; --at)
            if (history[static_cast<size_t>((at - 1) % capacity)] != 0) return (at + frame - 1) / frame * frame;
        return floor;
    }

    // See OutputStream::fadeOutQueued (loop's lock held, not on the loop thread).
    bool fadeOutQueuedLocked(uint32_t fadeFrames, int64_t* heardInMicroseconds) {
        if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY || silenced) return false;
        // Where the server reads now, asked afresh.
        pa_operation* op = pa_stream_update_timing_info(
            stream,
            [](pa_stream*, int, void* user) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(user), 0); },
            system->loop);
        if (!system->runLocked(op, nullptr, "Unable to read the stream's timing", kStopTimingTimeoutMs)) return false;
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        if (!timing) return false;
        if (heardInMicroseconds) *heardInMicroseconds = 0;
        // A stream the server does not play (corked, its device suspended, run short) is not heard
        // any more: nothing to fade or wait for.
        if (!timing->playing) {
            silenced = true;
            return true;
        }
        if (timing->read_index_corrupt || timing->write_index_corrupt) return false;
        // Indices that are not the ones written (a server that moved them) say nothing of the history.
        if (timing->write_index < 0 || static_cast<uint64_t>(timing->write_index) != writtenBytes) return false;
        const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
        const uint64_t frame = static_cast<uint64_t>(format.channels) * 2;
        const uint64_t readIndex = static_cast<uint64_t>(std::max<int64_t>(timing->read_index, 0));
        // Where less than that is queued, the fade holds the last frame written past its end.
        const uint64_t from = std::min((readIndex + pa_usec_to_bytes(kFadeLeadUs, spec)) / frame * frame, writtenBytes);
        const uint64_t fadeBytes = uint64_t(fadeFrames) * frame;
        if (writtenBytes - from > history.size()) return false;
        // What the device holds behind the read position is still to be heard.
        const uint64_t deviceBytes = pa_usec_to_bytes(timing->sink_usec + timing->transport_usec, spec);
        uint64_t soundEnd = soundEndLocked(readIndex > deviceBytes ? readIndex - deviceBytes : 0);
        // Sound that goes on past where the fade can go (it ran dry later, or not yet) is faded there,
        // then silence up to what was written.
        if (soundEnd > from) {
            std::vector<uint8_t> tail(static_cast<size_t>(std::max(writtenBytes, from + fadeBytes) - from), 0);
            for (uint32_t i = 0; i < fadeFrames; ++i) {
                const float gain = 1.0f - static_cast<float>(i + 1) / static_cast<float>(fadeFrames);
                const uint64_t at = std::min(from + i * frame, writtenBytes - frame);
                for (uint32_t c = 0; c < format.channels; ++c) {
                    int16_t sample;
                    std::memcpy(&sample, history.data() + (at + c * 2) % history.size(), 2);
                    sample = static_cast<int16_t>(sample * gain);
                    std::memcpy(tail.data() + i * frame + c * 2, &sample, 2);
                }
            }
            if (pa_stream_write(stream, tail.data(), tail.size(), nullptr, static_cast<int64_t>(from),
                                PA_SEEK_ABSOLUTE) < 0)
                return false;
            writtenBytes = from + tail.size();
            soundEnd = from + fadeBytes;
        }
        silenced = true;
        // Heard once it has left the device; what already has needs no wait.
        if (heardInMicroseconds && soundEnd + deviceBytes > readIndex)
            *heardInMicroseconds = static_cast<int64_t>(pa_bytes_to_usec(soundEnd + deviceBytes - readIndex, spec));
        return true;
    }

    static void onState(pa_stream* s, void* user) {
        auto* self = static_cast<Impl*>(user);
        pa_stream_state_t state = pa_stream_get_state(s);
        pa_threaded_mainloop_signal(self->system->loop, 0);
        if (state == PA_STREAM_FAILED && !self->failureReported && self->stream == s) {
            self->failureReported = true;
            pa_context* c = pa_stream_get_context(s);
            int code = c ? pa_context_errno(c) : PA_ERR_UNKNOWN;
            if (self->onFailure)
                self->onFailure(Error{kDomain, code, std::string("Audio output failed: ") + pa_strerror(code)});
        }
    }

    static void onMoved(pa_stream* s, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (const char* name = pa_stream_get_device_name(s)) self->currentSink = name;
    }

    static void onMoveDone(pa_context*, int success, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (success) self->currentSink = self->pendingMoveSink;
        if (self->pendingMove) pa_operation_unref(self->pendingMove);
        self->pendingMove = nullptr;
    }

    void dropPendingMoveLocked() {
        if (!pendingMove) return;
        pa_operation_cancel(pendingMove);
        pa_operation_unref(pendingMove);
        pendingMove = nullptr;
    }

    static void onWrite(pa_stream* s, size_t nbytes, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t frame = static_cast<size_t>(self->format.channels) * 2;
        while (nbytes >= frame) {
            void* data = nullptr;
            size_t size = nbytes;
            if (pa_stream_begin_write(s, &data, &size) < 0 || !data || size < frame) return;
            size = std::min(size, nbytes);
            size -= size % frame;
            auto* bytes = static_cast<uint8_t*>(data);
            // What is queued ahead of these bytes (server buffer and device), so that the render
            // function can report things when they are heard rather than when they are written.
            pa_usec_t latency = 0;
            int negative = 0;
            self->refreshTimingLocked(s);
            // Before the first timing answer: nothing is queued ahead of a stream's first bytes.
            tl_renderDelayUs = pa_stream_get_latency(s, &latency, &negative) == 0 && !negative
                                   ? static_cast<int64_t>(latency)
                               : self->wroteSinceStart ? static_cast<int64_t>(kTargetBufferUs)
                                                       : 0;
            self->wroteSinceStart = true;
            if (self->render && !self->silenced)
                self->render(bytes, size);
            else
                std::fill(bytes, bytes + size, 0);
            tl_renderDelayUs = 0;
            float g = self->gainValue.load(std::memory_order_relaxed);
            if (g < 1.0f) ApplyGain(reinterpret_cast<int16_t*>(bytes), size / 2, g);
            self->remember(bytes, size);
            if (pa_stream_write(s, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            self->writtenBytes += size;
            nbytes -= size;
        }
    }

    // Asks the server for fresh timing at most once a second (loop thread).
    pa_usec_t lastTimingUpdate = 0;
    void refreshTimingLocked(pa_stream* s) {
        pa_usec_t now = pa_rtclock_now();
        if (lastTimingUpdate != 0 && now - lastTimingUpdate < PA_USEC_PER_SEC) return;
        lastTimingUpdate = now;
        if (pa_operation* op = pa_stream_update_timing_info(s, nullptr, nullptr)) pa_operation_unref(op);
    }

    void moveToLocked(const std::string& sink) {
        if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY) return;
        if (sink == currentSink && !pendingMove) return;
        startMoveLocked(sink);
    }

    // Asks the server to move the stream without waiting for its answer (stream ready).
    void startMoveLocked(const std::string& sink) {
        dropPendingMoveLocked();
        pendingMoveSink = sink;
        pendingMove = pa_context_move_sink_input_by_name(system->context, pa_stream_get_index(stream), sink.c_str(),
                                                         onMoveDone, this);
    }

    // Moves the stream and waits for the server's answer; the stream's sink is the one asked for
    // once the server said yes.
    bool moveAndWaitLocked(const std::string& sink, Error* error) {
        dropPendingMoveLocked();
        struct Answer {
            AudioSystem::Impl* system;
            int success = 0;
        } answer{system.get()};
        pa_operation* op = pa_context_move_sink_input_by_name(
            system->context, pa_stream_get_index(stream), sink.c_str(),
            [](pa_context*, int success, void* user) {
                auto* a = static_cast<Answer*>(user);
                a->success = success;
                pa_threaded_mainloop_signal(a->system->loop, 0);
            },
            &answer);
        if (!system->runLocked(op, error, "Unable to move the audio output")) return false;
        if (!answer.success) {
            int code = pa_context_errno(system->context);
            setError(error, code ? code : PA_ERR_UNKNOWN,
                     std::string("Unable to move the audio output: ") + pa_strerror(code ? code : PA_ERR_UNKNOWN));
            return false;
        }
        currentSink = sink;
        return true;
    }
};

void AudioSystem::Impl::followDefaultLocked() {
    if (defaultSinkName.empty()) return;
    for (auto* s : streams)
        if (s->follow) s->moveToLocked(defaultSinkName);
}

void AudioSystem::Impl::returnToSinkLocked(const std::string& sink) {
    for (auto* s : streams) {
        if (s->follow || s->targetSink != sink || !s->stream || pa_stream_get_state(s->stream) != PA_STREAM_READY)
            continue;
        // The sink is new, so the stream is elsewhere, whatever its device name still says.
        s->startMoveLocked(sink);
    }
}

void ApplyGain(int16_t* samples, size_t count, float gain) {
    if (!(gain >= 0.0f)) gain = 0.0f;
    if (gain >= 1.0f) return;
    // Q16 fixed point with rounding to nearest: a plain loop the compiler vectorises. Within one
    // step of the rounded float product.
    const int32_t factor = static_cast<int32_t>(gain * 65536.0f + 0.5f);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>((static_cast<int32_t>(samples[i]) * factor + 32768) >> 16);
}

int64_t OutputStream::renderDelayMicroseconds() { return tl_renderDelayUs; }

// AudioSystem

std::shared_ptr<AudioSystem> AudioSystem::shared() {
    // Never destroyed: streams of other static objects may still use it while the process ends.
    static auto* instance = new std::shared_ptr<AudioSystem>(create());
    return *instance;
}

std::shared_ptr<AudioSystem> AudioSystem::create() {
    return std::shared_ptr<AudioSystem>(new AudioSystem(std::make_shared<Impl>()));
}

AudioSystem::AudioSystem(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
AudioSystem::~AudioSystem() = default;

std::vector<AudioDeviceInfo> AudioSystem::devices(Error* error) { return m_impl->listDevices(error); }

std::optional<AudioDeviceInfo> AudioSystem::device(AudioDeviceID id, Error* error) {
    for (auto& d : m_impl->listDevices(error))
        if (d.id == id) return d;
    if (error && error->domain.empty()) setError(error, PA_ERR_NOENTITY, "No such output device");
    return std::nullopt;
}

std::optional<AudioDeviceID> AudioSystem::defaultDevice(Error* error) {
    std::string name;
    bool ok = m_impl->withContext(error, [&] {
        if (!m_impl->queryDefaultSinkLocked(error)) return false;
        name = m_impl->defaultSinkName;
        return true;
    });
    if (!ok) return std::nullopt;
    if (name.empty()) {
        setError(error, PA_ERR_NOENTITY, "The sound server has no default output device");
        return std::nullopt;
    }
    AudioDeviceID id = AudioDeviceIdForName(name);
    std::lock_guard lock(m_impl->namesMutex);
    m_impl->names[id] = name;
    return id;
}

std::optional<std::string> AudioSystem::sinkName(AudioDeviceID id) { return m_impl->nameFor(id); }

std::vector<AudioDeviceID> AudioSystem::playingDevices(Error* error) { return m_impl->listPlaying(error); }

std::shared_ptr<void> AudioSystem::observeDevicesAppearing(DeviceObserver observer) {
    auto entry = std::make_shared<DeviceObserver>(std::move(observer));
    {
        std::lock_guard lock(m_impl->observersMutex);
        m_impl->observers.push_back(entry);
    }
    // The server tells of new devices only over a connection.
    if (!m_impl->onLoopThread()) m_impl->withContext(nullptr, [] { return true; });
    std::weak_ptr<Impl> weakImpl = m_impl;
    return std::shared_ptr<void>(nullptr, [weakImpl, entry](void*) {
        if (auto impl = weakImpl.lock()) {
            std::lock_guard lock(impl->observersMutex);
            std::erase(impl->observers, entry);
        }
    });
}

bool AudioSystem::setChannelVolumes(AudioDeviceID id, const std::vector<float>& volumes, Error* error) {
    auto name = m_impl->nameFor(id);
    if (!name) {
        setError(error, PA_ERR_NOENTITY, "No such output device");
        return false;
    }
    if (volumes.empty() || volumes.size() > PA_CHANNELS_MAX) {
        setError(error, PA_ERR_INVALID, "Invalid channel count");
        return false;
    }
    pa_cvolume cv;
    pa_cvolume_init(&cv);
    cv.channels = static_cast<uint8_t>(volumes.size());
    for (size_t i = 0; i < volumes.size(); ++i) {
        double v = std::clamp<double>(volumes[i], 0.0, static_cast<double>(PA_VOLUME_MAX) / PA_VOLUME_NORM);
        cv.values[i] = static_cast<pa_volume_t>(std::lround(v * PA_VOLUME_NORM));
    }
    return m_impl->withContext(error, [&] {
        return m_impl->runLocked(
            pa_context_set_sink_volume_by_name(m_impl->context, name->c_str(), &cv, Impl::onSuccess, m_impl.get()),
            error, "Unable to set the device volume");
    });
}

std::shared_ptr<OutputStream> AudioSystem::createStream(const OutputStream::Format& format,
                                                        OutputStream::RenderFunction render,
                                                        OutputStream::FailureFunction onFailure) {
    auto impl = std::make_shared<OutputStream::Impl>();
    impl->system = m_impl;
    impl->format = format;
    impl->render = std::move(render);
    impl->onFailure = std::move(onFailure);
    if (m_impl->loop) {
        pa_threaded_mainloop_lock(m_impl->loop);
        m_impl->streams.insert(impl.get());
        pa_threaded_mainloop_unlock(m_impl->loop);
    }
    return std::make_shared<OutputStream>(impl);
}

// OutputStream

OutputStream::OutputStream(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

OutputStream::~OutputStream() {
    stop();
    auto& sys = *m_impl->system;
    if (sys.loop) {
        pa_threaded_mainloop_lock(sys.loop);
        sys.streams.erase(m_impl.get());
        pa_threaded_mainloop_unlock(sys.loop);
    }
}

bool OutputStream::start(Error* error) {
    auto& sys = *m_impl->system;
    Impl& s = *m_impl;
    return sys.withContext(error, [&] {
        if (s.stream) {
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(s.stream))) return true;
            // Broken with its server: start afresh.
            s.dropPendingMoveLocked();
            pa_stream_set_state_callback(s.stream, nullptr, nullptr);
            pa_stream_set_write_callback(s.stream, nullptr, nullptr);
            pa_stream_set_moved_callback(s.stream, nullptr, nullptr);
            pa_stream_unref(s.stream);
            s.stream = nullptr;
        }
        pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, s.format.sampleRate, s.format.channels};
        if (!pa_sample_spec_valid(&sampleSpec)) {
            setError(error, PA_ERR_INVALID, "Invalid sample format");
            return false;
        }
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetBufferUs, &sampleSpec));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kMinimumRequestUs, &sampleSpec));
        attr.fragsize = static_cast<uint32_t>(-1);

        auto connect = [&](const char* device) -> bool {
            s.stream = pa_stream_new(sys.context, "Quorvel", &sampleSpec, nullptr);
            if (!s.stream) return false;
            s.failureReported = false;
            s.wroteSinceStart = false;
            s.history.assign(pa_usec_to_bytes(PA_USEC_PER_SEC, &sampleSpec), 0);
            s.writtenBytes = 0;
            s.silenced = false;
            pa_stream_set_state_callback(s.stream, Impl::onState, &s);
            pa_stream_set_write_callback(s.stream, Impl::onWrite, &s);
            pa_stream_set_moved_callback(s.stream, Impl::onMoved, &s);
            // Timing is interpolated between updates asked for now and then (see onWrite) rather
            // than refreshed after every write.
            auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING);
            bool ok = pa_stream_connect_playback(s.stream, device, &attr, flags, nullptr, nullptr) == 0 &&
                      sys.waitLocked(
                          [&] {
                              auto st = pa_stream_get_state(s.stream);
                              return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st) || !sys.contextGood();
                          },
                          kConnectTimeoutMs) &&
                      pa_stream_get_state(s.stream) == PA_STREAM_READY;
            if (ok) {
                const char* name = pa_stream_get_device_name(s.stream);
                s.currentSink = name ? name : "";
            } else {
                pa_stream_set_state_callback(s.stream, nullptr, nullptr);
                pa_stream_set_write_callback(s.stream, nullptr, nullptr);
                pa_stream_set_moved_callback(s.stream, nullptr, nullptr);
                pa_stream_disconnect(s.stream);
                pa_stream_unref(s.stream);
                s.stream = nullptr;
            }
            return ok;
        };
        bool ok = connect(s.targetSink ? s.targetSink->c_str() : nullptr);
        // A chosen device that went away: play on the default one.
        if (!ok && s.targetSink && sys.contextGood()) ok = connect(nullptr);
        if (!ok) {
            int code = sys.context ? pa_context_errno(sys.context) : PA_ERR_UNKNOWN;
            if (code == 0) code = PA_ERR_UNKNOWN;
            setError(error, code, std::string("Unable to start the audio output: ") + pa_strerror(code));
            return false;
        }
        if (s.follow) s.moveToLocked(sys.defaultSinkName);
        return true;
    });
}

void OutputStream::stop() {
    auto& sys = *m_impl->system;
    if (!sys.loop) return;
    pa_threaded_mainloop_lock(sys.loop);
    m_impl->dropPendingMoveLocked();
    if (pa_stream* st = m_impl->stream) {
        pa_stream_set_state_callback(st, nullptr, nullptr);
        pa_stream_set_write_callback(st, nullptr, nullptr);
        pa_stream_set_moved_callback(st, nullptr, nullptr);
        pa_stream_disconnect(st);
        pa_stream_unref(st);
        m_impl->stream = nullptr;
    }
    pa_threaded_mainloop_unlock(sys.loop);
}

bool OutputStream::fadeOutQueued(uint32_t fadeFrames, int64_t* heardInMicroseconds) {
    auto& sys = *m_impl->system;
    if (!sys.loop || sys.onLoopThread()) return false;
    pa_threaded_mainloop_lock(sys.loop);
    const bool faded = m_impl->fadeOutQueuedLocked(fadeFrames, heardInMicroseconds);
    pa_threaded_mainloop_unlock(sys.loop);
    return faded;
}

bool OutputStream::isStarted() const {
    auto& sys = *m_impl->system;
    if (!sys.loop) return false;
    pa_threaded_mainloop_lock(sys.loop);
    bool started = m_impl->stream != nullptr;
    pa_threaded_mainloop_unlock(sys.loop);
    return started;
}

bool OutputStream::setDevice(AudioDeviceID id, Error* error) {
    auto& sys = *m_impl->system;
    auto name = sys.nameFor(id);
    if (!name) {
        setError(error, PA_ERR_NOENTITY, "No such output device");
        return false;
    }
    Impl& s = *m_impl;
    return sys.withContext(error, [&] {
        if (s.stream && pa_stream_get_state(s.stream) == PA_STREAM_READY && !s.moveAndWaitLocked(*name, error))
            return false;
        s.targetSink = *name;
        s.chosen = id;
        s.follow = false;
        return true;
    });
}

bool OutputStream::followDefaultDevice(Error* error) {
    auto& sys = *m_impl->system;
    Impl& s = *m_impl;
    if (!sys.loop) {
        setError(error, PA_ERR_INTERNAL, "Unable to start the audio thread");
        return false;
    }
    // The choice holds even without a server: a later start follows the default.
    pa_threaded_mainloop_lock(sys.loop);
    s.follow = true;
    s.targetSink = std::nullopt;
    pa_threaded_mainloop_unlock(sys.loop);
    return sys.withContext(error, [&] {
        if (!sys.queryDefaultSinkLocked(error)) return false;
        if (s.stream && pa_stream_get_state(s.stream) == PA_STREAM_READY && !sys.defaultSinkName.empty() &&
            (sys.defaultSinkName != s.currentSink || s.pendingMove))
            return s.moveAndWaitLocked(sys.defaultSinkName, error);
        return true;
    });
}

bool OutputStream::followsDefaultDevice() const {
    auto& sys = *m_impl->system;
    if (!sys.loop) return false;
    pa_threaded_mainloop_lock(sys.loop);
    bool f = m_impl->follow;
    pa_threaded_mainloop_unlock(sys.loop);
    return f;
}

AudioDeviceID OutputStream::chosenDevice() const {
    auto& sys = *m_impl->system;
    if (!sys.loop) return 0;
    pa_threaded_mainloop_lock(sys.loop);
    AudioDeviceID id = m_impl->follow ? 0 : m_impl->chosen;
    pa_threaded_mainloop_unlock(sys.loop);
    return id;
}

std::optional<AudioDeviceID> OutputStream::currentDevice() const {
    auto& sys = *m_impl->system;
    if (!sys.loop) return std::nullopt;
    std::optional<AudioDeviceID> id;
    pa_threaded_mainloop_lock(sys.loop);
    if (m_impl->stream && pa_stream_get_state(m_impl->stream) == PA_STREAM_READY && !m_impl->currentSink.empty())
        id = AudioDeviceIdForName(m_impl->currentSink);
    pa_threaded_mainloop_unlock(sys.loop);
    return id;
}

void OutputStream::setGain(float g) { m_impl->gainValue.store(std::clamp(g, 0.0f, 1.0f)); }
float OutputStream::gain() const { return m_impl->gainValue.load(); }

}  // namespace platform
