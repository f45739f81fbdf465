#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"
#include "player/control/KolmPlaylistLink.h"
#include "player/control/RNVKolmPlayerStream.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One URL offered for playing. Either it carries one ready candidate (its own URL) or it is
// resolved first: its URL is read as a playlist whose entries become the candidates, or, when
// that fails or gives nothing, the URL and its streaming-protocol variants do.
//
// Threads: the player makes, copies, resolves and consumes on the main thread; the stream
// manager calls removeReplacedStreamsByID() on the thread that reports a stream's end; the
// playlist request runs on a queue of its own and changes nothing until its result is back on
// the main queue; cancelRequest() comes from the main thread or from the player queue of an open
// made beside the request. Copies share the candidate list, which has its own lock; m_mutex guards which
// list a master holds and the cancel flag of its request. What was learnt of servers is noted
// and read on the player queues and the request queue, under its own lock; copies share it. The
// other fields are set at creation and only read.
class RNVKolmPlayerStreamMaster : public std::enable_shared_from_this<RNVKolmPlayerStreamMaster> {
public:
    using Streams = std::vector<std::shared_ptr<RNVKolmPlayerStream>>;
    using Links = std::vector<std::shared_ptr<KolmPlaylistLink>>;
    using PlaylistCompletion = std::function<void(const Links&)>;
    using PlaylistError = std::function<void(const platform::Error&)>;

    // With requireResolution false the master holds one candidate, its own URL, and never fetches.
    static std::shared_ptr<RNVKolmPlayerStreamMaster> playerStreamWithID(int64_t streamID, int64_t entityID,
                                                                         std::optional<platform::Url> streamURL,
                                                                         RNVKolmPlayerStream::ContextData contextData,
                                                                         bool requireResolution);
    // Same ids, URL and context; shares the candidate list (none when not resolved yet).
    std::shared_ptr<RNVKolmPlayerStreamMaster> copy() const;

    const RNVKolmPlayerStream::ContextData& contextData() const { return m_contextData; }
    // A copy of the candidates not yet handed out; nullopt when not resolved.
    std::optional<Streams> resolvedStreams() const;
    int64_t streamID() const { return m_streamID; }
    int64_t entityID() const { return m_entityID; }
    const std::optional<platform::Url>& streamURL() const { return m_streamURL; }
    const std::optional<platform::Url>& streamUrl() const { return m_streamURL; }
    int64_t entityId() const { return m_entityID; }
    int64_t streamId() const { return m_streamID; }

    bool isResolved() const;
    bool hasStreamsToConsume() const;
    // Removes and returns the first candidate; null when none is left or not resolved.
    std::shared_ptr<RNVKolmPlayerStream> consumeNextStream();
    // Drops the candidates of a group (32-bit comparison; nullopt counts as 0).
    void removeReplacedStreamsByID(std::optional<int64_t> replacedStreamID);
    int64_t maxReplacedStreamID() const;
    bool is_M3U8_Format() const;

    // What the master's playlist request and the opens of its candidates learnt of a server
    // (host and port): it answered in HTTP, it did not answer within its time-out, or it answered
    // and then sent nothing in time. The later candidates of the master use it to fail at once
    // where they cannot work: a server that cost one time-out never costs a second.
    enum class PeerAnswer { Unknown, Http, None, Stalled };
    void notePeerAnswer(const std::optional<platform::Url>& url, PeerAnswer answer);
    PeerAnswer peerAnswer(const std::optional<platform::Url>& url) const;
    // The reason a candidate is not worth opening, from what was learnt; nullopt to try it.
    std::optional<std::string> reasonToPassOver(const std::optional<platform::Url>& url) const;

    // Both requests of a playlist resolution end after this, connecting included.
    static constexpr std::chrono::seconds kRequestDeadline{15};

    // Fetches and parses the URL as a playlist on a new queue "com.corvanta.requests.pls"; one of
    // the blocks is called on the main queue. The master and the blocks live until then.
    // cancelRequest() (any thread) ends the request under way within about 100 ms; it then
    // reports an error.
    void requestPlaylist(PlaylistCompletion completion, PlaylistError onError);
    // Fills the candidates from the playlist request, then calls the completion on the main
    // queue. Only for a master that is not resolved yet.
    void resolve(std::function<void()> completion);
    void cancelRequest();

    std::string description() const;

private:
    struct Candidates {
        std::mutex mutex;
        Streams streams;
    };
    struct Peers {
        mutable std::mutex mutex;
        std::map<std::string, PeerAnswer> answers;  // by "host:port"
    };

    RNVKolmPlayerStreamMaster() = default;
    std::shared_ptr<Candidates> candidates() const;
    void resolveWithLinks(const Links& links);
    void resolveWithVariants();

    RNVKolmPlayerStream::ContextData m_contextData;
    int64_t m_streamID = 0;
    int64_t m_entityID = 0;
    std::optional<platform::Url> m_streamURL;
    mutable std::mutex m_mutex;
    std::shared_ptr<Candidates> m_resolvedStreams;  // null: not resolved
    std::shared_ptr<std::atomic<bool>> m_requestCancel;  // of the request under way, under m_mutex
    std::shared_ptr<Peers> m_peers = std::make_shared<Peers>();  // shared by copies

    friend class RNVKolmPlayerStreamMasterTestPeer;
};
