/*
 * Chooses, builds and sends pings, and reacts to the replies. Events such as start, a goal or a
 * token end in sendPingWithType, which merges attributes from the collaborators, filters them
 * through the state's matrix and gives the ping to the bridge. The reply returns through
 * receivedResponseFromServer, where success feeds the state and the actions and failure may resend
 * the last ping. The type and extra attributes of that ping are kept for this purpose. A
 * default-constructed manager needs setUpManagerDependencies before it can send anything.
 */
#include "crosspromo/CVCrossSelling2Manager.h"

#include "crosspromo/CVCrossSelling2Files.h"

#include <cassert>
#include <chrono>
#include <mutex>

using platform::PlistDictionary;
using platform::PlistValue;

std::shared_ptr<CVCrossSelling2Manager> CVCrossSelling2Manager::create(Parts parts, std::string baseUrl,
                                                                       std::shared_ptr<platform::SerialQueue> queue) {
    // The manager must exist before the bridge, which takes it as its delegate. No action manager
    // is made on this path, so the code below checks m_actionManager before using it.
    auto manager = std::make_shared<CVCrossSelling2Manager>(std::move(parts));
    manager->m_serverBridge =
        CVCrossSelling2ServerBridgeImp::serverBridgeWithDelegate(manager, std::move(baseUrl), std::move(queue));
    return manager;
}

namespace {
std::mutex g_sharedManagerMutex;
std::shared_ptr<CVCrossSelling2Manager> g_sharedManager;
}  // namespace

std::shared_ptr<CVCrossSelling2Manager> CVCrossSelling2Manager::sharedInstance() {
    std::lock_guard lock(g_sharedManagerMutex);
    if (!g_sharedManager) g_sharedManager = std::make_shared<CVCrossSelling2Manager>();
    return g_sharedManager;
}

void CVCrossSelling2Manager::setSharedInstanceForTesting(std::shared_ptr<CVCrossSelling2Manager> manager) {
    std::lock_guard lock(g_sharedManagerMutex);
    g_sharedManager = std::move(manager);
}

void CVCrossSelling2Manager::setUpManagerDependencies(Parts parts, std::string baseUrl,
                                                      std::shared_ptr<platform::SerialQueue> queue,
                                                      std::shared_ptr<CVCrossSelling2ActionPresenter> presenter,
                                                      std::shared_ptr<CVCrossSelling2URLOpener> opener,
                                                      CVCrossSelling2DelayScheduler scheduler) {
    m_parts = std::move(parts);
    m_serverBridge =
        CVCrossSelling2ServerBridgeImp::serverBridgeWithDelegate(weak_from_this(), std::move(baseUrl), std::move(queue));
    // shared_from_this requires that a shared_ptr already owns this manager, as with create and
    // sharedInstance; otherwise it throws.
    m_actionManager = CVCrossSelling2ActionManagerImp::actionManagerWithDelegate(
        shared_from_this(), std::move(presenter), std::move(scheduler));
    m_actionManager->setURLOpener(std::move(opener));
}

void CVCrossSelling2Manager::start() {
    m_alreadyResentLastPing = false;
    createLocalStorageIfNeeded();
    if (m_actionManager) m_actionManager->start();
    // Without server values the initial ping goes out at every start. With them, changed user
    // settings send an update at once, while unchanged ones go through the session throttle, so a
    // second start within 900 s may send nothing.
    if (areServerProvidedAttributesDefined()) {
        if (areThereAnyChangesToUserInfo()) {
            sendUpdatePing();
        } else {
            hintSession();
        }
    } else {
        sendInitialPing();
    }
}

void CVCrossSelling2Manager::createLocalStorageIfNeeded() {
    // The flag is shared by all managers in the process, so the folder is made here once, not once
    // per manager.
    static std::once_flag once;
    std::call_once(once, [] { cvcs2::libraryFolder(); });
}

bool CVCrossSelling2Manager::areServerProvidedAttributesDefined() {
    return m_parts.state && m_parts.state->areServerProvidedAttributesDefined();
}

bool CVCrossSelling2Manager::areThereAnyChangesToUserInfo() {
    assert(m_parts.userInfo && "areThereAnyChangesToUserInfo: no user-info provider");
    // The stored side is what saveCurrentUserInfo wrote after the last ping, so a difference means
    // the settings changed since then.
    return m_parts.userInfo->userSettings() != m_parts.localStorage->storedAttributes();
}

void CVCrossSelling2Manager::saveCurrentUserInfo() {
    m_parts.localStorage->updateWithAttributes(m_parts.userInfo->userSettings());
}

void CVCrossSelling2Manager::hintSession() {
    const double now = m_clock ? m_clock()
                               : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The first call passes because the time stamp starts at -1. After a ping at 1000, a call at
    // 1900 is dropped, as 900 is not more than 900, and one at 1901 sends.
    if (hasAnySessionBeenPinged() && !hasTimeBetweenSessionPingsPassedThreshold(now)) return;
    m_lastSessionTimeStamp = now;
    sendSessionPing();
}

bool CVCrossSelling2Manager::hasTimeBetweenSessionPingsPassedThreshold(double now) const {
    const double interval = now - m_lastSessionTimeStamp;
    // After the clock was set back the interval is negative; waiting for it to pass again could
    // silence session pings for as long as the clock jumped.
    return interval < 0 || interval > 900.0;
}

void CVCrossSelling2Manager::reachedGoal(uint64_t goal) {
    if (m_parts.state->wasGoalAlreadyReached(goal)) return;
    sendGoalPingWithIdentifier(goal);
    // The goal is marked without waiting for a reply, so a later call with the same goal sends
    // nothing even if this ping fails.
    m_parts.state->markGoalAsReached(goal);
}

void CVCrossSelling2Manager::sendGoalPingWithIdentifier(uint64_t goal) {
    sendPingWithType(CVCrossSelling2PingTypeGoal, PlistDictionary{{"gi", static_cast<int64_t>(goal)}});
}

void CVCrossSelling2Manager::registerNotificationToken(const std::string& token) {
    if (!m_parts.state->shouldReplaceTokenWith(token)) return;
    // The state takes the token before the ping is built, because sendPingWithType passes the
    // attributes through that state.
    m_parts.state->registerNotificationToken(token);
    sendTokenPing();
}

void CVCrossSelling2Manager::registerForNotificationsIfNeeded() {
    // Zero means that no notification types were chosen, and then nothing is requested.
    if (m_remoteNotificationType != 0 && m_pushRegistration) {
        m_pushRegistration->registerForRemoteNotificationTypes(m_remoteNotificationType);
    }
}

void CVCrossSelling2Manager::reset() {
    m_appID.reset();
    m_ost.reset();
    // Type 0 stands for "no ping yet", so resendLastSentPing does nothing after a reset. The
    // state, the bridge and the session time stamp are kept.
    m_lastSentPingType = 0;
    m_lastSentPingAttributes.reset();
}

PlistDictionary CVCrossSelling2Manager::attributesWithServerProvidedRemoved(const PlistDictionary& dictionary) {
    PlistDictionary copy;
    for (const auto& [key, value] : dictionary) {
        if (key != "i" && key != "dt" && key != "dm") copy.set(key, value);
    }
    return copy;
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
    // Only the caller's extra attributes are kept, since a resend gathers the rest afresh. During
    // a resend initialAttributes refers to this very member, so it must not be changed before the
    // merge above has read it.
    m_lastSentPingAttributes = initialAttributes;
    m_serverBridge->sendPing(ping);
    // Stored after each ping of whatever type, so that the next start compares against the
    // settings of the latest one.
    saveCurrentUserInfo();
}

void CVCrossSelling2Manager::addSDKConfigurationValuesToAttributes(PlistDictionary& attributes) const {
    if (m_appID) attributes.set("a", *m_appID);
    if (m_ost) attributes.set("s", *m_ost);
}

void CVCrossSelling2Manager::addTimeValuesToAttributes(PlistDictionary& attributes) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The cast keeps the low 32 bits and stores them as a non-negative number; 4294967296 seconds
    // would become 0.
    attributes.set("ts", static_cast<int64_t>(static_cast<uint32_t>(seconds)));
}

bool CVCrossSelling2Manager::wasServerResponseSuccessful(const std::optional<PlistDictionary>& response) {
    if (!response) return false;
    const PlistValue* success = response->find("success");
    if (!success) return false;
    // Either a boolean or a non-zero integer counts as success. A missing key or a value of
    // another kind counts as failure.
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
    // Cleared before the state handles the reply, because that may send a session ping, which then
    // has a resend of its own.
    m_alreadyResentLastPing = false;
    processStateActionToReponse(m_parts.state->receivedServerResponse(response));
    if (m_actionManager) m_actionManager->parseActionsFromServerResponse(response);
    if (m_actionsParser) m_actionsParser(response);
    if (m_finishedParsing) m_finishedParsing();
    registerForNotificationsIfNeeded();
}

void CVCrossSelling2Manager::processStateActionToReponse(int64_t action) {
    // New server ids: a session ping at once, outside the session throttle.
    if (action == 2) sendPingWithType(CVCrossSelling2PingTypeSession);
}

void CVCrossSelling2Manager::serverResponseWasNotSucessful() {
    if (!m_alreadyResentLastPing) resendLastSentPing();
}

void CVCrossSelling2Manager::resendLastSentPing() {
    // Set before sending, so a second failure in a row ends the attempts. A successful reply or a
    // new start allows a resend again.
    m_alreadyResentLastPing = true;
    if (m_lastSentPingType != 0) sendPingWithType(m_lastSentPingType, m_lastSentPingAttributes);
}

bool CVCrossSelling2Manager::actionDidFinish(const PlistValue& type, const std::optional<PlistValue>& identifier,
                                             const std::optional<PlistValue>& button, const PlistValue& triggerType) {
    if (!identifier || !button) return false;
    // The four values travel as initialAttributes, so a resend of this ping carries them again.
    sendPingWithType(CVCrossSelling2PingTypeTracking,
                     PlistDictionary{{"mt", type}, {"m", *identifier}, {"mb", *button}, {"tt", triggerType}});
    return true;
}
