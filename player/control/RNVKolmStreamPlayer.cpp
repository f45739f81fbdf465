/*
 * Wraps one RNVStreamPlayer: opens it for a URL, passes its events on to blocks, reopens it on
 * request and carries a running recording from one stream to the next. A player is opened first,
 * handed to initWithStreamPlayer() and started by play(). m_mutex guards the player, the
 * recording's path, a held recording and the state of a reopen; a player is taken out under the
 * lock and released outside it. m_generation tells a reopen that finishes late that destroy() came
 * in between. A recording outlives its stream as an RNVHeldRecording, whose destructor closes the
 * file.
 */
#include "player/control/RNVKolmStreamPlayer.h"

#include "platform/dispatch/SerialQueue.h"
#include "player/core/RNVAudioStreamRecorder.h"
#include "player/core/RNVOutsideText.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

using RNV::RNVStreamPlayer;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Undoes percent-encoding in one pass: %20 gives 2 * 16 + 0 = 32, a space, and %2541 gives %41,
// not A. A percent sign without two hex digits after it is copied as it is, so a path ending in %4
// keeps that ending.
std::string RNVKolmStreamPlayer::filePath(const platform::Url& url) {
    const std::string& path = url.path();
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 && hexValue(path[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    return decoded;
}

// The checks throw inside the try block so that they and the player's own exceptions end in one
// place: false, plus the error if the caller asked for it. An exception from selectAudioStream()
// counts as a failed open too.
bool RNVKolmStreamPlayer::openStreamPlayer(RNVStreamPlayer& player, const std::optional<platform::Url>& url,
                                           bool allowLocalFile, platform::Error* error) {
    try {
        // No URL is an ordinary open failure.
        if (!url) RNV::ThrowException("no URL", RNV::ExceptionDomainAVFormat, RNV::ExceptionCodeUnableToOpenInput);
        bool local = url->scheme() == "file";
        if (local && !allowLocalFile)
            RNV::ThrowException("file URL not allowed", RNV::ExceptionDomainAVFormat,
                                RNV::ExceptionCodeUnableToOpenInput);
        player.open(local ? filePath(*url) : url->str(), local);
        player.selectAudioStream();
        return true;
    } catch (const RNV::Exception& exception) {
        if (error) *error = errorFromRNVException(exception);
        return false;
    }
}

std::unique_ptr<RNVStreamPlayer> RNVKolmStreamPlayer::VornStreamPlayerWithURL(const std::optional<platform::Url>& url,
                                                                              platform::Error* error,
                                                                              bool allowLocalFile) {
    auto player = std::make_unique<RNVStreamPlayer>(false);
    if (!openStreamPlayer(*player, url, allowLocalFile, error)) return nullptr;
    return player;
}

RNVKolmStreamPlayer::Self RNVKolmStreamPlayer::streamPlayerWithURL(const std::optional<platform::Url>& url,
                                                                   platform::Error* error, bool allowLocalFile) {
    auto player = VornStreamPlayerWithURL(url, error, allowLocalFile);
    if (!player) return nullptr;
    return initWithStreamPlayer(std::move(player), url, std::nullopt, allowLocalFile);
}

// Takes over a player that is already open. The URL and the local-file permission are kept because
// destroyAndRestart() opens the stream again from them.
RNVKolmStreamPlayer::Self RNVKolmStreamPlayer::initWithStreamPlayer(std::unique_ptr<RNVStreamPlayer> streamPlayer,
                                                                    const std::optional<platform::Url>& streamURL,
                                                                    const std::optional<platform::Error>& error,
                                                                    bool allowLocalFile) {
    if (!streamPlayer) return nullptr;
    Self self(new RNVKolmStreamPlayer());
    self->m_pStreamPlayer = std::move(streamPlayer);
    self->m_error = error;
    self->m_url = streamURL;
    self->m_allowLocalFile = allowLocalFile;
    return self;
}

RNVKolmStreamPlayer::~RNVKolmStreamPlayer() { destroy(); }

bool RNVKolmStreamPlayer::hasStreamPlayer() const {
    std::lock_guard lock(m_mutex);
    return m_pStreamPlayer != nullptr;
}

std::optional<platform::Error> RNVKolmStreamPlayer::lastError() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void RNVKolmStreamPlayer::play() {
    std::shared_ptr<RNVStreamPlayer> player;
    {
        // The local reference keeps the player alive through start() even if destroy() takes it
        // out of the member meanwhile.
        std::lock_guard lock(m_mutex);
        player = m_pStreamPlayer;
    }
    if (!player) return;
    player->setEventCallback(EventCallback, this);
    // Sends the duration from this thread, outside the lock: its block may destroy this object.
    player->start();
}

void RNVKolmStreamPlayer::stop() { destroy(); }

// Can be called repeatedly: after stop() the destructor finds the members already empty. Raising
// the generation makes a reopen under way drop its player, and cancel() is there to cut short an
// open that is still waiting.
void RNVKolmStreamPlayer::destroy() {
    std::shared_ptr<RNVStreamPlayer> player;
    std::unique_ptr<RNVHeldRecording> held;  // finished once the lock is let go
    {
        std::lock_guard lock(m_mutex);
        player = std::move(m_pStreamPlayer);
        held = std::move(m_reopenHeld);
        ++m_generation;
        if (m_pOpening) m_pOpening->cancel();
    }
    if (player) {
        // Detached before the release, so that the player's teardown sends no events into this
        // object.
        player->setEventCallback(nullptr, nullptr);
        player.reset();  // stops the loop and the output (unless a play() still holds it)
    }
    setBlockContext({});
    m_blockIsBuffering.set(nullptr);
    m_blockStateChanged.set(nullptr);
    m_blockICYMetadata.set(nullptr);
    m_blockBuffersSizeChanged.set(nullptr);
    m_reportCurrentPosition.set(nullptr);
    m_reportDuration.set(nullptr);
}

void RNVKolmStreamPlayer::seekTo(float seconds) {
    std::lock_guard lock(m_mutex);
    if (m_pStreamPlayer) m_pStreamPlayer->seekTo(seconds);
}

// Opens the new stream on the reopen queue and returns without waiting for it. A second call
// during the reopen does nothing, since m_pStreamPlayer is still null. The recorder has to come
// off the reader before the old player is released.
void RNVKolmStreamPlayer::destroyAndRestart() {
    std::shared_ptr<RNVStreamPlayer> old;
    uint64_t generation;
    std::shared_ptr<RNVHeldRecording> held;
    {
        std::lock_guard lock(m_mutex);
        if (!m_pStreamPlayer) return;
        // A running recording goes on in its file once the stream is open again.
        if (RNV::RNVAudioStreamReader* reader = m_pStreamPlayer->getReader(); reader && m_recordingFile)
            held = holdReaderRecording(*reader);
        old = std::move(m_pStreamPlayer);
        // Example: a restart sets the generation to 1, stop() raises it to 2, and the queued
        // block, which still carries 1, gives up.
        generation = ++m_generation;
        if (!m_reopenQueue) m_reopenQueue = platform::SerialQueue::create("com.corvanta.Pelmar.stream_reopen");
    }
    old->setEventCallback(nullptr, nullptr);
    old.reset();
    // Opening can take up to the read time-out: never on the caller's (main) queue.
    std::weak_ptr<RNVKolmStreamPlayer> weak = weak_from_this();
    // With a weak pointer, a reopen still waiting in the queue does not keep the object alive;
    // once it runs, self holds the object to the end of the block. If nobody takes the recorder
    // out of held, its last release closes the file.
    m_reopenQueue->async([weak, generation, held] {
        auto self = weak.lock();
        if (!self) return;
        auto player = std::make_unique<RNVStreamPlayer>(false);
        {
            std::lock_guard lock(self->m_mutex);
            if (generation != self->m_generation) return;
            // Lets destroy() cancel the open from another thread. The raw pointer is set and
            // cleared under m_mutex, and cleared before the player can be released, so destroy()
            // does not meet a dangling one.
            self->m_pOpening = player.get();
        }
        platform::Error error;
        bool opened = openStreamPlayer(*player, self->m_url, self->m_allowLocalFile, &error);
        bool failed = false;
        {
            std::lock_guard lock(self->m_mutex);
            self->m_pOpening = nullptr;
            // Checked again because the open ran without the lock. If the generation changed,
            // neither the player nor the error is stored, and failed stays false, so no error is
            // reported for a stream that was stopped.
            if (generation == self->m_generation) {
                self->m_error = opened ? std::nullopt : std::optional<platform::Error>(error);
                if (opened) self->m_pStreamPlayer = std::move(player);
                // Stays null after a failed open. The recorder then moves to a new holder below,
                // because held is shared and cannot hand over its own unique pointer.
                RNV::RNVAudioStreamReader* reader = opened ? self->m_pStreamPlayer->getReader() : nullptr;
                // Not taken (another rate, or no stream): the file ends with what it holds.
                if (held && reader) adoptHeldRecording(*reader, *held);
                // Kept open for whoever takes the recording off: the station's next stream goes on
                // writing it.
                if (!opened && held && held->m_recorder)
                    self->m_reopenHeld.reset(new RNVHeldRecording(std::move(held->m_recorder), held->m_sampleRate));
                failed = !opened;
            }
        }
        player.reset();  // not stored: destroyed or replaced meanwhile, or the open failed
        // play() takes m_mutex itself, hence the call after the scope. If the stream was stopped
        // meanwhile, it finds no player and returns.
        if (!failed) {
            self->play();
            return;
        }
        // The stream is gone as if its read had failed: the owner hears of it and tries again.
        if (auto block = self->m_blockStateChanged.get())
            (*block)(self, RNV::RNVStreamPlayerEventError, std::optional<platform::Error>(error));
    });
}

// The folder is made before the lock is taken, so disk work does not hold up other calls. When the
// stream has no reader, the result is nullopt and error is left as it was.
std::optional<platform::Url> RNVKolmStreamPlayer::startRecording(const platform::Url& directory,
                                                                 const std::string& filenamePrefix,
                                                                 platform::Error* error, double shortestKept,
                                                                 bool nextSong,
                                                                 const std::vector<std::string>& plainPrefixes) {
    if (!createDirectory(directory, error)) return std::nullopt;
    // The prefixes name a file in the folder; they may not lead out of it.
    auto leaves = [](const std::string& prefix) {
        return prefix.find('/') != std::string::npos || prefix.find('\0') != std::string::npos;
    };
    if (leaves(filenamePrefix) || std::any_of(plainPrefixes.begin(), plainPrefixes.end(), leaves)) {
        if (error)
            *error = errorFromRNVException(RNV::Exception(RNV::ExceptionDomainAudioStreamRecorder,
                                                          RNV::ExceptionCodeUnableToOpenFile,
                                                          "invalid file name prefix"));
        return std::nullopt;
    }
    std::lock_guard lock(m_mutex);
    RNV::RNVAudioStreamReader* reader = readerLocked();
    if (!reader) return std::nullopt;
    auto file =
        startReaderRecording(*reader, filePath(directory), filenamePrefix, error, shortestKept, nextSong, plainPrefixes);
    if (!file) return std::nullopt;
    // The path object is kept, not its text: fileURL() asks it for the path at each call. Its
    // presence also tells destroyAndRestart() and takeRecording() that there is a recording to
    // carry on.
    m_recordingFile = file;
    m_recording.store(true);
    return fileURL(file);
}

// The recorder lock is released on both ways out. On failure stopRecording() clears up what the
// failed start may have left, while the lock is still held.
std::shared_ptr<const RNV::RNVRecordingPath> RNVKolmStreamPlayer::startReaderRecording(
    RNV::RNVAudioStreamReader& reader, const std::string& directoryPath, const std::string& filenamePrefix,
    platform::Error* error, double shortestKept, bool nextSong, const std::vector<std::string>& plainPrefixes) {
    reader.lockRecorder();
    try {
        auto file =
            reader.startRecording(directoryPath, filenamePrefix, shortestKept, nextSong, plainPrefixes)->sharedPath();
        reader.unlockRecorder();
        return file;
    } catch (const RNV::Exception& exception) {
        if (error) *error = errorFromRNVException(exception);
        reader.stopRecording();
        reader.unlockRecorder();
        return nullptr;
    }
}

std::optional<platform::Error> RNVKolmStreamPlayer::stopReaderRecording(
    RNV::RNVAudioStreamReader& reader, const std::shared_ptr<const RNV::RNVRecordingPath>& file, bool nextSong) {
    std::string writeError;
    int writeErrorCode = 0;
    reader.lockRecorder();
    const bool complete = reader.stopRecording(&writeError, &writeErrorCode, nextSong);
    reader.unlockRecorder();
    if (complete) return std::nullopt;
    return recordingWriteError(writeError, writeErrorCode, file ? fileURL(file) : std::nullopt);
}

// The file's path and the system error number travel in userInfo when they are known; code 0
// counts as unknown.
platform::Error RNVKolmStreamPlayer::recordingWriteError(const std::string& text, int code,
                                                         const std::optional<platform::Url>& file) {
    auto error = errorFromRNVException(
        RNV::Exception(RNV::ExceptionDomainAudioStreamRecorder, RNV::ExceptionCodeUnableToOpenFile, text));
    if (file) error.userInfo[kRecordingFileKey] = filePath(*file);
    if (code) error.userInfo[kRecordingErrnoKey] = int64_t{code};
    return error;
}

std::optional<platform::Error> RNVKolmStreamPlayer::stopRecording(bool nextSong) {
    return endRecording(false, nextSong);
}

std::optional<platform::Error> RNVKolmStreamPlayer::stopFailedRecording() { return endRecording(true, false); }

// With onlyFailed, a recording that still writes is left alone, and a missing reader ends the call
// early, so one held since a failed reopen stays where it is. Otherwise the held one is finished
// here, and m_recordingFile and m_recording are reset even when nothing was running.
std::optional<platform::Error> RNVKolmStreamPlayer::endRecording(bool onlyFailed, bool nextSong) {
    std::optional<platform::Error> failure;
    {
        std::lock_guard lock(m_mutex);
        RNV::RNVAudioStreamReader* reader = readerLocked();
        if (onlyFailed) {
            if (!reader) return std::nullopt;
            reader->lockRecorder();
            const bool failed = reader->recordingHasFailed();
            reader->unlockRecorder();
            // m_mutex is held throughout: no other recording can start between the look and the stop.
            if (!failed) return std::nullopt;
        }
        if (reader)
            failure = stopReaderRecording(*reader, m_recordingFile, nextSong);
        else if (m_reopenHeld)
            failure = std::exchange(m_reopenHeld, nullptr)->finish(nextSong);
        m_recordingFile.reset();
    }
    m_recording.store(false);
    return failure;
}

// Hands the open recording to the caller, who can pass it to another player's resumeRecording().
// The running one is taken first, else the one left by a failed reopen; null means there was none.
// Dropping the result closes the file.
std::unique_ptr<RNVHeldRecording> RNVKolmStreamPlayer::takeRecording() {
    std::unique_ptr<RNVHeldRecording> held;
    {
        std::lock_guard lock(m_mutex);
        RNV::RNVAudioStreamReader* reader = readerLocked();
        if (reader && m_recordingFile) held = holdReaderRecording(*reader);
        if (!held) held = std::move(m_reopenHeld);
        m_recordingFile.reset();
    }
    m_recording.store(false);
    return held;
}

// The caller holds m_mutex and uses the pointer no longer than that: destroy() can release the
// player as soon as the lock is free.
RNV::RNVAudioStreamReader* RNVKolmStreamPlayer::readerLocked() const {
    return m_pStreamPlayer ? m_pStreamPlayer->getReader() : nullptr;
}

std::unique_ptr<RNVHeldRecording> RNVKolmStreamPlayer::holdReaderRecording(RNV::RNVAudioStreamReader& reader) {
    reader.lockRecorder();
    auto recorder = reader.takeRecorder();
    reader.unlockRecorder();
    if (!recorder) return nullptr;
    return std::unique_ptr<RNVHeldRecording>(new RNVHeldRecording(std::move(recorder), reader.getOutputSampleRate()));
}

// A recorder set up at 44100 Hz is refused by a reader that puts out 48000 Hz; held then keeps it
// and closes the file when destroyed.
bool RNVKolmStreamPlayer::adoptHeldRecording(RNV::RNVAudioStreamReader& reader, RNVHeldRecording& held) {
    // The encoder was set up for the old stream's rate.
    if (!held.m_recorder || reader.getOutputSampleRate() != held.sampleRate()) return false;
    reader.lockRecorder();
    const bool adopted = reader.adoptRecorder(held.m_recorder);
    reader.unlockRecorder();
    return adopted;
}

// On success the caller's pointer is reset; on refusal it is left in place, so the caller can try
// another stream or finish the file.
bool RNVKolmStreamPlayer::resumeRecording(std::unique_ptr<RNVHeldRecording>& held) {
    if (!held) return false;
    std::lock_guard lock(m_mutex);
    RNV::RNVAudioStreamReader* reader = readerLocked();
    if (!reader || !adoptHeldRecording(*reader, *held)) return false;
    m_recordingFile = held->m_path;
    m_recording.store(true);
    held.reset();
    return true;
}

// m_path reads the member, as the parameter has been moved from by then. Members are initialised
// in the order of their declaration, so m_recorder has to be declared before m_path. The recorder
// must not be null.
RNVHeldRecording::RNVHeldRecording(std::unique_ptr<RNV::RNVAudioStreamRecorder> recorder, int sampleRate)
    : m_recorder(std::move(recorder)), m_sampleRate(sampleRate), m_path(m_recorder->sharedPath()) {}

platform::Url RNVHeldRecording::file() const { return RNVKolmStreamPlayer::fileURL(m_path).value_or(platform::Url()); }

// An error from closing is lost here; call finish() first to learn of it.
RNVHeldRecording::~RNVHeldRecording() { finish(); }

// Moving the recorder out makes a second call, such as the destructor's, do nothing. The limit for
// short recordings has to be lowered before close(), the last step that could apply it.
std::optional<platform::Error> RNVHeldRecording::finish(bool keepShort) {
    if (!m_recorder) return std::nullopt;
    auto recorder = std::move(m_recorder);
    if (keepShort) recorder->setShortestKept(0);
    if (recorder->close()) return std::nullopt;
    return RNVKolmStreamPlayer::recordingWriteError(recorder->getWriteError(), recorder->getWriteErrorCode(), file());
}

std::optional<platform::Url> RNVKolmStreamPlayer::recordingURL() const { return fileURL(recordingFile()); }

std::shared_ptr<const RNV::RNVRecordingPath> RNVKolmStreamPlayer::recordingFile() const {
    std::lock_guard lock(m_mutex);
    return m_recordingFile;
}

std::optional<platform::Url> RNVKolmStreamPlayer::fileURL(const std::shared_ptr<const RNV::RNVRecordingPath>& file) {
    if (!file) return std::nullopt;
    return platform::Url::fromFilePath(file->get());
}

// Held weakly, so the player does not keep the context alive. The separate mutex lets a block read
// the context without waiting for m_mutex.
void RNVKolmStreamPlayer::setBlockContext(std::weak_ptr<void> context) {
    std::lock_guard lock(m_contextMutex);
    m_blockContext = std::move(context);
}

std::shared_ptr<void> RNVKolmStreamPlayer::blockContext() const {
    std::lock_guard lock(m_contextMutex);
    return m_blockContext.lock();
}

platform::Error RNVKolmStreamPlayer::errorFromRNVException(const RNV::Exception& exception) {
    // Messages may quote what a server sent: the object layer holds UTF-8 only.
    return platform::Error::errorWithDomain(exception.getDomainText(), exception.getCode(),
                                            RNV::UTF8FromOutsideText(exception.getMessage()).value_or(""));
}

std::optional<platform::Error> RNVKolmStreamPlayer::errorFromFFmpeg(int code) {
    if (code == 0) return std::nullopt;
    return platform::Error::errorWithDomain("Playback", code, RNV::FFmpegErrorText(code));
}

// The slash marks a folder: /a/b becomes /a/b/, and an empty path becomes /.
std::optional<platform::Url> RNVKolmStreamPlayer::urlFromSTDString(const std::string& path, bool isDirectory) {
    std::string text = path;
    if (isDirectory && (text.empty() || text.back() != '/')) text += '/';
    return platform::Url::fromFilePath(text);
}

bool RNVKolmStreamPlayer::createDirectory(const platform::Url& url, platform::Error* error) {
    std::string path = filePath(url);
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) return true;
    // create_directories() also returns false when it had nothing to create, for instance when
    // another thread made the folder after the first test, so the path is looked at once more
    // before this counts as a failure.
    if (std::filesystem::create_directories(path, code) || std::filesystem::is_directory(path)) return true;
    if (error) *error = platform::Error::errorWithDomain("NSCocoaErrorDomain", code.value(), code.message());
    return false;
}

// Receives the player's events; user is the raw pointer that play() registered. It is turned into
// an owning one, so a block may drop the last outside reference during the call.
void RNVKolmStreamPlayer::EventCallback(void* user, int kind, int code, const char* text, float value) {
    if (!user) return;
    // Held for the call; an object already being destroyed gets nothing (its destroy waits for
    // this call before it goes).
    Self self = static_cast<RNVKolmStreamPlayer*>(user)->weak_from_this().lock();
    if (!self) return;
    switch (kind) {
        case RNV::RNVStreamPlayerEventBufferingProgress:
            if (auto block = self->m_blockIsBuffering.get()) (*block)(self, value);
            break;
        case RNV::RNVStreamPlayerEventOutputMetadata:
        case RNV::RNVStreamPlayerEventStreamMetadata:
            if (!text) break;
            if (auto block = self->m_blockICYMetadata.get()) {
                // Stations send titles in other encodings, and audio read as metadata is junk.
                auto title = RNV::UTF8FromOutsideText(text);
                // Text that cannot be converted is dropped without a call. Both flags are false
                // for output metadata; the second is true just for stream metadata whose code
                // marks an earlier song.
                if (title)
                    (*block)(self, *title, kind == RNV::RNVStreamPlayerEventStreamMetadata,
                             kind == RNV::RNVStreamPlayerEventStreamMetadata &&
                                 code == RNV::RNVStreamPlayerMetadataOfEarlierSong);
            }
            break;
        case RNV::RNVStreamPlayerEventBuffersSizeChanged:
            if (auto block = self->m_blockBuffersSizeChanged.get()) (*block)(self, value);
            break;
        // The remaining kinds go to the state block first, with an error when code is not 0.
        // Duration and position are among them and then also go to blocks of their own, so a
        // listener on both hears of them twice.
        default:
            if (auto block = self->m_blockStateChanged.get())
                (*block)(self, kind, code != 0 ? errorFromFFmpeg(code) : std::nullopt);
            if (kind == RNV::RNVStreamPlayerEventDuration) {
                if (auto block = self->m_reportDuration.get()) (*block)(self, value);
            } else if (kind == RNV::RNVStreamPlayerEventPosition) {
                if (auto block = self->m_reportCurrentPosition.get()) (*block)(self, value);
            }
            break;
    }
}
