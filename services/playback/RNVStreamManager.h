#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"
#include "player/control/RNVKolmPlayer.h"
#include "player/control/RNVKolmPlayerStreamMasterList.h"
#include "services/playback/RNVFileReveal.h"

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The value of currentPlayerStatus.
enum RNVStreamManagerPlayerStatus : int {
    RNVStreamManagerPlayerStatusError = -1,  // reported, then handled as a stop: never stored
    RNVStreamManagerPlayerStatusStopped = 0,
    RNVStreamManagerPlayerStatusPlaying = 1,
    RNVStreamManagerPlayerStatusStreamEnded = 2,
    RNVStreamManagerPlayerStatusLoading = 100,
    RNVStreamManagerPlayerStatusBuffering = 200,
};

// The value of currentRecordStatus.
enum RNVStreamManagerRecordStatus : int {
    RNVStreamManagerRecordStatusIdle = 0,
    RNVStreamManagerRecordStatusRecording = 1,
    RNVStreamManagerRecordStatusUnavailable = 2,
    RNVStreamManagerRecordStatusAvailable = 3,
    RNVStreamManagerRecordStatusAutoRecording = 4,
};

// The panel's side of the stream manager. Every call comes on the main thread. Held weakly.
class RNVStreamManagerDelegate {
public:
    virtual ~RNVStreamManagerDelegate() = default;

    virtual void streamDidStartLoading() = 0;
    // True for a plain stop, false after an error.
    virtual void streamDidStopWithResetMessage(bool reset) = 0;
    // Playing started: the context object of the stream that plays (for a station its position
    // in the station's list as an int64_t, 0 for the cached link; for a chart list the row).
    virtual void streamDidStartPlayingObject(const std::any& object) = 0;
    virtual void streamDidStartPlayingObjectWithExtendedInfo(const std::any& object,
                                                             const std::optional<std::string>& title,
                                                             const std::optional<std::string>& subtitle) = 0;
    // Which of the two above the manager calls: the extended one unless this says no.
    virtual bool respondsToStreamDidStartPlayingObjectWithExtendedInfo() const { return true; }
    virtual void streamDidReceiveError(const std::string& error) = 0;
    virtual void streamDidComplete() = 0;  // not sent by the manager
    virtual void streamIsBufferingWithPercentage(int percentage) = 0;
    // A song title, capitalised; atAcquisitionTime is true when it was just read from the stream.
    virtual void streamDidReceiveNewMetaInfo(const std::string& title, bool atAcquisitionTime) = 0;
    virtual void recordStateChanged(int status) = 0;

    // A recording file was closed (the last file the player recorded).
    virtual void didCompleteRecordingWithFilePath(const platform::Url& file) { (void)file; }
    virtual void streamDidReceiveCurrentPosition(float seconds) { (void)seconds; }
    virtual void streamDidReceiveDuration(float seconds) { (void)seconds; }
    // A recording could not be started (no recordings folder, file not opened), or a recorded file
    // could not be written whole (a full disk: the recording ended at the first failed write, its
    // file keeps the audio written before). The record status is back to available either way.
    // The file, when known, and the system's error number are in the error's userInfo
    // (RNVKolmStreamPlayer::kRecordingFileKey, kRecordingErrnoKey).
    virtual void recordingDidFailWithError(const platform::Error& error) { (void)error; }
};

// Between the panel and the player: plays a station by its catalogue id (preferring its
// last-open link) or a ready-made master list, turns the player's reports into a player status,
// a record status and delegate calls, keeps the link cache, records the playing stream and
// stores the tested streams as playback events.
//
// A station played by its id that drops while it plays (read error, end of a live stream, server
// closing the connection, a re-open that fails when the network is back) is played again: tried
// at once, then every half second while the drop is young, then after 1, 2, 4 ... s (cached link,
// then the catalogue's streams) for about a minute, at every drop; the bar shows the loading
// state meanwhile and the error only once the tries are used up. A stop or another play request
// ends the tries. Chart lists are not tried again.
//
// Threads: the main thread only. The player's blocks run on its threads (audio output, decode
// queue, player queues); each only posts its report to the main queue with the generation of the
// player that made it, and there a report of a player that is no longer the current one is
// dropped. No member is touched off the main thread.
class RNVStreamManager : public std::enable_shared_from_this<RNVStreamManager> {
public:
    using ErrorBlock = std::function<void()>;

    static constexpr const char* kTryOtherRadioText = "Error: Try other radio.";

    // How a dropped station is tried again: for `window` after the drop, at once, then `quickDelay`
    // after each failed try while the drop is younger than `quickFor` (a source that comes back
    // is heard again about as soon as it sends), then waiting 1, 2, 4 ... seconds (at most
    // `longestDelay`) between tries, the last one at the end of the window. A station that is
    // heard again for `settled` (sound reaching the output, refills not counted) starts a fresh
    // window at its next drop, so one that keeps coming back is followed for as long as it does;
    // one whose streams fail sooner each time uses up the first window and ends in the error.
    struct ReconnectPolicy {
        std::chrono::milliseconds window{60000};
        std::chrono::milliseconds longestDelay{16000};
        std::chrono::milliseconds settled{3000};
        std::chrono::milliseconds quickFor{15000};
        std::chrono::milliseconds quickDelay{500};
    };
    // Process-wide (tests shorten it; quickFor 0 is the plain back-off).
    static void setReconnectPolicy(const ReconnectPolicy& policy);
    static ReconnectPolicy reconnectPolicy();
    // Tests: the clock the tries and the time heard are measured on (a test run loop's virtual
    // one); the steady clock when unset. Main thread.
    static void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock);

    // The one manager, made on first use (any thread).
    static std::shared_ptr<RNVStreamManager> sharedInstance();
    // Tests: drops the shared manager (its player is stopped); the next call makes a new one.
    static void discardSharedInstance();
    // The application's way of showing files; null shows nothing.
    static void setFileReveal(std::shared_ptr<RNVFileReveal> reveal);

    ~RNVStreamManager();
    RNVStreamManager(const RNVStreamManager&) = delete;
    RNVStreamManager& operator=(const RNVStreamManager&) = delete;

    std::shared_ptr<RNVStreamManagerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<RNVStreamManagerDelegate> delegate) { m_delegate = std::move(delegate); }
    int currentPlayerStatus() const { return m_currentPlayerStatus; }
    int currentRecordStatus() const { return m_currentRecordStatus; }
    // Stores and tells the delegate; an equal value changes nothing.
    void setCurrentRecordStatus(int status);
    bool isSplitRecordEnabled() const;
    bool isAutoRecordEnabled() const { return m_currentRecordStatus == RNVStreamManagerRecordStatusAutoRecording; }
    // Nothing before the first play request; "" at each new player.
    const std::optional<std::string>& lastMetaInfo() const { return m_lastMetaInfo; }
    const RNVKolmPlayer::Self& player() const { return m_player; }
    // A dropped station is being tried again (waiting or opening).
    bool isReconnecting() const { return m_reconnect.has_value(); }
    // Tries made since the last drop.
    int reconnectTries() const { return m_reconnect ? m_reconnect->tries : 0; }

    void playStreamFromRadioID(uint64_t radioID);
    void playStreamFromRadioID(uint64_t radioID, bool readStreamDataFromCache);
    void playStreamMasterList(std::shared_ptr<RNVKolmPlayerStreamMasterList> list);
    void stopStream();
    void seekTo(float seconds);

    void setCurrentPlayerStatus(int status, const std::optional<std::string>& error);
    void setCurrentPlayerStatus(int status, const platform::Error& error);
    void setCurrentPlayerStatus(int status);
    // -1, 0, 1 and 2 give themselves, any other state 0.
    static int convertIXKolmState(int state);

    // Recording.
    void startRecordStream();
    void startRecordForMetaInfo(const std::optional<std::string>& title);
    void startRecordStreamWithFileNamePrefix(const std::optional<std::string>& prefix);
    void startRecordStreamAuto();
    void stopRecordStream();
    void stopRecordStreamWithStatusChange(bool statusChange);
    void disableRecord();
    // Shows the current player's recordings through the application's file reveal.
    static void openRecentRecords();

    // The player (main thread).
    RNVKolmPlayer::Self createPlayerForStreamMasterList(std::shared_ptr<RNVKolmPlayerStreamMasterList> list,
                                                        bool saveLastOpenStreamURL, ErrorBlock onError);
    void setPlayerBlocks();
    void createPlayerForRadioID(uint64_t radioID, bool readStreamDataFromCache);
    void createPlayerWithStreamMasterList(std::shared_ptr<RNVKolmPlayerStreamMasterList> list);
    void destroyCurrentPlayer();

private:
    RNVStreamManager() = default;

    // Reports of a player, on the main queue; dropped unless `generation` is the current player's.
    void playerStateChanged(uint64_t generation, int state);
    void playerWorkCompleted(uint64_t generation);
    void playerIsBuffering(uint64_t generation, float fill);
    // earlierSong: the title of a song that has had its file (RNVKolmPlayer::ICYMetadataBlock).
    void playerGotMetadata(uint64_t generation, const std::string& text, bool isNew, bool earlierSong);
    // A recording file could not be written whole (a full disk): the player has ended the recording.
    void playerRecordingFailed(uint64_t generation, const platform::Url& file, const platform::Error& error);
    bool isCurrent(uint64_t generation) const { return m_player && generation == m_playerGeneration; }
    // The tested streams of the current player as playback events, at most once per player.
    void saveStateOfTestedStreamsOnce();
    void reportRecordingFailure(const platform::Error& error);
    // nextSong: the split at a new title, which closes the song's file and starts the next one
    // (a stop before that file holds a second of audio removes it).
    void startRecording(const std::optional<std::string>& prefix, bool nextSong);
    void stopRecording(bool statusChange, bool nextSong);
    // The name of a recording without a song title: the playing station's (none for a chart song).
    std::optional<std::string> stationTitleForRecording() const;

    // Plays a station by id without touching the tries of a drop.
    void startStation(uint64_t radioID, std::shared_ptr<RNVKolmPlayerStreamMasterList> list, bool fromCache,
                      bool readStreamDataFromCache, bool reconnectTry);
    // The current station player dropped (or a try failed): schedules the next try or gives up.
    void playerDropped();
    void scheduleReconnect();
    void reconnectNow(uint64_t token);
    void giveUpReconnect();
    void cancelReconnect();
    // The current player is heard from now on / went silent (a refill or a drop).
    void noteHeard();
    void noteSilent();
    // Finishes the recording kept over a drop; `tell`: the delegate hears of the finished file.
    void finishHeldRecording(bool tell);
    // A file that could not be written whole: logged, and the delegate told.
    void reportIncompleteRecording(const platform::Url& file, const platform::Error& error);

    std::weak_ptr<RNVStreamManagerDelegate> m_delegate;
    int m_currentPlayerStatus = RNVStreamManagerPlayerStatusStopped;
    int m_currentRecordStatus = RNVStreamManagerRecordStatusIdle;
    std::optional<std::string> m_lastMetaInfo;
    RNVKolmPlayer::Self m_player;
    // Counts the players made; the current one carries the last value.
    uint64_t m_generation = 0;
    uint64_t m_playerGeneration = 0;
    bool m_testedStreamsSaved = false;
    // What the current player plays: a station by id (with whether its list came from the cache
    // and whether the cache was allowed) or a chart list; what to do after its read error.
    bool m_saveLastOpenStreamURL = false;
    ErrorBlock m_onError;

    // The station the current player plays by id (none for a chart list), whether that player
    // reported playing, how long it was heard (and since when it is heard now), and whether it
    // is a try after a drop (a try that never plays is part of that drop and stores no playback
    // event of its own, nor do the links it tried before the one that played, whose index is kept).
    std::optional<uint64_t> m_stationID;
    bool m_playerHasPlayed = false;
    std::size_t m_firstStreamPlayed = 0;
    std::chrono::steady_clock::duration m_heardFor{};
    std::optional<std::chrono::steady_clock::time_point> m_heardSince;
    bool m_isReconnectTry = false;
    struct Reconnect {
        uint64_t radioID = 0;
        int tries = 0;      // tries made since the drop
        int slowTries = 0;  // of them, those made once the drop was no longer young
        std::chrono::steady_clock::time_point droppedAt;
    };
    std::optional<Reconnect> m_reconnect;
    // Start of the window of tries; kept after a station plays again until it has settled.
    std::optional<std::chrono::steady_clock::time_point> m_dropWindowStart;
    uint64_t m_reconnectToken = 0;  // the pending try; a newer value cancels it
    // A recording that ran when the station dropped, its file open, between tries (a try's
    // player holds it meanwhile): the station's next stream goes on writing the same file.
    std::optional<RNVKolmPlayer::RecordingToGoOn> m_heldRecording;
};
