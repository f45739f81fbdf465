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

// Asks the desktop for push notifications. Linux has no push service: the default does nothing,
// and a token only ever arrives through the facade.
class CVCrossSelling2PushRegistration {
public:
    virtual ~CVCrossSelling2PushRegistration() = default;
    virtual void registerForRemoteNotificationTypes(uint64_t /*types*/) {}
};

// The one manager of the process: the start, the session hint, goals and the push token pick the
// ping to send; it assembles pings and handles the server's replies (stores the server values and
// the matrix, sends the session ping that follows new server ids, hands actions on, resends the
// last ping once after a reply that was not successful).
// Threads: the start request sets the collaborators on the caller's thread before anything is
// queued; from then on every member is used on the library queue only (the bridge and the action
// manager call back there too).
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

    // The shared manager, made on first use; tests may put their own in its place.
    static std::shared_ptr<CVCrossSelling2Manager> sharedInstance();
    static void setSharedInstanceForTesting(std::shared_ptr<CVCrossSelling2Manager> manager);

    // The collaborators, in the start request's order: the bridge to baseUrl (it reads the pending
    // pings), the state with its matrix, the action manager (it reads the stored actions).
    void setUpManagerDependencies(Parts parts, std::string baseUrl, std::shared_ptr<platform::SerialQueue> queue,
                                  std::shared_ptr<CVCrossSelling2ActionPresenter> presenter,
                                  std::shared_ptr<CVCrossSelling2URLOpener> opener,
                                  CVCrossSelling2DelayScheduler scheduler);

    void start();
    void stop() {}
    void createLocalStorageIfNeeded();
    bool areServerProvidedAttributesDefined();
    bool areThereAnyChangesToUserInfo();
    void saveCurrentUserInfo();
    void hintSession();
    bool hasAnySessionBeenPinged() const { return m_lastSessionTimeStamp > 0; }
    // More than 900 s since the last hinted session ping; a clock that went back counts as passed.
    bool hasTimeBetweenSessionPingsPassedThreshold(double now) const;
    void reachedGoal(uint64_t goal);
    void registerNotificationToken(const std::string& token);
    void registerForNotificationsIfNeeded();
    void reset();
    static platform::PlistDictionary attributesWithServerProvidedRemoved(const platform::PlistDictionary& dictionary);

    void sendInitialPing() { sendPingWithType(CVCrossSelling2PingTypeInitial); }
    void sendSessionPing() { sendPingWithType(CVCrossSelling2PingTypeSession); }
    void sendUpdatePing() { sendPingWithType(CVCrossSelling2PingTypeUpdate); }
    void sendTokenPing() { sendPingWithType(CVCrossSelling2PingTypePushToken); }
    void sendGoalPingWithIdentifier(uint64_t goal);
    void sendTrackingPingWithAttributes(const platform::PlistDictionary& attributes) {
        sendPingWithType(CVCrossSelling2PingTypeTracking, attributes);
    }

    const std::shared_ptr<CVCrossSelling2LocalStorage>& locaStorage() const { return m_parts.localStorage; }
    const std::shared_ptr<CVCrossSelling2UserInfo>& userInfo() const { return m_parts.userInfo; }
    const std::shared_ptr<CVCrossSelling2State>& state() const { return m_parts.state; }
    const std::shared_ptr<CVCrossSelling2DeveloperInfoProvider>& developerInfo() const { return m_parts.developerInfo; }
    const std::optional<int64_t>& appID() const { return m_appID; }
    const std::optional<int64_t>& ost() const { return m_ost; }
    const std::shared_ptr<CVCrossSelling2ActionManagerImp>& actionManager() const { return m_actionManager; }
    uint64_t remoteNotificationType() const { return m_remoteNotificationType; }
    void setRemoteNotificationType(uint64_t types) { m_remoteNotificationType = types; }
    double lastSessionTimeStamp() const { return m_lastSessionTimeStamp; }
    void setPushRegistration(std::shared_ptr<CVCrossSelling2PushRegistration> registration) {
        m_pushRegistration = std::move(registration);
    }
    // Seconds since 1970; tests set their own clock.
    void setClock(std::function<double()> clock) { m_clock = std::move(clock); }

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
    CVCrossSelling2Manager() = default;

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
    std::shared_ptr<CVCrossSelling2ActionManagerImp> m_actionManager;
    uint64_t m_remoteNotificationType = 0;
    double m_lastSessionTimeStamp = -1.0;
    std::shared_ptr<CVCrossSelling2PushRegistration> m_pushRegistration =
        std::make_shared<CVCrossSelling2PushRegistration>();
    std::function<double()> m_clock;
};
