#include "services/playback/RNVStreamManager.h"

#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVDataProviderSettings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Regex.h"
#include "services/settings/DirectoryLocations.h"
#include "services/settings/RNMDefaults.h"
#include "services/playback/RNVStreamManagerCategories.h"
#include "services/settings/RNVStringCase.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

using platform::MainQueue;

namespace {

std::mutex& streamManagerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<RNVStreamManager>& streamManagerInstance() {
    static std::shared_ptr<RNVStreamManager> instance;
    return instance;
}

RNVStreamManager::ReconnectPolicy& streamManagerReconnectPolicy() {
    static RNVStreamManager::ReconnectPolicy policy;
    return policy;
}

std::function<std::chrono::steady_clock::time_point()>& streamManagerClock() {
    static std::function<std::chrono::steady_clock::time_point()> clock;
    return clock;
}

std::chrono::steady_clock::time_point streamManagerNow() {
    const auto& clock = streamManagerClock();
    return clock ? clock() : std::chrono::steady_clock::now();
}

std::shared_ptr<RNVFileReveal>& streamManagerFileReveal() {
    static std::shared_ptr<RNVFileReveal> reveal;
    return reveal;
}

// The host name of the catalogue service setting ("host" or "host:port").
std::string streamManagerCatalogueHost() {
    const std::string setting = RNVDataProviderSettings::host();
    if (setting.empty()) return {};
    auto url = platform::Url::parse("http://" + setting + "/");
    return url ? url->host() : std::string();
}

}  // namespace

// MARK: - The shared manager

std::shared_ptr<RNVStreamManager> RNVStreamManager::sharedInstance() {
    std::lock_guard lock(streamManagerMutex());
    auto& instance = streamManagerInstance();
    if (!instance) instance.reset(new RNVStreamManager());
    return instance;
}

void RNVStreamManager::discardSharedInstance() {
    std::shared_ptr<RNVStreamManager> old;
    {
        std::lock_guard lock(streamManagerMutex());
        old = std::move(streamManagerInstance());
    }
    if (old) old->destroyCurrentPlayer();
}

void RNVStreamManager::setFileReveal(std::shared_ptr<RNVFileReveal> reveal) {
    std::lock_guard lock(streamManagerMutex());
    streamManagerFileReveal() = std::move(reveal);
}

void RNVStreamManager::setReconnectPolicy(const ReconnectPolicy& policy) {
    std::lock_guard lock(streamManagerMutex());
    streamManagerReconnectPolicy() = policy;
}

RNVStreamManager::ReconnectPolicy RNVStreamManager::reconnectPolicy() {
    std::lock_guard lock(streamManagerMutex());
    return streamManagerReconnectPolicy();
}

void RNVStreamManager::setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock) {
    streamManagerClock() = std::move(clock);
}

RNVStreamManager::~RNVStreamManager() { destroyCurrentPlayer(); }

bool RNVStreamManager::isSplitRecordEnabled() const { return RNMDefaults::defaultShouldSplitRecords(); }

void RNVStreamManager::setCurrentRecordStatus(int status) {
    if (status == m_currentRecordStatus) return;
    m_currentRecordStatus = status;
    if (auto d = delegate()) d->recordStateChanged(status);
}

int RNVStreamManager::convertIXKolmState(int state) {
    switch (state) {
        case -1:
        case 0:
        case 1:
        case 2:
            return state;
        default:
            return 0;
    }
}

// MARK: - Playing

void RNVStreamManager::playStreamFromRadioID(uint64_t radioID) { createPlayerForRadioID(radioID, true); }

void RNVStreamManager::playStreamFromRadioID(uint64_t radioID, bool readStreamDataFromCache) {
    createPlayerForRadioID(radioID, readStreamDataFromCache);
}

void RNVStreamManager::playStreamMasterList(std::shared_ptr<RNVKolmPlayerStreamMasterList> list) {
    m_lastMetaInfo = std::string();
    createPlayerWithStreamMasterList(std::move(list));
}

void RNVStreamManager::stopStream() {
    // First: a recording kept over a drop is told finished like any other.
    stopRecordStream();
    cancelReconnect();
    setCurrentPlayerStatus(RNVStreamManagerPlayerStatusStopped);
}

void RNVStreamManager::seekTo(float seconds) {
    if (m_currentPlayerStatus == RNVStreamManagerPlayerStatusPlaying && m_player) m_player->seekTo(seconds);
}

void RNVStreamManager::setCurrentPlayerStatus(int status, const platform::Error& error) {
    setCurrentPlayerStatus(status, std::optional<std::string>(error.description));
}

void RNVStreamManager::setCurrentPlayerStatus(int status) { setCurrentPlayerStatus(status, std::nullopt); }

void RNVStreamManager::setCurrentPlayerStatus(int status, const std::optional<std::string>& error) {
    auto d = delegate();
    switch (status) {
        case RNVStreamManagerPlayerStatusPlaying: {
            auto last = m_player ? m_player->lastTestedStream() : nullptr;
            const std::any object = last ? last->contextData() : std::any();
            if (d) {
                if (d->respondsToStreamDidStartPlayingObjectWithExtendedInfo())
                    d->streamDidStartPlayingObjectWithExtendedInfo(object, last ? last->title() : std::nullopt,
                                                                   std::nullopt);
                else
                    d->streamDidStartPlayingObject(object);
                if (m_lastMetaInfo)
                    d->streamDidReceiveNewMetaInfo(RNVStringCase::capitalizedTitle(*m_lastMetaInfo), false);
            }
            m_currentPlayerStatus = status;
            return;
        }
        case RNVStreamManagerPlayerStatusLoading:
            if (d) d->streamDidStartLoading();
            m_currentPlayerStatus = status;
            return;
        case RNVStreamManagerPlayerStatusError:
        case RNVStreamManagerPlayerStatusStopped:
            if (status == RNVStreamManagerPlayerStatusError) {
                if (d) d->streamDidReceiveError(error.value_or(std::string()));
                saveStateOfTestedStreamsOnce();
            } else if (m_currentPlayerStatus == RNVStreamManagerPlayerStatusPlaying) {
                saveStateOfTestedStreamsOnce();
            }
            destroyCurrentPlayer();
            cancelReconnect();
            if (d) d->streamDidStopWithResetMessage(status == RNVStreamManagerPlayerStatusStopped);
            setCurrentRecordStatus(RNVStreamManagerRecordStatusUnavailable);
            m_currentPlayerStatus = RNVStreamManagerPlayerStatusStopped;
            return;
        default:
            m_currentPlayerStatus = status;
            return;
    }
}

void RNVStreamManager::saveStateOfTestedStreamsOnce() {
    // A -1 at status 1 reaches the save twice (the error and the stop); the events count once.
    if (!m_player || m_testedStreamsSaved) return;
    // A try after a drop that never played belongs to that drop, stored already; so do the links
    // of a try that failed before one of them played. One drop, one failed event, however the
    // tries fell.
    if (m_isReconnectTry && !m_playerHasPlayed) return;
    m_testedStreamsSaved = true;
    RNVKolmPlayerFeedback::saveStateOfTestedStreamsFrom(*m_player, m_isReconnectTry ? m_firstStreamPlayed : 0);
}

// MARK: - The player

RNVKolmPlayer::Self RNVStreamManager::createPlayerForStreamMasterList(std::shared_ptr<RNVKolmPlayerStreamMasterList> list,
                                                                      bool saveLastOpenStreamURL, ErrorBlock onError) {
    destroyCurrentPlayer();
    // A try after a drop shows the connecting state once for all its tries.
    if (!m_reconnect || m_currentPlayerStatus != RNVStreamManagerPlayerStatusLoading)
        setCurrentPlayerStatus(RNVStreamManagerPlayerStatusLoading, std::nullopt);
    // The player re-opens its stream when the network path to the catalogue host comes back.
    RNVKolmPlayer::setReachabilityHost(streamManagerCatalogueHost());

    const uint64_t generation = ++m_generation;
    m_playerGeneration = generation;
    m_testedStreamsSaved = false;
    m_playerHasPlayed = false;
    m_firstStreamPlayed = 0;
    m_heardFor = {};
    m_heardSince.reset();
    m_saveLastOpenStreamURL = saveLastOpenStreamURL;
    m_onError = std::move(onError);

    std::weak_ptr<RNVStreamManager> weak = weak_from_this();
    // Reports leave the player's threads at once: the manager is only touched on the main queue.
    auto stateChanged = [weak, generation](const RNVKolmPlayer::Self&, int state, const std::optional<platform::Url>&) {
        MainQueue::async([weak, generation, state] {
            if (auto self = weak.lock()) self->playerStateChanged(generation, state);
        });
    };
    auto workCompleted = [weak, generation](const RNVKolmPlayer::Self&) {
        MainQueue::async([weak, generation] {
            if (auto self = weak.lock()) self->playerWorkCompleted(generation);
        });
    };
    // A station's recording goes on in one file over its drops; a chart list's songs get a file each.
    RNVKolmPlayer::LiveStation live;
    live.recordingGoesOnAcrossStreams = m_stationID.has_value();
    if (m_stationID && m_heldRecording && list && list->hasStreamsToConsume()) {
        live.recording = std::move(m_heldRecording);
        m_heldRecording.reset();
    }
    return RNVKolmPlayer::playerWithStreamMasterList(std::move(list), std::weak_ptr<void>(weak), nullptr,
                                                     std::move(stateChanged), std::move(workCompleted),
                                                     std::move(live));
}

void RNVStreamManager::playerStateChanged(uint64_t generation, int state) {
    if (!isCurrent(generation)) return;
    auto last = m_player->lastTestedStream();
    switch (state) {
        case RNVKolmPlayerStateError:
            // A station that played drops: tried again, no error shown meanwhile.
            if (m_stationID && (m_playerHasPlayed || m_reconnect)) {
                playerDropped();
                return;
            }
            if (m_onError) {
                auto onError = m_onError;
                onError();
            }
            break;
        case RNVKolmPlayerStateEnded:
            if (last) {
                RNVKolmPlayerStreamCache::removeFromCache(*last);
                if (auto master = m_player->currentStreamMaster())
                    master->removeReplacedStreamsByID(last->replacedStreamID());
            }
            break;
        case RNVKolmPlayerStatePlaying: {
            if (m_saveLastOpenStreamURL && last) RNVKolmPlayerStreamCache::addToCache(*last);
            if (!m_playerHasPlayed) m_firstStreamPlayed = std::max<std::size_t>(m_player->testedStreams().size(), 1) - 1;
            m_playerHasPlayed = true;
            noteHeard();
            m_reconnect.reset();
            // A recording carried over a drop cannot go on in an HLS stream: it ends here.
            if (m_player->avPlayer() && m_player->isRecording()) {
                stopRecordStreamWithStatusChange(false);
                if (!isCurrent(generation)) return;
            }
            // Playing again after a refill or on the next candidate: a running recording goes on.
            const bool recording = m_player->isRecording() &&
                                   (m_currentRecordStatus == RNVStreamManagerRecordStatusRecording ||
                                    m_currentRecordStatus == RNVStreamManagerRecordStatusAutoRecording);
            if (!recording)
                setCurrentRecordStatus(m_player->avPlayer() ? RNVStreamManagerRecordStatusUnavailable
                                                            : RNVStreamManagerRecordStatusAvailable);
            break;
        }
        default:
            break;
    }
    // A chart list's error block has let go of the player: its -1 still tells the error and stops.
    const bool current = state == RNVKolmPlayerStateError ? generation == m_playerGeneration : isCurrent(generation);
    if (!current) return;  // a delegate call above replaced the player
    setCurrentPlayerStatus(convertIXKolmState(state),
                           state == RNVKolmPlayerStateError ? std::optional<std::string>(kTryOtherRadioText)
                                                            : std::nullopt);
}

void RNVStreamManager::playerWorkCompleted(uint64_t generation) {
    if (!isCurrent(generation)) return;
    // A live station that ended after playing, or a try that found nothing playing: tried again.
    if (m_stationID && (m_playerHasPlayed || m_reconnect)) {
        playerDropped();
        return;
    }
    const bool savedLastOpenStreamURL = m_saveLastOpenStreamURL;
    for (const auto& stream : m_player->testedStreams()) {
        if (!stream->error()) continue;
        setCurrentPlayerStatus(RNVStreamManagerPlayerStatusError, std::optional<std::string>(kTryOtherRadioText));
        if (!savedLastOpenStreamURL) RNVKolmPlayerStreamCache::removeFromCache(*stream);
        stopRecordStream();
        return;
    }
    setCurrentPlayerStatus(RNVStreamManagerPlayerStatusStopped);
    stopRecordStream();
}

// MARK: - Keeping a dropped station playing

void RNVStreamManager::playerDropped() {
    const auto policy = reconnectPolicy();
    const auto now = streamManagerNow();
    noteSilent();
    if (!m_reconnect) {
        // One drop, one playback event: the dropped player's streams; tries that fail add none.
        saveStateOfTestedStreamsOnce();
        // Heard again for a while since the last drop: the station came back, and a new drop gets
        // a fresh window. Time heard rather than time since it reported playing: a stream that
        // fails as soon as it plays, or stalls, keeps using up the first window, so it is not
        // started again without end.
        if (!m_dropWindowStart || m_heardFor >= policy.settled) m_dropWindowStart = now;
        m_reconnect = Reconnect{*m_stationID, 0, 0, now};
    }
    // The recording stays open over the drop (and over every try that fails): the station's next
    // stream goes on writing the same file.
    if (m_player && m_player->isRecording()) m_heldRecording = m_player->takeRecording();
    destroyCurrentPlayer();
    if (!m_heldRecording) setCurrentRecordStatus(RNVStreamManagerRecordStatusUnavailable);
    scheduleReconnect();
}

void RNVStreamManager::scheduleReconnect() {
    const auto policy = reconnectPolicy();
    const auto now = streamManagerNow();
    const int tries = m_reconnect->tries;
    auto delay = std::chrono::milliseconds(0);
    if (tries > 0 && now - m_reconnect->droppedAt < policy.quickFor) {
        // A source gone for a moment is likely back soon: tried often, it is heard as soon as it sends.
        delay = policy.quickDelay;
    } else if (tries > 0) {
        const int slow = std::max(m_reconnect->slowTries - 1, 0);
        delay = std::chrono::milliseconds(1000) * (int64_t{1} << std::min(slow, 20));
        delay = std::min(delay, policy.longestDelay);
    }
    const auto elapsed = now - *m_dropWindowStart;
    if (tries > 0 && elapsed >= policy.window) {
        giveUpReconnect();
        return;
    }
    // The last try comes at the end of the window, not a whole back-off before it.
    if (tries > 0 && elapsed + delay > policy.window)
        delay = std::chrono::ceil<std::chrono::milliseconds>(policy.window - elapsed);
    // The connecting state, never the error, while it is tried again.
    if (m_currentPlayerStatus != RNVStreamManagerPlayerStatusLoading)
        setCurrentPlayerStatus(RNVStreamManagerPlayerStatusLoading);
    const uint64_t token = ++m_reconnectToken;
    std::weak_ptr<RNVStreamManager> weak = weak_from_this();
    platform::MainQueue::after(delay, [weak, token] {
        if (auto self = weak.lock()) self->reconnectNow(token);
    });
}

void RNVStreamManager::reconnectNow(uint64_t token) {
    if (token != m_reconnectToken || !m_reconnect || m_player) return;
    ++m_reconnect->tries;
    if (streamManagerNow() - m_reconnect->droppedAt >= reconnectPolicy().quickFor) ++m_reconnect->slowTries;
    const uint64_t radioID = m_reconnect->radioID;
    auto list = RNVKolmPlayerStreamMasterListCatalogue::createWithCachedThenCatalogue(static_cast<int64_t>(radioID));
    if (!list) {
        giveUpReconnect();
        return;
    }
    startStation(radioID, std::move(list), false, true, true);
    // Nothing in the list could be played at all: the next try, or the end of the tries.
    if (!m_player) playerDropped();
}

void RNVStreamManager::giveUpReconnect() {
    const uint64_t radioID = m_reconnect ? m_reconnect->radioID : 0;
    m_reconnect.reset();
    m_dropWindowStart.reset();
    if (m_heldRecording) finishHeldRecording(true);
    // The link that kept failing is not tried first next time.
    if (radioID) RNVDataProvider::removeLastOpenURLForRadio(static_cast<int64_t>(radioID));
    setCurrentPlayerStatus(RNVStreamManagerPlayerStatusError, std::optional<std::string>(kTryOtherRadioText));
}

void RNVStreamManager::cancelReconnect() {
    ++m_reconnectToken;
    m_reconnect.reset();
    m_dropWindowStart.reset();
    if (m_heldRecording) {
        // Another play request: the file ends with the old station, as a replaced player's does.
        finishHeldRecording(false);
        if (!m_player) setCurrentRecordStatus(RNVStreamManagerRecordStatusUnavailable);
    }
}

void RNVStreamManager::noteHeard() {
    if (!m_heardSince) m_heardSince = streamManagerNow();
}

void RNVStreamManager::noteSilent() {
    if (!m_heardSince) return;
    m_heardFor += streamManagerNow() - *m_heardSince;
    m_heardSince.reset();
}

void RNVStreamManager::finishHeldRecording(bool tell) {
    auto held = std::move(m_heldRecording);
    m_heldRecording.reset();
    if (!held || !held->file) return;
    const auto failure = held->file->finish();
    // Read after the close, which may have named it.
    const auto file = held->file->file();
    if (failure) reportIncompleteRecording(file, *failure);
    // Gone when it got too little audio to decode.
    if (auto d = delegate(); tell && d && std::filesystem::exists(RNVKolmStreamPlayer::filePath(file)))
        d->didCompleteRecordingWithFilePath(file);
}

void RNVStreamManager::reportIncompleteRecording(const platform::Url& file, const platform::Error& error) {
    platform::Log::error("Recording stopped: %s: %s", RNVKolmStreamPlayer::filePath(file).c_str(),
                         error.description.c_str());
    if (auto d = delegate()) d->recordingDidFailWithError(error);
}

void RNVStreamManager::playerIsBuffering(uint64_t generation, float fill) {
    if (!isCurrent(generation)) return;
    if (fill < 1.0f) {
        noteSilent();
        setCurrentPlayerStatus(RNVStreamManagerPlayerStatusBuffering);
        if (auto d = delegate()) d->streamIsBufferingWithPercentage(static_cast<int>(std::trunc(fill * 100.0f)));
    } else {
        // 1.0 or more, or not a number.
        noteHeard();
        setCurrentPlayerStatus(RNVStreamManagerPlayerStatusPlaying);
    }
}

void RNVStreamManager::playerGotMetadata(uint64_t generation, const std::string& text, bool isNew, bool earlierSong) {
    // A title of a replaced player would name the new station's song and recording.
    if (!isCurrent(generation)) return;
    static const platform::Regex titlePattern("StreamTitle='(.*?)';");
    static const platform::Regex markupPattern("<.*>");
    auto match = titlePattern.firstMatch(text);
    if (!match || match->groups.size() < 2 || !match->groups[1] || match->groups[1]->empty()) return;
    const std::string title = *match->groups[1];
    if (markupPattern.matches(title)) return;
    // The song that was playing (the first title a station sends after a drop, or other fields
    // of the text changed): the recording goes on in its file.
    const bool sameSong = m_lastMetaInfo == title;
    // A server's burst after a drop repeats what it sent before, with its titles: one read with
    // audio that an earlier song's file holds is shown, but it is not the song the station plays
    // now, and it neither ends a file nor starts one.
    if (!earlierSong) m_lastMetaInfo = title;
    if (auto d = delegate()) d->streamDidReceiveNewMetaInfo(RNVStringCase::capitalizedTitle(title), isNew);
    if (!isNew || earlierSong || sameSong || !m_player || !m_player->isRecording()) return;
    if (m_currentRecordStatus == RNVStreamManagerRecordStatusAutoRecording) {
        stopRecordStreamWithStatusChange(true);
    } else if (isSplitRecordEnabled()) {
        stopRecording(false, true);
        // A file that could not be written whole ends the recording (its report follows): no new
        // file on a full disk.
        if (m_player && !m_player->takeRecordingFailure()) startRecording(RNVStringCase::capitalizedTitle(title), true);
    }
}

void RNVStreamManager::playerRecordingFailed(uint64_t generation, const platform::Url& file,
                                             const platform::Error& error) {
    // Told here: a split that follows need not see it any more.
    if (isCurrent(generation)) m_player->takeRecordingFailure();
    // The player has ended the recording; the button starts a new one (unless one runs already).
    if (isCurrent(generation) && !m_player->isRecording() &&
        (m_currentRecordStatus == RNVStreamManagerRecordStatusRecording ||
         m_currentRecordStatus == RNVStreamManagerRecordStatusAutoRecording))
        setCurrentRecordStatus(RNVStreamManagerRecordStatusAvailable);
    // Whichever player wrote it: the listener has lost part of a recording either way.
    reportIncompleteRecording(file, error);
}

void RNVStreamManager::setPlayerBlocks() {
    if (!m_player) return;
    const uint64_t generation = m_playerGeneration;
    std::weak_ptr<RNVStreamManager> weak = weak_from_this();
    m_player->setPlayerIsBufferingBlock([weak, generation](const RNVKolmPlayer::Self&, float fill) {
        MainQueue::async([weak, generation, fill] {
            if (auto self = weak.lock()) self->playerIsBuffering(generation, fill);
        });
    });
    m_player->setPlayerReportCurrentPosition([weak, generation](const RNVKolmPlayer::Self&, float seconds) {
        MainQueue::async([weak, generation, seconds] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(generation)) return;
            if (auto d = self->delegate()) d->streamDidReceiveCurrentPosition(seconds);
        });
    });
    m_player->setPlayerReportDuration([weak, generation](const RNVKolmPlayer::Self&, float seconds) {
        MainQueue::async([weak, generation, seconds] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(generation)) return;
            if (auto d = self->delegate()) d->streamDidReceiveDuration(seconds);
        });
    });
    m_player->setPlayerRecordingFailed(
        [weak, generation](const RNVKolmPlayer::Self&, const platform::Url& file, const platform::Error& error) {
            MainQueue::async([weak, generation, file, error] {
                if (auto self = weak.lock()) self->playerRecordingFailed(generation, file, error);
            });
        });
    m_player->setPlayerGotNewICYMetadata(
        [weak, generation](const RNVKolmPlayer::Self&, const std::string& text, bool isNew, bool earlierSong) {
            MainQueue::async([weak, generation, text, isNew, earlierSong] {
                if (auto self = weak.lock()) self->playerGotMetadata(generation, text, isNew, earlierSong);
            });
        });
}

void RNVStreamManager::createPlayerForRadioID(uint64_t radioID, bool readStreamDataFromCache) {
    cancelReconnect();
    if (m_player) {
        if (m_currentPlayerStatus == RNVStreamManagerPlayerStatusPlaying) saveStateOfTestedStreamsOnce();
        destroyCurrentPlayer();
        setCurrentRecordStatus(RNVStreamManagerRecordStatusUnavailable);
    }
    m_lastMetaInfo = std::string();
    bool fromCache = false;
    auto list = RNVKolmPlayerStreamMasterListCatalogue::createWithRadioID(static_cast<int64_t>(radioID),
                                                                          readStreamDataFromCache, &fromCache);
    if (!list) {
        // Nothing to play: said so, rather than leaving the last status standing.
        setCurrentPlayerStatus(RNVStreamManagerPlayerStatusError, std::optional<std::string>(kTryOtherRadioText));
        return;
    }
    startStation(radioID, std::move(list), fromCache, readStreamDataFromCache, false);
    if (!m_player) {
        // Every URL of the station failed to parse: nothing will ever report on this play.
        setCurrentPlayerStatus(RNVStreamManagerPlayerStatusError, std::optional<std::string>(kTryOtherRadioText));
    }
}

void RNVStreamManager::startStation(uint64_t radioID, std::shared_ptr<RNVKolmPlayerStreamMasterList> list,
                                    bool fromCache, bool readStreamDataFromCache, bool reconnectTry) {
    std::weak_ptr<RNVStreamManager> weak = weak_from_this();
    // A read error before the station ever played: the cached link is forgotten; a station that
    // came from the cache is tried once more from the catalogue's list (never from the cache
    // again, so never a loop), unless another play request came first. (A station that played
    // and drops is tried again by playerDropped instead.)
    auto onError = [weak, radioID, fromCache, readStreamDataFromCache] {
        auto self = weak.lock();
        if (!self || !self->m_player) return;
        if (fromCache || readStreamDataFromCache)
            if (auto last = self->m_player->lastTestedStream()) RNVKolmPlayerStreamCache::removeFromCache(*last);
        if (!fromCache) return;
        const uint64_t failedGeneration = self->m_generation;
        MainQueue::async([weak, radioID, failedGeneration] {
            auto manager = weak.lock();
            if (!manager || manager->m_generation != failedGeneration || manager->m_player) return;
            manager->createPlayerForRadioID(radioID, false);
        });
    };
    m_stationID = radioID;
    m_player = createPlayerForStreamMasterList(std::move(list), !fromCache, std::move(onError));
    m_isReconnectTry = reconnectTry;
    if (m_player) setPlayerBlocks();
}

void RNVStreamManager::createPlayerWithStreamMasterList(std::shared_ptr<RNVKolmPlayerStreamMasterList> list) {
    if (m_player) {
        setCurrentRecordStatus(RNVStreamManagerRecordStatusUnavailable);
        if (m_currentPlayerStatus == RNVStreamManagerPlayerStatusPlaying) saveStateOfTestedStreamsOnce();
    }
    cancelReconnect();
    // After a read error the player is let go before the -1 report runs the stop sequence, so
    // that report finds no tested streams to store: a failed preview is no playback event.
    std::weak_ptr<RNVStreamManager> weak = weak_from_this();
    auto onError = [weak] {
        if (auto self = weak.lock()) self->destroyCurrentPlayer();
    };
    m_stationID.reset();
    m_player = createPlayerForStreamMasterList(std::move(list), false, std::move(onError));
    m_isReconnectTry = false;
    if (!m_player) {
        setCurrentPlayerStatus(RNVStreamManagerPlayerStatusError, std::optional<std::string>(kTryOtherRadioText));
        return;
    }
    setPlayerBlocks();
}

void RNVStreamManager::destroyCurrentPlayer() {
    if (!m_player) return;
    auto player = std::move(m_player);
    m_player = nullptr;
    m_onError = nullptr;
    player->setPlayerIsBufferingBlock(nullptr);
    player->setPlayerBuffersSizeChanged(nullptr);
    player->setPlayerGotNewICYMetadata(nullptr);
    player->setPlayerStateChanged(nullptr);
    player->setPlayerWorkCompleted(nullptr);
    player->setPlayerReportCurrentPosition(nullptr);
    player->setPlayerReportDuration(nullptr);
    player->stop();
}

// MARK: - Recording

void RNVStreamManager::startRecordStream() {
    // A title not known yet names the file after the station.
    if (isSplitRecordEnabled() && (!m_lastMetaInfo || !m_lastMetaInfo->empty())) {
        startRecordForMetaInfo(m_lastMetaInfo);
        return;
    }
    startRecordStreamWithFileNamePrefix(stationTitleForRecording());
}

std::optional<std::string> RNVStreamManager::stationTitleForRecording() const {
    if (auto last = m_player ? m_player->lastTestedStream() : nullptr)
        if (auto radio = RNVDataProvider::radioWithID(static_cast<uint64_t>(last->entityID()))) return radio->title();
    return std::nullopt;
}

void RNVStreamManager::startRecordForMetaInfo(const std::optional<std::string>& title) {
    startRecordStreamWithFileNamePrefix(title ? std::optional<std::string>(RNVStringCase::capitalizedTitle(*title))
                                              : std::nullopt);
}

void RNVStreamManager::startRecordStreamWithFileNamePrefix(const std::optional<std::string>& prefix) {
    startRecording(prefix, false);
}

void RNVStreamManager::startRecording(const std::optional<std::string>& prefix, bool nextSong) {
    if (m_currentRecordStatus == RNVStreamManagerRecordStatusUnavailable) return;
    if (m_currentRecordStatus != RNVStreamManagerRecordStatusAutoRecording)
        setCurrentRecordStatus(RNVStreamManagerRecordStatusRecording);
    platform::Error error;
    auto folder = DirectoryLocations::recordDirectory(&error);
    if (!folder) {
        reportRecordingFailure(error);
        return;
    }
    if (!m_player) {
        reportRecordingFailure(platform::Error{"RNVStreamManager", 1, "Nothing plays: nothing to record."});
        return;
    }
    if (!m_player->recordInPath(*folder, prefix, &error, nextSong, stationTitleForRecording()))
        reportRecordingFailure(error);
}

void RNVStreamManager::reportRecordingFailure(const platform::Error& error) {
    platform::Log::error("Recording did not start: %s", error.fullDescription().c_str());
    setCurrentRecordStatus(m_player ? RNVStreamManagerRecordStatusAvailable : RNVStreamManagerRecordStatusUnavailable);
    if (auto d = delegate()) d->recordingDidFailWithError(error);
}

void RNVStreamManager::startRecordStreamAuto() {
    // Not over a user's recording, and not where nothing can be recorded.
    if (m_currentRecordStatus == RNVStreamManagerRecordStatusRecording ||
        m_currentRecordStatus == RNVStreamManagerRecordStatusUnavailable)
        return;
    setCurrentRecordStatus(RNVStreamManagerRecordStatusAutoRecording);
    startRecordStreamWithFileNamePrefix(
        m_lastMetaInfo ? std::optional<std::string>(RNVStringCase::capitalizedTitle(*m_lastMetaInfo)) : std::nullopt);
}

void RNVStreamManager::stopRecordStream() { stopRecordStreamWithStatusChange(true); }

void RNVStreamManager::stopRecordStreamWithStatusChange(bool statusChange) { stopRecording(statusChange, false); }

void RNVStreamManager::stopRecording(bool statusChange, bool nextSong) {
    // Stopped while a dropped station waits for its next try: its file is finished now.
    if (m_heldRecording) {
        finishHeldRecording(true);
        if (statusChange) setCurrentRecordStatus(RNVStreamManagerRecordStatusUnavailable);
        return;
    }
    if (!m_player || !m_player->isRecording()) return;
    auto files = m_player->recordedFiles();
    // Closed first: the delegate gets a finished file, under the name the close left it (none
    // when it held no audio and went).
    m_player->stopRecord(nextSong);
    auto left = m_player->recordedFiles();
    if (files && !files->empty() && left && left->size() == files->size())
        if (auto d = delegate()) d->didCompleteRecordingWithFilePath(left->back());
    // During a try nothing plays yet: nothing can be recorded until it does.
    if (statusChange)
        setCurrentRecordStatus(m_reconnect ? RNVStreamManagerRecordStatusUnavailable
                                           : RNVStreamManagerRecordStatusIdle);
}

void RNVStreamManager::disableRecord() { setCurrentRecordStatus(RNVStreamManagerRecordStatusUnavailable); }

void RNVStreamManager::openRecentRecords() {
    std::shared_ptr<RNVFileReveal> reveal;
    {
        std::lock_guard lock(streamManagerMutex());
        reveal = streamManagerFileReveal();
    }
    auto player = sharedInstance()->player();
    if (!player || !reveal) return;
    if (auto files = player->recordedFiles()) reveal->activateFileViewerSelectingURLs(*files);
}
