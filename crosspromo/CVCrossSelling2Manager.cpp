#include "crosspromo/CVCrossSelling2Manager.h"

#include <chrono>

using platform::PlistDictionary;
using platform::PlistValue;

std::shared_ptr<CVCrossSelling2Manager> CVCrossSelling2Manager::create(Parts parts, std::string baseUrl,
                                                                       std::shared_ptr<platform::SerialQueue> queue) {
    auto manager = std::make_shared<CVCrossSelling2Manager>(std::move(parts));
    manager->m_serverBridge =
        CVCrossSelling2ServerBridgeImp::serverBridgeWithDelegate(manager, std::move(baseUrl), std::move(queue));
    return manager;
}

void CVCrossSelling2Manager::sendPingWithType(int64_t type, const std::optional<PlistDictionary>& initialAttributes) {
    // Later steps overwrite earlier values of the same key.
    PlistDictionary attributes = m_parts.userInfo->userSettings();
    for (const auto& [key, value] : m_parts.developerInfo->developerSettings()) attributes.set(key, value);
    if (initialAttributes) {
        for (const auto& [key, value] : *initialAttributes) attributes.set(key, value);
    }
    addSDKConfigurationValuesToAttributes(attributes);
    addTimeValuesToAttributes(attributes);
    attributes = m_parts.state->attributesFromUserSettings(attributes);
    std::shared_ptr<CVCrossSelling2Ping> ping;
    if (const auto& matrix = m_parts.state->attributesMatrix()) {
        ping = CVCrossSelling2Ping::pingFromType(type, attributes, *matrix);
    }
    m_lastSentPingType = type;
    m_lastSentPingAttributes = initialAttributes;
    m_serverBridge->sendPing(ping);
    m_parts.localStorage->updateWithAttributes(m_parts.userInfo->userSettings());
}

void CVCrossSelling2Manager::addSDKConfigurationValuesToAttributes(PlistDictionary& attributes) const {
    if (m_appID) attributes.set("a", *m_appID);
    if (m_ost) attributes.set("s", *m_ost);
}

void CVCrossSelling2Manager::addTimeValuesToAttributes(PlistDictionary& attributes) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    attributes.set("ts", static_cast<int64_t>(static_cast<uint32_t>(seconds)));
}

bool CVCrossSelling2Manager::wasServerResponseSuccessful(const std::optional<PlistDictionary>& response) {
    if (!response) return false;
    const PlistValue* success = response->find("success");
    if (!success) return false;
    if (auto flag = success->boolean()) return *flag;
    if (auto number = success->integer()) return *number != 0;
    return false;
}

void CVCrossSelling2Manager::receivedResponseFromServer(const std::optional<PlistDictionary>& response) {
    if (wasServerResponseSuccessful(response)) {
        serverResponseWasSuccessful(*response);
    } else {
        serverResponseWasNotSucessful();
    }
}

void CVCrossSelling2Manager::serverResponseWasSuccessful(const PlistDictionary& response) {
    m_alreadyResentLastPing = false;
    processStateActionToReponse(m_parts.state->receivedServerResponse(response));
    if (m_actionsParser) m_actionsParser(response);
    if (m_finishedParsing) m_finishedParsing();
}

void CVCrossSelling2Manager::processStateActionToReponse(int64_t action) {
    // New server ids: a session ping at once, outside the session throttle.
    if (action == 2) sendPingWithType(CVCrossSelling2PingTypeSession);
}

void CVCrossSelling2Manager::serverResponseWasNotSucessful() {
    if (!m_alreadyResentLastPing) resendLastSentPing();
}

void CVCrossSelling2Manager::resendLastSentPing() {
    m_alreadyResentLastPing = true;
    if (m_lastSentPingType != 0) sendPingWithType(m_lastSentPingType, m_lastSentPingAttributes);
}

bool CVCrossSelling2Manager::actionDidFinish(const PlistValue& type, const std::optional<PlistValue>& identifier,
                                             const std::optional<PlistValue>& button, const PlistValue& triggerType) {
    if (!identifier || !button) return false;
    sendPingWithType(CVCrossSelling2PingTypeTracking,
                     PlistDictionary{{"mt", type}, {"m", *identifier}, {"mb", *button}, {"tt", triggerType}});
    return true;
}
