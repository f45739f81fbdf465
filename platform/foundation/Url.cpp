/*
 * Turns text into a Url by running it through libcurl's URL parser and copying out the components,
 * so a Url from here holds what libcurl accepted. A local path is percent-escaped first and then
 * takes the same route through parse().
 */
#include "platform/foundation/Url.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace platform {

namespace {
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
};

std::string part(CURLU* h, CURLUPart which) {
    char* value = nullptr;
    // A component the URL lacks makes curl_url_get fail, so it comes back as an empty string and
    // not as an error.
    if (curl_url_get(h, which, &value, 0) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}
}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    UrlHandle handle;
    if (!handle.h) return std::nullopt;
    std::string copy(text);
    // Any scheme is accepted here; callers decide which ones they allow.
    if (curl_url_set(handle.h, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    Url url;
    url.m_text = part(handle.h, CURLUPART_URL);
    url.m_scheme = part(handle.h, CURLUPART_SCHEME);
    url.m_host = part(handle.h, CURLUPART_HOST);
    url.m_path = part(handle.h, CURLUPART_PATH);
    url.m_query = part(handle.h, CURLUPART_QUERY);
    auto port = part(handle.h, CURLUPART_PORT);
    if (!port.empty()) url.m_port = static_cast<uint16_t>(std::stoul(port));
    if (url.m_scheme.empty()) return std::nullopt;
    return url;
}

std::optional<Url> Url::fromFilePath(std::string_view absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/') return std::nullopt;
    std::string escaped;
    // Works on bytes, so a space becomes %20 and a UTF-8 "é" becomes %C3%A9. The unsigned type
    // keeps isalnum defined for bytes above 127.
    for (unsigned char c : absolutePath) {
        if (c == '/' || std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            escaped += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            escaped += buf;
        }
    }
    return parse("file://" + escaped);
}

std::string Url::escape(std::string_view text) {
    std::unique_ptr<char, decltype(&curl_free)> out(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
    return out ? std::string(out.get()) : std::string();
}

}  // namespace platform
