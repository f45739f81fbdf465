/*
 * Delivers pings as HTTP requests and keeps the unanswered ones in a file, so that they survive a
 * restart. sendPing adds a ping to the pending list, saves the list and starts connections; a
 * start either records a running connection or, at the cap, puts the ping on the held-back list.
 * An answer settles the ping, hands the reply to the delegate and lets held-back pings go out,
 * while a failure just frees the connection's slot. The three lists share the same ping objects
 * and match them by pointer, and no lock protects them.
 */
#include "crosspromo/CVCrossSelling2ServerBridgeImp.h"

#include "crosspromo/CVCrossSelling2Files.h"
#include "crosspromo/CVCrossSelling2Log.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <system_error>

using platform::PlistValue;

namespace {

constexpr const char* kPendingPingsFile = "pendingPings.plist";

platform::HttpEngine::Options engineOptions(std::shared_ptr<platform::SerialQueue> queue) {
    platform::HttpEngine::Options options;
    options.queue = std::move(queue);
    options.cache = false;  // a ping's answer is never stored
    options.connectTimeout = std::chrono::seconds(30);
    options.lowSpeedTime = std::chrono::seconds(30);
    return options;
}

}  // namespace

std::shared_ptr<CVCrossSelling2ServerBridgeImp> CVCrossSelling2ServerBridgeImp::serverBridgeWithDelegate(
    std::weak_ptr<CVCrossSelling2ServerBridgeDelegate> delegate, std::string baseUrl,
    std::shared_ptr<platform::SerialQueue> queue) {
    return std::make_shared<CVCrossSelling2ServerBridgeImp>(std::move(delegate), std::move(baseUrl), std::move(queue));
}

CVCrossSelling2ServerBridgeImp::CVCrossSelling2ServerBridgeImp(std::weak_ptr<CVCrossSelling2ServerBridgeDelegate> delegate,
                                                               std::string baseUrl,
                                                               std::shared_ptr<platform::SerialQueue> queue)
    : m_delegate(std::move(delegate)), m_baseUrl(std::move(baseUrl)) {
    // "https://" alone: no host is configured. Nothing is asked of a host that is not configured,
    // and no ping is kept: it could never leave, and the file would only grow.
    const auto scheme = m_baseUrl.find("://");
    m_hostConfigured = scheme != std::string::npos && m_baseUrl.find_first_not_of('/', scheme + 3) != std::string::npos;
    if (!m_hostConfigured) cvcs2::logWarning("Cross-promotion: no host configured; no pings are sent or kept");
    while (!m_baseUrl.empty() && m_baseUrl.back() == '/') m_baseUrl.pop_back();
    m_engine = platform::HttpEngine::create(m_baseUrl, engineOptions(std::move(queue)));
    // Runs last because loading depends on m_hostConfigured: without a host it deletes the file.
    // Loading sends nothing; restored pings wait for executePendingPings or the next accepted
    // ping.
    loadPendingPings();
}

const platform::KeyedArchive& CVCrossSelling2ServerBridgeImp::archive() {
    // Never destroyed: the library queue may still write a file while the process exits.
    static const platform::KeyedArchive* instance = [] {
        auto* archive = new platform::KeyedArchive;
        archive->registerClass(CVCrossSelling2Ping::kClassName);
        return archive;
    }();
    return *instance;
}

std::filesystem::path CVCrossSelling2ServerBridgeImp::pendingPingsPath() {
    return cvcs2::libraryFolderPath() / kPendingPingsFile;
}

bool CVCrossSelling2ServerBridgeImp::sendPing(const std::shared_ptr<CVCrossSelling2Ping>& ping) {
    // Without a host the ping could never leave: nothing is kept or written.
    if (!ping || !m_hostConfigured) return false;
    // Read before the push. If the list was empty, no older ping is waiting and starting this one
    // is enough; otherwise the whole list is walked, which also retries pings whose transfer
    // failed earlier.
    const bool wasEmpty = m_pendingPings.empty();
    m_pendingPings.push_back(ping);
    prunePendingPings();
    // Written before any connection starts, so a ping whose answer never arrives because the
    // process ends is still in the file. The server may therefore see the same ping twice.
    savePendingPings();
    if (wasEmpty) {
        startConnectionWithPing(ping);
    } else {
        executePendingPings();
    }
    return true;
}

void CVCrossSelling2ServerBridgeImp::executePendingPings() {
    // A copy: a start never changes the list, but keep the walk independent of it.
    const auto pings = m_pendingPings;
    // Oldest first. With six idle pings and no connection running, the first four start and the
    // fifth and sixth are held back in that order.
    for (const auto& ping : pings) startConnectionWithPing(ping);  // beyond the cap: held back
}

bool CVCrossSelling2ServerBridgeImp::isConnectionWithPingAlreadyInProgress(
    const std::shared_ptr<CVCrossSelling2Ping>& ping) const {
    // Pointers are compared, so two pings with equal attributes count as different pings and each
    // gets its own connection.
    return std::any_of(m_pendingConnections.begin(), m_pendingConnections.end(),
                       [&](const PingConnection& connection) { return connection.ping == ping; });
}

void CVCrossSelling2ServerBridgeImp::startConnectionWithPing(const std::shared_ptr<CVCrossSelling2Ping>& ping) {
    // executePendingPings offers the whole list each time, running pings included; without this
    // test they would be sent again.
    if (!m_hostConfigured || isConnectionWithPingAlreadyInProgress(ping)) return;
    // After a long offline spell the rest wait in order rather than all starting at once.
    if (m_pendingConnections.size() >= kMaxPingsInFlight) {
        // Later walks can offer a waiting ping again. It is added once and keeps its place in the
        // order.
        if (std::find(m_heldBack.begin(), m_heldBack.end(), ping) == m_heldBack.end()) m_heldBack.push_back(ping);
        return;
    }
    // The ping is about to start, so it no longer waits for a slot. Left in the list, it would be
    // offered again after each answer.
    std::erase(m_heldBack, ping);
    // Trailing slashes were cut from m_baseUrl and kPath begins with one, so a base given as
    // "host/" yields "host/tap/tap.php" with a single slash at the joint.
    const std::string url = addQueryStringToUrlString(m_baseUrl + kPath, ping->attributes());
    if (cvcs2::isLogEnabled()) {
        platform::Log::info("%s [%s:%d] Sending action tracker information with URL %s ", __func__, __FILE_NAME__,
                            __LINE__, url.c_str());
    }
    // The callbacks hold the bridge weakly, so a running request does not keep it alive, and hold
    // the ping strongly, since its pointer is the key for finding the connection. The bridge must
    // be owned by a shared_ptr, or the lock in the callbacks fails and answers are dropped.
    std::weak_ptr<CVCrossSelling2ServerBridgeImp> weakSelf = weak_from_this();
    auto request = m_engine->getUrl(
        url,
        [weakSelf, ping](const platform::HttpResponse& response) {
            if (auto self = weakSelf.lock()) self->didReceiveResponse(ping, response);
        },
        [weakSelf, ping](const platform::Error& error, const platform::HttpResponse& response) {
            auto self = weakSelf.lock();
            if (!self) return;
            // An HTTP status is an answer of the server and settles the ping like any other.
            if (error.domain == platform::HttpEngine::kHttpErrorDomain && response.status != 0) {
                self->didReceiveResponse(ping, response);
            } else {
                self->didFail(ping, error);
            }
        });
    // The entry can be made only once getUrl has returned the request, so the callbacks must come
    // after this line. A callback run inside getUrl would find no entry to remove, and the slot
    // would stay taken.
    m_pendingConnections.push_back({ping, request});
}

void CVCrossSelling2ServerBridgeImp::removePingConnection(const std::shared_ptr<CVCrossSelling2Ping>& ping) {
    std::erase_if(m_pendingConnections, [&](const PingConnection& connection) { return connection.ping == ping; });
}

void CVCrossSelling2ServerBridgeImp::didReceiveResponse(const std::shared_ptr<CVCrossSelling2Ping>& ping,
                                                        const platform::HttpResponse& response) {
    // The ping leaves the pending list, the file and the running connections before the delegate
    // is called. If the delegate sends a new ping from its callback, it finds the settled one gone
    // and its slot free.
    std::erase(m_pendingPings, ping);
    savePendingPings();
    removePingConnection(ping);
    if (cvcs2::isLogEnabled()) {
        platform::Log::info("%s [%s:%d] Did receive response status code %ld", __func__, __FILE_NAME__, __LINE__,
                            response.status);
    }
    // The engine hands over the whole body once the transfer ended.
    if (!response.body.empty()) {
        // Stays empty when the body is not a JSON object, and the delegate is still told so. With
        // an empty body the delegate is not called at all.
        std::optional<platform::PlistDictionary> reply;
        if (auto parsed = cvcs2::plistFromJsonText(response.body); parsed && parsed->dictionary()) {
            reply = *parsed->dictionary();
        }
        if (cvcs2::isLogEnabled()) {
            platform::Log::info("%s [%s:%d] Did receive json %s for URL: %s", __func__, __FILE_NAME__, __LINE__,
                                reply ? response.body.c_str() : "(null)", response.url.c_str());
        }
        if (auto delegate = m_delegate.lock()) delegate->receivedResponseFromServer(reply);
    }
    // A slot is free: the next ping held back by the cap goes out (a failed one waits for the next
    // accepted ping).
    const auto heldBack = m_heldBack;
    // The walk uses a copy because startConnectionWithPing erases the started ping from
    // m_heldBack, which would invalidate the iterators of a loop over the list itself.
    for (const auto& waiting : heldBack) {
        if (m_pendingConnections.size() >= kMaxPingsInFlight) break;
        startConnectionWithPing(waiting);
    }
}

void CVCrossSelling2ServerBridgeImp::didFail(const std::shared_ptr<CVCrossSelling2Ping>& ping,
                                             const platform::Error& error) {
    // The pending list is unchanged, so there is nothing to save. No held-back ping is started
    // here, so with the network down one failure does not set off the next through the whole list.
    if (cvcs2::isLogEnabled()) {
        platform::Log::info("%s [%s:%d] Connection failed with error %s", __func__, __FILE_NAME__, __LINE__,
                            error.fullDescription().c_str());
    }
    // The ping stays pending and goes out with the next accepted ping.
    removePingConnection(ping);
}

std::string CVCrossSelling2ServerBridgeImp::valueText(const PlistValue& value) {
    switch (value.type()) {
    case PlistValue::Type::Boolean: return *value.boolean() ? "1" : "0";
    case PlistValue::Type::Integer: return std::to_string(*value.integer());
    case PlistValue::Type::Real: {
        char text[64];
        // 17 significant digits are enough to read the same double back: 0.5 gives "0.5" and 0.1
        // gives "0.10000000000000001". The longest such text is far shorter than the buffer.
        std::snprintf(text, sizeof text, "%.17g", *value.real());
        return text;
    }
    case PlistValue::Type::String: return *value.string();
    // Null and the types not listed above become empty text, so the key is still sent, as in
    // "tk=".
    default: return {};
    }
}

std::string CVCrossSelling2ServerBridgeImp::urlEscapeString(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    // The bytes are taken as unsigned: a negative char from 0x80 upwards would index outside kHex
    // below.
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            escaped.push_back(static_cast<char>(c));
        } else {
            escaped.push_back('%');
            // The high half of the byte comes first: 0xC3 gives 12 and 3, so "%C3". A space
            // becomes "%20", and a character of several UTF-8 bytes becomes one such group for
            // each byte.
            escaped.push_back(kHex[c >> 4]);
            escaped.push_back(kHex[c & 0x0F]);
        }
    }
    return escaped;
}

std::string CVCrossSelling2ServerBridgeImp::addQueryStringToUrlString(std::string url,
                                                                      const platform::PlistDictionary& dictionary) {
    for (const auto& [key, value] : dictionary) {
        // The first pair is joined with "?" and later ones with "&"; i = 5 and a null tk give
        // "?i=5&tk=". A "?" inside a key or value is escaped and cannot mislead this test, and a
        // url that already has a query is extended.
        url += url.find('?') == std::string::npos ? '?' : '&';
        url += urlEscapeString(key);
        url += '=';
        url += urlEscapeString(valueText(value));
    }
    return url;
}

void CVCrossSelling2ServerBridgeImp::savePendingPings() {
    std::vector<platform::ArchivedItem> items;
    items.reserve(m_pendingPings.size());
    for (const auto& ping : m_pendingPings) items.emplace_back(ping->encode());
    cvcs2::libraryFolder();
    platform::Error error;
    // A failed write is not passed on to the caller. The pings remain in memory and the next
    // change writes the full list again.
    if (!archive().writeListFile(pendingPingsPath(), items, &error) && cvcs2::isLogEnabled()) {
        platform::Log::warning("%s [%s:%d] Could not write pending pings: %s", __func__, __FILE_NAME__, __LINE__,
                               error.fullDescription().c_str());
    }
}

void CVCrossSelling2ServerBridgeImp::loadPendingPings() {
    m_pendingPings.clear();
    std::error_code ignored;
    if (!m_hostConfigured) {
        std::filesystem::remove(pendingPingsPath(), ignored);
        return;
    }
    // A file grown past any bound (by hand, or by an older version) is not read at all.
    auto size = std::filesystem::file_size(pendingPingsPath(), ignored);
    // The limit is 32 * 8192 = 262144 bytes. The error is tested first because file_size returns
    // the largest possible value on failure, so a missing file would otherwise look too large.
    if (!ignored && size > kMaxPendingPings * kMaxPingFileBytes) {
        std::filesystem::remove(pendingPingsPath(), ignored);
        return;
    }
    for (const auto& item : archive().readListFile(pendingPingsPath())) {
        const auto* object = std::get_if<platform::ArchivedObject>(&item);
        // An item that is not an object, or that decode rejects, is skipped without giving up the
        // rest of the list.
        if (!object) continue;
        if (auto ping = CVCrossSelling2Ping::decode(*object)) m_pendingPings.push_back(std::move(ping));
    }
    if (prunePendingPings()) savePendingPings();
}

bool CVCrossSelling2ServerBridgeImp::prunePendingPings() {
    const auto before = m_pendingPings.size();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // 14 days are 1209600 seconds, so at 1700000000 the limit is 1698790400; a ping stamped
    // exactly then is kept.
    const auto oldest = now - std::chrono::duration_cast<std::chrono::seconds>(kMaxPendingPingAge).count();
    std::erase_if(m_pendingPings, [&](const std::shared_ptr<CVCrossSelling2Ping>& ping) {
        const auto* ts = ping->attributes().find("ts");
        // A ping without "ts" does not age and can be dropped only by the count below. A running
        // one is spared, as its answer is still expected.
        return ts && cvcs2::integerValue(ts) < oldest && !isConnectionWithPingAlreadyInProgress(ping);
    });
    while (m_pendingPings.size() > kMaxPendingPings) {
        // The oldest idle ping goes first: with 33 pings and the first one running, the second is
        // dropped. At most four run at once, so an idle one exists whenever the list is too long.
        auto idle = std::find_if(m_pendingPings.begin(), m_pendingPings.end(),
                                 [&](const auto& ping) { return !isConnectionWithPingAlreadyInProgress(ping); });
        if (idle == m_pendingPings.end()) break;
        m_pendingPings.erase(idle);
    }
    // A dropped ping must leave this list too, or the next free slot would still send it.
    std::erase_if(m_heldBack, [&](const std::shared_ptr<CVCrossSelling2Ping>& ping) {
        return std::find(m_pendingPings.begin(), m_pendingPings.end(), ping) == m_pendingPings.end();
    });
    return m_pendingPings.size() != before;
}

void CVCrossSelling2ServerBridgeImp::reset() {
    m_pendingPings.clear();
    std::error_code ignored;
    std::filesystem::remove(pendingPingsPath(), ignored);
    // The requests are cancelled while the list still holds them; once it is cleared, nothing here
    // could reach them.
    for (const auto& connection : m_pendingConnections) connection.request.cancel();
    m_pendingConnections.clear();
    m_heldBack.clear();
}
