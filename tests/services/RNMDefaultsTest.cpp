/*
 * Checks RNMDefaults against a real preferences file in a temporary folder. The fixture first
 * points the environment at that folder and then replaces the process-wide objects (the shared
 * UserDefaults, the credential store and the data provider), so that what is created afterwards
 * works on the test's own files. Values are set through RNMDefaults and read back in two ways:
 * through its getters, which answer from memory, and through a second UserDefaults opened on the
 * same file, which shows what reached the disk. TearDown lets go of the shared objects again,
 * since they would otherwise outlive the folder.
 */
#include "services/settings/RNMDefaults.h"
#include "services/settings/RNVLocalizedText.h"

#include "data/provider/RNVDataProvider.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/CredentialStore.h"
#include "tests/data/CatalogueTestDb.h"
#include "tests/data/provider/RNVDataProviderTestPeer.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

using platform::PlistValue;
using platform::UserDefaults;
namespace fs = std::filesystem;

namespace {

// Preferences under a temporary config folder, a credential store with no service behind it, and
// a catalogue with three countries.
class Preferences : public ::testing::Test {
public:
    // The environment comes first, because the paths of the preferences and of the catalogue are
    // asked for further down. The ASSERT lines end only this function, but gtest then skips the
    // test body.
    void SetUp() override {
        env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
        env.set("XDG_DATA_HOME", (dir.path() / "data").string());
        // The socket path does not exist, so a lookup on the session bus cannot reach the keyring
        // of the desktop the tests run on.
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-test-bus");
        env.set("LC_ALL", "C");
        UserDefaults::setStandardUserDefaults(nullptr);
        platform::CredentialStore::setShared(std::make_shared<platform::CredentialStore>());

        fs::create_directories(dir.path() / "resources");
        fs::create_directories(dir.path() / "working");
        RNVDataProviderTestPeer::setWorkingDirectory(dir.path() / "working");
        RNVDataProviderTestPeer::setResourceDirectory(dir.path() / "resources");
        RNVDataProviderTestPeer::setStartupErrorHandler([](const std::string& message) { FAIL() << message; });
        // The catalogue file is made once the provider knows its folders and before the shared
        // provider is asked for its controller.
        makeCatalogueDb(RNVDataProvider::databaseFilePath());
        auto* db = RNVDataProvider::sharedInstance()->dbController();
        ASSERT_TRUE(db);
        using RNV::Data::Country;
        // Country 188 is the one the fallback cases expect; 1 and 3 are reached through a locale
        // or a stored code. The codes are lower case here, while the cases look them up as "ES"
        // and "DE".
        ASSERT_TRUE(db->updateCountries({Country(1, "Spain", "es", false, true), Country(3, "Germany", "de", false, true),
                                         Country(188, "United States", "us", false, true)}));
    }
    void TearDown() override {
        UserDefaults::setStandardUserDefaults(nullptr);
        platform::CredentialStore::setShared(nullptr);
        RNVDataProviderTestPeer::reset();
    }

    fs::path file() const { return UserDefaults::standardFilePath(); }
    // Reads the raw bytes without flushing anything, so a write that is still scheduled does not
    // show. A file that cannot be opened gives an empty string.
    std::string fileText() const {
        std::ifstream in(file());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // What another process would read from the file once the writes have rested (they are written
    // later, off the caller's thread: a scheduled one is done here at once).
    UserDefaults onDisk() const {
        // The flush must come before the file is opened. The object returned is a separate one, so
        // its values come from the disk and not from the memory of the shared defaults.
        UserDefaults::standardUserDefaults()->flushScheduledWrite();
        return UserDefaults(file());
    }

    testsupport::TempDir dir{"prefs"};
    EnvGuard env;
};

}  // namespace

TEST_F(Preferences, ARunOfChangesIsWrittenOnceItRestsAndNotByTheCaller) {
    // A volume drag: many steps in a row. Each write of the file renames a new one over it, which
    // inotify reports; before the steps rest there is no write, after it exactly one.
    RNMDefaults::setDefaultVolume(0.1f);
    // Writes the first value before the watch exists, so that its rename is not counted with the
    // fifty steps.
    UserDefaults::standardUserDefaults()->synchronize();
    // Non-blocking, so that the read loop below ends with -1 when no events are left instead of
    // waiting for another one.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The folder is watched and not the file: a rename puts a new inode under the name, and a
    // watch on the old file would stay with the old inode.
    ASSERT_GE(inotify_add_watch(watch, file().parent_path().c_str(), IN_MOVED_TO), 0);
    // The steps run from 0.02 to 50 / 50.0f, which is exactly 1.0f, so the comparisons with ==
    // below need no tolerance.
    for (int step = 1; step <= 50; ++step) RNMDefaults::setDefaultVolume(step / 50.0f);
    EXPECT_EQ(RNMDefaults::defaultVolume(), 1.0f);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each pass opens the file afresh, because an object already loaded would go on showing its
    // old value. If the 20 seconds run out the loop just ends, and the expectation after it
    // reports the failure.
    while (UserDefaults(file()).floatForKey("kUserDefaultsVolume") != 1.0f && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(UserDefaults(file()).floatForKey("kUserDefaultsVolume"), 1.0f) << "the last step is written";
    int writes = 0;
    // The kernel puts whole inotify_event records into the buffer, and the cast below needs them
    // at that type's alignment.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            // Renames to other names in the same folder are reported too, so only those that end
            // at the preferences file count. An event with len 0 carries no name to compare.
            if (event->len && file().filename() == event->name) ++writes;
            // Records differ in size: len is the space the name takes, padding included, and has
            // to be added to the header to reach the next record.
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(writes, 1);
}

TEST_F(Preferences, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void(Preferences&)> check;
    };
    // The lambdas capture nothing and get the fixture as an argument, because the table is made
    // once and the loop at the end resets the state before each check.
    const Case cases[] = {
        {"sleepTime is -1 when nothing is stored, 5 after storing 5 (kept as 7)",
         [](Preferences& t) {
             EXPECT_EQ(RNMDefaults::sleepTime(), -1);
             RNMDefaults::setSleepTime(5);
             EXPECT_EQ(RNMDefaults::sleepTime(), 5);
             // The stored number is two more than the one set: 5 is kept as 7 and -2 as 0, which
             // leaves 0 to stand for no choice.
             EXPECT_EQ(t.onDisk().integerForKey("sleepTime"), 7);
             RNMDefaults::setSleepTime(-2);  // stores 0, which reads as nothing stored
             EXPECT_EQ(RNMDefaults::sleepTime(), -1);
         }},
        {"incrementPlayTime ignores NaN and adds negative values",
         [](Preferences& t) {
             RNMDefaults::setPlayTime(10.5f);
             // Adding NaN would turn the total into NaN, and so would each later sum; the total
             // has to stay at 10.5.
             RNMDefaults::incrementPlayTime(std::nanf(""));
             EXPECT_EQ(RNMDefaults::playTime(), 10.5f);
             RNMDefaults::incrementPlayTime(-0.5f);
             EXPECT_EQ(RNMDefaults::playTime(), 10.0f);
             EXPECT_EQ(t.onDisk().floatForKey("kRNVSecondsPlayed"), 10.0f);
         }},
        {"playTime over a stored NaN is 0",
         [](Preferences&) {
             // Stores the NaN directly under the key, past the setters for play time. As it is
             // read as 0, the next increment gives 0 + 3 = 3 and the total recovers.
             RNMDefaults::setUserDefaultWithObject(PlistValue(std::nan("")), "kRNVSecondsPlayed");
             EXPECT_EQ(RNMDefaults::playTime(), 0.0f);
             RNMDefaults::incrementPlayTime(3.0f);
             EXPECT_EQ(RNMDefaults::playTime(), 3.0f);
         }},
        {"setUserSelectedOutputDevice stores NO under the default-output key, even for the same device",
         [](Preferences& t) {
             RNMDefaults::setUserSelectedOutputDevice(4294967295u);
             // Sets the flag between two calls with the same device, so the second call has to
             // clear it although the device does not change. A shortcut for equal values would
             // fail here.
             RNMDefaults::setUserSelectedDefaultOutput(true);
             RNMDefaults::setUserSelectedOutputDevice(4294967295u);
             EXPECT_FALSE(RNMDefaults::userSelectedDefaultOutput());
             EXPECT_EQ(RNMDefaults::userSelectedOutputDevice(), 4294967295u);
             auto disk = t.onDisk();
             // The object itself is compared, because an explicit NO must be in the file and not
             // merely a missing key.
             EXPECT_EQ(disk.objectForKey("kUserSelectedDefaultOutput"), PlistValue(false));
             // 4294967295 is 2^32 - 1, the largest unsigned 32-bit value. It has to be stored in
             // 64 bits, as a signed 32-bit number would turn it into -1.
             EXPECT_EQ(disk.objectForKey("kUserSelectedOutputDevice"), PlistValue(int64_t{4294967295}));
         }},
        {"currentCountry under locale C falls back to country 188 with code us",
         [](Preferences&) {
             // Nothing is stored and the locale "C" names no country, so neither source gives a
             // code.
             auto country = RNMDefaults::currentCountry();
             EXPECT_EQ(country->countryID(), 188);
             EXPECT_EQ(country->countryCode(), "us");
             EXPECT_EQ(country->name(), "United States");
             EXPECT_EQ(RNMDefaults::defaultCountryCode(), "us");
         }},
        {"a stored upper-case code is kept; defaultCountryCode lower-cases it",
         [](Preferences&) {
             RNMDefaults::setDefaultCountryCode("DE");
             // The lookup ignores case: "DE" finds the catalogue's "de". The object keeps the
             // stored spelling, so code that compares country codes has to mind the case or use
             // defaultCountryCode().
             auto country = RNMDefaults::currentCountry();
             EXPECT_EQ(country->countryID(), 3);
             EXPECT_EQ(country->countryCode(), "DE");
             EXPECT_EQ(country->name(), "Germany");
             EXPECT_EQ(RNMDefaults::defaultCountryCode(), "de");
             EXPECT_NE(RNMDefaults::currentCountry(), country);  // a new object on every call
         }},
        {"the locale's country is used when nothing is stored",
         [](Preferences& t) {
             t.env.set("LC_ALL", "es_ES.UTF-8");
             // The "ES" of es_ES finds country 1 in the same way, and the object again has the
             // upper-case code it was looked up with.
             EXPECT_EQ(RNMDefaults::currentCountry()->countryID(), 1);
             EXPECT_EQ(RNMDefaults::currentCountry()->countryCode(), "ES");
             EXPECT_EQ(RNMDefaults::defaultCountryCode(), "es");
         }},
        {"a code the catalogue lacks falls back to country 188 with code us",
         [](Preferences&) {
             RNMDefaults::setDefaultCountryCode("ZZ");
             // Unlike "DE" above, the stored "ZZ" is not carried into the object: the id and the
             // code fall back together.
             auto country = RNMDefaults::currentCountry();
             EXPECT_EQ(country->countryID(), 188);
             EXPECT_EQ(country->countryCode(), "us");
         }},
        {"autoStartWithLastRadio on a fresh user stores YES and returns YES",
         [](Preferences& t) {
             // This getter also writes: a missing key is filled with YES. Reading it on a new user
             // therefore changes the file.
             EXPECT_TRUE(RNMDefaults::autoStartWithLastRadio());
             EXPECT_EQ(t.onDisk().objectForKey("kAutoStartWithLastRadio"), PlistValue(true));
             RNMDefaults::setAutoStartWithLastRadio(false);
             // Only a missing key is filled in; a stored NO stays NO.
             EXPECT_FALSE(RNMDefaults::autoStartWithLastRadio());
         }},
        {"setPlayMoreThan adds one in memory without writing",
         [](Preferences& t) {
             RNMDefaults::setPlayMoreThan();
             RNMDefaults::setPlayMoreThan();
             EXPECT_EQ(RNMDefaults::playedMoreThan(), 2);
             // onDisk() carries out scheduled writes, and the key is still missing, so the setter
             // schedules none. The count gets to the disk with the next synchronize().
             EXPECT_FALSE(t.onDisk().objectForKey("kPlayingMoreThan"));
             UserDefaults::standardUserDefaults()->synchronize();
             EXPECT_EQ(t.onDisk().integerForKey("kPlayingMoreThan"), 2);
         }},
        {"registerDefault gives values that are never written",
         [](Preferences& t) {
             // Registered values answer for keys that have nothing stored and stay out of the
             // file. That is why both flags read YES while the text of the file holds neither key.
             RNMDefaults::registerDefault();
             EXPECT_TRUE(RNMDefaults::defaultShouldSplitRecords());
             EXPECT_TRUE(RNMDefaults::getShoewAds());
             EXPECT_EQ(RNMDefaults::getSessionsNumber(), 0);
             RNMDefaults::incrementSessionNumber();
             EXPECT_EQ(RNMDefaults::getSessionsNumber(), 1);
             RNMDefaults::setDefaultVolume(0.7f);
             const std::string text = t.fileText();
             EXPECT_EQ(text.find("kSplitRecordsWhenPossible"), std::string::npos);
             EXPECT_EQ(text.find("kShowAds"), std::string::npos);
             EXPECT_EQ(t.onDisk().floatForKey("kUserDefaultsVolume"), 0.7f);
         }},
        {"missing values read as 0, NO or nothing",
         [](Preferences&) {
             // registerDefault() is not called in this case, so the getters fall back to the plain
             // zero or empty value of their type.
             EXPECT_EQ(RNMDefaults::defaultVolume(), 0.0f);
             EXPECT_EQ(RNMDefaults::userSelectedOutputDevice(), 0u);
             EXPECT_FALSE(RNMDefaults::defaultShouldAutoRecord());
             EXPECT_EQ(RNMDefaults::defaultNumberOfTimesToDisplayAppRater(), 0);
             EXPECT_FALSE(RNMDefaults::favoritesTimestampService());
             EXPECT_FALSE(RNMDefaults::loginUserName());
             EXPECT_FALSE(RNMDefaults::lastRadioPlayed());
             EXPECT_FALSE(RNMDefaults::loginUserToken());
         }},
        {"64-bit timestamps and account texts survive the file",
         [](Preferences& t) {
             // 2^40 is 1099511627776 and does not fit in 32 bits; the -5 below shows that the sign
             // is kept as well.
             RNMDefaults::setFavoritesTimestampService(int64_t{1} << 40);
             RNMDefaults::setFavoritesTimestampLocal(-5);
             RNMDefaults::setLoginUserName(std::string("anna"));
             // No text means no key: the file must not end up with an empty string under
             // "kUserEmail".
             RNMDefaults::setLoginUserEmail(std::nullopt);
             auto disk = t.onDisk();
             EXPECT_EQ(disk.objectForKey("kFavoritesTimestampService"), PlistValue(int64_t{1} << 40));
             EXPECT_EQ(disk.objectForKey("kFavoritesTimestampLocal"), PlistValue(-5));
             EXPECT_EQ(disk.stringForKey("kUserName"), "anna");
             EXPECT_FALSE(disk.objectForKey("kUserEmail"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty preferences file.
        UserDefaults::setStandardUserDefaults(nullptr);
        // Removed after the shared object has been dropped, so that the next one loads without a
        // file and starts with no values of the last case.
        fs::remove(file());
        // The login token is kept outside the preferences file, so removing the file would not
        // clear it.
        platform::CredentialStore::setShared(std::make_shared<platform::CredentialStore>());
        // The Spanish locale set by one of the cases would otherwise decide the country in the
        // cases after it.
        env.set("LC_ALL", "C");
        c.check(*this);
    }
}

// The current country is named in the language the program's "lang" text names: English with the
// shipped texts under any locale, another language only where a localization of the program says so.
TEST_F(Preferences, CountryNamesAreInTheLanguageOfTheLangText) {
    struct Case {
        const char* name;
        const char* locale;
        std::string addedLanguage;  // a localization of the program besides English
        // The last row tells the two apart: the German localization is picked by the locale, but
        // its lang text says "fr", and the name comes out as "Allemagne".
        std::string langText;
        std::string countryName;
    } cases[] = {
        {"shipped texts under a German locale", "de_AT.UTF-8", "", "", "Germany"},
        {"a German localization under a German locale", "de_AT.UTF-8", "de", "de", "Deutschland"},
        {"a German localization under a French locale", "fr_FR.UTF-8", "de", "de", "Germany"},
        {"the lang text decides, not the locale", "de_AT.UTF-8", "de", "fr", "Allemagne"},
    };
    // The stored code goes before the locale, so the country is Germany in each row although the
    // locales name Austria and France. Only the language of its name can change.
    RNMDefaults::setDefaultCountryCode("DE");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the localization of the previous row, so that a row without one sees just the
        // shipped English texts.
        RNVLocalizedText::setLocalizationForTesting("", {});
        if (!c.addedLanguage.empty()) RNVLocalizedText::setLocalizationForTesting(c.addedLanguage, {{"lang", c.langText}});
        // No shared object is reset between the rows, so the language has to be worked out anew on
        // each call of currentCountry().
        env.set("LC_ALL", c.locale);
        EXPECT_EQ(RNMDefaults::currentCountry()->name(), c.countryName);
    }
    // The test localization is process-wide and TearDown does not clear it, so it has to go here.
    RNVLocalizedText::setLocalizationForTesting("", {});
}

TEST_F(Preferences, ATokenInThePlainFileMovesToTheCredentialStore) {
    {
        // A separate object writes the file and is gone before RNMDefaults is used, so the token
        // comes to it from the disk.
        UserDefaults older(file());  // as an older version left it
        older.set("kUserToken", PlistValue("tok-123"));
        older.set("kUserName", PlistValue("anna"));
        ASSERT_TRUE(older.synchronize());
    }
    // Shows that the token can be found in the raw text at all; without this the searches for its
    // absence below would prove little.
    ASSERT_NE(fileText().find("tok-123"), std::string::npos);
    RNMDefaults::defaultVolume();  // any first look at the preferences moves it
    // fileText() does not flush, so the move itself must already have rewritten the file and not
    // left that to a scheduled write.
    EXPECT_EQ(fileText().find("kUserToken"), std::string::npos);
    EXPECT_EQ(fileText().find("tok-123"), std::string::npos);
    EXPECT_EQ(RNMDefaults::loginUserToken(), "tok-123");
    EXPECT_EQ(RNMDefaults::loginUserName(), "anna");  // the other keys stay
    EXPECT_EQ(platform::CredentialStore::shared()->secret("kUserToken"), "tok-123");

    RNMDefaults::setLoginUserToken(std::string("tok-456"));
    EXPECT_EQ(RNMDefaults::loginUserToken(), "tok-456");
    EXPECT_EQ(fileText().find("tok-456"), std::string::npos);
    RNMDefaults::setLoginUserToken(std::nullopt);
    EXPECT_FALSE(RNMDefaults::loginUserToken());
}

TEST_F(Preferences, SettingATokenAlsoClearsAPlainOne) {
    {
        UserDefaults older(file());
        older.set("kUserToken", PlistValue("old-token"));
        ASSERT_TRUE(older.synchronize());
    }
    // The first use of the preferences is a setter here. The old token has to leave the file
    // without replacing the new one in the credential store, or the last line would read
    // "old-token".
    RNMDefaults::setLoginUserToken(std::string("new-token"));
    EXPECT_EQ(fileText().find("old-token"), std::string::npos);
    EXPECT_EQ(RNMDefaults::loginUserToken(), "new-token");
}
