#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Lower-cases ASCII letters only, whatever the locale; other bytes (UTF-8 included) stay as they
// are. Codes, keys and markup names are compared this way.
inline std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The lines of a text, split at each "\n" (which no line keeps); a last line needs no end.
inline std::vector<std::string_view> textLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace platform
