/*
 * Holds what the wrappers share: the UTF-8 check that stored texts pass through, the default
 * description, and helpers that build log text and read typed JSON members. Unusable input gives
 * an empty optional, or false for booleans, and no exception, so callers can hand the result
 * straight to a setter.
 */
#include "data/wrappers/KolmBase.h"

#include <cstdio>
#include <cstring>

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        // lo and hi bound the second byte only; some lead bytes narrow them below.
        unsigned char lo = 0x80, hi = 0xBF;
        // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which fit
        // in one byte.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            // A smaller second byte would encode a value below U+0800, which fits in two bytes.
            if (c == 0xE0) lo = 0xA0;
            // ED A0 is where the surrogates start, at U+D800.
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            // F0 needs at least 0x90 to reach U+10000, and F4 90 would already be U+110000.
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // Must come before the reads of the following bytes. With n = 3, a three-byte lead at i =
        // 1 gives 1 + 2 >= 3, as its last byte would be at index 3.
        if (i + extra >= n) return false;  // sequence cut short
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k <= extra; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::optional<std::string> KolmBase::stringFromUTF8CString(const char* text) {
    if (!text) return std::nullopt;
    // The length ends at the first zero byte, so text after an embedded one is lost.
    std::size_t n = std::strlen(text);
    if (!isValidUtf8(reinterpret_cast<const unsigned char*>(text), n)) return std::nullopt;
    return std::string(text, n);
}

std::string KolmBase::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return kolm::join({"<", className(), ": ", address, ">"});
}

namespace kolm {

std::string join(std::initializer_list<std::string_view> pieces) {
    // Adding up the sizes first lets the text grow without reallocating.
    std::size_t size = 0;
    for (auto piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    for (auto piece : pieces) text += piece;
    return text;
}

std::string describe(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

std::string describe(const std::optional<int64_t>& number) { return number ? std::to_string(*number) : "(null)"; }

std::optional<int64_t> integerValue(const nlohmann::json& dictionary, const char* key) {
    if (!dictionary.is_object()) return std::nullopt;
    auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->is_number_integer()) return std::nullopt;
    // is_number_integer() is also true for unsigned values; without this check 9223372036854775808
    // would come back as a negative number.
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return it->get<int64_t>();
}

std::optional<std::string> textValue(const nlohmann::json& dictionary, const char* key) {
    if (!dictionary.is_object()) return std::nullopt;
    auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool boolValue(const nlohmann::json& dictionary, const char* key) {
    if (!dictionary.is_object()) return false;
    auto it = dictionary.find(key);
    if (it == dictionary.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    // nlohmann does not count booleans as numbers, hence the separate test above. Fractions count
    // too: 0.5 is true.
    if (it->is_number()) return it->get<double>() != 0;
    return false;
}

}  // namespace kolm
