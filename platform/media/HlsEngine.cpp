/*
 * Plays the sound of an HLS stream, from a network URL or a local file, through a GStreamer
 * playbin and one audio sink. Both factories lead to make(), which constructs the engine and runs
 * start(); a failed start is torn down and reported through the error argument. GStreamer's
 * threads do not touch the engine's state: the bus handler turns a message into a Message and
 * sends it to the main queue, where handle() updates the flags and calls the listener. play() and
 * buffering each set a flag, and applyTargetState() combines the two into the pipeline's state.
 * m_mutex guards the engine, and an empty m_impl means it is destroyed.
 */
#include "platform/media/HlsEngine.h"

#include "platform/audio/AudioSystem.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// playbin's GstPlayFlags: audio only, and a volume stage of playbin's own for a sink that has no
// volume. pulsesink has one: playbin's volume is the sound server's volume of the sink's stream.
constexpr guint kPlayFlagAudio = 1u << 1;
constexpr guint kPlayFlagSoftVolume = 1u << 4;

// Runs once per process. A failure is remembered too, so later calls return the same reason
// without trying again.
bool initialiseGStreamer(std::string& why) {
    static std::once_flag once;
    static bool ok = false;
    static std::string reason;
    std::call_once(once, [] {
        GError* err = nullptr;
        ok = gst_init_check(nullptr, nullptr, &err);
        if (!ok) reason = err ? err->message : "GStreamer could not be initialised";
        g_clear_error(&err);
    });
    why = reason;
    return ok;
}

// Looks the name up in the registry without making an element. The lookup returns a reference,
// which has to be given back.
bool hasFactory(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

// Sinks differ in what they offer, and setting a property an element lacks makes GLib log a
// warning, so optional ones are checked with this first.
bool hasProperty(GstElement* element, const char* name) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

Error makeError(int code, std::string description) {
    return Error{HlsEngine::kErrorDomain, code, std::move(description)};
}

// Keeps GStreamer's own domain and code, so a caller can tell them from the errors made here under
// kErrorDomain.
Error fromGError(const GError* err) {
    if (!err) return makeError(0, "unknown media error");
    return Error{g_quark_to_string(err->domain), err->code, err->message ? err->message : ""};
}

}  // namespace

// What handle() needs from a bus message, in a form that can travel to the main queue. percent has
// meaning only for Buffering and error only for Failure.
struct HlsEngine::Message {
    enum Kind { AsyncDone, Buffering, EndOfStream, Failure } kind = AsyncDone;
    int percent = 0;
    platform::Error error;
};

struct HlsEngine::Impl {
    // Shared with GStreamer's threads through the bus handler and the element-added signal; lives
    // until the pipeline is gone.
    struct Context {
        // Weak, so that neither the pipeline's callbacks nor a queued message keeps the engine
        // alive.
        std::weak_ptr<HlsEngine> engine;
        // Both pointers are borrowed from Impl, which holds the references and outlives their use
        // here.
        GstElement* pipeline = nullptr;
        GstElement* sink = nullptr;
        bool networkOnly = true;
        std::mutex mutex;
        std::optional<platform::Error> firstError;  // for create() to report a failed start
        bool firstErrorFromSink = false;
    };

    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;  // a reference of our own
    std::shared_ptr<void> deviceObservation;  // the sound server's devices that appear
    gulong elementAddedHandler = 0;
    bool syncHandlerSet = false;
    std::unique_ptr<Context> context = std::make_unique<Context>();

    // The order matters. Going to NULL stops the streaming threads, so the callbacks that use
    // context have ended before the handlers are removed and the references dropped. context is a
    // member and is freed only after this body has run.
    ~Impl() {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            if (syncHandlerSet) {
                GstBus* bus = gst_element_get_bus(pipeline);
                gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
                gst_object_unref(bus);
            }
            if (elementAddedHandler) g_signal_handler_disconnect(pipeline, elementAddedHandler);
            gst_object_unref(pipeline);
        }
        if (sink) gst_object_unref(sink);
    }

    // Runs on whichever thread posts: copy what matters and hop to the main queue.
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* msg, gpointer data) {
        auto* ctx = static_cast<Context*>(data);
        std::optional<Message> message;
        switch (GST_MESSAGE_TYPE(msg)) {
            case GST_MESSAGE_ASYNC_DONE:
                // Elements inside the pipeline may post this as well; only the pipeline's own
                // message says that the whole of it has prerolled.
                if (GST_MESSAGE_SRC(msg) == GST_OBJECT(ctx->pipeline)) message = Message{Message::AsyncDone, 0, {}};
                break;
            case GST_MESSAGE_BUFFERING: {
                gint percent = 0;
                gst_message_parse_buffering(msg, &percent);
                message = Message{Message::Buffering, percent, {}};
                break;
            }
            case GST_MESSAGE_EOS:
                message = Message{Message::EndOfStream, 0, {}};
                break;
            case GST_MESSAGE_ERROR: {
                GError* err = nullptr;
                gchar* debug = nullptr;
                gst_message_parse_error(msg, &err, &debug);
                Error error = fromGError(err);
                Log::warning("HlsEngine: %s (%s)", error.description.c_str(), debug ? debug : "");
                {
                    std::lock_guard lock(ctx->mutex);
                    // The first error is kept because later ones are often just its consequences.
                    // start() reads it when the change to PAUSED fails.
                    if (!ctx->firstError) {
                        ctx->firstError = error;
                        // Lets start() tell a sound output that would not open from a stream that
                        // would not load.
                        ctx->firstErrorFromSink = GST_MESSAGE_SRC(msg) == GST_OBJECT(ctx->sink);
                    }
                }
                message = Message{Message::Failure, 0, std::move(error)};
                g_clear_error(&err);
                g_free(debug);
                break;
            }
            default:
                break;
        }
        if (message) {
            // handle() must not be called directly: gst_element_set_state can post messages on the
            // calling thread while start() or applyTargetState() runs under m_mutex, and handle()
            // locks that same mutex.
            MainQueue::async([weak = ctx->engine, m = std::move(*message)] {
                if (auto self = weak.lock()) self->handle(m);
            });
        }
        return GST_BUS_DROP;
    }

    // A playlist may name segments or keys by any URI; only network sources may start. Runs while
    // the element is being added, before it can start: lock it in its current state and fail.
    static void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
        auto* ctx = static_cast<Context*>(data);
        if (!ctx->networkOnly) return;
        GstElementFactory* factory = gst_element_get_factory(element);
        // Demuxers, decoders and other elements that do not read from a URI are left alone.
        if (!factory || gst_element_factory_get_uri_type(factory) != GST_URI_SRC) return;
        bool network = false;
        if (const gchar* const* protocols = gst_element_factory_get_uri_protocols(factory)) {
            // One match is enough, in any letter case. An HTTP source lists http or https and
            // passes; filesrc lists only "file" and is refused.
            for (auto p = protocols; *p; ++p) network = network || !g_ascii_strcasecmp(*p, "http") || !g_ascii_strcasecmp(*p, "https");
        }
        if (network) return;
        gst_element_set_locked_state(element, TRUE);
        // Posted as the pipeline's own error: the HLS demuxer would take a source's error for a
        // failed download and retry.
        GError* err = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED,
                                          "Only http and https sources are allowed");
        gchar* debug = g_strdup_printf("refused element %s", GST_OBJECT_NAME(factory));
        gst_element_post_message(ctx->pipeline, gst_message_new_error(GST_OBJECT(ctx->pipeline), err, debug));
        g_error_free(err);
        g_free(debug);
    }
};

// The values are settled before the pipeline exists: an empty test factory means pulsesink, and a
// volume of 1.5 is stored as 1.0.
HlsEngine::HlsEngine(std::string url, Listener listener, const Options& options)
    : m_url(std::move(url)),
      m_listener(std::move(listener)),
      m_sinkFactory(options.sinkFactoryForTests.empty() ? "pulsesink" : options.sinkFactoryForTests),
      m_volume(std::clamp(options.volume, 0.0, 1.0)),
      m_device(options.device) {}

HlsEngine::~HlsEngine() { destroy(); }

std::shared_ptr<HlsEngine> HlsEngine::create(const Url& url, Listener listener, const Options& options, Error* error) {
    if (!url.isHttp()) {
        if (error) *error = makeError(NotNetworkUrl, "Only http and https URLs are played: " + url.str());
        return nullptr;
    }
    // true turns on the source check in onElementAdded(), so a playlist fetched from the network
    // cannot make the engine open a local file.
    return make(url.str(), true, std::move(listener), options, error);
}

std::shared_ptr<HlsEngine> HlsEngine::createWithFile(const std::string& absolutePath, Listener listener,
                                                     const Options& options, Error* error) {
    auto url = Url::fromFilePath(absolutePath);
    if (!url) {
        if (error) *error = makeError(NotNetworkUrl, "Not an absolute file path: " + absolutePath);
        return nullptr;
    }
    // false switches the source check off: the playlist and the segments it names may be read from
    // disk.
    return make(url->str(), false, std::move(listener), options, error);
}

std::shared_ptr<HlsEngine> HlsEngine::make(std::string uri, bool networkOnly, Listener listener,
                                           const Options& options, Error* error) {
    // The shared_ptr has to exist before start() runs, because start() hands weak_from_this() to
    // the callbacks; inside the constructor that pointer would be empty.
    std::shared_ptr<HlsEngine> engine(new HlsEngine(std::move(uri), std::move(listener), options));
    Error failure;
    if (!engine->start(networkOnly, &failure)) {
        // A failed start() may leave a half-built Impl in m_impl. It is torn down here, after
        // start() has released m_mutex.
        engine->destroy();
        if (error) *error = failure;
        return nullptr;
    }
    return engine;
}

bool HlsEngine::start(bool networkOnly, Error* error) {
    std::string why;
    if (!initialiseGStreamer(why)) {
        *error = makeError(MediaFrameworkMissing, why);
        return false;
    }
    // Checked by name first, so that a missing plugin is reported as such and not as a vague
    // failure later on.
    for (const char* needed : {"playbin", m_sinkFactory.c_str()}) {
        if (!hasFactory(needed)) {
            *error = makeError(MediaFrameworkMissing, std::string("GStreamer element missing: ") + needed);
            return false;
        }
    }
    if (!hasFactory("hlsdemux2") && !hasFactory("hlsdemux")) {
        *error = makeError(MediaFrameworkMissing, "GStreamer HLS demuxer missing");
        return false;
    }

    std::lock_guard lock(m_mutex);
    auto impl = std::make_unique<Impl>();
    impl->pipeline = gst_element_factory_make("playbin", nullptr);
    impl->sink = impl->pipeline ? gst_element_factory_make(m_sinkFactory.c_str(), nullptr) : nullptr;
    if (!impl->pipeline || !impl->sink) {
        *error = makeError(MediaFrameworkMissing, "GStreamer elements could not be made");
        // Parked in m_impl and not freed here, because this scope still holds m_mutex and stopping
        // a pipeline may have to wait for its threads.
        m_impl = std::move(impl);
        return false;
    }
    // New elements carry a floating reference. Sinking it makes it ours, so the sink stays valid
    // for Impl even though playbin takes a reference of its own.
    gst_object_ref_sink(impl->pipeline);
    gst_object_ref_sink(impl->sink);
    impl->context->engine = weak_from_this();
    impl->context->pipeline = impl->pipeline;
    impl->context->sink = impl->sink;
    impl->context->networkOnly = networkOnly;

    // A sink such as fakesink does not follow the clock by default and would run through the
    // stream as fast as data arrives.
    if (m_sinkFactory != "pulsesink" && hasProperty(impl->sink, "sync"))
        g_object_set(impl->sink, "sync", TRUE, nullptr);
    bool sinkPresent = true;
    if (m_sinkFactory == "pulsesink") {
        // Where the sink went away the server plays the stream elsewhere; when it is back the
        // stream goes back to it. Not on the server's thread: that one only hands the name on.
        auto audio = AudioSystem::shared();
        impl->deviceObservation =
            audio->observeDevicesAppearing([weak = weak_from_this()](const std::string& sinkName) {
                MainQueue::async([weak, sinkName] {
                    if (auto engine = weak.lock()) engine->deviceAppeared(sinkName);
                });
            });
        // pulsesink cannot start on a sink that is gone: the default one until it is back.
        // A list the server did not give (a slow or busy server) says nothing of the sink.
        if (m_device) {
            Error listing;
            auto sinks = audio->devices(&listing);
            // An empty error domain means the listing worked, and only then can a missing name
            // count as absent. If m_device is "usb" and a good list lacks it, the property is left
            // unset but m_device keeps the name, so deviceAppeared("usb") can move the stream
            // later.
            sinkPresent = !listing.domain.empty() ||
                          std::any_of(sinks.begin(), sinks.end(), [&](auto& d) { return d.name == *m_device; });
        }
    }
    if (m_device && sinkPresent && hasProperty(impl->sink, "device"))
        g_object_set(impl->sink, "device", m_device->c_str(), nullptr);
    if (hasProperty(impl->sink, "client-name")) g_object_set(impl->sink, "client-name", "Quorvel", nullptr);
    // The flags replace playbin's defaults, which leaves video and subtitles off.
    g_object_set(impl->pipeline, "uri", m_url.c_str(), "flags", kPlayFlagAudio | kPlayFlagSoftVolume, "volume", m_volume,
                 "audio-sink", impl->sink, nullptr);

    // "deep-element-added" also reports elements in nested bins, which is where playbin puts its
    // sources. It is connected before the first state change so that no source is added unseen.
    impl->elementAddedHandler =
        g_signal_connect(impl->pipeline, "deep-element-added", G_CALLBACK(&Impl::onElementAdded), impl->context.get());

    // Opening the sound output happens on the way to READY and fails at once without a server.
    if (gst_element_set_state(impl->pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        std::string text = "The sound output could not be opened";
        GstBus* bus = gst_element_get_bus(impl->pipeline);
        // The sync handler is not installed yet, so the error still waits in the bus queue. Only
        // the first one is used for the text.
        while (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError* err = nullptr;
            gst_message_parse_error(msg, &err, nullptr);
            if (err && err->message) text += std::string(": ") + err->message;
            g_clear_error(&err);
            gst_message_unref(msg);
            break;
        }
        gst_object_unref(bus);
        *error = makeError(OutputUnavailable, text);
        m_impl = std::move(impl);
        return false;
    }
    GstBus* bus = gst_element_get_bus(impl->pipeline);
    gst_bus_set_flushing(bus, TRUE);  // drop what READY posted
    gst_bus_set_flushing(bus, FALSE);
    // From here on messages go to onBusMessage(). It has to be in place before the change to
    // PAUSED, which starts the download and brings the first stream messages.
    gst_bus_set_sync_handler(bus, &Impl::onBusMessage, impl->context.get(), nullptr);
    gst_object_unref(bus);
    impl->syncHandlerSet = true;

    m_impl = std::move(impl);
    // Anything but FAILURE counts as started. The change usually completes later: its end arrives
    // as AsyncDone, and a stream that cannot be loaded may show up only as a Failure message.
    if (gst_element_set_state(m_impl->pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        std::lock_guard contextLock(m_impl->context->mutex);
        const auto& first = m_impl->context->firstError;
        if (first && m_impl->context->firstErrorFromSink)
            *error = makeError(OutputUnavailable, "The sound output could not be opened: " + first->description);
        else
            *error = first.value_or(makeError(MediaFrameworkMissing, "The stream could not be started"));
        return false;
    }
    return true;
}

// Call with m_mutex held. Playing needs both the wish to play and a full buffer: after play(), a
// level of 40 percent pauses the pipeline and 100 percent lets it run again.
void HlsEngine::applyTargetState() {
    if (!m_impl) return;
    gst_element_set_state(m_impl->pipeline, m_wantPlaying && !m_buffering ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

void HlsEngine::play() {
    std::lock_guard lock(m_mutex);
    // After a failure the engine stays stopped for good; playing again takes a new one.
    if (!m_impl || m_failed) return;
    m_wantPlaying = true;
    applyTargetState();
}

void HlsEngine::destroy() {
    std::unique_ptr<Impl> impl;
    {
        std::lock_guard lock(m_mutex);
        // Once moved out, the other members see the engine as destroyed even while its pipeline is
        // still stopping. A second call finds nothing and has no effect.
        impl = std::move(m_impl);
    }
    impl.reset();  // stops the pipeline outside the lock: its threads are joined here
}

bool HlsEngine::isDestroyed() const {
    std::lock_guard lock(m_mutex);
    return !m_impl;
}

std::optional<double> HlsEngine::duration() const {
    std::lock_guard lock(m_mutex);
    gint64 value = 0;
    // The query fails while the length is not known, for example before the stream has loaded.
    // GStreamer counts in nanoseconds, so 90500000000 becomes 90.5 seconds.
    if (!m_impl || !gst_element_query_duration(m_impl->pipeline, GST_FORMAT_TIME, &value) || value < 0)
        return std::nullopt;
    return static_cast<double>(value) / GST_SECOND;
}

std::optional<double> HlsEngine::position() const {
    std::lock_guard lock(m_mutex);
    gint64 value = 0;
    if (!m_impl || !gst_element_query_position(m_impl->pipeline, GST_FORMAT_TIME, &value) || value < 0)
        return std::nullopt;
    return static_cast<double>(value) / GST_SECOND;
}

void HlsEngine::setVolume(double linear) {
    std::lock_guard lock(m_mutex);
    // Remembered even without a pipeline, and handle() applies it again when the stream becomes
    // ready.
    m_volume = std::clamp(linear, 0.0, 1.0);
    if (m_impl) g_object_set(m_impl->pipeline, "volume", m_volume, nullptr);
}

double HlsEngine::volume() const {
    std::lock_guard lock(m_mutex);
    return m_volume;
}

void HlsEngine::setDevice(std::optional<std::string> sinkName) {
    std::lock_guard lock(m_mutex);
    // Choosing the same sink again does nothing here; moving back to one that has returned is the
    // work of deviceAppeared().
    if (sinkName == m_device) return;
    m_device = std::move(sinkName);
    // pulsesink moves a running stream to the named sink. Without a name it would stay where it
    // is: the server's own name for its default sink moves it there.
    if (m_impl && hasProperty(m_impl->sink, "device"))
        g_object_set(m_impl->sink, "device", m_device ? m_device->c_str() : "@DEFAULT_SINK@", nullptr);
}

void HlsEngine::deviceAppeared(const std::string& sinkName) {
    std::lock_guard lock(m_mutex);
    // An engine without a chosen sink has an empty m_device, which equals no name, so it ignores
    // the devices that appear.
    if (!m_impl || m_device != sinkName || !hasProperty(m_impl->sink, "device")) return;
    // The same name again: pulsesink asks the server to move its stream there.
    g_object_set(m_impl->sink, "device", m_device->c_str(), nullptr);
}

std::optional<std::string> HlsEngine::device() const {
    std::lock_guard lock(m_mutex);
    return m_device;
}

// Runs on the main queue. The event is put together under m_mutex but delivered after its release,
// so the listener may call back into the engine, even destroy(), without a deadlock.
void HlsEngine::handle(const Message& message) {
    Event event;
    bool deliver = false;
    {
        std::lock_guard lock(m_mutex);
        // Messages queued before destroy() can still arrive and are dropped here. After a failure
        // the rest are dropped too, so the listener hears of one error at most.
        if (!m_impl || m_failed) return;
        switch (message.kind) {
            case Message::AsyncDone:
                // The pipeline can preroll again after later state changes; only the first time is
                // reported as Ready.
                if (!m_ready) {
                    // The sink's stream exists now. PipeWire ignores the volume a stream is made
                    // with and reports full volume back to the sink: set it again on the stream.
                    g_object_set(m_impl->pipeline, "volume", m_volume, nullptr);
                    m_ready = true;
                    event.kind = EventKind::Ready;
                    deliver = true;
                }
                break;
            case Message::Buffering:
                // Once ready, the levels 50, 80, 100 give two events, one with 50 and one with
                // 100. The level 80 changes nothing, since both flags are already set.
                if (message.percent < 100) {
                    if (!m_buffering) {
                        m_buffering = true;
                        applyTargetState();
                    }
                    // Filling the buffer before Ready is part of loading and is not reported. If
                    // it is still going on when Ready comes, the next level below 100 reports it.
                    if (m_ready && !m_reportedBuffering) {
                        m_reportedBuffering = true;
                        event = Event{EventKind::Buffering, message.percent, {}};
                        deliver = true;
                    }
                } else {
                    if (m_buffering) {
                        m_buffering = false;
                        applyTargetState();
                    }
                    // The closing event is sent only if a start was reported, so the listener gets
                    // them in pairs.
                    if (m_reportedBuffering) {
                        m_reportedBuffering = false;
                        event = Event{EventKind::Buffering, 100, {}};
                        deliver = true;
                    }
                }
                break;
            case Message::EndOfStream:
                event.kind = EventKind::EndOfStream;
                deliver = true;
                break;
            case Message::Failure:
                // Set before the listener runs, so a play() from inside it already has no effect.
                m_failed = true;
                event = Event{EventKind::Error, 0, message.error};
                deliver = true;
                break;
        }
    }
    if (deliver && m_listener) m_listener(event);
}

}  // namespace platform
