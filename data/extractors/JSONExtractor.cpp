#include "data/extractors/JSONExtractor.h"

#include <jansson.h>

using namespace RNV::Data;

namespace {

int64_t intField(json_t* node, const char* key) {
    json_t* value = json_object_get(node, key);
    return json_is_integer(value) ? static_cast<int64_t>(json_integer_value(value)) : 0;
}

bool boolField(json_t* node, const char* key) { return json_is_true(json_object_get(node, key)); }

// Any JSON number: a coordinate written as 10 is 10.0.
double realField(json_t* node, const char* key) {
    json_t* value = json_object_get(node, key);
    return json_is_number(value) ? json_number_value(value) : 0.0;
}

std::string stringField(json_t* node, const char* key) {
    json_t* value = json_object_get(node, key);
    if (!json_is_string(value)) return {};
    return std::string(json_string_value(value), json_string_length(value));
}

bool positiveInteger(json_t* value, int64_t& out) {
    if (!json_is_integer(value) || json_integer_value(value) <= 0) return false;
    out = static_cast<int64_t>(json_integer_value(value));
    return true;
}

// The scheme of "scheme://...", lower-cased; "" when the text has none.
std::string schemeOf(const std::string& url) {
    size_t end = url.find("://");
    if (end == std::string::npos || end == 0) return {};
    std::string scheme;
    for (size_t i = 0; i < end; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        bool allowed = (c >= 'a' && c <= 'z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!allowed) return {};
        scheme += c;
    }
    return scheme;
}

// Streams may only name network protocols the player speaks.
bool isStreamUrl(const std::string& url) {
    static const char* const schemes[] = {"http", "https", "mms", "mmsh", "mmst", "rtsp", "rtmp"};
    std::string scheme = schemeOf(url);
    for (const char* allowed : schemes) {
        if (scheme == allowed) return true;
    }
    return false;
}

bool isWebUrl(const std::string& url) {
    std::string scheme = schemeOf(url);
    return scheme == "http" || scheme == "https";
}

}  // namespace

JSONExtractor::~JSONExtractor() {
    if (m_root) json_decref(m_root);
}

bool JSONExtractor::loadFromString(const std::string& text) {
    if (m_root) json_decref(m_root);
    m_skipped = 0;
    json_error_t error{};
    m_root = json_loadb(text.data(), text.size(), 0, &error);
    m_error = {error.line, error.column, error.position, "<string>", error.text};
    return m_root != nullptr;
}

bool JSONExtractor::loadFromFile(const std::string& path) {
    if (m_root) json_decref(m_root);
    m_skipped = 0;
    json_error_t error{};
    m_root = json_load_file(path.c_str(), 0, &error);
    m_error = {error.line, error.column, error.position, path, error.text};
    return m_root != nullptr;
}

std::string JSONExtractor::errorText() const {
    return "location(" + std::to_string(m_error.line) + ", " + std::to_string(m_error.column) +
           ") position=" + std::to_string(m_error.position) + ", source=" + m_error.source + ", text=" + m_error.text +
           "\n";
}

json_t* JSONExtractor::objects() const {
    json_t* objects = m_root ? json_object_get(m_root, "objects") : nullptr;
    return json_is_object(objects) ? objects : nullptr;
}

json_t* JSONExtractor::member(const char* name) const {
    json_t* o = objects();
    return o ? json_object_get(o, name) : nullptr;
}

bool JSONExtractor::isCatalogueAnswer() const { return json_is_integer(member("timestamp")); }

bool JSONExtractor::extractGenres(std::vector<Genre>& genres) {
    json_t* array = member("genres");
    for (size_t i = 0; i < json_array_size(array); ++i) {
        json_t* node = json_array_get(array, i);
        if (!json_is_object(node)) {
            ++m_skipped;
            continue;
        }
        genres.emplace_back(intField(node, "id"), stringField(node, "name"));
    }
    return true;
}

bool JSONExtractor::extractCountries(std::vector<Country>& countries) {
    json_t* array = member("countries");
    for (size_t i = 0; i < json_array_size(array); ++i) {
        json_t* node = json_array_get(array, i);
        if (!json_is_object(node)) {
            ++m_skipped;
            continue;
        }
        countries.emplace_back(intField(node, "id"), stringField(node, "name"), stringField(node, "country_code"),
                               boolField(node, "use_states"), boolField(node, "enabled"));
    }
    return true;
}

bool JSONExtractor::extractStates(std::vector<State>& states) {
    json_t* array = member("states");
    for (size_t i = 0; i < json_array_size(array); ++i) {
        json_t* node = json_array_get(array, i);
        if (!json_is_object(node)) {
            ++m_skipped;
            continue;
        }
        states.emplace_back(intField(node, "id"), stringField(node, "name"), intField(node, "country_id"));
    }
    return true;
}

bool JSONExtractor::extractCities(std::vector<City>& cities) {
    json_t* array = member("cities");
    for (size_t i = 0; i < json_array_size(array); ++i) {
        json_t* node = json_array_get(array, i);
        if (!json_is_object(node)) {
            ++m_skipped;
            continue;
        }
        cities.emplace_back(intField(node, "id"), stringField(node, "name"), intField(node, "state_id"),
                            intField(node, "country_id"), realField(node, "latitude"), realField(node, "longitude"));
    }
    return true;
}

void JSONExtractor::fillLists(json_t* node, Radio& radio) {
    json_t* genres = json_object_get(node, "genres");
    for (size_t i = 0; i < json_array_size(genres); ++i) {
        int64_t genre = 0;
        if (positiveInteger(json_array_get(genres, i), genre)) {
            radio.genres.push_back(genre);
        } else {
            ++m_skipped;
        }
    }
    json_t* streams = json_object_get(node, "streams");
    for (size_t i = 0; i < json_array_size(streams); ++i) {
        json_t* stream = json_array_get(streams, i);
        int64_t id = 0;
        if (!json_is_object(stream) || !positiveInteger(json_object_get(stream, "id"), id)) {
            ++m_skipped;
            continue;
        }
        std::string url = stringField(stream, "stream_url");
        if (!isStreamUrl(url)) {
            ++m_skipped;
            continue;
        }
        radio.streams.emplace_back(id, std::move(url), intField(stream, "rank"), intField(stream, "quality"));
    }
    json_t* cities = json_object_get(node, "cities");
    for (size_t i = 0; i < json_array_size(cities); ++i) {
        json_t* city = json_array_get(cities, i);
        if (!json_is_object(city)) {
            ++m_skipped;
            continue;
        }
        radio.frequencies.emplace_back(stringField(city, "frequency"), intField(city, "city_id"));
    }
}

bool JSONExtractor::extractRadios(std::vector<Radio>& radios) {
    json_t* array = member("radios");
    for (size_t i = 0; i < json_array_size(array); ++i) {
        json_t* node = json_array_get(array, i);
        int64_t id = 0;
        // A radio the writer cannot identify, or whose enabled state is unclear, is left alone
        // rather than turned into a delete.
        if (!json_is_object(node) || !positiveInteger(json_object_get(node, "id"), id) ||
            !json_is_boolean(json_object_get(node, "enabled"))) {
            ++m_skipped;
            continue;
        }
        Radio radio(id, intField(node, "n_ord"), stringField(node, "name"), stringField(node, "search_terms"),
                    stringField(node, "image_url"), intField(node, "country_id"), boolField(node, "enabled"),
                    boolField(node, "hidden"), boolField(node, "has_metadata"), std::string());
        if (!radio.image_url.empty() && !isWebUrl(radio.image_url)) {
            radio.image_url.clear();
            ++m_skipped;
        }
        fillLists(node, radio);
        radios.push_back(std::move(radio));
    }
    return true;
}

bool JSONExtractor::extractGlobalOperations(std::vector<Radio>& radios) {
    json_t* array = member("global_ops");
    for (size_t i = 0; i < json_array_size(array); ++i) {
        json_t* node = json_array_get(array, i);
        if (!json_is_object(node)) {
            ++m_skipped;
            continue;
        }
        Radio radio(intField(node, "id"), intField(node, "n_ord"), std::string(), std::string(), std::string(), 0,
                    true, boolField(node, "hidden"), false, std::string());
        fillLists(node, radio);
        radios.push_back(std::move(radio));
    }
    return true;
}

bool JSONExtractor::extractAdSettings(std::string& title, std::string& message, std::string& actionButtonText,
                                      std::string& actionButtonLink, std::string& cancelButtonText,
                                      int64_t& showEvery, int64_t& openPanelEvery, std::vector<Banner>& banners) {
    json_t* ad = member("ad");
    if (!json_is_object(ad)) ad = nullptr;
    title = stringField(ad, "title");
    message = stringField(ad, "message");
    actionButtonText = stringField(ad, "action_btn_text");
    actionButtonLink = stringField(ad, "action_btn_url");
    cancelButtonText = stringField(ad, "cancel_btn_text");
    showEvery = intField(ad, "show_every");
    openPanelEvery = intField(ad, "open_panel_every");
    banners.clear();
    json_t* array = member("banners");
    for (size_t i = 0; i < json_array_size(array); ++i) {
        json_t* node = json_array_get(array, i);
        if (!json_is_object(node)) {
            ++m_skipped;
            continue;
        }
        std::string image = stringField(node, "image_url");
        std::string link = stringField(node, "link");
        if (!isWebUrl(image) || (!link.empty() && !isWebUrl(link))) {
            ++m_skipped;
            continue;
        }
        banners.emplace_back(intField(node, "id"), std::move(image), std::move(link));
    }
    return true;
}

std::string JSONExtractor::extractTimestamp() const { return std::to_string(intField(objects(), "timestamp")); }
