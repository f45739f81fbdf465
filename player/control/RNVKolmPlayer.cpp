#include "player/control/RNVKolmPlayer.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/DateText.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Regex.h"
#include "player/control/RNVAVPlayer.h"
#include "player/core/RNVAudioStreamRecorder.h"
#include "player/core/RNVStreamPlayer.h"

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <string_view>
#include <utility>

using platform::MainQueue;

namespace {

constexpr const char* kPlayerQueueLabel = "com.corvanta.player";
constexpr const char* kDefaultRecordingName = "Quorvel";
constexpr std::size_t kMaxNameCharacters = 1024;
// A Linux file name holds at most 255 bytes; the recorder may add " (n)" to a name already taken.
constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::size_t kRecorderCounterReserve = 6;  // " (999)"
// Fixed width: the text is as long as the pattern.
constexpr std::string_view kRecordingDatePattern = "yyyy-MM-dd HH-mm-ss";

std::mutex& hostMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& hostSetting() {
    static std::string host;
    return host;
}

// UTF-16 length, as the name limit counts characters.
std::size_t characterCount(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;
        count += c >= 0xF0 ? 2 : 1;
    }
    return count;
}

// Cuts to at most maxBytes without splitting a UTF-8 sequence.
std::string cutAtCharacterBoundary(std::string text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// An open started ahead of the playlist request's answer only pays off for a URL that serves
// audio; a name that reads like a playlist is left to the request alone.
bool mayBePlaylist(const platform::Url& url) {
    if (url.scheme() != "http" && url.scheme() != "https") return true;
    std::string text = url.str();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const char* name : {".m3u", ".pls", ".asx", ".wax", ".wvx", ".wpl", ".smil", ".ram", ".xspf", ".xml",
                             ".rss", ".opml", ".pla", ".gvp", ".atom"})
        if (text.find(name) != std::string::npos) return true;
    return false;
}

// What an open learnt of its server goes to the master, for its later candidates and requests.
// True when the open ran out of time.
bool notePeerOf(RNVKolmPlayerStreamMaster& master, const std::optional<platform::Url>& url,
                const RNV::RNVStreamPlayer& core) {
    if (core.peerAnsweredHttp())
        master.notePeerAnswer(url, core.openTimedOut() ? RNVKolmPlayerStreamMaster::PeerAnswer::Stalled
                                                       : RNVKolmPlayerStreamMaster::PeerAnswer::Http);
    else if (core.openTimedOut())
        master.notePeerAnswer(url, RNVKolmPlayerStreamMaster::PeerAnswer::None);
    return core.openTimedOut();
}

}  // namespace

// The open of a master URL started while the master resolves. Its queue runs the open, then
// either the play() of the candidate that takes it or the deletion of its core player.
struct RNVKolmPlayer::EarlyOpen {
    std::shared_ptr<platform::SerialQueue> queue;
    std::optional<platform::Url> url;
    StreamPtr stream;  // the candidate it serves once adopted (player's m_mutex)
    // Written by the open on the queue; read there by the tasks after it.
    bool opened = false;
    platform::Error error;

    void cancel() {
        std::lock_guard lock(mutex);
        if (core) core->cancel();
    }
    // On the queue only.
    std::unique_ptr<RNV::RNVStreamPlayer> take() {
        std::lock_guard lock(mutex);
        return std::move(core);
    }
    // Ends the open and deletes its core player on the queue once the open has returned.
    static void abandon(const std::shared_ptr<EarlyOpen>& early) {
        early->cancel();
        early->queue->async([early] { early->take().reset(); });
    }

    std::mutex mutex;
    std::unique_ptr<RNV::RNVStreamPlayer> core;  // set before the open; taken on the queue
};

// MARK: - Making and ending

RNVKolmPlayer::RNVKolmPlayer() = default;

RNVKolmPlayer::Self RNVKolmPlayer::playerWithStreamMasterList(std::shared_ptr<RNVKolmPlayerStreamMasterList> list,
                                                              std::weak_ptr<void> playerContextData,
                                                              ReadyBlock playerIsReady,
                                                              StateChangedBlock playerStateChanged,
                                                              WorkCompletedBlock playerWorkCompleted) {
    return playerWithStreamMasterList(std::move(list), std::move(playerContextData), std::move(playerIsReady),
                                      std::move(playerStateChanged), std::move(playerWorkCompleted), LiveStation());
}

RNVKolmPlayer::Self RNVKolmPlayer::playerWithStreamMasterList(std::shared_ptr<RNVKolmPlayerStreamMasterList> list,
                                                              std::weak_ptr<void> playerContextData,
                                                              ReadyBlock /*playerIsReady*/,
                                                              StateChangedBlock playerStateChanged,
                                                              WorkCompletedBlock playerWorkCompleted,
                                                              LiveStation live) {
    if (!list || !list->hasStreamsToConsume()) return nullptr;
    Self player(new RNVKolmPlayer());
    player->startReachability(reachabilityHost());
    player->setNamePrefixForRecordedFiles("rec_");
    player->m_recordingGoesOnAcrossStreams = live.recordingGoesOnAcrossStreams;
    if (live.recording) {
        player->m_namePrefixForRecordedFiles = std::move(live.recording->name);
        player->m_plainPrefixForRecordedFiles = std::move(live.recording->plainName);
        player->m_directoryPathForRecordedFiles = std::move(live.recording->folder);
        if (live.recording->file) player->m_recordedFiles.emplace(1, live.recording->file->sharedPath());
        player->m_heldRecording = std::move(live.recording->file);
        player->setRecording(true);
    }
    player->setPlayerStateChanged(std::move(playerStateChanged));
    player->setPlayerWorkCompleted(std::move(playerWorkCompleted));
    player->m_playerContextData = std::move(playerContextData);
    player->setPlayerBuffersSizeChanged(nullptr);
    player->setPlayerGotNewICYMetadata(nullptr);
    player->m_streamMasterList = std::move(list);
    player->playNextStream();
    return player;
}

RNVKolmPlayer::~RNVKolmPlayer() {
    m_reachabilityRegistration.reset();
    m_stopped.store(true);
    destroyCurrentStreamPlayer();
    m_playerContextData.reset();
}

void RNVKolmPlayer::setReachabilityHost(std::string host) {
    std::lock_guard lock(hostMutex());
    hostSetting() = std::move(host);
}

std::string RNVKolmPlayer::reachabilityHost() {
    std::lock_guard lock(hostMutex());
    return hostSetting();
}

void RNVKolmPlayer::startReachability(std::string host) {
    if (host.empty() || host == m_watchedHost) return;
    m_watchedHost = host;
    // Making a monitor resolves the host name, which can take long on a broken network: not on
    // the main thread. It is kept and listened to on the main thread.
    std::weak_ptr<RNVKolmPlayer> weak = weak_from_this();
    platform::SerialQueue::create(kPlayerQueueLabel)->async([weak, host] {
        auto monitor = platform::ReachabilityMonitor::create(host);
        MainQueue::async([weak, monitor] {
            auto self = weak.lock();
            if (!self || self->stopped() || self->m_watchedHost != monitor->host()) return;
            self->m_reachability = monitor;
            self->m_reachabilityRegistration = monitor->addListener([weak](platform::ReachabilityMonitor::Status) {
                if (auto player = weak.lock()) player->playerReachabilityChanged();
            });
            monitor->startNotifier();
        });
    });
}

// MARK: - Properties

std::shared_ptr<void> RNVKolmPlayer::playerContextData() const { return m_playerContextData.lock(); }

std::shared_ptr<RNVKolmPlayerStreamMaster> RNVKolmPlayer::currentStreamMaster() const {
    std::lock_guard lock(m_mutex);
    return m_currentStreamMaster;
}

namespace {
template <class Function, class Slot>
Function blockOf(const Slot& slot) {
    auto block = slot.get();
    return block ? *block : Function();
}
}  // namespace

void RNVKolmPlayer::setPlayerIsBufferingBlock(IsBufferingBlock block) { m_playerIsBufferingBlock.set(std::move(block)); }
RNVKolmPlayer::IsBufferingBlock RNVKolmPlayer::playerIsBufferingBlock() const {
    return blockOf<IsBufferingBlock>(m_playerIsBufferingBlock);
}
void RNVKolmPlayer::setPlayerBuffersSizeChanged(BuffersSizeChangedBlock block) {
    m_playerBuffersSizeChanged.set(std::move(block));
}
RNVKolmPlayer::BuffersSizeChangedBlock RNVKolmPlayer::playerBuffersSizeChanged() const {
    return blockOf<BuffersSizeChangedBlock>(m_playerBuffersSizeChanged);
}
void RNVKolmPlayer::setPlayerGotNewICYMetadata(ICYMetadataBlock block) { m_playerGotNewICYMetadata.set(std::move(block)); }
RNVKolmPlayer::ICYMetadataBlock RNVKolmPlayer::playerGotNewICYMetadata() const {
    return blockOf<ICYMetadataBlock>(m_playerGotNewICYMetadata);
}
void RNVKolmPlayer::setPlayerStateChanged(StateChangedBlock block) { m_playerStateChanged.set(std::move(block)); }
RNVKolmPlayer::StateChangedBlock RNVKolmPlayer::playerStateChanged() const {
    return blockOf<StateChangedBlock>(m_playerStateChanged);
}
void RNVKolmPlayer::setPlayerWorkCompleted(WorkCompletedBlock block) { m_playerWorkCompleted.set(std::move(block)); }
RNVKolmPlayer::WorkCompletedBlock RNVKolmPlayer::playerWorkCompleted() const {
    return blockOf<WorkCompletedBlock>(m_playerWorkCompleted);
}
void RNVKolmPlayer::setPlayerReportCurrentPosition(ReportCurrentPositionBlock block) {
    m_playerReportCurrentPosition.set(std::move(block));
}
RNVKolmPlayer::ReportCurrentPositionBlock RNVKolmPlayer::playerReportCurrentPosition() const {
    return blockOf<ReportCurrentPositionBlock>(m_playerReportCurrentPosition);
}
void RNVKolmPlayer::setPlayerReportDuration(ReportDurationBlock block) { m_playerReportDuration.set(std::move(block)); }
RNVKolmPlayer::ReportDurationBlock RNVKolmPlayer::playerReportDuration() const {
    return blockOf<ReportDurationBlock>(m_playerReportDuration);
}

void RNVKolmPlayer::setPlayerRecordingFailed(RecordingFailedBlock block) { m_playerRecordingFailed.set(std::move(block)); }
RNVKolmPlayer::RecordingFailedBlock RNVKolmPlayer::playerRecordingFailed() const {
    return blockOf<RecordingFailedBlock>(m_playerRecordingFailed);
}

std::optional<std::vector<platform::Url>> RNVKolmPlayer::recordedFiles() const {
    std::lock_guard lock(m_mutex);
    if (!m_recordedFiles) return std::nullopt;
    std::vector<platform::Url> files;
    for (const auto& file : *m_recordedFiles)
        if (auto url = RNVKolmStreamPlayer::fileURL(file)) files.push_back(std::move(*url));
    return files;
}

std::vector<RNVKolmPlayer::StreamPtr> RNVKolmPlayer::testedStreams() const {
    std::lock_guard lock(m_mutex);
    return m_testedStreams;
}

RNVKolmPlayer::StreamPtr RNVKolmPlayer::lastTestedStream() const {
    std::lock_guard lock(m_mutex);
    return m_testedStreams.empty() ? nullptr : m_testedStreams.back();
}

void RNVKolmPlayer::appendTestedStream(const StreamPtr& stream) {
    std::lock_guard lock(m_mutex);
    m_testedStreams.push_back(stream);
}

std::shared_ptr<RNVAVPlayer> RNVKolmPlayer::avPlayer() const {
    std::lock_guard lock(m_mutex);
    return m_avPlayer;
}

RNVKolmStreamPlayer::Self RNVKolmPlayer::streamPlayer() const {
    std::lock_guard lock(m_mutex);
    return m_streamPlayer;
}

std::string RNVKolmPlayer::namePrefixForRecordedFiles() const {
    std::lock_guard lock(m_mutex);
    return m_namePrefixForRecordedFiles;
}

void RNVKolmPlayer::setNamePrefixForRecordedFiles(std::string prefix) {
    std::lock_guard lock(m_mutex);
    m_namePrefixForRecordedFiles = std::move(prefix);
}

std::optional<std::string> RNVKolmPlayer::plainPrefixForRecordedFiles() const {
    std::lock_guard lock(m_mutex);
    return m_plainPrefixForRecordedFiles;
}

std::string RNVKolmPlayer::directoryPathForRecordedFiles() const {
    std::lock_guard lock(m_mutex);
    return m_directoryPathForRecordedFiles;
}

void RNVKolmPlayer::setDirectoryPathForRecordedFiles(std::string path) {
    std::lock_guard lock(m_mutex);
    m_directoryPathForRecordedFiles = std::move(path);
}

// MARK: - The walk

void RNVKolmPlayer::playNextStream() {
    if (!m_playerIsActive.load() || stopped()) return;
    std::weak_ptr<RNVKolmPlayer> weak = weak_from_this();
    pickNextStream([weak](const StreamPtr& stream) {
        auto self = weak.lock();
        // A stop while a master was being resolved ends the walk without a report.
        if (!self || self->stopped() || !self->m_playerIsActive.load()) return;
        if (stream) {
            self->appendTestedStream(stream);
            self->play([weak] {
                if (auto player = weak.lock()) player->recordNewStream();
            });
        } else if (auto block = self->m_playerWorkCompleted.get()) {
            (*block)(self);
        }
    });
}

void RNVKolmPlayer::pickNextStream(PickBlock block) {
    if (stopped()) return;
    auto master = currentStreamMaster();
    if (!master || !master->hasStreamsToConsume()) {
        master = m_streamMasterList ? m_streamMasterList->nextStreamMaster() : nullptr;
        {
            std::lock_guard lock(m_mutex);
            m_currentStreamMaster = master;
        }
        if (!master) {
            if (block) block(nullptr);
            return;
        }
        if (master->is_M3U8_Format()) {
            auto stream = RNVKolmPlayerStream::streamWithMasterURL(master->streamUrl(), master->streamId(),
                                                                   master->entityId(), master->contextData());
            appendTestedStream(stream);
            stream->registerTheStartOfTest();
            std::weak_ptr<RNVAVPlayerProtocol> delegate = std::static_pointer_cast<RNVAVPlayerProtocol>(shared_from_this());
            auto player = RNVAVPlayer::initPlayerWithURL(master->streamUrl(), delegate);
            std::lock_guard lock(m_mutex);
            m_avPlayer = std::move(player);
            return;
        }
    }
    if (!master->isResolved()) {
        std::weak_ptr<RNVKolmPlayer> weak = weak_from_this();
        // The playlist request and the open of a stream each wait for the server's answer: a URL
        // that does not look like a playlist is opened meanwhile, for the case it serves audio.
        auto early = startEarlyOpen(master);
        master->resolve([weak, master, block, early] {
            auto self = weak.lock();
            if (!self || self->stopped()) {
                if (early) EarlyOpen::abandon(early);
                return;
            }
            auto stream = master->consumeNextStream();
            if (early) self->adoptEarlyOpen(early, stream);
            // A master that gives no candidate is passed over: the next master is tried.
            if (!stream) {
                self->pickNextStream(block);
                return;
            }
            if (block) block(stream);
        });
        return;
    }
    auto stream = master->consumeNextStream();
    if (!stream) {
        pickNextStream(std::move(block));
        return;
    }
    if (block) block(stream);
}

std::shared_ptr<RNVKolmPlayer::EarlyOpen> RNVKolmPlayer::startEarlyOpen(
    const std::shared_ptr<RNVKolmPlayerStreamMaster>& master) {
    const auto& url = master->streamURL();
    if (!url || mayBePlaylist(*url)) return nullptr;
    auto early = std::make_shared<EarlyOpen>();
    early->queue = platform::SerialQueue::create(kPlayerQueueLabel);
    early->url = url;
    early->core = std::make_unique<RNV::RNVStreamPlayer>(false);
    {
        std::lock_guard lock(m_mutex);
        if (stopped()) return nullptr;
        if (m_earlyOpen) EarlyOpen::abandon(m_earlyOpen);
        m_earlyOpen = early;
    }
    early->queue->async([early, weakMaster = std::weak_ptr(master)] {
        early->opened = RNVKolmStreamPlayer::openStreamPlayer(*early->core, early->url, false, &early->error);
        // The playlist request waits on the same host and port: once the open has cost its
        // time-out there, the request is not waited out as well.
        if (auto owner = weakMaster.lock(); owner && notePeerOf(*owner, early->url, *early->core))
            owner->cancelRequest();
    });
    return early;
}

void RNVKolmPlayer::adoptEarlyOpen(const std::shared_ptr<EarlyOpen>& early, const StreamPtr& stream) {
    std::lock_guard lock(m_mutex);
    if (m_earlyOpen == early) {
        if (stream && stream->URL() == early->url && !stopped()) {
            early->stream = stream;
            return;
        }
        m_earlyOpen = nullptr;
    }
    EarlyOpen::abandon(early);
}

void RNVKolmPlayer::play(std::function<void()> completion) {
    if (!m_playerIsActive.load() || stopped()) return;
    std::shared_ptr<EarlyOpen> early;
    {
        std::lock_guard lock(m_mutex);
        if (m_earlyOpen && m_earlyOpen->stream && !m_testedStreams.empty() &&
            m_earlyOpen->stream == m_testedStreams.back())
            early = m_earlyOpen;
    }
    // The candidate opened early is taken on its queue, after its open.
    auto queue = early ? early->queue : platform::SerialQueue::create(kPlayerQueueLabel);
    std::weak_ptr<RNVKolmPlayer> weak = weak_from_this();
    queue->async([weak, completion = std::move(completion), early] {
        auto self = weak.lock();
        if (!self) {
            if (early) early->take().reset();
            return;
        }
        auto stream = self->lastTestedStream();
        if (early && stream != early->stream) {
            early->take().reset();
            std::lock_guard lock(self->m_mutex);
            if (self->m_earlyOpen == early) self->m_earlyOpen = nullptr;
        }
        if (!stream) return;
        auto streamPlayer = self->createStreamPlayerForStream(stream, early && stream == early->stream ? early : nullptr);
        if (!streamPlayer) {
            // Next candidate, from the main thread (the walk's thread).
            MainQueue::async([weak] {
                if (auto player = weak.lock()) player->playNextStream();
            });
            return;
        }
        bool stoppedMeanwhile;
        {
            std::lock_guard lock(self->m_mutex);
            stoppedMeanwhile = self->stopped() || !self->m_playerIsActive.load();
            if (!stoppedMeanwhile) self->m_streamPlayer = streamPlayer;
        }
        // Opened after a stop: never started.
        if (stoppedMeanwhile) {
            streamPlayer->destroy();
            return;
        }
        if (completion) completion();
        // A stop from here on has destroyed it already; play() then does nothing.
        streamPlayer->play();
    });
}

RNVKolmStreamPlayer::Self RNVKolmPlayer::createStreamPlayerForStream(const StreamPtr& stream) {
    return createStreamPlayerForStream(stream, nullptr);
}

RNVKolmStreamPlayer::Self RNVKolmPlayer::createStreamPlayerForStream(const StreamPtr& stream,
                                                                     const std::shared_ptr<EarlyOpen>& early) {
    stream->registerTheStartOfTest();
    auto url = stream->URL();
    auto master = currentStreamMaster();
    auto notePeer = [&master, &url](const RNV::RNVStreamPlayer& core) {
        if (master) notePeerOf(*master, url, core);
    };
    std::unique_ptr<RNV::RNVStreamPlayer> core;
    platform::Error openError;
    bool opened = false;
    if (early) {
        // Its open has returned: this runs on its queue after it.
        core = early->take();
        {
            std::lock_guard lock(m_mutex);
            if (m_earlyOpen == early) m_earlyOpen = nullptr;
        }
        if (core) {
            notePeer(*core);
            opened = early->opened;
            openError = early->error;
        }
        // It ran beside the playlist request; a failure is confirmed by an open of its own.
        if (!opened) core.reset();
    }
    if (!core) {
        // What the master learnt of a server lets a candidate that cannot work fail at once.
        if (auto reason = master ? master->reasonToPassOver(url) : std::nullopt) {
            stream->registerTheEndOfTestWithError(
                RNV::Exception(RNV::ExceptionDomainAVFormat, RNV::ExceptionCodeUnableToOpenInput, *reason).toError());
            return nullptr;
        }
        core = std::make_unique<RNV::RNVStreamPlayer>(false);
        {
            std::lock_guard lock(m_mutex);
            if (stopped()) core->cancel();
            m_opening = core.get();
        }
        opened = RNVKolmStreamPlayer::openStreamPlayer(*core, url, false, &openError);
        {
            std::lock_guard lock(m_mutex);
            m_opening = nullptr;
        }
        notePeer(*core);
    }
    if (!opened) {
        // A stop cut the test short: the stream did not fail (a failed test would be reported as
        // a failed playback of a station the user only left).
        if (stopped())
            stream->registerTheEndOfTest();
        else
            stream->registerTheEndOfTestWithError(openError);
        return nullptr;
    }
    auto streamPlayer = RNVKolmStreamPlayer::initWithStreamPlayer(std::move(core), url);
    streamPlayer->setBlockContext(weak_from_this());

    auto playerOf = [](const RNVKolmStreamPlayer::Self& sp) {
        return std::static_pointer_cast<RNVKolmPlayer>(sp->blockContext());
    };
    streamPlayer->setBlockICYMetadata([playerOf, stream](const RNVKolmStreamPlayer::Self& sp, const std::string& text,
                                                         bool isNew, bool earlierSong) {
        auto self = playerOf(sp);
        if (!self) return;
        if (isNew) {
            static const platform::Regex title("StreamTitle='(.*?)';");
            auto match = title.firstMatch(text);
            if (match && match->groups.size() > 1 && match->groups[1] && !match->groups[1]->empty())
                stream->setHasMetadata(true);
        }
        if (auto block = self->m_playerGotNewICYMetadata.get()) (*block)(self, text, isNew, earlierSong);
    });
    streamPlayer->setBlockIsBuffering(forwardTo(&RNVKolmPlayer::m_playerIsBufferingBlock));
    streamPlayer->setBlockBuffersSizeChanged(forwardTo(&RNVKolmPlayer::m_playerBuffersSizeChanged));
    streamPlayer->setBlockStateChanged([playerOf, stream](const RNVKolmStreamPlayer::Self& sp, int state,
                                                          const std::optional<platform::Error>& error) {
        if (auto self = playerOf(sp)) self->stateChangedOfStreamPlayer(sp, stream, state, error);
    });
    streamPlayer->setReportCurrentPosition(forwardTo(&RNVKolmPlayer::m_playerReportCurrentPosition));
    streamPlayer->setReportDuration(forwardTo(&RNVKolmPlayer::m_playerReportDuration));
    return streamPlayer;
}

template <class... Args>
std::function<void(const RNVKolmStreamPlayer::Self&, Args...)> RNVKolmPlayer::forwardTo(
    RNVBlockSlot<void(const Self&, Args...)> RNVKolmPlayer::*slot) {
    return [slot](const RNVKolmStreamPlayer::Self& sp, Args... values) {
        auto self = std::static_pointer_cast<RNVKolmPlayer>(sp->blockContext());
        if (!self) return;
        if (auto block = ((*self).*slot).get()) (*block)(self, values...);
    };
}

void RNVKolmPlayer::stateChangedOfStreamPlayer(const RNVKolmStreamPlayer::Self& streamPlayer, const StreamPtr& stream,
                                               int state, const std::optional<platform::Error>& error) {
    Self self = shared_from_this();
    switch (state) {
        case RNVKolmPlayerStateStopped:
        case RNVKolmPlayerStatePlaying:
            stream->registerPlayingStart();
            // Without a catalogue host the network path to the playing stream's own host is
            // watched, so that its return re-opens the stream in every configuration.
            if (reachabilityHost().empty())
                if (auto url = streamPlayer->URL(); url && !url->host().empty()) {
                    std::weak_ptr<RNVKolmPlayer> weak = self;
                    MainQueue::async([weak, host = url->host()] {
                        auto player = weak.lock();
                        if (player && !player->stopped() && reachabilityHost().empty())
                            player->startReachability(host);
                    });
                }
            if (auto block = m_playerStateChanged.get()) (*block)(self, state, streamPlayer->URL());
            break;
        case RNVKolmPlayerStateError:
            if (auto last = lastTestedStream()) last->registerTheEndOfTestWithError(error);
            if (auto block = m_playerStateChanged.get()) (*block)(self, state, std::nullopt);
            break;
        case RNVKolmPlayerStateEnded: {
            // Its recording ends here (the next candidate records into a new file): a failed one
            // is reported before the stream player goes. A live station's file is kept open for
            // its next stream: the station only dropped.
            if (streamPlayer->isRecording()) {
                std::optional<FailedRecording> failed;
                {
                    std::lock_guard handover(m_recordingMutex);
                    if (!m_recordingGoesOnAcrossStreams) {
                        failed = finishRecording(streamPlayer);
                    } else if (auto held = streamPlayer->takeRecording()) {
                        std::unique_ptr<RNVHeldRecording> older;
                        {
                            std::lock_guard lock(m_mutex);
                            older = std::exchange(m_heldRecording, std::move(held));
                        }
                        if (older) failed = finishHeldRecording(std::move(older));
                    }
                }
                reportFailedRecording(failed);
            }
            // On the decode queue: dropping the stream player from its own block is safe.
            destroyCurrentStreamPlayer();
            if (auto last = lastTestedStream()) last->registerTheEndOfTestWithError(std::nullopt);
            if (auto block = m_playerStateChanged.get()) (*block)(self, state, std::nullopt);
            std::weak_ptr<RNVKolmPlayer> weak = self;
            MainQueue::async([weak] {
                auto player = weak.lock();
                // A stop since the end (or while the block ran) ends the walk here.
                if (!player || player->stopped()) return;
                player->m_playerIsActive.store(true);
                player->playNextStream();
            });
            break;
        }
        case RNV::RNVStreamPlayerEventRecordingFailed: {
            // The disk is full: the recording ends at its first failed write.
            std::optional<FailedRecording> failed;
            {
                std::lock_guard handover(m_recordingMutex);
                failed = finishRecording(streamPlayer, true);
            }
            reportFailedRecording(failed);
            break;
        }
        default:
            break;
    }
}

void RNVKolmPlayer::stop() {
    m_stopped.store(true);
    // A playlist request under way ends too.
    if (auto master = currentStreamMaster()) master->cancelRequest();
    destroyCurrentStreamPlayer();
}

void RNVKolmPlayer::seekTo(float seconds) {
    if (auto sp = streamPlayer()) sp->seekTo(seconds);
}

void RNVKolmPlayer::destroyCurrentStreamPlayer() {
    std::shared_ptr<RNVAVPlayer> av;
    RNVKolmStreamPlayer::Self sp;
    {
        std::lock_guard lock(m_mutex);
        av = std::move(m_avPlayer);
        sp = std::move(m_streamPlayer);
        m_playerIsActive.store(false);
        // An open under way for a stopped walk gives up at once.
        if (m_opening && stopped()) m_opening->cancel();
        if (m_earlyOpen && stopped()) EarlyOpen::abandon(std::exchange(m_earlyOpen, nullptr));
    }
    if (av) av->destroyPlayer();  // any thread
    if (sp) sp->stop();
}

void RNVKolmPlayer::dropAVPlayer() {
    std::shared_ptr<RNVAVPlayer> av;
    {
        std::lock_guard lock(m_mutex);
        av = std::move(m_avPlayer);
    }
    if (av) av->destroyPlayer();
}

void RNVKolmPlayer::playerReachabilityChanged() {
    if (!m_reachability) return;
    if (m_reachability->currentStatus() == platform::ReachabilityMonitor::Status::Reachable) {
        if (!m_isReachable.load()) {
            // Re-opening takes a while: never on the main thread.
            if (auto sp = streamPlayer())
                platform::SerialQueue::create(kPlayerQueueLabel)->async([sp] { sp->destroyAndRestart(); });
        }
        m_isReachable.store(true);
    } else {
        m_isReachable.store(false);
    }
}

// MARK: - Recording

bool RNVKolmPlayer::recordInPath(const std::string& path, const std::optional<std::string>& prefix,
                                 platform::Error* error, bool nextSong, const std::optional<std::string>& plainPrefix) {
    std::lock_guard handover(m_recordingMutex);
    return recordInPathLocked(path, prefix, error, nextSong, plainPrefix);
}

bool RNVKolmPlayer::recordInPathLocked(const std::string& path, const std::optional<std::string>& prefix,
                                       platform::Error* error, bool nextSong,
                                       const std::optional<std::string>& plainPrefix) {
    auto sp = streamPlayer();
    if (!sp) {
        if (error) *error = platform::Error{"RNVKolmPlayer", 1, "No decoded stream plays: nothing to record."};
        return false;
    }
    const std::string date = currentFormatedDate();
    std::string plain = sanitizeFileNameString(plainPrefix).value_or("");
    if (plain.empty()) plain = kDefaultRecordingName;
    std::optional<std::string> sanitized = prefix ? sanitizeFileNameString(prefix) : std::nullopt;
    std::string name = sanitized ? *sanitized : std::string(kDefaultRecordingName);
    // A title made only of characters left out: " - <date>" would begin with a space.
    if (name.empty()) name = plain;
    const std::string filePrefix = name + " - " + date;
    // Where the folder refuses the name: the plain one, and "Quorvel" where that is refused too.
    std::vector<std::string> plainNames = {plain + " - " + date};
    if (plain != kDefaultRecordingName) plainNames.push_back(std::string(kDefaultRecordingName) + " - " + date);
    setNamePrefixForRecordedFiles(name);
    {
        std::lock_guard lock(m_mutex);
        m_plainPrefixForRecordedFiles = plainPrefix;
    }
    setDirectoryPathForRecordedFiles(path);
    auto directory = platform::Url::fromFilePath(path);
    if (!directory) {
        if (error) *error = platform::Error{"RNVKolmPlayer", 2, "Not a folder path: " + path};
        return false;
    }
    platform::Error failure;
    auto file =
        sp->startRecording(*directory, filePrefix, &failure, nextSong ? kShortestNextSongSeconds : 0, nextSong, plainNames);
    if (!file) {
        if (error) {
            *error = failure.description.empty()
                         ? platform::Error{"RNVKolmPlayer", 3, "The stream cannot be recorded now."}
                         : failure;
            // Where the recording was to go.
            error->userInfo.emplace(RNVKolmStreamPlayer::kRecordingFileKey, path + "/" + filePrefix + ".mp3");
        }
        return false;
    }
    // Under the name its recorder gives it, which may change once it holds audio.
    auto recorded = sp->recordingFile();
    assert(recorded);
    {
        std::lock_guard lock(m_mutex);
        if (!m_recordedFiles) m_recordedFiles.emplace();
        m_recordedFiles->push_back(std::move(recorded));
    }
    setRecording(true);
    return true;
}

void RNVKolmPlayer::stopRecord(bool nextSong) {
    std::optional<FailedRecording> failed, heldFailed;
    {
        std::lock_guard handover(m_recordingMutex);
        setRecording(false);
        if (auto sp = streamPlayer()) failed = finishRecording(sp, false, nextSong);
        if (auto held = takeHeldRecording()) heldFailed = finishHeldRecording(std::move(held));
    }
    reportFailedRecording(failed);
    reportFailedRecording(heldFailed);
}

std::optional<RNVKolmPlayer::RecordingToGoOn> RNVKolmPlayer::takeRecording() {
    // One lock with the end of a stream, which moves the file from its stream player to the held
    // slot: the file is found in one of the two.
    std::lock_guard handover(m_recordingMutex);
    if (!isRecording()) return std::nullopt;
    setRecording(false);
    RecordingToGoOn recording;
    if (auto sp = streamPlayer()) recording.file = sp->takeRecording();
    auto held = takeHeldRecording();
    if (!recording.file) recording.file = std::move(held);
    std::lock_guard lock(m_mutex);
    recording.name = m_namePrefixForRecordedFiles;
    recording.plainName = m_plainPrefixForRecordedFiles;
    recording.folder = m_directoryPathForRecordedFiles;
    return recording;
}

void RNVKolmPlayer::recordNewStream() {
    std::optional<FailedRecording> failed;
    {
        std::lock_guard handover(m_recordingMutex);
        if (!isRecording()) return;
        auto sp = streamPlayer();
        if (!sp || sp->isRecording()) return;
        auto held = takeHeldRecording();
        if (held && m_recordingGoesOnAcrossStreams && sp->resumeRecording(held)) return;
        if (held) failed = finishHeldRecording(std::move(held));
        // A held file that could not be written whole ends the recording: no new file on a full disk.
        if (isRecording())
            recordInPathLocked(directoryPathForRecordedFiles(), namePrefixForRecordedFiles(), nullptr, false,
                               plainPrefixForRecordedFiles());
    }
    reportFailedRecording(failed);
}

std::unique_ptr<RNVHeldRecording> RNVKolmPlayer::takeHeldRecording() {
    std::lock_guard lock(m_mutex);
    return std::move(m_heldRecording);
}

std::optional<RNVKolmPlayer::FailedRecording> RNVKolmPlayer::finishHeldRecording(
    std::unique_ptr<RNVHeldRecording> held) {
    const auto failure = held->finish();
    return noteFinishedRecording(held->file(), failure);
}

std::optional<RNVKolmPlayer::FailedRecording> RNVKolmPlayer::finishRecording(
    const RNVKolmStreamPlayer::Self& streamPlayer, bool onlyFailed, bool nextSong) {
    const auto recorded = streamPlayer->recordingFile();
    const auto failure = onlyFailed ? streamPlayer->stopFailedRecording() : streamPlayer->stopRecording(nextSong);
    // A close that closed nothing, or a whole file, leaves a noted failure as it is.
    if (!failure && (onlyFailed || !recorded)) return std::nullopt;
    // Read after the close, which may have named it.
    return noteFinishedRecording(RNVKolmStreamPlayer::fileURL(recorded), failure);
}

std::optional<RNVKolmPlayer::FailedRecording> RNVKolmPlayer::noteFinishedRecording(
    std::optional<platform::Url> file, const std::optional<platform::Error>& failure) {
    if (failure) {
        m_recordingFailure.store(true);
        // Nothing more is written to a full disk: not on the next candidate, not after a split.
        setRecording(false);
        const auto path = failure->userInfo.find(RNVKolmStreamPlayer::kRecordingFileKey);
        if (path != failure->userInfo.end())
            if (const auto* text = std::get_if<std::string>(&path->second)) file = platform::Url::fromFilePath(*text);
    }
    // A file that got too little audio was removed by the recorder: not a recording any more.
    if (file && !std::filesystem::exists(RNVKolmStreamPlayer::filePath(*file))) {
        const std::string path = RNVKolmStreamPlayer::filePath(*file);
        std::lock_guard lock(m_mutex);
        if (m_recordedFiles)
            std::erase_if(*m_recordedFiles, [&](const auto& recorded) { return recorded->get() == path; });
    }
    if (!failure || !file) return std::nullopt;
    return FailedRecording{*file, *failure};
}

void RNVKolmPlayer::reportFailedRecording(const std::optional<FailedRecording>& failed) {
    if (!failed) return;
    auto self = weak_from_this().lock();
    if (!self) return;
    if (auto block = m_playerRecordingFailed.get()) (*block)(self, failed->file, failed->error);
}

std::optional<std::string> RNVKolmPlayer::sanitizeFileNameString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    static const platform::Regex removed("(<|>|/|\\\\|:|\\.|\\?|\"|\\*|\\|)");
    if (!removed.isValid())
        platform::Log::warning("An error occured during 'sanitizeFileNameString': %s", "invalid pattern");
    std::string result = removed.replaceAll(*text, "");
    // Control characters are legal in file names but never wanted in one.
    std::erase_if(result, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (characterCount(result) > kMaxNameCharacters) return std::nullopt;
    constexpr std::size_t room = kMaxFileNameBytes - std::string_view(" - ").size() - kRecordingDatePattern.size() -
                                 kRecorderCounterReserve - std::string_view(".mp3").size();
    result = cutAtCharacterBoundary(std::move(result), room);
    // Windows and network shares refuse a name that begins or ends with a space.
    const auto first = result.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return result.substr(first, result.find_last_not_of(' ') - first + 1);
}

std::string RNVKolmPlayer::currentFormatedDate() {
    return platform::DateText::format(std::chrono::system_clock::now(), kRecordingDatePattern);
}

// MARK: - HLS reports

void RNVKolmPlayer::streamDidStartLoading() {}

void RNVKolmPlayer::streamIsBufferingWithPercentage(int percentage) {
    if (stopped()) return;  // a report under way while a stop came from another thread
    if (auto block = m_playerIsBufferingBlock.get()) (*block)(shared_from_this(), static_cast<float>(percentage));
}

void RNVKolmPlayer::streamDidStartPlayingObject(const std::any& /*object*/) {
    if (stopped()) return;  // a report under way while a stop came from another thread
    if (auto last = lastTestedStream()) last->registerPlayingStart();
    if (auto block = m_playerStateChanged.get()) (*block)(shared_from_this(), RNVKolmPlayerStatePlaying, std::nullopt);
}

void RNVKolmPlayer::streamDidStopWithResetMessage(bool /*reset*/) {}

void RNVKolmPlayer::streamDidReceiveError(const platform::Error& error) {
    if (stopped()) return;  // a report under way while a stop came from another thread
    if (auto last = lastTestedStream()) last->registerTheEndOfTestWithError(error);
    dropAVPlayer();
    playNextStream();
}

void RNVKolmPlayer::streamDidComplete() {
    if (stopped()) return;  // a report under way while a stop came from another thread
    if (auto block = m_playerWorkCompleted.get()) (*block)(shared_from_this());
    dropAVPlayer();
}
