#pragma once

#include "data/wrappers/KolmRadio.h"
#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Recommendations, "you may like" lists, station suggestions and ad settings from the catalogue
// service, through the usage events manager's request methods. No state of its own.
//
// Threads: the main thread only (the delayed sends and the replies run there).
class RNMEntitiesManager {
public:
    using Radios = std::vector<std::shared_ptr<KolmRadio>>;
    using RadiosBlock = std::function<void(const Radios& radios)>;
    using Success = std::function<void()>;
    // The HTTP error, or nothing when the answer held nothing usable.
    using Failure = std::function<void(const std::optional<platform::Error>& error)>;
    using ObjectsBlock = std::function<void(const nlohmann::json& objects)>;

    static std::shared_ptr<RNMEntitiesManager> sharedInstance();

    void requestYouMayLike(const std::string& listName, RadiosBlock onSuccess, Failure onError);
    void requestRecommendedRadios(const std::string& codename, RadiosBlock onSuccess, Failure onError);
    void sendSuggestedRadioWithName(const std::string& name, const std::string& website, const std::string& streamURL,
                                    Success onSuccess, Failure onError);
    void requestAdSettings(const std::string& codename, const std::string& currentLocale, ObjectsBlock onSuccess);

    // The stations of a reply's "objects"."radios" that the catalogue holds.
    static Radios radiosFromReply(const nlohmann::json& reply);
};
