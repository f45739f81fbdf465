/*
 * Gives typed access to the program's stored preferences over the standard user defaults. Reads go
 * through defaults(), which first moves a login token out of the plain store. Setters write
 * through setUserDefaultWithObject, which also schedules the write to disk; setPlayMoreThan and
 * the token setter take their own paths. Account texts and favourites timestamps use textOf and
 * integerOf, which return nothing for a missing key. registerDefault has to run before the keys it
 * lists are read, or their starting values are not there yet.
 */
#include "services/settings/RNMDefaults.h"

#include "services/settings/RNVLocalizedText.h"

#include "data/provider/RNVDataProvider.h"
#include "platform/foundation/AsciiText.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/CredentialStore.h"
#include "platform/system/DeviceInfo.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>

using platform::PlistValue;
using platform::UserDefaults;

namespace {

// These strings are the keys in the user's saved preferences, so they must keep their exact
// spelling: a changed key no longer finds the value stored under the old one.
const std::string kVolume = "kUserDefaultsVolume";
const std::string kOutputDevice = "kUserSelectedOutputDevice";
const std::string kDefaultOutput = "kUserSelectedDefaultOutput";
const std::string kSplitRecords = "kSplitRecordsWhenPossible";
const std::string kSessionNumber = "kSessionNumber";
const std::string kSecondsPlayed = "kRNVSecondsPlayed";
const std::string kAppRating = "kNumberLeftToDisplayAppRating";
const std::string kRecordPath = "kRecordPath";
const std::string kCountryCode = "defaultCountryISO";
const std::string kShowAds = "kShowAds";
const std::string kPlayFavoritesAtLogin = "kPlayFavoritesAtLogin";
const std::string kPlayFavoritesWhenOpened = "kPlayFavoritesWhenOpened";
const std::string kAutoRecord = "kkAutoRecordFavoriteSong";
const std::string kAutoStartWithLastRadio = "kAutoStartWithLastRadio";
const std::string kUserToken = "kUserToken";
const std::string kUserName = "kUserName";
const std::string kUserEmail = "kUserEmail";
const std::string kFavoritesTimestampService = "kFavoritesTimestampService";
const std::string kFavoritesTimestampLocal = "kFavoritesTimestampLocal";
const std::string kSessionBegginDate = "kSessionBegginDate";
const std::string kSessionEndDate = "kSessionEndDate";
const std::string kLastRadioPlay = "kLastRadioPlay";
const std::string kSleepTime = "sleepTime";
const std::string kPlayingMoreThan = "kPlayingMoreThan";

// The two belong together: currentCountry puts both into the country it makes when the lookup
// finds none.
constexpr int64_t kFallbackCountryID = 188;
constexpr const char* kFallbackCountryCode = "us";


// A token left in the plain preferences (by an older version, or stored there by mistake) goes to
// the credential store and out of the file.
void migrateLoginUserToken(UserDefaults& store) {
    // Works on the store it is given, since calling defaults() here would recurse without end.
    auto plain = store.objectForKey(kUserToken);
    if (!plain) return;
    // An empty or non-text value is no token: it is dropped below without overwriting the secret
    // already in the credential store.
    if (const std::string* token = plain->string(); token && !token->empty())
        platform::CredentialStore::shared()->setSecret(kUserToken, *token);
    store.remove(kUserToken);
    // Written now rather than through synchronizeSoon, so that the file does not keep the token
    // until a later write.
    store.synchronize();
}

// Every access moves a plain token out first, so it never stays in the file once the program
// has looked at its preferences.
std::shared_ptr<UserDefaults> defaults() {
    auto store = UserDefaults::standardUserDefaults();
    migrateLoginUserToken(*store);
    return store;
}

// A value of another type counts as missing, while a stored empty text comes back as an empty
// text, not as nothing.
std::optional<std::string> textOf(const std::string& key) {
    auto value = defaults()->objectForKey(key);
    if (value && value->string()) return *value->string();
    return std::nullopt;
}

// Lets a caller tell "never stored" from a stored 0, which integerForKey alone does not. A real
// number is cut towards zero: 12.9 gives 12 and -12.9 gives -12.
std::optional<int64_t> integerOf(const std::string& key) {
    auto value = defaults()->objectForKey(key);
    if (!value) return std::nullopt;
    if (auto i = value->integer()) return i;
    // NaN and infinity have no integer counterpart and converting them is undefined in C++, so
    // they count as missing.
    if (auto r = value->real(); r && std::isfinite(*r)) return static_cast<int64_t>(*r);
    return std::nullopt;
}

// An absent text becomes a null value, which removes the key, so textOf then returns nothing
// again.
void setText(const std::optional<std::string>& text, const std::string& key) {
    RNMDefaults::setUserDefaultWithObject(text ? PlistValue(*text) : PlistValue(), key);
}

// The name of a country code in the given language ("de" in "en" is "Germany").
std::optional<std::string> countryDisplayName(const std::string& code, const char* language) {
    // The language part stays empty because only the region matters here; the language to show the
    // name in is passed separately to getDisplayCountry.
    icu::Locale country("", code.c_str());
    if (country.isBogus()) return std::nullopt;
    icu::UnicodeString name;
    country.getDisplayCountry(icu::Locale(language), name);
    if (name.isEmpty()) return std::nullopt;
    std::string utf8;
    name.toUTF8String(utf8);
    return utf8;
}


}  // namespace

void RNMDefaults::setUserDefaultWithObject(const PlistValue& object, const std::string& key) {
    auto store = defaults();
    store->set(key, object);
    // Written off the calling (GUI) thread once the changes rest: a volume drag writes once.
    store->synchronizeSoon();
}

// The split and advert switches start on and the two counters at zero. Keys not listed have no
// registered value, which is why autoStartWithLastRadio supplies its own.
void RNMDefaults::registerDefault() {
    defaults()->registerDefaults({{kSessionNumber, PlistValue(0)},
                                  {kSecondsPlayed, PlistValue(0.0)},
                                  {kSplitRecords, PlistValue(true)},
                                  {kShowAds, PlistValue(true)}});
}

float RNMDefaults::defaultVolume() { return defaults()->floatForKey(kVolume); }
void RNMDefaults::setDefaultVolume(float volume) { setUserDefaultWithObject(PlistValue(volume), kVolume); }

uint32_t RNMDefaults::userSelectedOutputDevice() {
    return static_cast<uint32_t>(defaults()->integerForKey(kOutputDevice));
}

// Choosing a device also ends "use the default output". The reverse does not hold:
// setUserSelectedDefaultOutput leaves the stored device number alone, so check that flag before
// relying on the number.
void RNMDefaults::setUserSelectedOutputDevice(uint32_t device) {
    setUserDefaultWithObject(PlistValue(false), kDefaultOutput);
    setUserDefaultWithObject(PlistValue(device), kOutputDevice);
}

bool RNMDefaults::userSelectedDefaultOutput() { return defaults()->boolForKey(kDefaultOutput); }
void RNMDefaults::setUserSelectedDefaultOutput(bool value) { setUserDefaultWithObject(PlistValue(value), kDefaultOutput); }

bool RNMDefaults::defaultShouldSplitRecords() { return defaults()->boolForKey(kSplitRecords); }
void RNMDefaults::setDefaultShouldSplitRecords(bool value) { setUserDefaultWithObject(PlistValue(value), kSplitRecords); }

bool RNMDefaults::defaultPlayFavoritesAtLogin() { return defaults()->boolForKey(kPlayFavoritesAtLogin); }
void RNMDefaults::setDefaultPlayFavoritesAtLogin(bool value) {
    setUserDefaultWithObject(PlistValue(value), kPlayFavoritesAtLogin);
}

bool RNMDefaults::defaultPlayFavoritesWhenOpened() { return defaults()->boolForKey(kPlayFavoritesWhenOpened); }
void RNMDefaults::setDefaultPlayFavoritesWhenOpened(bool value) {
    setUserDefaultWithObject(PlistValue(value), kPlayFavoritesWhenOpened);
}

bool RNMDefaults::defaultShouldAutoRecord() { return defaults()->boolForKey(kAutoRecord); }
void RNMDefaults::setDefaultShouldAutoRecord(bool value) { setUserDefaultWithObject(PlistValue(value), kAutoRecord); }

// Returned as stored, with no check that the folder still exists or can be written.
std::optional<std::string> RNMDefaults::defaultRecordsPath() { return defaults()->stringForKey(kRecordPath); }
void RNMDefaults::setDefaultRecordsPath(const std::string& path) { setUserDefaultWithObject(PlistValue(path), kRecordPath); }

int RNMDefaults::defaultNumberOfTimesToDisplayAppRater() { return static_cast<int>(defaults()->integerForKey(kAppRating)); }
void RNMDefaults::setDefaultNumberOfTimesToDisplayAppRater(int count) {
    setUserDefaultWithObject(PlistValue(count), kAppRating);
}

// Settles on a code first, then on a country, and last sets code and name on the result. With "DE"
// stored and in the catalogue, the country keeps the code "DE" and is named "Germany" when the
// "lang" text is "en".
std::shared_ptr<KolmCountry> RNMDefaults::currentCountry() {
    std::optional<std::string> code = defaults()->stringForKey(kCountryCode);
    // An empty stored code counts as unset, so the locale decides.
    if (!code || code->empty()) code = platform::DeviceInfo::countryCode();
    std::shared_ptr<KolmCountry> country;
    if (code) country = RNVDataProvider::countryWithCountryCode(*code);
    if (!country) {
        country = KolmCountry::create();
        country->setCountryID(kFallbackCountryID);
        // Replaces an unknown code as well as a missing one, so code and ID agree. It also
        // guarantees that the code holds a value when it is dereferenced below.
        code = kFallbackCountryCode;
    }
    // The code as asked for, not the catalogue's form of it.
    country->setCountryCode(*code);
    // Named in the language the program's texts are in.
    country->setName(countryDisplayName(*code, RNVLocalizedText::localizedString("lang").c_str()));
    return country;
}

void RNMDefaults::setDefaultCountryCode(const std::string& code) { setUserDefaultWithObject(PlistValue(code), kCountryCode); }

// Goes through currentCountry, so a stored code that the catalogue lacks reads back as "us" and
// not as stored. A stored "DE" gives "de" here, while currentCountry keeps "DE".
std::string RNMDefaults::defaultCountryCode() {
    return platform::asciiLowercased(currentCountry()->countryCode().value_or(""));
}

void RNMDefaults::setAutoStartWithLastRadio(bool value) {
    setUserDefaultWithObject(PlistValue(value), kAutoStartWithLastRadio);
}

bool RNMDefaults::autoStartWithLastRadio() {
    // Asks for the object because boolForKey cannot tell a missing key from a stored false. Only a
    // missing key is set to true; a user's false stays.
    if (!defaults()->objectForKey(kAutoStartWithLastRadio)) setAutoStartWithLastRadio(true);
    return defaults()->boolForKey(kAutoStartWithLastRadio);
}

std::optional<std::string> RNMDefaults::loginUserToken() {
    // Called only for its side effect: a token still in the plain preferences must reach the
    // credential store before it is read there.
    defaults();
    return platform::CredentialStore::shared()->secret(kUserToken);
}

void RNMDefaults::setLoginUserToken(const std::optional<std::string>& token) {
    // Migration has to come before the change. Otherwise a plain token left behind would be moved
    // at the next access and overwrite the new secret, or bring back one just removed.
    defaults();
    auto store = platform::CredentialStore::shared();
    if (token)
        store->setSecret(kUserToken, *token);
    else
        store->removeSecret(kUserToken);
}

std::optional<std::string> RNMDefaults::loginUserName() { return textOf(kUserName); }
void RNMDefaults::setLoginUserName(const std::optional<std::string>& name) { setText(name, kUserName); }
std::optional<std::string> RNMDefaults::loginUserEmail() { return textOf(kUserEmail); }
void RNMDefaults::setLoginUserEmail(const std::optional<std::string>& email) { setText(email, kUserEmail); }

std::optional<int64_t> RNMDefaults::favoritesTimestampService() { return integerOf(kFavoritesTimestampService); }
void RNMDefaults::setFavoritesTimestampService(int64_t timestamp) {
    setUserDefaultWithObject(PlistValue(timestamp), kFavoritesTimestampService);
}
std::optional<int64_t> RNMDefaults::favoritesTimestampLocal() { return integerOf(kFavoritesTimestampLocal); }
void RNMDefaults::setFavoritesTimestampLocal(int64_t timestamp) {
    setUserDefaultWithObject(PlistValue(timestamp), kFavoritesTimestampLocal);
}

int64_t RNMDefaults::getSessionsNumber() { return defaults()->integerForKey(kSessionNumber); }
void RNMDefaults::setSessionsNumber(int number) { setUserDefaultWithObject(PlistValue(number), kSessionNumber); }
void RNMDefaults::incrementSessionNumber() {
    // Stores directly instead of through setSessionsNumber, whose int parameter would narrow the
    // 64-bit count. From the registered 0 the first call stores 1.
    setUserDefaultWithObject(PlistValue(getSessionsNumber() + 1), kSessionNumber);
}

// Session dates pass through as property-list values, unchecked and unconverted; the caller has to
// test for a missing one and for its type.
std::optional<PlistValue> RNMDefaults::getSessionBegginDate() { return defaults()->objectForKey(kSessionBegginDate); }
void RNMDefaults::setSessionBegginDate(const PlistValue& date) { setUserDefaultWithObject(date, kSessionBegginDate); }
std::optional<PlistValue> RNMDefaults::getSessionEndDate() { return defaults()->objectForKey(kSessionEndDate); }
void RNMDefaults::setSessionEndDate(const PlistValue& date) { setUserDefaultWithObject(date, kSessionEndDate); }

float RNMDefaults::playTime() {
    float seconds = defaults()->floatForKey(kSecondsPlayed);
    // A stored NaN reads as 0, so the next incrementPlayTime starts a usable total again instead
    // of adding to NaN for good.
    return std::isnan(seconds) ? 0.0f : seconds;
}

void RNMDefaults::setPlayTime(float seconds) { setUserDefaultWithObject(PlistValue(seconds), kSecondsPlayed); }

void RNMDefaults::incrementPlayTime(float seconds) {
    // Adding NaN would turn the stored total into NaN, and playTime would then report 0 in place
    // of the time gathered so far.
    if (std::isnan(seconds)) return;
    setPlayTime(playTime() + seconds);
}

void RNMDefaults::setLastRadioPlayed(const PlistValue& radio) { setUserDefaultWithObject(radio, kLastRadioPlay); }
std::optional<PlistValue> RNMDefaults::lastRadioPlayed() { return defaults()->objectForKey(kLastRadioPlay); }

// The shift by 2 keeps 0 free to mean "nothing stored": -1 is stored as 1, 0 as 2 and 30 as 32.
// Widening to 64 bits first keeps the addition from overflowing near the largest int. sleepTime
// must undo the same shift.
void RNMDefaults::setSleepTime(int value) { setUserDefaultWithObject(PlistValue(int64_t{value} + 2), kSleepTime); }

int RNMDefaults::sleepTime() {
    int64_t stored = defaults()->integerForKey(kSleepTime);
    // Without this test a missing key would come out as 0 - 2 = -2 instead of -1.
    if (stored == 0) return -1;
    return static_cast<int>(stored - 2);
}

int32_t RNMDefaults::playedMoreThan() { return static_cast<int32_t>(defaults()->integerForKey(kPlayingMoreThan)); }

void RNMDefaults::setPlayMoreThan() {
    // Bypasses setUserDefaultWithObject, so counting up schedules no write to disk of its own.
    defaults()->set(kPlayingMoreThan, PlistValue(defaults()->integerForKey(kPlayingMoreThan) + 1));
}

void RNMDefaults::setShowAds(bool value) { setUserDefaultWithObject(PlistValue(value), kShowAds); }
// Reads true until a choice is stored, provided registerDefault has run.
bool RNMDefaults::getShoewAds() { return defaults()->boolForKey(kShowAds); }
