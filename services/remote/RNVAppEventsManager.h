#pragma once

#include "data/provider/DateRFC1123.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/Error.h"
#include "platform/net/HttpEngine.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Receives the listening and search goals. Held weakly by the manager.
class RNVAppEventsDelegate {
public:
    virtual ~RNVAppEventsDelegate() = default;
    virtual void reachedGoal(const std::string& goal) { (void)goal; }
};

// The usage-statistics client: the usage session of this run, the listening total and goals, the
// device registration, and the timed upload of the stored events to "statistics/". It also lends
// its engine on the catalogue host to the ad manager and the service clients.
//
// Threads: the main thread only (callers, the timers and the HTTP callbacks all run there).
class RNVAppEventsManager : public std::enable_shared_from_this<RNVAppEventsManager> {
public:
    static constexpr const char* kGoalListenedTo10H = "RNM_SDK_GOAL_LISTENED_TO_10H";
    static constexpr const char* kGoalListenedTo100H = "RNM_SDK_GOAL_LISTENED_TO_100H";
    static constexpr const char* kGoalUsedSearch = "RNM_SDK_GOAL_USED_SEARCH";
    static constexpr const char* kGoalSearchedForJazz = "RNM_SDK_GOAL_SEARCHED_FOR_JAZZ";
    static constexpr const char* kGoalSearchedForNews = "RNM_SDK_GOAL_SEARCHED_FOR_NEWS";
    static constexpr const char* kUDKeySessionIdentifier = "kUDKeySessionIdentifier";
    static constexpr const char* kUDKeySessionStartDate = "kUDKeySessionStartDate";
    static constexpr const char* kUDKeyDeviceToken = "UDKeyDeviceToken";
    static constexpr const char* kDispatchIntervalSetting = "setting_key.network_requests.dispatch_events.time_interval";
    // Used when the setting is missing, not a number or not positive; shorter ones are raised to the floor.
    static constexpr int64_t kDefaultDispatchIntervalSeconds = 3600;
    static constexpr int64_t kMinimumDispatchIntervalSeconds = 60;

    using Completion = std::function<void(const platform::HttpResponse& operation)>;
    using ErrorHandler = std::function<void(const platform::HttpResponse& operation, const platform::Error& error)>;
    using TokenBlock = std::function<void(const std::optional<std::string>& token)>;

    // With a code name: the first call makes the instance (later code names are ignored). Without:
    // the existing instance, or null while none exists.
    static std::shared_ptr<RNVAppEventsManager> sharedWithServerAppCodeName(const std::optional<std::string>& codename);
    // Tests: forgets the shared instance (its timers stop with it).
    static void discardSharedInstance();

    ~RNVAppEventsManager();
    RNVAppEventsManager(const RNVAppEventsManager&) = delete;
    RNVAppEventsManager& operator=(const RNVAppEventsManager&) = delete;

    const std::string& sessiondID() const { return m_sessionID; }
    const std::string& serverAppCodename() const { return m_serverAppCodename; }
    std::shared_ptr<RNVAppEventsDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<RNVAppEventsDelegate> delegate) { m_delegate = std::move(delegate); }
    const std::shared_ptr<platform::Timer>& eventsDispatchTimer() const { return m_eventsDispatchTimer; }
    // Null when no catalogue host is configured.
    const std::shared_ptr<platform::HttpEngine>& engine() const { return m_engine; }

    // Stores this run's session with its end date and forgets the session keys. What the program
    // runs on quitting, including on SIGTERM and SIGINT; a second call stores nothing more.
    void registerSessionEnd();

    // One tested stream. The listening time is the play date to the end of the test (now while it
    // plays, when no end is given), and 0 s for a stream that did not play or has no play date.
    static void addAppPlaybackEventForRadioID(uint64_t radio, RNV::Data::DateTime startDate,
                                              const std::optional<RNV::Data::DateTime>& playDate,
                                              const std::optional<RNV::Data::DateTime>& endDate, bool success,
                                              uint64_t streamID, const std::string& streamURL, bool metadata,
                                              const std::optional<platform::Error>& error);
    void registerSearchEventWithTerm(const std::optional<std::string>& term, const std::string& origin,
                                     const std::string& countryCode);

    // The stored token at once; otherwise registers the device and hands over what came back (null
    // on any failure, or while another registration is under way).
    void requestDeviceTokenIfNeeded(TokenBlock block);
    // Uploads every stored event; skipped while an upload or a registration is under way.
    void dispatchEvents();

    // POST base path + path with the body as JSON; GET base path + path with the query. Callbacks
    // on the main queue. With no host configured nothing is sent and the error handler runs.
    platform::HttpRequest engineWithPath(const std::string& path, const nlohmann::json& postData,
                                         Completion completion, ErrorHandler errorHandler);
    platform::HttpRequest engineWithPath(const std::string& path, const platform::HttpFields& getData,
                                         Completion completion, ErrorHandler errorHandler);

    // The upload interval for a settings text.
    static int64_t dispatchIntervalFromSetting(const std::string& text);
    // Whether an upload reply counts as accepted: a JSON object whose "objects"."error" is false
    // or missing (the status was checked by the engine).
    // A device token the service sent is stored only when it looks like one: a short text of
    // letters, digits and a few marks, so that the preferences never hold whatever it sent.
    static constexpr std::size_t kMaxTokenLength = 256;
    static bool isStorableToken(const std::string& token);
    static bool uploadAccepted(const platform::HttpResponse& reply);
    // While its request is pending; a cancelled request ends it as an answer would.
    bool uploadInFlight() const { return m_upload.isPending(); }
    bool registrationInFlight() const { return m_registration.isPending(); }

private:
    explicit RNVAppEventsManager(std::string codename);
    void start();
    void reportGoal(const std::string& goal) const;
    void upload(const std::string& token);

    std::string m_serverAppCodename;
    std::string m_sessionID;
    std::weak_ptr<RNVAppEventsDelegate> m_delegate;
    std::shared_ptr<platform::Timer> m_eventsDispatchTimer;
    std::shared_ptr<platform::Timer> m_firstDispatch;
    std::shared_ptr<platform::HttpEngine> m_engine;
    platform::HttpRequest m_upload;
    platform::HttpRequest m_registration;
};
