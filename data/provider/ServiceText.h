#pragma once

// Small helpers shared by the charts and podcasts clients.

#include "platform/net/HttpEngine.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace servicetext {

// Every "170x170" of an artwork URL replaced by "400x400", the larger picture.
inline std::string largeArtwork(std::string url) {
    static const std::string small = "170x170";
    static const std::string large = "400x400";
    for (auto pos = url.find(small); pos != std::string::npos; pos = url.find(small, pos + large.size()))
        url.replace(pos, small.size(), large);
    return url;
}

// The member of an object; null when the value is not an object or has no such member.
inline const nlohmann::json& member(const nlohmann::json& dictionary, const char* key) {
    static const nlohmann::json none;
    if (!dictionary.is_object()) return none;
    auto it = dictionary.find(key);
    return it == dictionary.end() ? none : *it;
}

// An id as the services send it: an integer number, or an integer written as a string ("1234").
// Nothing for a missing member, null, a fraction, other text or a value beyond 64 bits, so that an
// item without a usable id is told from one with id 0.
inline std::optional<int64_t> idValue(const nlohmann::json& dictionary, const char* key) {
    const nlohmann::json& value = member(dictionary, key);
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    int64_t number = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return number;
}

// A GET whose answer is JSON: the parsed answer (nothing when it does not parse) goes to jsonBlock,
// request errors to onError, except an error that follows an answer from the cache, which already
// reached the caller. Both run on the engine's delivery queue (the main queue), where the answer is
// parsed too, so a request cancelled on the main thread calls neither afterwards.
inline platform::HttpRequest getJson(platform::HttpEngine& engine, std::string_view path,
                                     const platform::HttpFields& query,
                                     std::function<void(const std::optional<nlohmann::json>&)> jsonBlock,
                                     std::function<void(const platform::Error&)> onError) {
    return engine.get(
        path, query,
        [jsonBlock = std::move(jsonBlock)](const platform::HttpResponse& response) {
            if (jsonBlock) jsonBlock(response.json());
        },
        [onError = std::move(onError)](const platform::Error& error, const platform::HttpResponse& response) {
            if (response.fromCache) return;
            if (onError) onError(error);
        });
}

}  // namespace servicetext
