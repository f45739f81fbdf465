#pragma once

#include <optional>
#include <string>

// English ("en_US") names of country codes, the names ICU gives. The panel's start needs two or
// three of them; asking ICU would touch over a megabyte of its code and data for that, so the
// names of every two-letter code come from a table made from ICU at build time
// (make_country_name_table.cpp) and ICU is asked only for other texts. Any thread.
class RNVEnglishCountryNames {
public:
    // The name of the code in any case ("de", "DE" and "De" are "Germany"); nullopt where ICU
    // gives none. For a code ICU has no name for, ICU's answer is the code in capitals.
    static std::optional<std::string> nameOfCode(const std::string& code);

    // What ICU itself gives for the code: the source of the table and the fallback for texts
    // that are not two ASCII letters.
    static std::optional<std::string> icuNameOfCode(const std::string& code);
};
