#pragma once

#include "data/provider/ServiceSettings.h"
#include "data/wrappers/KolmTop.h"
#include "platform/foundation/Error.h"
#include "platform/net/HttpEngine.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Client of the music-charts service: the trending songs or albums of a country as chart songs,
// and the details of one song or album.
//
// Threads: requests may be started from any thread (the system starts them on the main thread);
// every block runs on the main queue. The engine is fixed once made; nothing else is kept.
class RNVTopsDataProvider {
public:
    using TopList = std::vector<std::shared_ptr<KolmTop>>;
    using Completion = std::function<void(const TopList&)>;
    using TopCompletion = std::function<void(const std::shared_ptr<KolmTop>&)>;
    using ErrorBlock = std::function<void(const platform::Error&)>;
    // The parsed answer; nothing when it does not parse.
    using JsonResponseBlock = std::function<void(const std::optional<nlohmann::json>&)>;

    // A part of the chart: the first item and how many.
    struct Range {
        uint64_t location = 0;
        uint64_t length = 0;
    };

    // A GET on the charts host: path below the host root and the query items.
    struct Operation {
        std::string path;
        platform::HttpFields query;
    };

    // Reads release dates of the details: "yyyy-MM-dd HH:mm:ss" (24-hour clock) in the local
    // time zone, or followed by a zone ("Z", "+hh:mm", "+hhmm").
    class ReleaseDateFormat {
    public:
        std::optional<std::chrono::system_clock::time_point> dateFromString(std::string_view text) const;
    };

    static constexpr const char* kErrorDomain = "Empty data";
    static constexpr int kErrorCode = 299;
    static constexpr const char* kErrorDescription = "No itunes Info";

    // Made on first use from the charts settings; never released.
    static std::shared_ptr<RNVTopsDataProvider> sharedInstance();
    // A client as the shared one is made; the cache folder defaults to the client's own.
    static std::shared_ptr<RNVTopsDataProvider> create(const ChartsServiceSettings& settings,
                                                       std::string cacheFolder = {});

    // Trending songs or albums of the country; the list never is empty (an empty chart is the
    // "Empty data" error). With a cached chart the completion may run twice.
    // The handle cancels the request (and only it).
    platform::HttpRequest weeklyChangesForCountry(const std::string& countryCode, int genre, bool isAlbum, Range range,
                                                  Completion onCompletion, ErrorBlock onError);
    // Completes the chart song with its details and hands it back.
    void getExtraInfoForContent(const std::shared_ptr<KolmTop>& top, bool isAlbum, TopCompletion onCompletion,
                                ErrorBlock onError);

    // One chart item; nothing when its name is missing or empty.
    static std::shared_ptr<KolmTop> contentFromCorvanta(const nlohmann::json& item, bool isAlbum);
    // Fills the details found in a detail answer into the chart song and answers it.
    static std::shared_ptr<KolmTop> completeTop(const std::shared_ptr<KolmTop>& top, const nlohmann::json& detailJson);

    // Runs a GET: the parsed answer goes to the JSON block, errors to the error block except those
    // that follow an answer from the cache. A request cancelled by its URL calls neither.
    platform::HttpRequest performRequestWithOperation(const Operation& operation, JsonResponseBlock jsonResponseBlock,
                                                      ErrorBlock onError);

    static const ReleaseDateFormat& releaseDateFormat();
    static platform::Error emptyDataError();

    const std::shared_ptr<platform::HttpEngine>& engine() const { return m_engine; }

private:
    explicit RNVTopsDataProvider(std::shared_ptr<platform::HttpEngine> engine) : m_engine(std::move(engine)) {}

    const std::shared_ptr<platform::HttpEngine> m_engine;
};
