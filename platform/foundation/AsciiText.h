#pragma once

#include <string>
#include <string_view>

namespace platform {

// Lower-cases ASCII letters only, whatever the locale; other bytes (UTF-8 included) stay as they
// are. Codes, keys and markup names are compared this way.
inline std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace platform
