#pragma once

#include "crosspromo/CVCrossSelling2Ping.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/PlistValue.h"
#include "platform/net/HttpEngine.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CVCrossSelling2ServerBridgeDelegate {
public:
    virtual ~CVCrossSelling2ServerBridgeDelegate() = default;
    // The reply of the server, or nothing when its body was not a JSON object.
    virtual void receivedResponseFromServer(const std::optional<platform::PlistDictionary>& response) = 0;
};

class CVCrossSelling2ServerBridge {
public:
    virtual ~CVCrossSelling2ServerBridge() = default;
    virtual bool sendPing(const std::shared_ptr<CVCrossSelling2Ping>& ping) = 0;
    virtual void executePendingPings() = 0;
};

// Sends pings to the cross-promotion server and keeps every ping not yet answered, oldest first,
// in pendingPings.plist (rewritten on every change). Any HTTP response settles a ping; a transfer
// failure keeps it for the next accepted ping (an answer to another ping does not send it again).
// At most kMaxPingsInFlight connections run at once; the pings held back by that cap wait in order
// and go out as earlier ones are answered.
// With no server host configured nothing is kept (a ping could never leave) and an old file is
// removed; otherwise at most kMaxPendingPings are kept, none older than kMaxPendingPingAge (by its
// "ts"), the oldest going first.
// Threads: the library queue only; the HTTP engine delivers its callbacks there too.
class CVCrossSelling2ServerBridgeImp : public CVCrossSelling2ServerBridge,
                                       public std::enable_shared_from_this<CVCrossSelling2ServerBridgeImp> {
public:
    static constexpr const char* kPath = "/tap/tap.php";
    static constexpr std::size_t kMaxPingsInFlight = 4;
    static constexpr std::size_t kMaxPendingPings = 32;
    static constexpr std::chrono::hours kMaxPendingPingAge{24 * 14};
    static constexpr std::size_t kMaxPingFileBytes = 8192;  // far above what one ping takes in the file

    // baseUrl: scheme and host of the cross-promotion server, e.g. "https://host". Reads
    // pendingPings.plist.
    static std::shared_ptr<CVCrossSelling2ServerBridgeImp> serverBridgeWithDelegate(
        std::weak_ptr<CVCrossSelling2ServerBridgeDelegate> delegate, std::string baseUrl,
        std::shared_ptr<platform::SerialQueue> queue);

    bool sendPing(const std::shared_ptr<CVCrossSelling2Ping>& ping) override;
    void executePendingPings() override;

    // Every key and value escaped outside the unreserved characters; the null value as empty text.
    static std::string addQueryStringToUrlString(std::string url, const platform::PlistDictionary& dictionary);
    static std::string urlEscapeString(const std::string& text);
    static std::string valueText(const platform::PlistValue& value);

    void reset();
    const std::vector<std::shared_ptr<CVCrossSelling2Ping>>& pendingPings() const { return m_pendingPings; }
    std::size_t connectionsInFlight() const { return m_pendingConnections.size(); }

    static std::filesystem::path pendingPingsPath();

    CVCrossSelling2ServerBridgeImp(std::weak_ptr<CVCrossSelling2ServerBridgeDelegate> delegate, std::string baseUrl,
                                   std::shared_ptr<platform::SerialQueue> queue);

private:
    struct PingConnection {
        std::shared_ptr<CVCrossSelling2Ping> ping;
        platform::HttpRequest request;
    };

    void startConnectionWithPing(const std::shared_ptr<CVCrossSelling2Ping>& ping);
    bool isConnectionWithPingAlreadyInProgress(const std::shared_ptr<CVCrossSelling2Ping>& ping) const;
    void removePingConnection(const std::shared_ptr<CVCrossSelling2Ping>& ping);
    void didReceiveResponse(const std::shared_ptr<CVCrossSelling2Ping>& ping, const platform::HttpResponse& response);
    void didFail(const std::shared_ptr<CVCrossSelling2Ping>& ping, const platform::Error& error);
    void savePendingPings();
    void loadPendingPings();
    // Drops what the bounds do not allow; true when anything went.
    bool prunePendingPings();
    static const platform::KeyedArchive& archive();

    std::weak_ptr<CVCrossSelling2ServerBridgeDelegate> m_delegate;
    std::string m_baseUrl;
    bool m_hostConfigured = false;
    std::shared_ptr<platform::HttpEngine> m_engine;
    std::vector<std::shared_ptr<CVCrossSelling2Ping>> m_pendingPings;
    std::vector<PingConnection> m_pendingConnections;
    // Pending pings that an accepted ping asked to send while the cap was reached.
    std::vector<std::shared_ptr<CVCrossSelling2Ping>> m_heldBack;
};
