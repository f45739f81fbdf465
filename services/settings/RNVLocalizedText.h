#pragma once

#include <map>
#include <string>

// The program's texts in the user's language, by key. The program is written in English and ships
// that localization alone, so its texts are English under any locale; a localization added later
// is chosen when the user's language (LC_ALL, LC_MESSAGES, LANG) names it. Among the texts, "lang"
// names the language in which country names are shown.
//
// Threads: any (the localizations are fixed after start; tests change them before use).
class RNVLocalizedText {
public:
    using Table = std::map<std::string, std::string>;

    // The text of the key in the chosen localization; the default value when it has none, or the
    // key itself when that is empty too.
    static std::string localizedString(const std::string& key, const std::string& defaultValue = std::string());
    // The language of the chosen localization: the user's, when the program has it, else English.
    static std::string localization();

    // Tests: adds or replaces a localization; an empty language puts back the shipped ones.
    static void setLocalizationForTesting(const std::string& language, Table table);
};
