/*
 * Turns one offered URL into an ordered list of candidate streams and hands them out from the
 * front. resolve() starts requestPlaylist(), which reads the URL as a playlist on a queue of its
 * own and brings the outcome back to the main queue, where resolveWithLinks() or
 * resolveWithVariants() installs the list. Until then the list pointer is null, which is how "not
 * resolved" differs from "used up". candidates() lets go of m_mutex before the list's own mutex is
 * taken, so the two locks are not nested. Server answers are kept per host and port for
 * reasonToPassOver().
 */
#include "player/control/RNVKolmPlayerStreamMaster.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "player/control/RNVArrayUtils.h"
#include "player/core/RNVException.h"
#include "player/playlists/RNVPlaylists.h"

#include <algorithm>
#include <cassert>

namespace PL = RNV::Player::Playlists;

namespace {
// The search goes on after the inserted text, so a replacement that contains the searched text is
// not matched again. The searched text must not be empty, or the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// Keeps the low 32 bits, so 4294967297 compares equal to 1, and a missing id equals 0.
int32_t int32Value(std::optional<int64_t> number) { return static_cast<int32_t>(number.value_or(0)); }

// "host:port", the port being the scheme's own when the URL names none.
std::optional<std::string> peerKey(const std::optional<platform::Url>& url) {
    if (!url || url->host().empty()) return std::nullopt;
    std::optional<uint16_t> port = url->port();
    if (!port) {
        // Filling in the default port lets schemes meet on one key: an http and an mmsh URL on
        // host Radio both give "radio:80", while mmst gives "radio:1755". A scheme outside the
        // table gets port 0.
        static const std::map<std::string, uint16_t> defaults = {
            {"http", 80}, {"https", 443}, {"mmsh", 80}, {"mmst", 1755}, {"rtsp", 554}, {"rtmp", 1935}};
        auto found = defaults.find(url->scheme());
        port = found == defaults.end() ? 0 : found->second;
    }
    std::string host = url->host();
    std::transform(host.begin(), host.end(), host.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return host + ":" + std::to_string(*port);
}
}  // namespace

std::shared_ptr<RNVKolmPlayerStreamMaster> RNVKolmPlayerStreamMaster::playerStreamWithID(
    int64_t streamID, int64_t entityID, std::optional<platform::Url> streamURL,
    RNVKolmPlayerStream::ContextData contextData, bool requireResolution) {
    std::shared_ptr<RNVKolmPlayerStreamMaster> master(new RNVKolmPlayerStreamMaster);
    master->m_streamID = streamID;
    master->m_entityID = entityID;
    master->m_streamURL = std::move(streamURL);
    master->m_contextData = std::move(contextData);
    if (!requireResolution) {
        // The candidate carries no group id, which removeReplacedStreamsByID() treats as 0.
        master->m_resolvedStreams = std::make_shared<Candidates>();
        master->m_resolvedStreams->streams.push_back(RNVKolmPlayerStream::streamWithMasterURL(
            master->m_streamURL, master->m_streamURL, streamID, entityID, std::nullopt, std::nullopt,
            master->m_contextData));
    }
    return master;
}

// The copy points at the same list object, so a candidate consumed through one is gone for the
// other. A copy taken before resolving stays unresolved when the original resolves later. The
// cancel flag is not carried over: cancelRequest() on a copy does not reach the original's
// request.
std::shared_ptr<RNVKolmPlayerStreamMaster> RNVKolmPlayerStreamMaster::copy() const {
    std::shared_ptr<RNVKolmPlayerStreamMaster> other(new RNVKolmPlayerStreamMaster);
    other->m_streamID = m_streamID;
    other->m_entityID = m_entityID;
    other->m_streamURL = m_streamURL;
    other->m_contextData = m_contextData;
    other->m_resolvedStreams = candidates();
    other->m_peers = m_peers;
    return other;
}

std::shared_ptr<RNVKolmPlayerStreamMaster::Candidates> RNVKolmPlayerStreamMaster::candidates() const {
    std::lock_guard lock(m_mutex);
    return m_resolvedStreams;
}

std::optional<RNVKolmPlayerStreamMaster::Streams> RNVKolmPlayerStreamMaster::resolvedStreams() const {
    auto list = candidates();
    if (!list) return std::nullopt;
    std::lock_guard lock(list->mutex);
    return list->streams;
}

bool RNVKolmPlayerStreamMaster::isResolved() const { return candidates() != nullptr; }

bool RNVKolmPlayerStreamMaster::hasStreamsToConsume() const {
    auto list = candidates();
    if (!list) return false;
    std::lock_guard lock(list->mutex);
    return !list->streams.empty();
}

std::shared_ptr<RNVKolmPlayerStream> RNVKolmPlayerStreamMaster::consumeNextStream() {
    auto list = candidates();
    if (!list) return nullptr;
    // The emptiness check and the removal share one lock, so two copies of a master cannot be
    // handed the same list entry. For the same reason a null here can follow a true from
    // hasStreamsToConsume().
    std::lock_guard lock(list->mutex);
    if (list->streams.empty()) return nullptr;
    auto stream = list->streams.front();
    list->streams.erase(list->streams.begin());
    return stream;
}

void RNVKolmPlayerStreamMaster::removeReplacedStreamsByID(std::optional<int64_t> replacedStreamID) {
    auto list = candidates();
    if (!list) return;
    // Filtered in place under the list's lock: the player may be consuming from it meanwhile.
    std::lock_guard lock(list->mutex);
    const int32_t id = int32Value(replacedStreamID);
    std::erase_if(list->streams, [id](const auto& s) { return int32Value(s->replacedStreamID()) == id; });
}

// Ids are compared as 32 bits but returned in full. An unresolved master, an empty list and a list
// without positive ids give 0.
int64_t RNVKolmPlayerStreamMaster::maxReplacedStreamID() const {
    int64_t max = 0;
    auto list = candidates();
    if (!list) return max;
    std::lock_guard lock(list->mutex);
    for (const auto& s : list->streams) {
        const auto id = s->replacedStreamID();
        if (int32Value(id) > static_cast<int32_t>(max)) max = id.value_or(0);
    }
    return max;
}

bool RNVKolmPlayerStreamMaster::is_M3U8_Format() const {
    if (!m_streamURL) return false;
    std::string text = m_streamURL->str();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text.find(".m3u8") != std::string::npos;
}

void RNVKolmPlayerStreamMaster::notePeerAnswer(const std::optional<platform::Url>& url, PeerAnswer answer) {
    auto key = peerKey(url);
    if (!key || answer == PeerAnswer::Unknown) return;
    std::lock_guard lock(m_peers->mutex);
    // A first look-up inserts PeerAnswer::Unknown, the enumerator with value 0, which the next
    // test lets through. Http can still turn into None or Stalled, but not the other way round.
    auto& known = m_peers->answers[*key];
    // A server that cost one time-out, in whichever way, is not worth a second wait, whatever it
    // answered before or after.
    if (known == PeerAnswer::None || known == PeerAnswer::Stalled) return;
    known = answer;
}

RNVKolmPlayerStreamMaster::PeerAnswer RNVKolmPlayerStreamMaster::peerAnswer(const std::optional<platform::Url>& url) const {
    auto key = peerKey(url);
    if (!key) return PeerAnswer::Unknown;
    std::lock_guard lock(m_peers->mutex);
    auto found = m_peers->answers.find(*key);
    return found == m_peers->answers.end() ? PeerAnswer::Unknown : found->second;
}

std::optional<std::string> RNVKolmPlayerStreamMaster::reasonToPassOver(const std::optional<platform::Url>& url) const {
    switch (peerAnswer(url)) {
        case PeerAnswer::None: return "No answer from " + *peerKey(url) + " in time";
        case PeerAnswer::Stalled: return "No data in time from " + *peerKey(url) + ", which answered and then stalled";
        // The key includes the port, so mmst is passed over when HTTP answered on the very port it
        // would use, say 8000 for both. With default ports the keys end in 80 and 1755, and the
        // mmst candidate is tried.
        case PeerAnswer::Http:
            // MMS over TCP never fails fast against an HTTP server: it waits out the time-out.
            if (url->scheme() == "mmst") return "No MMS over TCP on " + *peerKey(url) + ", which answers in HTTP";
            return std::nullopt;
        case PeerAnswer::Unknown: return std::nullopt;
    }
    return std::nullopt;
}

// Reaches the request started last, as requestPlaylist() replaces the flag. Without a request, or
// once it has ended, this has no effect.
void RNVKolmPlayerStreamMaster::cancelRequest() {
    std::lock_guard lock(m_mutex);
    if (m_requestCancel) m_requestCancel->store(true);
}

void RNVKolmPlayerStreamMaster::requestPlaylist(PlaylistCompletion completion, PlaylistError onError) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(m_mutex);
        // Stored before the work is queued, so a cancel that comes right after this call is not
        // lost.
        m_requestCancel = cancel;
    }
    auto queue = platform::SerialQueue::create("com.corvanta.requests.pls");
    // The block shares ownership of the flag because the playlist functions get a raw pointer to
    // it, and a newer request may drop the member's reference meanwhile.
    queue->async([self = shared_from_this(), cancel, completion = std::move(completion),
                  onError = std::move(onError)]() mutable {
        Links links;
        std::optional<platform::Error> error;
        const std::string url = self->m_streamURL ? self->m_streamURL->str() : std::string();
        PL::PlaylistType type = PL::PlaylistType_Unsupported;
        PL::RequestContext context;
        // One point in time for both steps, counted from when the block runs: if finding the type
        // takes 10 s, reading the entries has 5 s left.
        context.deadline = std::chrono::steady_clock::now() + kRequestDeadline;
        try {
            std::optional<std::string> contentType;
            type = PL::GetPlaylistType(url.c_str(), &contentType, cancel.get(), &context);
            if (type == PL::PlaylistType_Unsupported)
                error = platform::Error::errorWithDomain(
                    "Playlists", 0, "Unsupported contentType " + (contentType ? *contentType : std::string("<null>")));
        } catch (const RNV::Exception& e) {
            error = platform::Error::errorWithDomain("Playlists", e.getCode(), e.getMessage());
        }
        // A response code above 0 means the server spoke, so a time-out after it counts as Stalled
        // and one without it as None. A failure that set neither leaves no note.
        if (context.responseCode > 0)
            self->notePeerAnswer(self->m_streamURL, context.timedOut ? PeerAnswer::Stalled : PeerAnswer::Http);
        else if (context.timedOut)
            self->notePeerAnswer(self->m_streamURL, PeerAnswer::None);
        if (!error) {
            try {
                for (const auto& entry : PL::GetLinksFromPlaylist(type, url.c_str(), nullptr, cancel.get(), &context)) {
                    auto entryURL = platform::Url::parse(entry.url);
                    if (!entryURL) continue;
                    auto link = KolmPlaylistLink::create();
                    link->setUrl(std::move(entryURL));
                    link->setReplacedStreamID(entry.group);
                    link->setTitle(entry.title);
                    links.push_back(std::move(link));
                }
            } catch (const RNV::Exception& e) {
                error = platform::Error::errorWithDomain("Playlists", 0, e.getMessage());
                // Entries read before the failure are dropped: the caller gets an error or a list,
                // not both.
                links.clear();
            }
        }
        // Everything the request holds goes to the main queue and is released there.
        platform::MainQueue::async([self = std::move(self), completion = std::move(completion),
                                    onError = std::move(onError), links = std::move(links), error = std::move(error)] {
            if (error) {
                if (onError) onError(*error);
            } else if (completion) {
                completion(links);
            }
        });
    });
}

// The callbacks hold the master, so it outlives the request. The completion carries no error,
// since either path leaves a list in place before it is called.
void RNVKolmPlayerStreamMaster::resolve(std::function<void()> completion) {
    assert(!isResolved() && "RNVKolmPlayerStreamMaster::resolve: already resolved");
    auto self = shared_from_this();
    requestPlaylist(
        [self, completion](const Links& links) {
            // A playlist that leaves no usable entry is treated as a failed request.
            if (links.empty())
                self->resolveWithVariants();
            else
                self->resolveWithLinks(links);
            if (completion) completion();
        },
        [self, completion](const platform::Error&) {
            self->resolveWithVariants();
            if (completion) completion();
        });
}

void RNVKolmPlayerStreamMaster::resolveWithLinks(const Links& links) {
    auto list = std::make_shared<Candidates>();
    {
        // The list is published empty and filled at the end, so for a short while the master
        // counts as resolved with nothing to consume. maxReplacedStreamID() reads this new list,
        // which starts the numbering from 0.
        std::lock_guard lock(m_mutex);
        m_resolvedStreams = list;
    }
    int64_t running = maxReplacedStreamID();
    int32_t previous = -1;
    Streams streams;
    for (const auto& link : links) {
        // Neighbouring entries with the same id form one group, renumbered from 1: ids 5, 5, 7
        // become 1, 1, 2. A repeat that is not adjacent starts a new group: 5, 7, 5 become 1, 2,
        // 3.
        if (int32Value(link->replacedStreamID()) != previous) {
            ++running;
            previous = int32Value(link->replacedStreamID());
        }
        streams.push_back(RNVKolmPlayerStream::streamWithMasterURL(m_streamURL, link->url(), m_streamID, m_entityID,
                                                                   running, link->title(), m_contextData));
    }
    std::lock_guard lock(list->mutex);
    list->streams.insert(list->streams.end(), streams.begin(), streams.end());
}

// The order here is the order of trying. mmst comes last, when what was learnt from the earlier
// variants can already rule it out through reasonToPassOver(). Without a URL the list stays empty,
// yet the master counts as resolved.
void RNVKolmPlayerStreamMaster::resolveWithVariants() {
    std::vector<std::string> variants;
    auto add = [&variants](std::string text) {
        if (!containsString(variants, text)) variants.push_back(std::move(text));
    };
    if (m_streamURL) {
        const std::string& text = m_streamURL->str();
        if (text.starts_with("mms://")) {
            add(replaceAll(text, "mms://", "mmsh://"));
            add(replaceAll(text, "mms://", "http://"));
            add(replaceAll(text, "mms://", "mmst://"));
        } else if (text.starts_with("http://")) {
            add(text);
            add(replaceAll(text, "http://", "mmsh://"));
            add(replaceAll(text, "http://", "mmst://"));
        } else {
            add(text);
        }
    }
    auto list = std::make_shared<Candidates>();
    {
        std::lock_guard lock(m_mutex);
        m_resolvedStreams = list;
    }
    // The new list is still empty, so the group is 1. The variants share it, so removing that
    // group drops whichever of them are left.
    const int64_t group = maxReplacedStreamID() + 1;
    Streams streams;
    for (const auto& text : variants)
        streams.push_back(RNVKolmPlayerStream::streamWithMasterURL(m_streamURL, platform::Url::parse(text), m_streamID,
                                                                   m_entityID, group, std::nullopt, m_contextData));
    std::lock_guard lock(list->mutex);
    list->streams = std::move(streams);
}

std::string RNVKolmPlayerStreamMaster::description() const {
    const std::string url = m_streamURL ? m_streamURL->str() : std::string("(null)");
    auto streams = resolvedStreams();
    if (!streams) return "<RNVKolmPlayerStreamMaster URL='" + url + "' (UnResolved)>";
    std::string text = "\n<RNVKolmPlayerStreamMaster URL='" + url + "'\n";
    for (const auto& s : *streams) text += "\t" + s->description() + "\n";
    return text + ">";
}
