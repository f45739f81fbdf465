#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"
#include "platform/net/ReachabilityMonitor.h"
#include "player/control/RNVAVPlayerProtocol.h"
#include "player/control/RNVKolmPlayerStream.h"
#include "player/control/RNVKolmPlayerStreamMaster.h"
#include "player/control/RNVKolmPlayerStreamMasterList.h"
#include "player/control/RNVKolmStreamPlayer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class RNVAVPlayer;
namespace RNV {
class RNVStreamPlayer;
}

// What playerStateChanged reports.
enum RNVKolmPlayerState : int {
    RNVKolmPlayerStateError = -1,   // the playing stream failed; the player stays on it
    RNVKolmPlayerStateStopped = 0,  // passed through from the stream player
    RNVKolmPlayerStatePlaying = 1,  // audio started, again after every refill
    RNVKolmPlayerStateEnded = 2,    // the stream ended; the next candidate follows
};

// Plays one stream-master list: takes the masters in turn, has each resolved into candidate
// streams and tries the candidates one at a time (an HLS master goes to an HLS player instead).
// Every candidate tried is kept in testedStreams with the record of its try.
//
// Threads:
// - main thread: the factory, playNextStream, pickNextStream and its resolution completions, the
//   HLS reports, the reachability monitor and its listener, and (usually) stop, recording and the
//   block setters. Only it writes the current master and appends to the tested streams.
// - a player queue "com.corvanta.player" per play() call: opens the candidate
//   (createStreamPlayerForStream), runs the recording-resume block and starts the stream player;
//   another one per network-back restart runs destroyAndRestart, and one makes the reachability
//   monitor (its host name is resolved there).
// - an early-open queue "com.corvanta.player" per resolution of a master whose URL does not look
//   like a playlist: opens the master URL while the playlist request runs. When the resolution's
//   first candidate is that URL, play() runs on this queue and takes the opened core player;
//   otherwise the open is cancelled and its core player is deleted on that queue.
// - the stream player's threads (audio output events, decode queue, player queue): its blocks,
//   which read the block slots, the last tested stream and the stream player, and on state 2
//   stop its recording and drop the stream player; stop may come from there too (the HLS player
//   may be torn down from any thread).
// m_mutex guards the stream player, the HLS player, the tested streams, the recorded files, the
// current master, the opening core player, the early open, the held recording and the recording
// names; the flags are atomic; the blocks live in slots that hand out copies.
// m_recordingMutex is held over each handing of a recording (taking it off a stream player and
// holding or finishing it, takeRecording, starting and stopping one, a failed file's close and
// its note), so that no recording is found in neither place nor its failure missed. It is taken
// before m_mutex and the stream player's locks, and never held while a stream player is
// destroyed or a block is called.
class RNVKolmPlayer final : public RNVAVPlayerProtocol, public std::enable_shared_from_this<RNVKolmPlayer> {
public:
    using Self = std::shared_ptr<RNVKolmPlayer>;
    using ReadyBlock = std::function<void(const Self&)>;
    using StateChangedBlock = std::function<void(const Self&, int state, const std::optional<platform::Url>& info)>;
    using WorkCompletedBlock = std::function<void(const Self&)>;
    using IsBufferingBlock = std::function<void(const Self&, float fill)>;
    using BuffersSizeChangedBlock = std::function<void(const Self&, float value)>;
    // As the stream player's (RNVKolmStreamPlayer::ICYMetadataBlock).
    using ICYMetadataBlock = std::function<void(const Self&, const std::string& text, bool isNew, bool earlierSong)>;
    using ReportCurrentPositionBlock = std::function<void(const Self&, float seconds)>;
    using ReportDurationBlock = std::function<void(const Self&, float seconds)>;
    // A recording file that could not be written whole (a full disk): the file and the error.
    using RecordingFailedBlock =
        std::function<void(const Self&, const platform::Url& file, const platform::Error& error)>;
    using StreamPtr = std::shared_ptr<RNVKolmPlayerStream>;
    using PickBlock = std::function<void(const StreamPtr&)>;

    // A recording taken off a player whose station dropped (takeRecording).
    struct RecordingToGoOn {
        std::unique_ptr<RNVHeldRecording> file;  // the open file; null when none was open
        std::string name;                        // namePrefixForRecordedFiles
        std::string folder;                      // directoryPathForRecordedFiles
        std::optional<std::string> plainName;    // the name where the folder refuses `name`
    };
    // A live station, as opposed to a list of songs: a recording goes on in the same file when
    // the walk moves to another stream, and `recording` (when set) goes on from the first stream
    // that opens (in a new file of its name when that stream cannot take it).
    struct LiveStation {
        bool recordingGoesOnAcrossStreams = false;
        std::optional<RecordingToGoOn> recording;
    };

    // Main thread; null for a null or empty list. Starts the walk before it returns. The ready
    // block is not used.
    static Self playerWithStreamMasterList(std::shared_ptr<RNVKolmPlayerStreamMasterList> list,
                                           std::weak_ptr<void> playerContextData, ReadyBlock playerIsReady,
                                           StateChangedBlock playerStateChanged, WorkCompletedBlock playerWorkCompleted);
    static Self playerWithStreamMasterList(std::shared_ptr<RNVKolmPlayerStreamMasterList> list,
                                           std::weak_ptr<void> playerContextData, ReadyBlock playerIsReady,
                                           StateChangedBlock playerStateChanged, WorkCompletedBlock playerWorkCompleted,
                                           LiveStation live);
    ~RNVKolmPlayer();

    // Host whose network path the players watch (process-wide); empty: each player watches the
    // host of the stream it plays.
    static void setReachabilityHost(std::string host);
    static std::string reachabilityHost();

    std::shared_ptr<void> playerContextData() const;
    bool isRecording() const { return m_recording.load(); }
    void setRecording(bool recording) { m_recording.store(recording); }
    // A recording file closed since the last call could not be written whole (its recording ended
    // with it). The failure stays noted until this reads it: a later close that closed nothing, or
    // closed a whole file, does not clear it.
    bool takeRecordingFailure() { return m_recordingFailure.exchange(false); }
    std::shared_ptr<RNVKolmPlayerStreamMaster> currentStreamMaster() const;

    void setPlayerIsBufferingBlock(IsBufferingBlock block);
    IsBufferingBlock playerIsBufferingBlock() const;
    void setPlayerBuffersSizeChanged(BuffersSizeChangedBlock block);
    BuffersSizeChangedBlock playerBuffersSizeChanged() const;
    void setPlayerGotNewICYMetadata(ICYMetadataBlock block);
    ICYMetadataBlock playerGotNewICYMetadata() const;
    void setPlayerStateChanged(StateChangedBlock block);
    StateChangedBlock playerStateChanged() const;
    void setPlayerWorkCompleted(WorkCompletedBlock block);
    WorkCompletedBlock playerWorkCompleted() const;
    void setPlayerReportCurrentPosition(ReportCurrentPositionBlock block);
    ReportCurrentPositionBlock playerReportCurrentPosition() const;
    void setPlayerReportDuration(ReportDurationBlock block);
    ReportDurationBlock playerReportDuration() const;
    // Called where the failed file is closed: on the decode queue at its first failed write (the
    // recording ends there) or when its stream ended and the walk moves on, or on the thread of
    // stopRecord. Not called by stop.
    void setPlayerRecordingFailed(RecordingFailedBlock block);
    RecordingFailedBlock playerRecordingFailed() const;

    // Every file recorded, in order, under the names they have now; nullopt until the first recording.
    std::optional<std::vector<platform::Url>> recordedFiles() const;
    // Copies: every candidate tried, in order, and the last one (null when none yet).
    std::vector<StreamPtr> testedStreams() const;
    StreamPtr lastTestedStream() const;
    std::shared_ptr<RNVAVPlayer> avPlayer() const;
    RNVKolmStreamPlayer::Self streamPlayer() const;
    std::shared_ptr<RNVKolmPlayerStreamMasterList> streamMasterList() const { return m_streamMasterList; }
    bool isReachable() const { return m_isReachable.load(); }
    bool playerIsActive() const { return m_playerIsActive.load(); }
    std::string namePrefixForRecordedFiles() const;
    void setNamePrefixForRecordedFiles(std::string prefix);
    // The name recordings take where the folder refuses namePrefixForRecordedFiles.
    std::optional<std::string> plainPrefixForRecordedFiles() const;
    std::string directoryPathForRecordedFiles() const;
    void setDirectoryPathForRecordedFiles(std::string path);

    // The walk (main thread).
    void playNextStream();
    void pickNextStream(PickBlock block);
    // Opens and starts the last tested stream on a new player queue.
    void play(std::function<void()> completion);
    // Opens one candidate (blocks while the URL opens); null when it cannot be opened.
    RNVKolmStreamPlayer::Self createStreamPlayerForStream(const StreamPtr& stream);

    // Ends the walk for good; no block is called.
    void stop();
    void seekTo(float seconds);
    void destroyCurrentStreamPlayer();
    void playerReachabilityChanged();

    // Records the playing decoded stream into folder/"<name> - <date>.mp3". False, with the
    // reason in `error` when given, when no recording started (no decoded stream, no file).
    // nextSong: the file of the next song of a split recording, right after stopRecord(true): it
    // goes on from where that file ended; a stop (not the next split) before it holds
    // kShortestNextSongSeconds of audio removes it. Where the folder refuses the name (or the
    // prefix leaves none), the file is named after plainPrefix, else "Quorvel".
    bool recordInPath(const std::string& path, const std::optional<std::string>& prefix,
                      platform::Error* error = nullptr, bool nextSong = false,
                      const std::optional<std::string>& plainPrefix = std::nullopt);
    // nextSong: the file ends because the next song starts its own (it stays however short).
    void stopRecord(bool nextSong = false);
    static constexpr double kShortestNextSongSeconds = 1.0;
    // Takes the recording off, its file left open, for the station's next player; recording
    // stops here. Nothing when it does not record.
    std::optional<RecordingToGoOn> takeRecording();
    // Drops < > / \ : . ? " * | and control characters (what FAT, exFAT, NTFS and network shares
    // refuse), and spaces at either end, and cuts the name so that a recording file name made of
    // it fits; nullopt when longer than 1024 characters.
    static std::optional<std::string> sanitizeFileNameString(const std::optional<std::string>& text);
    static std::string currentFormatedDate();

    // Reports of the HLS player (main queue).
    void streamDidStartLoading() override;
    void streamIsBufferingWithPercentage(int percentage) override;
    void streamDidStartPlayingObject(const std::any& object) override;
    void streamDidStopWithResetMessage(bool reset) override;
    void streamDidReceiveError(const platform::Error& error) override;
    void streamDidComplete() override;

private:
    RNVKolmPlayer();
    // Watches the network path to a host (main thread); the same host again changes nothing.
    void startReachability(std::string host);
    void appendTestedStream(const StreamPtr& stream);
    void stateChangedOfStreamPlayer(const RNVKolmStreamPlayer::Self& streamPlayer, const StreamPtr& stream, int state,
                                    const std::optional<platform::Error>& error);
    // Takes the HLS player out and tears it down (any thread).
    void dropAVPlayer();
    // A file that could not be written whole, to go to the recording-failed block.
    struct FailedRecording {
        platform::Url file;
        platform::Error error;
    };
    // Under m_recordingMutex from here to noteFinishedRecording. Stops the stream player's
    // recording (only a failed one with onlyFailed); a file that could not be written whole ends
    // the recording and is returned.
    std::optional<FailedRecording> finishRecording(const RNVKolmStreamPlayer::Self& streamPlayer,
                                                   bool onlyFailed = false, bool nextSong = false);
    // The file kept open for the next stream, taken off (null when none is).
    std::unique_ptr<RNVHeldRecording> takeHeldRecording();
    // Finishes a held file likewise.
    std::optional<FailedRecording> finishHeldRecording(std::unique_ptr<RNVHeldRecording> held);
    // A file finished: one removed for want of audio leaves the list; a failed one ends the
    // recording and is noted for takeRecordingFailure.
    std::optional<FailedRecording> noteFinishedRecording(std::optional<platform::Url> file,
                                                         const std::optional<platform::Error>& failure);
    bool recordInPathLocked(const std::string& path, const std::optional<std::string>& prefix, platform::Error* error,
                            bool nextSong, const std::optional<std::string>& plainPrefix);
    // Outside m_recordingMutex: the recording-failed block.
    void reportFailedRecording(const std::optional<FailedRecording>& failed);
    // The recording resume on a new stream (player queue): the held file goes on, else a new file.
    void recordNewStream();
    // A stream-player block that calls one of this player's blocks with the same values.
    template <class... Args>
    static std::function<void(const RNVKolmStreamPlayer::Self&, Args...)> forwardTo(
        RNVBlockSlot<void(const Self&, Args...)> RNVKolmPlayer::*slot);
    bool stopped() const { return m_stopped.load(); }
    struct EarlyOpen;
    // Starts opening the master URL while the master resolves; null when the URL may be a playlist.
    std::shared_ptr<EarlyOpen> startEarlyOpen(const std::shared_ptr<RNVKolmPlayerStreamMaster>& master);
    // Keeps the early open for the candidate when it opens the same URL, else abandons it (main thread).
    void adoptEarlyOpen(const std::shared_ptr<EarlyOpen>& early, const StreamPtr& stream);
    RNVKolmStreamPlayer::Self createStreamPlayerForStream(const StreamPtr& stream,
                                                          const std::shared_ptr<EarlyOpen>& early);

    std::weak_ptr<void> m_playerContextData;
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_recordingFailure{false};
    std::atomic<bool> m_playerIsActive{true};
    // Set by stop and never cleared: every continuation of the walk checks it.
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_isReachable{true};
    bool m_recordingGoesOnAcrossStreams = false;  // set before the walk starts

    RNVBlockSlot<void(const Self&, float)> m_playerIsBufferingBlock;
    RNVBlockSlot<void(const Self&, float)> m_playerBuffersSizeChanged;
    RNVBlockSlot<void(const Self&, const std::string&, bool, bool)> m_playerGotNewICYMetadata;
    RNVBlockSlot<void(const Self&, int, const std::optional<platform::Url>&)> m_playerStateChanged;
    RNVBlockSlot<void(const Self&)> m_playerWorkCompleted;
    RNVBlockSlot<void(const Self&, float)> m_playerReportCurrentPosition;
    RNVBlockSlot<void(const Self&, float)> m_playerReportDuration;
    RNVBlockSlot<void(const Self&, const platform::Url&, const platform::Error&)> m_playerRecordingFailed;

    std::mutex m_recordingMutex;
    mutable std::mutex m_mutex;
    std::shared_ptr<RNVKolmPlayerStreamMaster> m_currentStreamMaster;
    std::optional<std::vector<std::shared_ptr<const RNV::RNVRecordingPath>>> m_recordedFiles;
    std::vector<StreamPtr> m_testedStreams;
    std::shared_ptr<RNVAVPlayer> m_avPlayer;
    RNVKolmStreamPlayer::Self m_streamPlayer;
    RNV::RNVStreamPlayer* m_opening = nullptr;  // the core player being opened, cancelled by stop
    std::shared_ptr<EarlyOpen> m_earlyOpen;  // the open started ahead of a resolution, cancelled by stop
    std::string m_namePrefixForRecordedFiles;
    std::optional<std::string> m_plainPrefixForRecordedFiles;
    std::string m_directoryPathForRecordedFiles;
    // The file of a stream that ended, kept open for the next stream (live stations only).
    std::unique_ptr<RNVHeldRecording> m_heldRecording;

    std::shared_ptr<RNVKolmPlayerStreamMasterList> m_streamMasterList;  // main thread
    std::shared_ptr<platform::ReachabilityMonitor> m_reachability;  // main thread
    std::string m_watchedHost;  // main thread: the host of the monitor made or being made
    platform::ReachabilityMonitor::Registration m_reachabilityRegistration;  // main thread
};
