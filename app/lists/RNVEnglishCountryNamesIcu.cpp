// The ICU side of RNVEnglishCountryNames, also built into the table's generator.
#include "app/lists/RNVEnglishCountryNames.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

std::optional<std::string> RNVEnglishCountryNames::icuNameOfCode(const std::string& code) {
    if (code.empty()) return std::nullopt;
    icu::Locale country("", code.c_str());
    if (country.isBogus()) return std::nullopt;
    icu::UnicodeString name;
    country.getDisplayCountry(icu::Locale("en_US"), name);
    if (name.isEmpty()) return std::nullopt;
    std::string utf8;
    name.toUTF8String(utf8);
    return utf8;
}
