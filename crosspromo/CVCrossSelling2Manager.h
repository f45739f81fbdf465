#pragma once

#include "crosspromo/CVCrossSelling2ActionManagerImp.h"
#include "crosspromo/CVCrossSelling2Protocols.h"
#include "crosspromo/CVCrossSelling2ServerBridgeImp.h"
#include "crosspromo/CVCrossSelling2State.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Assembles pings and handles the server's replies: stores the server values and the matrix,
// sends the session ping that follows new server ids, and resends the last ping once after a reply
// that was not successful.
// Threads: the library queue only (the bridge calls back there too).
class CVCrossSelling2Manager : public CVCrossSelling2ServerBridgeDelegate,
                               public CVCrossSelling2ActionManagerDelegate,
                               public std::enable_shared_from_this<CVCrossSelling2Manager> {
public:
    struct Parts {
        std::shared_ptr<CVCrossSelling2UserInfo> userInfo;
        std::shared_ptr<CVCrossSelling2DeveloperInfoProvider> developerInfo;
        std::shared_ptr<CVCrossSelling2LocalStorage> localStorage;
        std::shared_ptr<CVCrossSelling2State> state;  // with its matrix set
    };
    static constexpr int64_t kOperatingSystemCode = 41;

    // Makes the bridge to baseUrl (scheme and host) with callbacks on the queue.
    static std::shared_ptr<CVCrossSelling2Manager> create(Parts parts, std::string baseUrl,
                                                          std::shared_ptr<platform::SerialQueue> queue);

    void sendPingWithType(int64_t type, const std::optional<platform::PlistDictionary>& initialAttributes = std::nullopt);
    void receivedResponseFromServer(const std::optional<platform::PlistDictionary>& response) override;
    // The tracking ping of a finished action; false (nothing sent) without an action or button id.
    bool actionDidFinish(const platform::PlistValue& type, const std::optional<platform::PlistValue>& identifier,
                         const std::optional<platform::PlistValue>& button, const platform::PlistValue& triggerType);

    void actionDidFinishWithType(const platform::PlistValue& type, const std::optional<platform::PlistValue>& identifier,
                                 const std::optional<std::string>& button,
                                 const platform::PlistValue& triggerType) override {
        actionDidFinish(type, identifier, button ? std::optional<platform::PlistValue>(*button) : std::nullopt,
                        triggerType);
    }

    static bool wasServerResponseSuccessful(const std::optional<platform::PlistDictionary>& response);

    void setAppID(std::optional<int64_t> appID) { m_appID = appID; }
    void setOst(std::optional<int64_t> ost) { m_ost = ost; }
    // Stand-ins until the action manager and the push registration take these over.
    void setActionsParser(std::function<void(const platform::PlistDictionary&)> parser) {
        m_actionsParser = std::move(parser);
    }
    void setFinishedParsingHandler(std::function<void()> handler) { m_finishedParsing = std::move(handler); }

    int64_t lastSentPingType() const { return m_lastSentPingType; }
    const std::optional<platform::PlistDictionary>& lastSentPingAttributes() const { return m_lastSentPingAttributes; }
    bool alreadyResentLastPing() const { return m_alreadyResentLastPing; }
    void setAlreadyResentLastPing(bool resent) { m_alreadyResentLastPing = resent; }
    const std::shared_ptr<CVCrossSelling2ServerBridgeImp>& serverBridge() const { return m_serverBridge; }

    explicit CVCrossSelling2Manager(Parts parts) : m_parts(std::move(parts)) {}

private:
    void addSDKConfigurationValuesToAttributes(platform::PlistDictionary& attributes) const;
    static void addTimeValuesToAttributes(platform::PlistDictionary& attributes);
    void serverResponseWasSuccessful(const platform::PlistDictionary& response);
    void processStateActionToReponse(int64_t action);
    void serverResponseWasNotSucessful();
    void resendLastSentPing();

    Parts m_parts;
    std::shared_ptr<CVCrossSelling2ServerBridgeImp> m_serverBridge;
    std::optional<int64_t> m_appID;
    std::optional<int64_t> m_ost = kOperatingSystemCode;
    int64_t m_lastSentPingType = 0;
    std::optional<platform::PlistDictionary> m_lastSentPingAttributes;
    bool m_alreadyResentLastPing = false;
    std::function<void(const platform::PlistDictionary&)> m_actionsParser;
    std::function<void()> m_finishedParsing;
};
