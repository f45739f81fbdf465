/*
 * Searches string lists and turns loosely typed lists into URLs, dropping unusable elements, so
 * result indexes need not match the input's.
 */
#include "player/control/RNVArrayUtils.h"

#include <algorithm>

bool containsString(const std::vector<std::string>& array, std::string_view text) {
    return std::find(array.begin(), array.end(), text) != array.end();
}

std::vector<platform::Url> URLStringsToNSURLsArray(const std::vector<std::any>& array) {
    std::vector<platform::Url> urls;
    for (const auto& element : array) {
        std::optional<platform::Url> url;
        // The pointer form of any_cast yields null on another type instead of throwing.
        if (const auto* text = std::any_cast<std::string>(&element))
            url = platform::Url::parse(*text);
        else if (const auto* ctext = std::any_cast<const char*>(&element); ctext && *ctext)
            url = platform::Url::parse(*ctext);
        if (url) urls.push_back(std::move(*url));
    }
    return urls;
}
