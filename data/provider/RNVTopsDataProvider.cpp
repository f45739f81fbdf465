/*
 * Fetches trending charts and item details as JSON and turns them into KolmTop objects. Both
 * requests go through performRequestWithOperation to one caching engine that carries the
 * authorization header. A chart answer becomes new objects by way of contentFromCorvanta; a detail
 * answer is merged by completeTop into the object the caller passed in. The id stored from the
 * chart is the one the detail request sends, so details are asked for after the chart has been
 * read, with the same isAlbum value.
 */
#include "data/provider/RNVTopsDataProvider.h"

#include "data/provider/ServiceText.h"
#include "platform/foundation/AsciiText.h"
#include "platform/foundation/DateText.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <utility>

using platform::HttpFields;
using kolm::textValue;
using servicetext::member;

namespace {

// Chart and detail answers are small; they are parsed on the main queue.
constexpr std::size_t kChartsBodyCap = 1u << 20;

// The display name, in the current locale, of the locale whose identifier is the text.
std::optional<std::string> localeDisplayName(const std::string& identifier) {
    if (identifier.empty()) return std::nullopt;
    icu::Locale locale(identifier.c_str());
    // ICU reports an identifier it cannot use by marking the locale bogus, not by throwing.
    if (locale.isBogus()) return std::nullopt;
    icu::UnicodeString name;
    locale.getDisplayName(icu::Locale::getDefault(), name);
    if (name.isEmpty()) return std::nullopt;
    std::string utf8;
    name.toUTF8String(utf8);
    return utf8;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> RNVTopsDataProvider::ReleaseDateFormat::dateFromString(
    std::string_view value) const {
    using platform::DateText;
    // The first pattern that parses wins. The local zone is passed for the sake of the first
    // pattern, whose text names no zone of its own.
    for (const char* pattern : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm:ssXXX", "yyyy-MM-dd HH:mm:ssZ"})
        if (auto date = DateText::parse(value, pattern, DateText::Zone::Local)) return date;
    return std::nullopt;
}

const RNVTopsDataProvider::ReleaseDateFormat& RNVTopsDataProvider::releaseDateFormat() {
    static const ReleaseDateFormat format;
    return format;
}

platform::Error RNVTopsDataProvider::emptyDataError() {
    return platform::Error{kErrorDomain, kErrorCode, kErrorDescription};
}

std::shared_ptr<RNVTopsDataProvider> RNVTopsDataProvider::create(const ChartsServiceSettings& settings,
                                                                 std::string cacheFolder) {
    platform::HttpEngine::Options options;
    // "Accept-Encoding" (gzip) is offered by the HTTP layer itself.
    options.headerFields = {{"Authorization", "Token " + settings.token}};
    options.bodyCap = kChartsBodyCap;
    options.cache = true;
    options.cacheFolder =
        cacheFolder.empty() ? platform::HttpEngine::defaultCacheFolder("RNVTopsDataProvider") : std::move(cacheFolder);
    auto engine = platform::HttpEngine::create(settings.scheme + "://" + settings.host, std::move(options));
    // make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<RNVTopsDataProvider>(new RNVTopsDataProvider(std::move(engine)));
}

std::shared_ptr<RNVTopsDataProvider> RNVTopsDataProvider::sharedInstance() {
    // The charts settings are loaded only for this first creation; later changes to the file or
    // the environment do not reach the shared client.
    static const auto* instance = new std::shared_ptr<RNVTopsDataProvider>(create(ChartsServiceSettings::load()));
    return *instance;
}

platform::HttpRequest RNVTopsDataProvider::performRequestWithOperation(const Operation& operation,
                                                                       JsonResponseBlock jsonResponseBlock,
                                                                       ErrorBlock onError) {
    return servicetext::getJson(*m_engine, operation.path, operation.query, std::move(jsonResponseBlock), std::move(onError));
}

platform::HttpRequest RNVTopsDataProvider::weeklyChangesForCountry(const std::string& countryCode, int genre,
                                                                   bool isAlbum, Range range, Completion onCompletion,
                                                                   ErrorBlock onError) {
    // Offset and limit travel as 32-bit integers.
    Operation operation{
        std::string("api/v1/tops/trending_") + (isAlbum ? "albums" : "songs") + "/",
        {{"country_code", platform::asciiLowercased(countryCode)},
         {"genre", std::to_string(genre)},
         {"offset", std::to_string(static_cast<int32_t>(range.location))},
         {"limit", std::to_string(static_cast<int32_t>(range.length))},
         {"format", "json"}}};
    // onError is copied into the answer block and passed on as well, because an empty chart is
    // reported from the block and a failed request by the request itself. Moving it into either
    // place would silence the other.
    return performRequestWithOperation(
        operation,
        [isAlbum, onCompletion = std::move(onCompletion), onError](const std::optional<nlohmann::json>& answer) {
            TopList tops;
            static const nlohmann::json none;
            // Both arms of the conditional are const lvalues, so no temporary copy is made that
            // the reference could outlive. An answer that did not parse is looked up in the null
            // value instead and gives no array.
            const nlohmann::json& trending = member(member(answer ? *answer : none, "objects"), "trending");
            if (trending.is_array())
                for (const auto& item : trending)
                    if (auto top = contentFromCorvanta(item, isAlbum)) tops.push_back(std::move(top));
            // An answer that did not parse, a missing "trending" array and a chart whose items all
            // lack a name end here alike, as the "Empty data" error.
            if (!tops.empty()) {
                if (onCompletion) onCompletion(tops);
            } else if (onError) {
                onError(emptyDataError());
            }
        },
        onError);
}

void RNVTopsDataProvider::getExtraInfoForContent(const std::shared_ptr<KolmTop>& top, bool isAlbum,
                                                 TopCompletion onCompletion, ErrorBlock onError) {
    // A null song or one without an id is still requested, with id 0.
    const auto id = std::to_string(static_cast<int32_t>(top ? top->objectID().value_or(0) : 0));
    Operation operation = isAlbum ? Operation{"api/v1/detail/album_detail/", {{"collection_id", id}, {"format", "json"}}}
                                  : Operation{"api/v1/detail/song_detail/", {{"song_id", id}, {"format", "json"}}};
    performRequestWithOperation(
        operation,
        [top, onCompletion = std::move(onCompletion)](const std::optional<nlohmann::json>& answer) {
            // An answer that did not parse becomes a null JSON value, which completeTop treats as
            // having no details. The caller then gets its song back unchanged through
            // onCompletion, not through onError.
            auto completed = completeTop(top, answer.value_or(nlohmann::json()));
            if (onCompletion) onCompletion(completed);
        },
        std::move(onError));
}

std::shared_ptr<KolmTop> RNVTopsDataProvider::contentFromCorvanta(const nlohmann::json& item, bool isAlbum) {
    auto name = textValue(item, "name");
    if (!name || name->empty()) return nullptr;
    auto top = KolmTop::create();
    top->setTitle(std::move(name));
    top->setSubTitle(textValue(item, "artist_display_name"));
    if (auto artwork = textValue(item, "artwork_url")) top->setImageURL(servicetext::largeArtwork(*artwork));
    // Must be the same key that getExtraInfoForContent sends for this kind of item,
    // "collection_id" for albums and "song_id" for songs; otherwise the details of another item
    // would be asked for.
    top->setObjectID(servicetext::idValue(item, isAlbum ? "collection_id" : "song_id"));
    top->setStreamURL(textValue(item, "preview_url"));
    top->setItunesUrl(textValue(item, "store_url"));
    return top;
}

std::shared_ptr<KolmTop> RNVTopsDataProvider::completeTop(const std::shared_ptr<KolmTop>& top,
                                                          const nlohmann::json& detailJson) {
    const nlohmann::json& song = member(member(detailJson, "objects"), "song");
    if (!top || !song.is_object()) return top;
    // The caller's object is changed in place, so other holders of the pointer see the new values
    // too. Texts absent from the answer leave their fields as they were.
    if (auto nationality = textValue(song, "artist_nationality")) top->setArtistNationality(localeDisplayName(*nationality));
    if (auto artwork = textValue(song, "artwork_url")) top->setImageLargeURL(servicetext::largeArtwork(*artwork));
    if (auto store = textValue(song, "store_url")) top->setItunesUrl(std::move(store));
    if (auto released = textValue(song, "original_release_date")) {
        // The date patterns expect a space between date and time: "2014-05-02T00:00:00Z" becomes
        // "2014-05-02 00:00:00Z".
        for (char& c : *released)
            if (c == 'T') c = ' ';
        // A date that matches no pattern is passed on as nullopt, unlike a missing one, which
        // skips the setter.
        top->setReleaseDate(releaseDateFormat().dateFromString(*released));
    }
    return top;
}
