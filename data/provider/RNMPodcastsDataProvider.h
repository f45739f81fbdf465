#pragma once

#include "data/provider/ServiceSettings.h"
#include "data/wrappers/KolmPodcastEpisode.h"
#include "platform/foundation/Error.h"
#include "platform/net/HttpEngine.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Client of the podcasts catalogue service: the podcasts of a country, the episodes of a podcast
// and one podcast's information, each as a list of podcast episodes.
//
// Threads: requests may be started from any thread; every block runs on the main queue. The
// engine is fixed once made; nothing else is kept.
class RNMPodcastsDataProvider {
public:
    using EpisodeList = std::vector<std::shared_ptr<KolmPodcastEpisode>>;
    using Completion = std::function<void(const EpisodeList&)>;
    using ErrorBlock = std::function<void(const platform::Error&)>;
    // The parsed answer; nothing when it does not parse.
    using JsonResponseBlock = std::function<void(const std::optional<nlohmann::json>&)>;

    // A GET below the service's "api" path: path and query items.
    struct Operation {
        std::string path;
        platform::HttpFields query;
    };

    static constexpr const char* kErrorDomain = "EmptyData";
    static constexpr int kErrorCode = 199;
    static constexpr const char* kNoPodcastsDescription = "There are no Podcasts available for this country";
    static constexpr const char* kNoEpisodesDescription = "There is no Podcasts available podcast for this country";

    // Made on first use from the podcasts settings; never released.
    static std::shared_ptr<RNMPodcastsDataProvider> sharedInstance();
    // A client as the shared one is made; the cache folder defaults to the client's own.
    static std::shared_ptr<RNMPodcastsDataProvider> create(const PodcastsServiceSettings& settings,
                                                           std::string cacheFolder = {});

    // With a cached answer the completion may run twice.
    void podcastsForCountry(const std::string& countryCode, Completion onCompletion, ErrorBlock onError);
    platform::HttpRequest episodesForPodcast(int podcastId, Completion onCompletion, ErrorBlock onError);
    // The completion always gets the list, empty or not; request errors are dropped (the error
    // block is not used).
    platform::HttpRequest podcastById(int podcastId, const std::string& countryCode, Completion onCompletion,
                                      ErrorBlock onError);

    static std::shared_ptr<KolmPodcastEpisode> podcastInfoFromJSON(const nlohmann::json& json);
    static std::shared_ptr<KolmPodcastEpisode> episodeInfoFromJSON(const nlohmann::json& json);
    static std::shared_ptr<KolmPodcastEpisode> podcastParentInfoFromJSON(const nlohmann::json& json);

    // Runs a GET: the parsed answer goes to the JSON block, errors to the error block except those
    // that follow an answer from the cache. A request cancelled by its URL calls neither.
    platform::HttpRequest performRequestWithOperation(const Operation& operation, JsonResponseBlock jsonResponseBlock,
                                                      ErrorBlock onError);

    static platform::Error emptyDataError(const std::string& description);

    const std::shared_ptr<platform::HttpEngine>& engine() const { return m_engine; }

private:
    explicit RNMPodcastsDataProvider(std::shared_ptr<platform::HttpEngine> engine) : m_engine(std::move(engine)) {}

    const std::shared_ptr<platform::HttpEngine> m_engine;
};
