/*
 * Records how the app is used and sends the stored events to the catalogue service in batches. The
 * recording methods write through RNVDataProvider; a repeating timer and a first run two seconds
 * after start() call dispatchEvents(), which obtains a device token and passes it to upload().
 * That posts four kinds of events and removes the rows only once the reply is accepted. The
 * session's identifier and start date are kept in the user defaults, so a run that stopped without
 * registerSessionEnd() is recorded by the next start(). The engineWithPath() overloads carry these
 * requests and those of other clients.
 */
#include "services/remote/RNVAppEventsManager.h"

#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVDataProviderSettings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "services/settings/RNMDefaults.h"
#include "services/settings/RNVDeviceInfo.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

using platform::HttpResponse;
using platform::UserDefaults;

namespace {

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a reference to the one slot; sharedMutex() must be held while it is read or written.
std::shared_ptr<RNVAppEventsManager>& sharedSlot() {
    static std::shared_ptr<RNVAppEventsManager> instance;
    return instance;
}

bool equalsIgnoringCase(const std::string& text, const char* word) {
    const std::string other(word);
    // The sizes are compared first because std::equal reads as many characters from the second
    // text as the first one has.
    return text.size() == other.size() &&
           std::equal(text.begin(), text.end(), other.begin(), [](char a, char b) {
               // The casts are required: std::tolower is undefined for negative values, which
               // bytes beyond ASCII have where char is signed.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::string nowISO8601() { return RNV::Data::ISO8601String(std::chrono::system_clock::now()); }

const char* appVersion() { return QUORVEL_APP_VERSION; }

}  // namespace

std::shared_ptr<RNVAppEventsManager> RNVAppEventsManager::sharedWithServerAppCodeName(
    const std::optional<std::string>& codename) {
    std::shared_ptr<RNVAppEventsManager> made;
    {
        std::lock_guard guard(sharedMutex());
        // Without a code name this is a pure lookup that can return null. Once an instance exists,
        // a given code name has no effect.
        if (sharedSlot() || !codename) return sharedSlot();
        made.reset(new RNVAppEventsManager(*codename));
        sharedSlot() = made;
    }
    // Called with the mutex released, as start() reads settings and may store an old session. It
    // also needs the owning shared_ptr, because its timers use weak_from_this().
    made->start();
    return made;
}

void RNVAppEventsManager::discardSharedInstance() {
    // Declared before the guard and therefore destroyed after it, so the manager's destructor, if
    // it runs here, runs with the mutex released.
    std::shared_ptr<RNVAppEventsManager> dropped;
    std::lock_guard guard(sharedMutex());
    dropped.swap(sharedSlot());
}

RNVAppEventsManager::RNVAppEventsManager(std::string codename) : m_serverAppCodename(std::move(codename)) {}

RNVAppEventsManager::~RNVAppEventsManager() {
    if (m_eventsDispatchTimer) m_eventsDispatchTimer->invalidate();
    if (m_firstDispatch) m_firstDispatch->invalidate();
}

int64_t RNVAppEventsManager::dispatchIntervalFromSetting(const std::string& text) {
    int64_t seconds = 0;
    // The whole text must be one decimal number. "90s" stops at the "s", so end is not the end of
    // the text and the default applies; an empty text, "0", "-5" and a number too large for 64
    // bits end the same way.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // A missing, unreadable or non-positive setting would make a timer that never rests.
    if (ec != std::errc() || end != text.data() + text.size() || seconds <= 0) return kDefaultDispatchIntervalSeconds;
    // A valid but small interval is raised to the minimum instead of being replaced by the
    // default.
    return std::max(seconds, kMinimumDispatchIntervalSeconds);
}

void RNVAppEventsManager::start() {
    const int64_t interval = dispatchIntervalFromSetting(RNVDataProvider::settingWithKey(kDispatchIntervalSetting));

    const std::string host = RNVDataProviderSettings::host();
    // Without a host m_engine stays null and engineWithPath() answers with an error, so the timers
    // below need no special case.
    if (host.empty()) {
        platform::Log::info("AppEventsManager: no catalogue host configured; usage events are kept, not sent");
    } else {
        platform::HttpEngine::Options options;
        options.headerFields.emplace_back("Authorization", RNVDataProviderSettings::authenticationToken());
        m_engine = platform::HttpEngine::create(RNVDataProviderSettings::scheme() + "://" + host, std::move(options));
    }

    std::weak_ptr<RNVAppEventsManager> weak = weak_from_this();
    m_eventsDispatchTimer = platform::Timer::scheduledTimer(std::chrono::seconds(interval), true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->dispatchEvents();
    });

    auto defaults = UserDefaults::standardUserDefaults();
    // Both values must be read before the new session writes to the same keys further down.
    const auto oldStart = defaults->stringForKey(kUDKeySessionStartDate);
    const auto oldSession = defaults->stringForKey(kUDKeySessionIdentifier);
    // Both are needed to record the old session. If only one is there, no row is added and the new
    // session overwrites it.
    if (oldStart && oldSession) {
        // The previous run ended without a session end: keep its session, with no end date.
        RNVDataProvider::addAppEventsWithSessionId(*oldSession, *oldStart, std::string());
        defaults->remove(kUDKeySessionStartDate);
        defaults->remove(kUDKeySessionIdentifier);
        defaults->synchronize();
    }

    // The member serves this run; the copy in the defaults is what the next start() finds if this
    // run stops without a session end.
    m_sessionID = RNMDeviceInfo::guid();
    defaults->set(kUDKeySessionIdentifier, platform::PlistValue(m_sessionID));
    defaults->set(kUDKeySessionStartDate, platform::PlistValue(nowISO8601()));
    // Written out at once, since the record is of use only if it outlives a sudden end of the
    // process.
    defaults->synchronize();

    // The repeating timer first fires after a full interval, so this single shot sends what
    // earlier runs left behind without that wait.
    m_firstDispatch = platform::Timer::scheduledTimer(std::chrono::seconds(2), false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->dispatchEvents();
    });
}

void RNVAppEventsManager::registerSessionEnd() {
    auto defaults = UserDefaults::standardUserDefaults();
    const auto startText = defaults->stringForKey(kUDKeySessionStartDate);
    // Already ended (the keys are gone): storing it again would give a second end row.
    if (!startText && !defaults->stringForKey(kUDKeySessionIdentifier)) return;
    // The identifier comes from the member, so it is known even if only the start date is still
    // stored. Removing both keys afterwards marks the session as ended, for a second call as well
    // as for the next start().
    RNVDataProvider::addAppEventsWithSessionId(m_sessionID, startText, nowISO8601());
    defaults->remove(kUDKeySessionStartDate);
    defaults->remove(kUDKeySessionIdentifier);
    defaults->synchronize();
}

void RNVAppEventsManager::reportGoal(const std::string& goal) const {
    // The delegate is held weakly; a goal reached while none is alive is dropped.
    if (auto delegate = m_delegate.lock()) delegate->reachedGoal(goal);
}

void RNVAppEventsManager::addAppPlaybackEventForRadioID(uint64_t radio, RNV::Data::DateTime startDate,
                                                        const std::optional<RNV::Data::DateTime>& playDate,
                                                        const std::optional<RNV::Data::DateTime>& endDate,
                                                        bool success, uint64_t streamID, const std::string& streamURL,
                                                        bool metadata, const std::optional<platform::Error>& error) {
    const auto now = std::chrono::system_clock::now();
    // Only time a stream actually played counts; a clock set back gives nothing rather than less.
    double seconds = 0;
    // A stream that failed or has no play date adds 0 seconds. One that played from second 100 to
    // second 250 adds 150, and without an end date the time runs up to now.
    if (success && playDate)
        seconds = std::max(0.0, std::chrono::duration<double>(endDate.value_or(now) - *playDate).count());

    // Read before the increment, because the goal test compares the total on both sides of this
    // event.
    const float previous = RNMDefaults::playTime();
    RNMDefaults::incrementPlayTime(static_cast<float>(seconds));
    const double total = static_cast<double>(previous) + seconds;

    const char* goal = nullptr;
    // A goal belongs to the event that crosses its limit, in seconds: 35900 before plus 200 now
    // gives 36100, which reports ten hours. The next event starts from 36100 and no longer
    // matches. Because of the else, one event reports at most one goal.
    if (previous <= 36000 && total >= 36000)
        goal = kGoalListenedTo10H;
    else if (previous <= 360000 && total >= 360000)
        goal = kGoalListenedTo100H;
    if (goal)
        if (auto shared = sharedWithServerAppCodeName(std::nullopt)) shared->reportGoal(goal);

    // An event without a play date is stored with its start date in that place.
    RNVDataProvider::addAppPlaybackEventForRadioID(radio, startDate, playDate.value_or(startDate), now, success,
                                                   streamID, streamURL, metadata, error);
}

void RNVAppEventsManager::registerSearchEventWithTerm(const std::optional<std::string>& term,
                                                      const std::string& origin, const std::string& countryCode) {
    RNVDataProvider::addAppSearchEventWithSearchTerm(term.value_or(std::string()), origin, countryCode);
    reportGoal(kGoalUsedSearch);
    // The whole term must match apart from case: "Jazz" counts, "smooth jazz" does not. Either
    // match comes in addition to the general search goal.
    if (term && equalsIgnoringCase(*term, "jazz")) reportGoal(kGoalSearchedForJazz);
    if (term && equalsIgnoringCase(*term, "news")) reportGoal(kGoalSearchedForNews);
}

void RNVAppEventsManager::requestDeviceTokenIfNeeded(TokenBlock block) {
    auto defaults = UserDefaults::standardUserDefaults();
    // With a stored token the block runs before this method returns and no request is made. An
    // empty stored text counts as no token.
    if (auto token = defaults->stringForKey(kUDKeyDeviceToken); token && !token->empty()) {
        block(*token);
        return;
    }
    // No second registration is started beside a running one. This caller gets no token and has to
    // ask again, as dispatchEvents() does on a later tick.
    if (registrationInFlight()) {
        block(std::nullopt);
        return;
    }

    nlohmann::json body = nlohmann::json::object();
    const auto [width, height] = RNMDeviceInfo::screenSize();
    body["screen_width"] = width;
    body["screen_height"] = height;
    // An unknown serial number, system version or hardware model is left out of the body, whereas
    // an unknown country is sent as an empty text.
    if (auto serial = RNMDeviceInfo::serialNumber()) body["serial_number"] = *serial;
    body["device_type"] = RNMDeviceInfo::deviceType();
    if (auto os = RNMDeviceInfo::OSVersion(); !os.empty()) body["os_version"] = os;
    body["locale"] = RNMDeviceInfo::currentLocale();
    if (auto model = RNMDeviceInfo::hardwareModel(); !model.empty()) body["hardware_model"] = model;
    body["country_code"] = RNMDeviceInfo::currentCountryCode().value_or(std::string());
    body["app_codename"] = m_serverAppCodename;
    body["app_version"] = appVersion();

    // The success and the error handler both need the block, so they share one copy of it.
    auto shared = std::make_shared<TokenBlock>(std::move(block));
    m_registration = engineWithPath(
        "register_device/", body,
        [shared](const HttpResponse& reply) {
            // The expected answer is {"objects": {"device_token": "..."}}. With any other shape
            // the token stays unset, nothing is stored and the block gets nullopt. The type is
            // tested before get<std::string>(), which throws for a value that is not a string.
            std::optional<std::string> token;
            if (auto json = reply.json(); json && json->is_object()) {
                auto objects = json->find("objects");
                if (objects != json->end() && objects->is_object()) {
                    auto found = objects->find("device_token");
                    if (found != objects->end() && found->is_string() && isStorableToken(found->get<std::string>()))
                        token = found->get<std::string>();
                    else if (found != objects->end())
                        platform::Log::warning("AppEventsManager: the service's device token is not stored: not a token");
                }
            }
            // Stored before the block runs, so a token request made from inside the block already
            // finds it.
            if (token) {
                auto store = UserDefaults::standardUserDefaults();
                store->set(kUDKeyDeviceToken, platform::PlistValue(*token));
                store->synchronizeSoon();
            }
            (*shared)(token);
        },
        [shared](const HttpResponse&, const platform::Error&) {
            (*shared)(std::nullopt);
        });
}

void RNVAppEventsManager::dispatchEvents() {
    // A tick that comes while the previous upload or registration is still running is skipped; the
    // events wait in the database for the next one.
    if (uploadInFlight() || registrationInFlight()) return;
    std::weak_ptr<RNVAppEventsManager> weak = weak_from_this();
    requestDeviceTokenIfNeeded([weak](const std::optional<std::string>& token) {
        auto self = weak.lock();
        // Without a token nothing is read or removed, so the events stay for a later tick.
        if (!self || !token) return;
        self->upload(*token);
    });
}

void RNVAppEventsManager::upload(const std::string& token) {
    // Checked again because the token may come only after a registration round trip, and another
    // upload may have begun by then.
    if (uploadInFlight()) return;
    // Sent events could not be removed from a read-only database: each tick would send them again.
    if (auto provider = RNVDataProvider::sharedInstance(); !provider || provider->isReadOnly()) return;
    // Each table's rows with the highest id read at once, so that acceptance removes only what went out.
    auto [plays, playsUpTo] = RNVDataProvider::appPlaybackEventsWithHighestId();
    auto [searches, searchesUpTo] = RNVDataProvider::appSearchEventsWithHighestId();
    auto [usage, usageUpTo] = RNVDataProvider::appUsageEventsWithHighestId();
    auto [songs, songsUpTo] = RNVDataProvider::appSongEventsWithHighestId();

    // Playback events that isEqual() takes for the same are sent once, and a success wins: failure
    // then success sends the success, and so does success then failure. Rows dropped here still
    // fall under playsUpTo, so they are removed with the others after acceptance.
    std::vector<std::shared_ptr<KolmAppPlaybackEvent>> kept;
    if (plays) {
        for (const auto& event : *plays) {
            auto equal = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k->isEqual(*event); });
            if (equal == kept.end())
                kept.push_back(event);
            else if (event->success())
                *equal = event;
        }
    }
    // Each list starts as an explicit array, so a kind without events is sent as [] and not as
    // null.
    nlohmann::json playsJson = nlohmann::json::array();
    for (const auto& event : kept) playsJson.push_back(event->jsonData());
    nlohmann::json searchesJson = nlohmann::json::array();
    if (searches)
        for (const auto& event : *searches) searchesJson.push_back(event->jsonData());
    nlohmann::json usageJson = nlohmann::json::array();
    if (usage) usageJson = KolmAppUsageEvent::jsonDataFromAppUsageEvents(*usage);
    nlohmann::json songsJson = nlohmann::json::array();
    if (songs)
        for (const auto& event : *songs) songsJson.push_back(event->jsonData());

    // With nothing to report no request is made. The test has to come before the body is built,
    // which moves the arrays away.
    if (playsJson.empty() && searchesJson.empty() && usageJson.empty() && songsJson.empty()) return;

    nlohmann::json body = {
        {"plays", std::move(playsJson)},   {"searches", std::move(searchesJson)},
        {"app_usage", std::move(usageJson)}, {"songs", std::move(songsJson)},
        {"device_token", token},           {"app_codename", m_serverAppCodename},
        {"user_token", ""},                {"app_version", appVersion()},
    };
    m_upload = engineWithPath(
        "statistics/", body,
        [playsUpTo = playsUpTo, searchesUpTo = searchesUpTo, usageUpTo = usageUpTo,
         songsUpTo = songsUpTo](const HttpResponse& reply) {
            // A refused reply removes nothing, so the same rows are read and sent again by the
            // next upload.
            if (!uploadAccepted(reply)) {
                platform::Log::warning("AppEventsManager: upload not accepted; events kept for the next one");
                return;
            }
            // Each kind is removed up to its own highest id. If 40 was the highest one read, a row
            // stored as 41 during the upload stays for the next round. An id of 0 skips the
            // removal.
            if (playsUpTo > 0) RNVDataProvider::removeAppPlaybackEventsUpTo(playsUpTo);
            if (searchesUpTo > 0) RNVDataProvider::removeAppSearchEventsUpTo(searchesUpTo);
            if (usageUpTo > 0) RNVDataProvider::removeAppUsageEventsUpTo(usageUpTo);
            if (songsUpTo > 0) RNVDataProvider::removeAppSongEventsUpTo(songsUpTo);
        },
        [](const HttpResponse&, const platform::Error&) {});
}

bool RNVAppEventsManager::isStorableToken(const std::string& token) {
    if (token.empty() || token.size() > kMaxTokenLength) return false;
    // A single character outside this set, such as a space, a quote or a line break, refuses the
    // whole token. The parameter is an unsigned char because std::isalnum is undefined for
    // negative values.
    return std::all_of(token.begin(), token.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':' || c == '=' || c == '+' || c == '/';
    });
}

bool RNVAppEventsManager::uploadAccepted(const HttpResponse& reply) {
    if (reply.status < 200 || reply.status > 299) return false;
    // A captive portal or proxy page says 200 too: only the service's own JSON object counts.
    auto json = reply.json();
    if (!json || !json->is_object()) return false;
    auto objects = json->find("objects");
    // A JSON object without an "objects" dictionary reports no error and counts as accepted.
    if (objects == json->end() || !objects->is_object()) return true;
    auto error = objects->find("error");
    // Absent, null, false and 0 all mean no error. {"objects": {"error": 3}} is refused, and so is
    // {"objects": {"error": "0"}}, because a text is not read as a number and falls through to the
    // last return.
    if (error == objects->end() || error->is_null()) return true;
    if (error->is_boolean()) return !error->get<bool>();
    if (error->is_number()) return error->get<double>() == 0;
    return false;
}

platform::HttpRequest RNVAppEventsManager::engineWithPath(const std::string& path, const nlohmann::json& postData,
                                                          Completion completion, ErrorHandler errorHandler) {
    // The error is queued instead of being reported from inside this call, so a caller on the main
    // thread has stored the returned empty request before its handler runs.
    if (!m_engine) {
        platform::MainQueue::async([errorHandler = std::move(errorHandler)] {
            if (errorHandler) errorHandler(HttpResponse{}, platform::Error{"RNVAppEventsManager", 0, "No service host"});
        });
        return {};
    }
    // The engine reports the error first and the reply second, while ErrorHandler takes them the
    // other way round; the wrapper swaps them. Both wrappers accept an empty function, so callers
    // may leave out either handler.
    return m_engine->post(
        RNVDataProviderSettings::baseURLPath() + path, postData,
        [completion = std::move(completion)](const HttpResponse& r) { if (completion) completion(r); },
        [errorHandler = std::move(errorHandler)](const platform::Error& e, const HttpResponse& r) {
            if (errorHandler) errorHandler(r, e);
        });
}

platform::HttpRequest RNVAppEventsManager::engineWithPath(const std::string& path, const platform::HttpFields& getData,
                                                          Completion completion, ErrorHandler errorHandler) {
    // Keeps the posting overload's behaviour: an empty request is returned and the error arrives
    // later on the main queue, with a default-constructed reply.
    if (!m_engine) {
        platform::MainQueue::async([errorHandler = std::move(errorHandler)] {
            if (errorHandler) errorHandler(HttpResponse{}, platform::Error{"RNVAppEventsManager", 0, "No service host"});
        });
        return {};
    }
    // The fields go to the engine's get() instead of a JSON body to post(); the base path, the
    // tolerance for empty handlers and the swapped error arguments are the same as above.
    return m_engine->get(
        RNVDataProviderSettings::baseURLPath() + path, getData,
        [completion = std::move(completion)](const HttpResponse& r) { if (completion) completion(r); },
        [errorHandler = std::move(errorHandler)](const platform::Error& e, const HttpResponse& r) {
            if (errorHandler) errorHandler(r, e);
        });
}
