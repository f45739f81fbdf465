#pragma once

#include "data/wrappers/KolmCountry.h"
#include "platform/foundation/PlistValue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The one place that knows the program's preference keys: each member reads or writes one key
// of the standard user defaults. Setters synchronise at once, so a value is on disk when they
// return (setPlayMoreThan excepted). The account token lives in the credential store, never in
// the plain preferences file.
//
// Threads: the main thread.
class RNMDefaults {
public:
    // Stores the value under the key, then synchronises; a null value removes the key.
    static void setUserDefaultWithObject(const platform::PlistValue& object, const std::string& key);
    static void registerDefault();

    static float defaultVolume();
    static void setDefaultVolume(float volume);
    static uint32_t userSelectedOutputDevice();
    // Stores NO under "kUserSelectedDefaultOutput" first, then the device.
    static void setUserSelectedOutputDevice(uint32_t device);
    static bool userSelectedDefaultOutput();
    static void setUserSelectedDefaultOutput(bool value);
    static bool defaultShouldSplitRecords();
    static void setDefaultShouldSplitRecords(bool value);
    static bool defaultPlayFavoritesAtLogin();
    static void setDefaultPlayFavoritesAtLogin(bool value);
    static bool defaultPlayFavoritesWhenOpened();
    static void setDefaultPlayFavoritesWhenOpened(bool value);
    static bool defaultShouldAutoRecord();
    static void setDefaultShouldAutoRecord(bool value);
    // The folder the user chose for recordings ("kRecordPath"); nothing when none was chosen.
    static std::optional<std::string> defaultRecordsPath();
    static void setDefaultRecordsPath(const std::string& path);
    static int defaultNumberOfTimesToDisplayAppRater();
    static void setDefaultNumberOfTimesToDisplayAppRater(int count);

    // The stored country code, else the locale's, looked up in the catalogue; country 188 "us"
    // when the catalogue has none. A new object on every call, whose code is the code asked for.
    static std::shared_ptr<KolmCountry> currentCountry();
    static void setDefaultCountryCode(const std::string& code);
    static std::string defaultCountryCode();

    static void setAutoStartWithLastRadio(bool value);
    // Stores YES first when the key is missing.
    static bool autoStartWithLastRadio();

    // The account token, in the credential store. A token still found in the plain preferences is
    // moved into the store and removed from the file at the first access to any preference.
    static std::optional<std::string> loginUserToken();
    static void setLoginUserToken(const std::optional<std::string>& token);
    static std::optional<std::string> loginUserName();
    static void setLoginUserName(const std::optional<std::string>& name);
    static std::optional<std::string> loginUserEmail();
    static void setLoginUserEmail(const std::optional<std::string>& email);
    static std::optional<int64_t> favoritesTimestampService();
    static void setFavoritesTimestampService(int64_t timestamp);
    static std::optional<int64_t> favoritesTimestampLocal();
    static void setFavoritesTimestampLocal(int64_t timestamp);

    static int64_t getSessionsNumber();
    static void setSessionsNumber(int number);
    static void incrementSessionNumber();
    static std::optional<platform::PlistValue> getSessionBegginDate();
    static void setSessionBegginDate(const platform::PlistValue& date);
    static std::optional<platform::PlistValue> getSessionEndDate();
    static void setSessionEndDate(const platform::PlistValue& date);

    // Seconds listened in total; 0 over a stored NaN.
    static float playTime();
    static void setPlayTime(float seconds);
    // A NaN argument changes nothing; a negative one subtracts.
    static void incrementPlayTime(float seconds);

    static void setLastRadioPlayed(const platform::PlistValue& radio);
    static std::optional<platform::PlistValue> lastRadioPlayed();

    // Stored as value + 2; -1 when nothing is stored.
    static void setSleepTime(int value);
    static int sleepTime();
    static int32_t playedMoreThan();
    // Stores the current value + 1, without synchronising.
    static void setPlayMoreThan();
    static void setShowAds(bool value);
    static bool getShoewAds();

};
