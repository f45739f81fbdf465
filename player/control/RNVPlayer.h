#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"
#include "player/core/RNVException.h"
#include "player/core/RNVStreamPlayer.h"

#include <any>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class RNVPlayer;

// Receives a simple player's reports on the main queue.
class RNVPlayerDelegate {
public:
    virtual ~RNVPlayerDelegate() = default;
    virtual void didChangeState(const std::shared_ptr<RNVPlayer>& player, int state,
                                const std::optional<platform::Error>& error) = 0;
    virtual void playerIsBuffering(const std::shared_ptr<RNVPlayer>& /*player*/, float /*progress*/) {}
};

// Plays one URL with a core stream player and reports to a delegate on the main queue.
//
// Threads: play, stop, recording and the probe on the owner's thread (they block while the URL
// opens); the core player's event function on its threads only posts to the main queue, where
// the delegate is called. m_mutex guards the core player.
class RNVPlayer : public std::enable_shared_from_this<RNVPlayer> {
public:
    static std::optional<platform::Url> defaultRecordingDirectoryURL();
    static std::shared_ptr<RNVPlayer> playerWithURL(const std::optional<platform::Url>& url,
                                                    const std::optional<platform::Url>& recordingDirectoryURL,
                                                    std::weak_ptr<RNVPlayerDelegate> delegate);
    ~RNVPlayer();

    bool play(platform::Error* error);
    void stop();
    std::optional<platform::Url> startRecording(platform::Error* error);
    void stopRecording();
    bool isRecording() const { return m_recording.load(); }

    // Reads about 25600 bytes of the URL: YES when any arrived; the ICY text (the whole
    // "StreamTitle='...';" block) and whether there was one.
    static bool testPlayerWithURL(const std::optional<platform::Url>& url, bool* ICYMetadaAvailable,
                                  std::string* ICYMetada, platform::Error* error);

    std::optional<platform::Url> URL() const { return m_url; }
    std::optional<platform::Url> recordingDirectory() const { return m_recordingDirectory; }
    std::shared_ptr<RNVPlayerDelegate> delegate() const { return m_delegate.lock(); }
    std::any userData;  // owner's slot, owner's thread only

    static platform::Error errorFromRNVException(const RNV::Exception& exception);
    static std::optional<platform::Error> errorFromFFmpeg(int code);
    static std::optional<platform::Url> urlFromSTDString(const std::string& path, bool isDirectory);
    static bool createDirectory(const platform::Url& url, platform::Error* error);

    static void EventFunction(void* user, int kind, int code, const char* text, float value);

private:
    RNVPlayer() = default;

    mutable std::recursive_mutex m_mutex;
    std::unique_ptr<RNV::RNVStreamPlayer> m_pStreamPlayer;
    std::atomic<bool> m_recording{false};
    std::optional<platform::Url> m_url;
    std::weak_ptr<RNVPlayerDelegate> m_delegate;
    std::optional<platform::Url> m_recordingDirectory;
};
