#include "app/lists/RNVEnglishCountryNames.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {

struct CountryNameEntry {
    const char* code;  // two capitals
    const char* name;  // null: ICU gives no name
};

// In code order; a code missing here is named by itself.
constexpr CountryNameEntry kEnglishCountryNames[] = {
#include "RNVEnglishCountryNames.inc"
};

// The code in capitals when it is two ASCII letters.
std::optional<std::string> twoLetterCode(const std::string& code) {
    if (code.size() != 2) return std::nullopt;
    std::string upper = code;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') return std::nullopt;
    }
    return upper;
}

}  // namespace

std::optional<std::string> RNVEnglishCountryNames::nameOfCode(const std::string& code) {
    const auto upper = twoLetterCode(code);
    if (!upper) return icuNameOfCode(code);
    const auto it = std::lower_bound(std::begin(kEnglishCountryNames), std::end(kEnglishCountryNames), *upper,
                                     [](const CountryNameEntry& e, const std::string& key) { return e.code < key; });
    if (it == std::end(kEnglishCountryNames) || *upper != it->code) return upper;
    if (!it->name) return std::nullopt;
    return std::string(it->name);
}
