/*
 * Sends catalogue requests through the shared usage-events manager and turns the replies into
 * stations, a plain success or raw JSON. Calls that need the device token go through one helper
 * that waits for it before the body is built, while the list and ad-settings calls only wait for a
 * short delay. Both station requests end in the same step, which looks up the replied IDs in the
 * local catalogue and picks the success or the error block. Nothing is kept between calls except
 * the account token in the settings.
 */
#include "services/remote/RNMEntitiesManager.h"

#include "platform/foundation/JsonReader.h"

#include "data/provider/RNVDataProvider.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "services/settings/RNMDefaults.h"
#include "services/remote/RNVAppEventsManager.h"

namespace {

std::shared_ptr<RNVAppEventsManager> entitiesEvents() { return RNVAppEventsManager::sharedWithServerAppCodeName(std::nullopt); }

// Runs `work` with the usage-events manager and the device token once it is known; without either,
// the error block is called with no error.
void entitiesWithDeviceToken(
    const RNMEntitiesManager::Failure& onError,
    std::function<void(const std::shared_ptr<RNVAppEventsManager>&, const std::string&)> work) {
    auto events = entitiesEvents();
    // Here nothing can ask for a token, so the call ends without running either block.
    if (!events) return;
    events->requestDeviceTokenIfNeeded([onError, work](const std::optional<std::string>& deviceToken) {
        // The token may arrive later, so the manager is looked up again and not carried over from
        // the outer call. If it is gone by then, the caller does hear about it through the error
        // block.
        auto current = entitiesEvents();
        if (!deviceToken || !current) {
            if (onError) onError(std::nullopt);
            return;
        }
        work(current, *deviceToken);
    });
}

void entitiesRadiosJson(const std::optional<nlohmann::json>& json, const RNMEntitiesManager::RadiosBlock& onSuccess,
                        const RNMEntitiesManager::Failure& onError) {
    // A reply that isn't JSON, one of the wrong shape and one whose stations are all unknown here
    // end up as the same empty list. The caller gets the error block without an error for each of
    // them, so a success block can count on at least one station.
    auto radios = json ? RNMEntitiesManager::radiosFromReply(*json) : RNMEntitiesManager::Radios{};
    if (radios.empty()) {
        if (onError) onError(std::nullopt);
        return;
    }
    if (onSuccess) onSuccess(radios);
}

void entitiesRadiosReply(const platform::HttpResponse& reply, const RNMEntitiesManager::RadiosBlock& onSuccess,
                         const RNMEntitiesManager::Failure& onError) {
    entitiesRadiosJson(reply.json(), onSuccess, onError);
}

// The account token is both a credential and, for the service, always present.
std::string entitiesUserToken() {
    auto token = RNMDefaults::loginUserToken();
    if (!token) {
        // The empty string is written back, so the settings hold a token from the first request on
        // and not just this one body.
        RNMDefaults::setLoginUserToken(std::string());
        return {};
    }
    return *token;
}

}  // namespace

std::shared_ptr<RNMEntitiesManager> RNMEntitiesManager::sharedInstance() {
    // A function-local static is built once, on the first call, even if several threads arrive
    // together.
    static const auto instance = std::make_shared<RNMEntitiesManager>();
    return instance;
}

RNMEntitiesManager::Radios RNMEntitiesManager::radiosFromReply(const nlohmann::json& reply) {
    Radios radios;
    // Each level is checked for its type before it is searched, so a malformed reply gives an
    // empty list and no JSON exception.
    if (!reply.is_object()) return radios;
    auto objects = reply.find("objects");
    if (objects == reply.end() || !objects->is_object()) return radios;
    auto list = objects->find("radios");
    if (list == objects->end() || !list->is_array()) return radios;
    for (const auto& id : *list) {
        // Text and fractional numbers are passed over without dropping the rest. For [12, "7",
        // 99], where the catalogue has no station 99, the result holds station 12 alone. The
        // reply's order is kept, and a repeated ID is added again.
        if (!id.is_number_integer()) continue;
        if (auto radio = RNVDataProvider::radioWithID(id.get<uint64_t>())) radios.push_back(radio);
    }
    return radios;
}

void RNMEntitiesManager::requestYouMayLike(const std::string& listName, RadiosBlock onSuccess, Failure onError) {
    // The lambda copies the list name and both blocks. The name is a reference parameter and may
    // be gone when the delay of one second ends, so capturing by reference would not do.
    platform::MainQueue::after(std::chrono::seconds(1), [=] {
        auto events = entitiesEvents();
        // Without a manager at the time of sending, neither block runs.
        if (!events) return;
        events->engineWithPath(
            "radiolist/", platform::HttpFields{{"list", listName}, {"format", "json"}},
            [=](const platform::HttpResponse& reply) { entitiesRadiosReply(reply, onSuccess, onError); },
            [=](const platform::HttpResponse&, const platform::Error& error) {
                if (onError) onError(error);
            });
    });
}

void RNMEntitiesManager::requestRecommendedRadios(const std::string& codename, RadiosBlock onSuccess,
                                                  Failure onError) {
    platform::MainQueue::after(std::chrono::seconds(1), [=] {
        // The delay comes first and the token request second, so the body is built with the
        // settings as they are at the moment of sending.
        entitiesWithDeviceToken(onError, [=](const std::shared_ptr<RNVAppEventsManager>& events,
                                             const std::string& deviceToken) {
            nlohmann::json body = {{"user_token", entitiesUserToken()},
                                   {"device_token", deviceToken},
                                   {"country_code", RNMDefaults::defaultCountryCode()},
                                   {"app_codename", codename}};
            // Neither token goes to the log.
            nlohmann::json loggable = body;
            loggable.erase("user_token");
            loggable.erase("device_token");
            platform::Log::info("kkvra->%s", platform::jsonForLog(loggable).c_str());
            events->engineWithPath(
                "recommended/?format=json", body,
                [=](const platform::HttpResponse& reply) {
                    // The reply is parsed once and the result serves both the log and the station
                    // lookup. The log step changes nothing: a reply without "objects" still goes
                    // on and ends in the error block.
                    auto json = reply.json();
                    if (json && json->is_object() && json->contains("objects"))
                        platform::Log::info("kkvra->%s", platform::jsonForLog((*json)["objects"]).c_str());
                    entitiesRadiosJson(json, onSuccess, onError);
                },
                [=](const platform::HttpResponse&, const platform::Error& error) {
                    if (onError) onError(error);
                });
        });
    });
}

void RNMEntitiesManager::sendSuggestedRadioWithName(const std::string& name, const std::string& website,
                                                    const std::string& streamURL, Success onSuccess,
                                                    Failure onError) {
    // This request has no start delay; it waits only for the device token. The app code name comes
    // from the manager and is not a parameter, unlike in requestRecommendedRadios.
    entitiesWithDeviceToken(onError, [=](const std::shared_ptr<RNVAppEventsManager>& events,
                                         const std::string& deviceToken) {
        nlohmann::json body = {{"name", name},
                               {"website", website},
                               {"stream_url", streamURL},
                               {"app_codename", events->serverAppCodename()},
                               {"user_token", entitiesUserToken()},
                               {"device_token", deviceToken}};
        events->engineWithPath(
            "suggest_radio/?format=json", body,
            [=](const platform::HttpResponse& reply) {
                auto json = reply.json();
                // Only an explicit boolean true at "objects"."error" counts as a refusal. A reply
                // of {"objects":{"error":true}} runs the error block, while a missing flag, a flag
                // of 1 or a body that isn't JSON counts as success.
                bool error = false;
                if (json && json->is_object()) {
                    auto objects = json->find("objects");
                    if (objects != json->end() && objects->is_object()) {
                        auto flag = objects->find("error");
                        error = flag != objects->end() && flag->is_boolean() && flag->get<bool>();
                    }
                }
                if (error) {
                    if (onError) onError(std::nullopt);
                } else if (onSuccess) {
                    onSuccess();
                }
            },
            [=](const platform::HttpResponse&, const platform::Error& e) {
                if (onError) onError(e);
            });
    });
}

void RNMEntitiesManager::requestAdSettings(const std::string& codename, const std::string& currentLocale,
                                           ObjectsBlock onSuccess) {
    platform::MainQueue::after(std::chrono::milliseconds(100), [=] {
        auto events = entitiesEvents();
        if (!events) return;
        events->engineWithPath(
            "adsettings/", platform::HttpFields{{"app_codename", codename}, {"locale", currentLocale}, {"format", "json"}},
            [=](const platform::HttpResponse& reply) {
                auto json = reply.json();
                // The key must be known to exist before it is read with [] below, which would
                // otherwise insert a null and hand that to the caller.
                if (!json || !json->is_object() || !json->contains("objects")) return;
                // The value is passed on as it came, whatever its JSON type, so the block has to
                // check the shape itself.
                if (onSuccess) onSuccess((*json)["objects"]);
            },
            [](const platform::HttpResponse&, const platform::Error&) {});
    });
}
