#pragma once

// Small text helpers shared by the charts and podcasts clients.

#include <nlohmann/json.hpp>

#include <string>

namespace servicetext {

// ASCII letters lowered; other bytes kept.
inline std::string lowercased(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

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

}  // namespace servicetext
