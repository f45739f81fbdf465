#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// Plays an HLS playlist (or any stream GStreamer's playbin can open) into PulseAudio: playbin with
// audio only, a software volume stage and pulsesink.
//
// The engine prerolls as soon as it is made and reports Ready once, after the first preroll. It
// pauses by itself while the network buffer refills and resumes when it is full again, if play()
// was asked for. Only http and https URLs are opened, and segments or sources of any other kind
// that a playlist names are refused; a local file is played only through createWithFile(), for
// files the program itself hands over.
//
// Threads: create() and every member may be called from any thread except GStreamer's own
// streaming threads; one mutex serialises them. Events are delivered on the main queue
// (platform::MainQueue). After destroy() returns on the main thread no event is delivered; when
// destroy() is called on another thread, an event the main thread is delivering at that moment
// may still finish. Never destroy the engine inside a GStreamer callback. A sink that appears on
// the sound server is looked at on the main queue too.
class HlsEngine : public std::enable_shared_from_this<HlsEngine> {
public:
    enum class EventKind {
        Ready,        // first preroll done: duration is known (for a finite playlist), play() starts at once
        Buffering,    // percent < 100: the buffer ran low and playback waits; 100: full again
        EndOfStream,  // a finite playlist played to its end
        Error,        // the stream failed; nothing more comes from this engine
    };
    struct Event {
        EventKind kind = EventKind::Ready;
        int percent = 0;  // Buffering only
        platform::Error error;  // Error only: GLib's error domain text, its code and message
    };
    using Listener = std::function<void(const Event&)>;

    struct Options {
        double volume = 1.0;                // linear, 0 ... 1
        std::optional<std::string> device;  // PulseAudio sink name; nullopt: the server's default sink
        // Tests only: the name of a GStreamer element factory used instead of pulsesink (for
        // example "fakesink"); it runs synchronised to the clock, so time passes as on a sound card.
        std::string sinkFactoryForTests;
    };

    // Domain of the errors create() reports; GStreamer's own errors keep GLib's domain texts.
    static constexpr const char* kErrorDomain = "HlsEngine";
    enum CreateError { NotNetworkUrl = 1, MediaFrameworkMissing = 2, OutputUnavailable = 3 };

    // Makes an engine for an http(s) URL and starts its preroll. Returns null and fills *error when
    // the URL is not http(s), GStreamer or a needed plug-in is missing, or the sound output cannot be
    // opened.
    static std::shared_ptr<HlsEngine> create(const Url& url, Listener listener, const Options& options,
                                             Error* error = nullptr);
    // The same for a local file the program itself hands over (an absolute path).
    static std::shared_ptr<HlsEngine> createWithFile(const std::string& absolutePath, Listener listener,
                                                     const Options& options, Error* error = nullptr);

    ~HlsEngine();
    HlsEngine(const HlsEngine&) = delete;
    HlsEngine& operator=(const HlsEngine&) = delete;

    // Starts playback (at once when ready, else after the preroll).
    void play();
    // Stops and releases the pipeline; no event follows. Safe to call more than once.
    void destroy();
    bool isDestroyed() const;

    // Seconds; nullopt while unknown, and for live playlists (no end).
    std::optional<double> duration() const;
    std::optional<double> position() const;

    void setVolume(double linear);  // clamped to 0 ... 1
    double volume() const;

    // Moves the sound to a PulseAudio sink by name; nullopt moves it to the server's default sink
    // of the moment. While that sink is gone the sound plays where the server puts it, and it
    // goes back once the sink is there again.
    void setDevice(std::optional<std::string> sinkName);
    std::optional<std::string> device() const;

    const std::string& url() const { return m_url; }

    struct Impl;
    struct Message;

private:
    HlsEngine(std::string url, Listener listener, const Options& options);
    static std::shared_ptr<HlsEngine> make(std::string uri, bool networkOnly, Listener listener,
                                           const Options& options, Error* error);
    bool start(bool networkOnly, Error* error);
    void handle(const Message& message);
    void applyTargetState();  // m_mutex held
    // A sink of the sound server appeared: the engine's own sink is back, so its sound goes there.
    void deviceAppeared(const std::string& sinkName);

    const std::string m_url;
    const Listener m_listener;
    const std::string m_sinkFactory;

    mutable std::mutex m_mutex;
    std::unique_ptr<Impl> m_impl;  // the pipeline; null after destroy()
    double m_volume;
    std::optional<std::string> m_device;
    bool m_wantPlaying = false;
    bool m_ready = false;
    bool m_buffering = false;          // below 100 %: held paused
    bool m_reportedBuffering = false;  // a below-100 event went out, so the 100 one follows
    bool m_failed = false;
};

}  // namespace platform
