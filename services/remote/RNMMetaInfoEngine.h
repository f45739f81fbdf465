#pragma once

#include "data/provider/ServiceSettings.h"
#include "data/wrappers/KolmTop.h"
#include "platform/net/HttpEngine.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// Client of the music store's search service: a song found by a search text, or looked up by its
// track id. Answers fetched before come from the response cache first, then again from the network.
//
// Threads: requests are started on the main thread; every completion runs on the main queue, also
// for an answer that does not parse. The engine is fixed once made; nothing else is kept.
class RNMMetaInfoEngine {
public:
    // The song found, or null: no result, an answer that does not parse, a failed request.
    using SongCompletion = std::function<void(const std::shared_ptr<KolmTop>& song)>;
    // The song with its country, or a music holding only the country when the store has no such
    // track; null when the request failed.
    using MusicCompletion = std::function<void(const std::shared_ptr<KolmMusic>& music)>;

    // Made on first use from the music-store settings; never released.
    static std::shared_ptr<RNMMetaInfoEngine> sharedInstance();
    // An engine as the shared one is made; the cache folder defaults to the engine's own.
    static std::shared_ptr<RNMMetaInfoEngine> create(const MusicStoreServiceSettings& settings,
                                                     std::string cacheFolder = {});

    // Searches one song in the device's country; the country code argument is not used.
    void searchDataForCountryCode(const std::optional<std::string>& countryCode, const std::string& text,
                                  SongCompletion onCompleted);
    // Looks up a track in the given country, or in the device's when none is given.
    void seachByIdAndCountryCode(int trackId, const std::optional<std::string>& countryCode,
                                 MusicCompletion onCompleted);
    // Cancels every request of this engine under way: none of their completions runs.
    void cancelAllSearchOperations();

    // The first result of a store answer as a song; null without a result.
    static std::shared_ptr<KolmTop> musicContentFromItunesJSON(const nlohmann::json& answer);

    const std::shared_ptr<platform::HttpEngine>& engine() const { return m_engine; }

private:
    RNMMetaInfoEngine(std::shared_ptr<platform::HttpEngine> engine, std::string affiliateToken)
        : m_engine(std::move(engine)), m_affiliateToken(std::move(affiliateToken)) {}

    const std::shared_ptr<platform::HttpEngine> m_engine;
    const std::string m_affiliateToken;
};
