#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace RNV {

// Appends a code point as UTF-8.
inline void AppendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace outside_text_detail {

// Length of the well-formed UTF-8 sequence at text[i] (no overlong forms, no surrogates, at most
// U+10FFFF) and its code point; 0 when there is none.
inline std::size_t utf8Sequence(std::string_view text, std::size_t i, uint32_t* cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    std::size_t n;
    uint32_t value, min;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, value = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, value = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, value = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return n;
}

// Control characters no title or message holds; tab and line ends are kept.
inline bool isJunk(uint32_t cp) {
    if (cp == '\t' || cp == '\n' || cp == '\r') return false;
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace outside_text_detail

// Outside text (song titles, playlist titles, error messages) as the valid UTF-8 that the object
// layer holds. Valid UTF-8 stays as it is; anything else is read as Windows-1252, what stations
// that do not send UTF-8 use (its five undefined bytes count as control characters). Text with control characters
// is junk (audio bytes read as metadata, binary bodies) and gives nothing.
inline std::optional<std::string> UTF8FromOutsideText(std::string_view text) {
    using namespace outside_text_detail;
    // 0x80..0x9F of Windows-1252; 0 marks the five undefined bytes.
    static constexpr uint16_t kHighControls[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    bool valid = true;
    for (std::size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const std::size_t n = utf8Sequence(text, i, &cp);
        if (n == 0) {
            valid = false;
            break;
        }
        if (isJunk(cp)) return std::nullopt;
        i += n;
    }
    if (valid) return std::string(text);

    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (unsigned char c : text) {
        uint32_t cp = c;
        if (c >= 0x80 && c <= 0x9F) cp = kHighControls[c - 0x80];
        if (cp == 0 || isJunk(cp)) return std::nullopt;  // 0: an undefined byte, or a zero byte
        AppendUTF8(out, cp);
    }
    return out;
}

}  // namespace RNV
