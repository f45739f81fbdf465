#include "app/lists/RNVEnglishCountryNames.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <optional>
#include <string>

namespace {

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// The table is made from ICU at build time; whatever the code's case, it answers as ICU does.
TEST(RNVEnglishCountryNames, EveryTwoLetterCodeIsNamedAsIcuNamesIt) {
    int named = 0;
    for (char first = 'A'; first <= 'Z'; ++first) {
        for (char second = 'A'; second <= 'Z'; ++second) {
            const std::string upper{first, second};
            const auto icu = RNVEnglishCountryNames::icuNameOfCode(upper);
            for (const std::string& code : {upper, lower(upper), std::string{first} + lower(std::string{second})}) {
                EXPECT_EQ(RNVEnglishCountryNames::nameOfCode(code), icu) << code;
                EXPECT_EQ(RNVEnglishCountryNames::icuNameOfCode(code), icu) << code << ": ICU reads codes in any case";
            }
            if (icu != upper) ++named;
        }
    }
    EXPECT_GT(named, 240) << "ICU names the ISO countries";
    // ICU's own list of ISO 3166 codes: each has a real name, the same from the table.
    int countries = 0;
    for (const char* const* code = icu::Locale::getISOCountries(); *code; ++code, ++countries) {
        const auto name = RNVEnglishCountryNames::nameOfCode(lower(*code));
        EXPECT_EQ(name, RNVEnglishCountryNames::icuNameOfCode(*code)) << *code;
        EXPECT_NE(name, std::optional<std::string>(*code)) << *code;
    }
    EXPECT_GT(countries, 240);
}

TEST(RNVEnglishCountryNames, NamesOfCodesAndOfOtherTexts) {
    const struct {
        const char* code;
        std::optional<std::string> name;
    } cases[] = {
        {"us", "United States"},
        {"DE", "Germany"},
        {"ch", "Switzerland"},
        {"ax", "\xC3\x85land Islands"},             // UTF-8 kept whole
        {"ci", "C\xC3\xB4te d\xE2\x80\x99Ivoire"},  // an apostrophe that is not ASCII
        {"uk", "United Kingdom"},                   // an alias ICU knows
        {"qq", "QQ"},                               // no name: ICU shows the code
        {"", std::nullopt},
        // Not two letters: ICU itself answers.
        {"usa", "United States"},
        {"419", "Latin America"},
        {"u", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RNVEnglishCountryNames::nameOfCode(c.code), c.name) << c.code;
        EXPECT_EQ(RNVEnglishCountryNames::icuNameOfCode(c.code), c.name) << c.code;
    }
}
