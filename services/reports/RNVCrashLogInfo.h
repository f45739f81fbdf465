#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

// Three facts about what was played last and which country was chosen, handed whole to the crash
// context (platform::CrashContext) each time one changes, so a crash file carries them.
//
// Threads: the main thread only.
class RNVCrashLogInfo {
public:
    static constexpr const char* kLastEntityIsRadio = "Last entity is Radio?";
    static constexpr const char* kLastEntityId = "Last entity id";
    static constexpr const char* kLastCountryCode = "Last country code selected";
    static constexpr const char* kInvalidCountryCode = "Invalid Country Code";

    // Receives one key and its value; the crash context by default.
    using Reporter = std::function<void(const std::string& key, const std::string& value)>;

    static RNVCrashLogInfo& sharedInstance();

    static void registerEntityIsRadio(bool isRadio);
    static void registerEntityIDPlayed(int32_t entityID);
    // No code stores "Invalid Country Code".
    static void registerCountryCode(const std::optional<std::string>& countryCode);
    // Pushes every key with its value.
    static void saveRepresentation();

    // Values as texts: a BOOL is "1" or "0", a number its decimal text.
    const std::map<std::string, std::string>& logDictionary() const { return m_logDictionary; }

    // Tests: replaces the crash context (empty restores it) and forgets the keys.
    static void setReporterForTesting(Reporter reporter);

private:
    std::map<std::string, std::string> m_logDictionary;
    Reporter m_reporter;
};
