/*
 * Plays one URL through a core stream player, records from that player's reader and passes its
 * events to a delegate. play() opens and starts the core player, whose callback posts events to
 * the main queue through a weak pointer. Recording needs a reader, so it can start only between a
 * successful play() and the next stop(). m_mutex guards the core pointer, and play() holds it
 * through the blocking open, so a stop() from another thread waits that long.
 */
#include "player/control/RNVPlayer.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "player/control/RNVKolmStreamPlayer.h"
#include "player/core/RNVAudioStreamRecorder.h"

#include <sstream>

using RNV::RNVStreamPlayer;

namespace {
constexpr int64_t kProbeBytes = 25600;
}

std::optional<platform::Url> RNVPlayer::defaultRecordingDirectoryURL() {
    return platform::Url::fromFilePath((platform::Paths::dataHome() / "RNVPlayer").string() + "/");
}

std::shared_ptr<RNVPlayer> RNVPlayer::playerWithURL(const std::optional<platform::Url>& url,
                                                    const std::optional<platform::Url>& recordingDirectoryURL,
                                                    std::weak_ptr<RNVPlayerDelegate> delegate) {
    // The constructor is private, which rules out make_shared. The object must be owned by a
    // shared pointer before play(), since EventFunction takes its weak pointer from it.
    std::shared_ptr<RNVPlayer> player(new RNVPlayer());
    player->m_url = url;
    player->m_delegate = std::move(delegate);
    player->m_recordingDirectory = recordingDirectoryURL ? recordingDirectoryURL : defaultRecordingDirectoryURL();
    return player;
}

RNVPlayer::~RNVPlayer() {
    // Declared outside the locked block, so the core player is destroyed after m_mutex is
    // released. Events it still raises find the weak pointer expired and are dropped.
    std::unique_ptr<RNVStreamPlayer> player;
    {
        std::lock_guard lock(m_mutex);
        player = std::move(m_pStreamPlayer);
    }
}

bool RNVPlayer::play(platform::Error* error) {
    std::lock_guard lock(m_mutex);
    m_pStreamPlayer.reset();
    m_pStreamPlayer = std::make_unique<RNVStreamPlayer>(false);
    m_pStreamPlayer->setEventCallback(EventFunction, this);
    if (!RNVKolmStreamPlayer::openStreamPlayer(*m_pStreamPlayer, m_url, false, error)) {
        // A player that failed to open is dropped, so a core pointer left by play() means an
        // opened stream.
        m_pStreamPlayer.reset();
        return false;
    }
    m_pStreamPlayer->start();
    return true;
}

void RNVPlayer::stop() {
    std::unique_ptr<RNVStreamPlayer> player;
    {
        std::lock_guard lock(m_mutex);
        if (!m_pStreamPlayer) return;
        m_pStreamPlayer->stopWithCode(0);
        player = std::move(m_pStreamPlayer);
    }
}

std::optional<platform::Url> RNVPlayer::startRecording(platform::Error* error) {
    // With no directory or no open reader the result is empty and the error stays unfilled, so
    // callers must test the result, not the error.
    if (!m_recordingDirectory || !createDirectory(*m_recordingDirectory, error)) return std::nullopt;
    std::lock_guard lock(m_mutex);
    RNV::RNVAudioStreamReader* reader = m_pStreamPlayer ? m_pStreamPlayer->getReader() : nullptr;
    if (!reader) return std::nullopt;
    // An earlier "rec_.mp3" is kept: the recorder adds " (2)", " (3)"... to a taken name.
    auto file = RNVKolmStreamPlayer::startReaderRecording(*reader, RNVKolmStreamPlayer::filePath(*m_recordingDirectory),
                                                          "rec_", error);
    if (!file) return std::nullopt;
    m_recording.store(true);
    return RNVKolmStreamPlayer::fileURL(file);
}

void RNVPlayer::stopRecording() {
    {
        std::lock_guard lock(m_mutex);
        if (RNV::RNVAudioStreamReader* reader = m_pStreamPlayer ? m_pStreamPlayer->getReader() : nullptr)
            RNVKolmStreamPlayer::stopReaderRecording(*reader);
    }
    m_recording.store(false);
}

bool RNVPlayer::testPlayerWithURL(const std::optional<platform::Url>& url, bool* ICYMetadaAvailable,
                                  std::string* ICYMetada, platform::Error* error) {
    if (ICYMetadaAvailable) *ICYMetadaAvailable = false;
    RNVStreamPlayer player(true);
    if (!RNVKolmStreamPlayer::openStreamPlayer(player, url, false, error)) return false;
    player.reset();
    std::ostringstream text;
    bool read = player.probeMetadata(ICYMetadaAvailable, text, kProbeBytes);
    // Written even when the probe read nothing, but left as it was when the open failed.
    if (ICYMetada) *ICYMetada = text.str();
    return read;
}

platform::Error RNVPlayer::errorFromRNVException(const RNV::Exception& exception) {
    return RNVKolmStreamPlayer::errorFromRNVException(exception);
}
std::optional<platform::Error> RNVPlayer::errorFromFFmpeg(int code) { return RNVKolmStreamPlayer::errorFromFFmpeg(code); }
std::optional<platform::Url> RNVPlayer::urlFromSTDString(const std::string& path, bool isDirectory) {
    return RNVKolmStreamPlayer::urlFromSTDString(path, isDirectory);
}
bool RNVPlayer::createDirectory(const platform::Url& url, platform::Error* error) {
    return RNVKolmStreamPlayer::createDirectory(url, error);
}

void RNVPlayer::EventFunction(void* user, int kind, int code, const char*, float value) {
    if (!user) return;
    // The player stays alive during this call (its core waits for it before it goes).
    std::weak_ptr<RNVPlayer> weak = static_cast<RNVPlayer*>(user)->weak_from_this();
    // Player and delegate are looked up when the block runs, so an event is dropped if either has
    // gone meanwhile. Buffering with value 0.5 goes to playerIsBuffering; other kinds are passed
    // on as the state number, with an error only for a nonzero code.
    platform::MainQueue::async([weak, kind, code, value] {
        auto self = weak.lock();
        if (!self) return;
        auto delegate = self->delegate();
        if (!delegate) return;
        if (kind == RNV::RNVStreamPlayerEventBufferingProgress)
            delegate->playerIsBuffering(self, value);
        else
            delegate->didChangeState(self, kind, code != 0 ? errorFromFFmpeg(code) : std::nullopt);
    });
}
