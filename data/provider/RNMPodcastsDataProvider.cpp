/*
 * Fetches podcast lists, episode lists and single podcasts as JSON and turns each array element
 * into a KolmPodcastEpisode. Each public request builds an Operation and sends it through
 * performRequestWithOperation, whose JSON block converts the answer with one of the FromJSON
 * functions. The two list requests share listOrError, which reports an empty result as an error,
 * while podcastById hands over its list even when empty. The engine is the only state a client
 * holds.
 */
#include "data/provider/RNMPodcastsDataProvider.h"

#include "data/provider/ServiceText.h"
#include "platform/foundation/AsciiText.h"

#include <utility>

using kolm::textValue;

namespace {

// Episode lists of long-running podcasts are the largest answers; they are parsed on the main queue.
constexpr std::size_t kPodcastsBodyCap = 2u << 20;

// An answer that is not an array counts as an empty one.
RNMPodcastsDataProvider::EpisodeList episodes(
    const std::optional<nlohmann::json>& answer,
    std::shared_ptr<KolmPodcastEpisode> (*make)(const nlohmann::json&)) {
    // Nothing is filtered: an array of three elements gives three entries in the same order. The
    // list is therefore empty only for an empty array or an unusable answer.
    RNMPodcastsDataProvider::EpisodeList list;
    if (answer && answer->is_array())
        for (const auto& element : *answer) list.push_back(make(element));
    return list;
}

// The block of a list request: a list with items to the completion, else the "EmptyData" error.
RNMPodcastsDataProvider::JsonResponseBlock listOrError(
    std::shared_ptr<KolmPodcastEpisode> (*make)(const nlohmann::json&), const char* emptyDescription,
    RNMPodcastsDataProvider::Completion onCompletion, RNMPodcastsDataProvider::ErrorBlock onError) {
    // Everything is captured by copy because the block runs after this function has returned. It
    // may run twice, for a cached and then a fresh answer, so the captures must not be moved out.
    // emptyDescription is captured as a bare pointer and must outlive the request, as the class
    // constants do.
    return [=](const std::optional<nlohmann::json>& answer) {
        RNMPodcastsDataProvider::EpisodeList list = episodes(answer, make);
        if (!list.empty()) {
            if (onCompletion) onCompletion(list);
        } else if (onError) {
            // An unparsed answer, one that is not an array and an empty array all end here with
            // the same error.
            onError(RNMPodcastsDataProvider::emptyDataError(emptyDescription));
        }
    };
}

std::optional<std::string> largeImage(const nlohmann::json& json) {
    auto image = textValue(json, "image");
    if (image) *image = servicetext::largeArtwork(std::move(*image));
    return image;
}

}  // namespace

// Domain and code are the same for both list requests; only the description tells them apart.
platform::Error RNMPodcastsDataProvider::emptyDataError(const std::string& description) {
    return platform::Error{kErrorDomain, kErrorCode, description};
}

std::shared_ptr<RNMPodcastsDataProvider> RNMPodcastsDataProvider::create(const PodcastsServiceSettings& settings,
                                                                         std::string cacheFolder) {
    platform::HttpEngine::Options options;
    // No authorization; "Accept-Encoding" (gzip) is offered by the HTTP layer itself.
    options.bodyCap = kPodcastsBodyCap;
    options.cache = true;
    options.cacheFolder = cacheFolder.empty() ? platform::HttpEngine::defaultCacheFolder("RNMPodcastsDataProvider")
                                              : std::move(cacheFolder);
    auto engine = platform::HttpEngine::create(settings.scheme + "://" + settings.host + "/api", std::move(options));
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<RNMPodcastsDataProvider>(new RNMPodcastsDataProvider(std::move(engine)));
}

std::shared_ptr<RNMPodcastsDataProvider> RNMPodcastsDataProvider::sharedInstance() {
    // Initialisation of a local static runs once even when several threads arrive together. The
    // pointer is never deleted, so the client stays usable while other statics are destroyed at
    // exit.
    static const auto* instance =
        new std::shared_ptr<RNMPodcastsDataProvider>(create(PodcastsServiceSettings::load()));
    return *instance;
}

platform::HttpRequest RNMPodcastsDataProvider::performRequestWithOperation(const Operation& operation,
                                                                          JsonResponseBlock jsonResponseBlock,
                                                                          ErrorBlock onError) {
    return servicetext::getJson(*m_engine, operation.path, operation.query, std::move(jsonResponseBlock),
                                std::move(onError));
}

void RNMPodcastsDataProvider::podcastsForCountry(const std::string& countryCode, Completion onCompletion,
                                                 ErrorBlock onError) {
    // The country is sent in lower case, so "DE" becomes "de". onError is copied into both
    // arguments because it serves two cases, an empty list and a failed request; moving it into
    // one could leave the other without a block. The request handle is not passed on to the
    // caller.
    performRequestWithOperation(
        {"getPodcasts.json", {{"country", platform::asciiLowercased(countryCode)}}},
        listOrError(&podcastInfoFromJSON, kNoPodcastsDescription, std::move(onCompletion), onError), onError);
}

platform::HttpRequest RNMPodcastsDataProvider::episodesForPodcast(int podcastId, Completion onCompletion,
                                                                 ErrorBlock onError) {
    return performRequestWithOperation(
        {"getEpisodes.json", {{"podcast_id", std::to_string(podcastId)}}},
        listOrError(&episodeInfoFromJSON, kNoEpisodesDescription, std::move(onCompletion), onError), onError);
}

platform::HttpRequest RNMPodcastsDataProvider::podcastById(int podcastId, const std::string& countryCode,
                                                          Completion onCompletion, ErrorBlock /*onError*/) {
    return performRequestWithOperation(
        {"getPodcastInfo.json", {{"podcast_id", std::to_string(podcastId)}, {"country", countryCode}}},
        [countryCode, onCompletion = std::move(onCompletion)](const std::optional<nlohmann::json>& answer) {
            EpisodeList list = episodes(answer, &podcastParentInfoFromJSON);
            // Replaces the country that podcastParentInfoFromJSON read from the answer, so each
            // entry carries the code the caller asked with.
            for (auto& podcast : list) podcast->setCountry_code(countryCode);
            if (onCompletion) onCompletion(list);
        },
        nullptr);
}

std::shared_ptr<KolmPodcastEpisode> RNMPodcastsDataProvider::podcastInfoFromJSON(const nlohmann::json& json) {
    auto podcast = KolmPodcastEpisode::create();
    podcast->setTitle(textValue(json, "name"));
    podcast->setImageURL(largeImage(json));
    podcast->setSubTitle(textValue(json, "artists"));
    podcast->setObjectID(servicetext::idValue(json, "id"));
    return podcast;
}

// Only title and stream URL are filled in here; no object or parent id is set from the answer.
std::shared_ptr<KolmPodcastEpisode> RNMPodcastsDataProvider::episodeInfoFromJSON(const nlohmann::json& json) {
    auto episode = KolmPodcastEpisode::create();
    episode->setTitle(textValue(json, "title"));
    episode->setStreamURL(textValue(json, "url"));
    return episode;
}

std::shared_ptr<KolmPodcastEpisode> RNMPodcastsDataProvider::podcastParentInfoFromJSON(const nlohmann::json& json) {
    // The podcast is described as its own parent: an element with id 7 gets 7 as both object id
    // and parent id, and its name and artists also serve as parent title and subtitle.
    auto podcast = podcastInfoFromJSON(json);
    podcast->setParentID(servicetext::idValue(json, "id"));
    podcast->setCountry_code(textValue(json, "country"));
    podcast->setParentTitle(textValue(json, "name"));
    podcast->setParentSubtitle(textValue(json, "artists"));
    return podcast;
}
