/*
 * Turns a search text or a track id into one store request and hands the first result of the
 * answer to the caller as a song. Both request methods build their query fields, send them with
 * servicetext::getJson on the HTTP engine made in create(), and parse the reply with
 * musicContentFromItunesJSON(). An answer without a usable song ends differently in the two: a
 * search completes with null, a lookup with a music object that holds only the country.
 */
#include "services/remote/RNMMetaInfoEngine.h"

#include "data/provider/ServiceText.h"
#include "services/settings/RNVDeviceInfo.h"

#include <utility>

using kolm::textValue;
using servicetext::member;

namespace {

// Search answers hold one song; a large answer is no answer of this service.
constexpr std::size_t kMetaInfoBodyCap = 1u << 20;

// Every "100x100" of an artwork URL replaced by "400x400", the larger picture.
std::string metaInfoLargeArtwork(std::string url) {
    static const std::string small = "100x100";
    static const std::string large = "400x400";
    // The search resumes behind the inserted text, so a replacement is not scanned again: in
    // "a/100x100bb.jpg" the match at 2 gives "a/400x400bb.jpg" and the next find starts at 9.
    for (auto pos = url.find(small); pos != std::string::npos; pos = url.find(small, pos + large.size()))
        url.replace(pos, small.size(), large);
    return url;
}

}  // namespace

std::shared_ptr<RNMMetaInfoEngine> RNMMetaInfoEngine::create(const MusicStoreServiceSettings& settings,
                                                             std::string cacheFolder) {
    platform::HttpEngine::Options options;
    options.bodyCap = kMetaInfoBodyCap;
    options.cache = true;
    options.cacheFolder =
        cacheFolder.empty() ? platform::HttpEngine::defaultCacheFolder("RNMMetaInfoEngine") : std::move(cacheFolder);
    auto engine = platform::HttpEngine::create(settings.scheme + "://" + settings.host, std::move(options));
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<RNMMetaInfoEngine>(new RNMMetaInfoEngine(std::move(engine), settings.affiliateToken));
}

std::shared_ptr<RNMMetaInfoEngine> RNMMetaInfoEngine::sharedInstance() {
    // The pointer is allocated and never deleted, so no destructor runs for it at process exit.
    // The static is initialised once, even if several threads arrive together.
    static const auto* instance = new std::shared_ptr<RNMMetaInfoEngine>(create(MusicStoreServiceSettings::load()));
    return *instance;
}

void RNMMetaInfoEngine::searchDataForCountryCode(const std::optional<std::string>&, const std::string& text,
                                                 SongCompletion onCompleted) {
    // Every value is escaped: the search text is the user's, the country the locale's.
    const platform::HttpFields query = {{"at", m_affiliateToken},
                                        {"media", "music"},
                                        {"entity", "musicTrack"},
                                        {"limit", "1"},
                                        {"country", RNMDeviceInfo::currentCountryCode().value_or("")},
                                        {"term", text}};
    // Both handlers end in onCompleted, so a caller that gets null cannot tell an empty result
    // from a failed request.
    servicetext::getJson(
        *m_engine, "search", query,
        [onCompleted](const std::optional<nlohmann::json>& answer) {
            auto song = answer ? musicContentFromItunesJSON(*answer) : nullptr;
            if (onCompleted) onCompleted(song);
        },
        [onCompleted](const platform::Error&) {
            if (onCompleted) onCompleted(nullptr);
        });
}

void RNMMetaInfoEngine::seachByIdAndCountryCode(int trackId, const std::optional<std::string>& countryCode,
                                                MusicCompletion onCompleted) {
    // Settled before the request and captured by the reply handler, so the query and the returned
    // music carry the same country. With neither a given nor a device country, the query holds an
    // empty text and the music gets nullopt.
    const std::optional<std::string> country = countryCode ? countryCode : RNMDeviceInfo::currentCountryCode();
    const platform::HttpFields query = {{"id", std::to_string(trackId)}, {"country", country.value_or("")}};
    servicetext::getJson(
        *m_engine, "lookup", query,
        [onCompleted, country](const std::optional<nlohmann::json>& answer) {
            auto song = answer ? musicContentFromItunesJSON(*answer) : nullptr;
            auto music = song ? KolmMusic::createFromTop(*song) : KolmMusic::create();
            music->setCountryCode(country);
            if (onCompleted) onCompleted(music);
        },
        [onCompleted](const platform::Error&) {
            if (onCompleted) onCompleted(nullptr);
        });
}

void RNMMetaInfoEngine::cancelAllSearchOperations() { m_engine->cancelAllRequests(); }

std::shared_ptr<KolmTop> RNMMetaInfoEngine::musicContentFromItunesJSON(const nlohmann::json& answer) {
    const auto count = servicetext::idValue(answer, "resultCount");
    const nlohmann::json& results = member(answer, "results");
    // Count and array must agree: resultCount 0 with entries, or 1 with an empty array, gives
    // null, and front() is not reached on an empty array.
    if (!count || *count <= 0 || !results.is_array() || results.empty()) return nullptr;
    // A result that is no dictionary holds no song.
    const nlohmann::json& item = results.front();
    if (!item.is_object()) return nullptr;
    auto song = KolmTop::create();
    // Each field is set only when present, so a result lacking a preview, for example, still gives
    // a song with the other fields.
    if (auto link = textValue(item, "trackViewUrl")) song->setItunesUrl(std::move(link));
    if (auto artwork = textValue(item, "artworkUrl100")) song->setImageLargeURL(metaInfoLargeArtwork(*artwork));
    if (auto id = servicetext::idValue(item, "trackId")) song->setObjectID(id);
    if (auto artist = textValue(item, "artistName")) song->setSubTitle(std::move(artist));
    if (auto title = textValue(item, "trackName")) song->setTitle(std::move(title));
    if (auto preview = textValue(item, "previewUrl")) song->setStreamURL(std::move(preview));
    return song;
}
