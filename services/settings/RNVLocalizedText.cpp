/*
 * Looks up texts by key in one table per language, all guarded by a single mutex. localizedString
 * first lets localization() pick the language, falling back to English when the user's has no
 * table, and then searches that table.
 */
#include "services/settings/RNVLocalizedText.h"

#include "platform/system/DeviceInfo.h"

#include <mutex>

namespace {

constexpr const char* kDevelopmentLanguage = "en";

std::map<std::string, RNVLocalizedText::Table> shippedLocalizations() {
    return {{kDevelopmentLanguage, {{"lang", "en"}}}};
}

std::mutex& localizationsMutex() {
    static std::mutex mutex;
    return mutex;
}

// The caller must hold localizationsMutex() for as long as it uses the returned reference.
std::map<std::string, RNVLocalizedText::Table>& localizations() {
    static auto tables = shippedLocalizations();  // guarded by localizationsMutex()
    return tables;
}

}  // namespace

std::string RNVLocalizedText::localization() {
    const std::string language = platform::DeviceInfo::languageCode();
    std::lock_guard lock(localizationsMutex());
    return localizations().count(language) ? language : kDevelopmentLanguage;
}

std::string RNVLocalizedText::localizedString(const std::string& key, const std::string& defaultValue) {
    // Has to come before the lock: localization() takes the same mutex, which is not recursive, so
    // calling it while holding the lock would deadlock.
    const std::string language = localization();
    std::lock_guard lock(localizationsMutex());
    const auto& table = localizations()[language];
    if (auto it = table.find(key); it != table.end()) return it->second;
    return defaultValue.empty() ? key : defaultValue;
}

void RNVLocalizedText::setLocalizationForTesting(const std::string& language, Table table) {
    std::lock_guard lock(localizationsMutex());
    if (language.empty())
        localizations() = shippedLocalizations();
    else
        localizations()[language] = std::move(table);
}
