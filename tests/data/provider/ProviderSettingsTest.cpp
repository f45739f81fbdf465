/*
 * Checks how the service settings are read, along with the date texts and stream address decoding
 * used beside them. The settings of several services share one JSON file, which the first load
 * creates for the user alone; environment variables override its values, and built-in defaults
 * apply when it is unusable. Tests therefore load once to create the folder, write their own file,
 * and load again. The settings item tests replace a process-wide object and restore it afterwards.
 */
#include "data/provider/DateRFC1123.h"
#include "data/provider/RNVDataProviderSettings.h"
#include "data/provider/ServiceSettings.h"
#include "data/provider/StringObfuscation.h"
#include "platform/foundation/Log.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace RNV::Data;
using namespace std::chrono;

namespace {

// Unset before each test, so that values from the developer's own environment cannot leak in. A
// new override variable belongs in this list too.
const char* const kOverrides[] = {"QUORVEL_SERVICE_HOST",   "QUORVEL_SERVICE_SCHEME", "QUORVEL_SERVICE_TOKEN",
                                  "QUORVEL_SERVICE_KEY",    "QUORVEL_CHARTS_HOST",    "QUORVEL_CHARTS_SCHEME",
                                  "QUORVEL_CHARTS_TOKEN",   "QUORVEL_PODCASTS_HOST",  "QUORVEL_PODCASTS_SCHEME",
                                  "QUORVEL_MUSICSTORE_HOST", "QUORVEL_MUSICSTORE_SCHEME", "QUORVEL_MUSICSTORE_TOKEN",
                                  "QUORVEL_CROSSPROMO_APP_KEY", "QUORVEL_ANALYTICS_HOST",  "QUORVEL_ANALYTICS_SCHEME"};
const std::string kToken = "0123456789abcdef0123456789abcdef01234567";

class ServiceSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("XDG_CONFIG_HOME", dir.path().string());
        for (const char* name : kOverrides) env.unset(name);
    }
    // Needs the settings folder to exist, since a stream does not create folders; the tests call
    // load() first for that. The temporary stream closes at the end of its statement, so the text
    // is written before the mode is set. Mode 0600 matters because a file open to others is
    // refused.
    void writeFile(const std::string& text) {
        std::ofstream(ServiceSettings::filePath()) << text;
        std::filesystem::permissions(ServiceSettings::filePath(), std::filesystem::perms(0600));
    }

    testsupport::TempDir dir{"service-settings"};
    EnvGuard env;
};

// The mask drops the file type and keeps the permission bits with the set-id and sticky bits: a
// regular file's 0100600 becomes 0600.
int mode(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<int>(st.st_mode & 07777);
}

}  // namespace

// Nothing exists at first, so this load has to create both the folder and the file. The folder
// gets 0700 because its owner needs the execute bit to enter it.
TEST_F(ServiceSettingsTest, FileIsMadeForTheUserOnlyAndDefaultsToHttps) {
    ServiceSettings settings = ServiceSettings::load();
    EXPECT_EQ(ServiceSettings::filePath(), dir.path() / "quorvel" / "service.json");
    EXPECT_EQ(mode(ServiceSettings::filePath()), 0600);
    EXPECT_EQ(mode(dir.path() / "quorvel"), 0700);
    EXPECT_EQ(settings.scheme, "https");
    EXPECT_EQ(settings.host, QUORVEL_SERVICE_HOST_DEFAULT);
}

// A settings file that others may read or write is not used: the built-in values are, with a
// warning that says how to make it usable.
TEST_F(ServiceSettingsTest, AFileOthersMayReadOrWriteIsRefused) {
    ServiceSettings::load();
    // The first four modes open the file to the group or to others, for reading or writing; a
    // single such bit is enough for refusal. 0600 comes last and shows that the same content is
    // accepted when private.
    for (int fileMode : {0644, 0604, 0620, 0660, 0600}) {
        SCOPED_TRACE(fileMode);
        writeFile(R"({"host": "planted.example", "scheme": "http"})");
        // Replaces the 0600 that writeFile has just set, so the mode under test is the one load()
        // sees.
        std::filesystem::permissions(ServiceSettings::filePath(), std::filesystem::perms(fileMode));
        platform::Log::Capture log;
        ServiceSettings settings = ServiceSettings::load();
        const bool used = fileMode == 0600;
        EXPECT_EQ(settings.host, used ? "planted.example" : QUORVEL_SERVICE_HOST_DEFAULT);
        // Both sides are booleans: the warning must appear when the file is refused and must be
        // absent when it is used.
        EXPECT_EQ(log.text().find("may be read or written by others") != std::string::npos, !used) << log.text();
    }
}

TEST_F(ServiceSettingsTest, FileValuesSchemesAndOverrides) {
    ServiceSettings::load();
    struct Case {
        std::string scheme;
        // Only the exact lower-case "http" and "https" are kept. Anything else, even "HTTP" or an
        // empty text, becomes "https", so a typing error cannot switch encryption off.
        std::string expected;
    } cases[] = {{"http", "http"}, {"https", "https"}, {"ftp", "https"}, {"HTTP", "https"}, {"", "https"}};
    for (const auto& c : cases) {
        writeFile(R"({"host": "catalogue.test", "scheme": ")" + c.scheme + R"(", "token": ")" + kToken +
                  R"(", "deobfuscation_key": "k1"})");
        ServiceSettings settings = ServiceSettings::load();
        EXPECT_EQ(settings.scheme, c.expected) << c.scheme;
        EXPECT_EQ(settings.host, "catalogue.test");
        EXPECT_EQ(settings.token, kToken);
        EXPECT_EQ(settings.deObfuscationKey, "k1");
    }
    // The file from the last round is still there with other values, so these checks show that the
    // environment wins over the file.
    env.set("QUORVEL_SERVICE_HOST", "127.0.0.1:8080");
    env.set("QUORVEL_SERVICE_SCHEME", "http");
    env.set("QUORVEL_SERVICE_TOKEN", "t");
    env.set("QUORVEL_SERVICE_KEY", "k2");
    ServiceSettings settings = ServiceSettings::load();
    EXPECT_EQ(settings.host, "127.0.0.1:8080");
    EXPECT_EQ(settings.scheme, "http");
    EXPECT_EQ(settings.token, "t");
    EXPECT_EQ(settings.deObfuscationKey, "k2");
}

TEST_F(ServiceSettingsTest, ChartsAndPodcastsServicesShareTheFile) {
    ServiceSettings::load();
    auto made = nlohmann::json::parse(std::ifstream(ServiceSettings::filePath()));
    // The created file lists these keys from the start, so a user can see which ones may be set.
    for (const char* key : {"charts_host", "charts_scheme", "charts_token", "podcasts_host", "podcasts_scheme"})
        EXPECT_TRUE(made.contains(key)) << key;
    EXPECT_EQ(ChartsServiceSettings::load().scheme, "https");
    EXPECT_EQ(PodcastsServiceSettings::load().scheme, "https");

    // One file serves three services. The bad podcasts scheme "ftp" falls back to "https" without
    // disturbing the charts scheme "http" beside it.
    writeFile(R"({"host": "catalogue.test", "charts_host": "charts.test", "charts_scheme": "http",
                  "charts_token": ")" + kToken + R"(", "podcasts_host": "podcasts.test", "podcasts_scheme": "ftp"})");
    ChartsServiceSettings charts = ChartsServiceSettings::load();
    EXPECT_EQ(charts.host, "charts.test");
    EXPECT_EQ(charts.scheme, "http");
    EXPECT_EQ(charts.token, kToken);
    PodcastsServiceSettings podcasts = PodcastsServiceSettings::load();
    EXPECT_EQ(podcasts.host, "podcasts.test");
    EXPECT_EQ(podcasts.scheme, "https");
    EXPECT_EQ(ServiceSettings::load().host, "catalogue.test");

    env.set("QUORVEL_CHARTS_HOST", "127.0.0.1:1");
    env.set("QUORVEL_CHARTS_SCHEME", "https");
    env.set("QUORVEL_CHARTS_TOKEN", "t");
    env.set("QUORVEL_PODCASTS_HOST", "127.0.0.1:2");
    env.set("QUORVEL_PODCASTS_SCHEME", "http");
    charts = ChartsServiceSettings::load();
    podcasts = PodcastsServiceSettings::load();
    EXPECT_EQ(charts.host + charts.scheme + charts.token, "127.0.0.1:1httpst");
    EXPECT_EQ(podcasts.host + podcasts.scheme, "127.0.0.1:2http");
    // The charts and podcasts overrides must not reach the catalogue's host, which still comes
    // from the file.
    EXPECT_EQ(ServiceSettings::load().host, "catalogue.test");
}

// The music store's host and affiliate token live in the same file, made with the build's values.
TEST_F(ServiceSettingsTest, MusicStoreSharesTheFile) {
    ServiceSettings::load();
    auto made = nlohmann::json::parse(std::ifstream(ServiceSettings::filePath()));
    // The fallback "?" makes a missing key fail visibly, even if the build's default is an empty
    // text.
    EXPECT_EQ(made.value("musicstore_host", "?"), QUORVEL_MUSICSTORE_HOST_DEFAULT);
    EXPECT_EQ(made.value("musicstore_affiliate_token", "?"), QUORVEL_MUSICSTORE_TOKEN_DEFAULT);
    EXPECT_EQ(made.value("musicstore_scheme", "?"), "https");
    MusicStoreServiceSettings store = MusicStoreServiceSettings::load();
    EXPECT_EQ(store.host, QUORVEL_MUSICSTORE_HOST_DEFAULT);
    EXPECT_EQ(store.affiliateToken, QUORVEL_MUSICSTORE_TOKEN_DEFAULT);
    EXPECT_EQ(store.scheme, "https");

    writeFile(R"({"host": "catalogue.test", "musicstore_host": "store.test", "musicstore_scheme": "http",
                  "musicstore_affiliate_token": "ab12cd"})");
    store = MusicStoreServiceSettings::load();
    EXPECT_EQ(store.host + " " + store.scheme + " " + store.affiliateToken, "store.test http ab12cd");
    EXPECT_EQ(ServiceSettings::load().host, "catalogue.test");

    env.set("QUORVEL_MUSICSTORE_HOST", "127.0.0.1:3");
    // An unknown scheme from the environment is treated like one from the file and ends as
    // "https".
    env.set("QUORVEL_MUSICSTORE_SCHEME", "gopher");
    env.set("QUORVEL_MUSICSTORE_TOKEN", "zz98yx");
    store = MusicStoreServiceSettings::load();
    EXPECT_EQ(store.host + " " + store.scheme + " " + store.affiliateToken, "127.0.0.1:3 https zz98yx");
}

// The cross-promotion key is the program's to hand to the library; the file also lists the
// library's host and scheme so they can be set in one place.
TEST_F(ServiceSettingsTest, CrossPromotionKeyIsANumberFromTheFile) {
    ServiceSettings::load();
    auto made = nlohmann::json::parse(std::ifstream(ServiceSettings::filePath()));
    for (const char* key : {"crosspromo_host", "crosspromo_scheme", "crosspromo_app_key"})
        EXPECT_TRUE(made.contains(key)) << key;
    // Anything but a positive number that fits 64 bits gives 0. "48x1" is not read as 48, and the
    // last text has 20 digits where the largest signed value has 19.
    const struct {
        const char* text;
        int64_t key;
    } cases[] = {{"4821", 4821}, {"", 0}, {"48x1", 0}, {"-5", 0}, {"99999999999999999999", 0}};
    for (const auto& c : cases) {
        writeFile(std::string(R"({"crosspromo_app_key": ")") + c.text + R"("})");
        EXPECT_EQ(CrossPromotionServiceSettings::load().appKey, c.key) << c.text;
    }
    // The override goes through the same conversion from text to number and wins over the file,
    // which still holds the last bad text.
    env.set("QUORVEL_CROSSPROMO_APP_KEY", "1234");
    EXPECT_EQ(CrossPromotionServiceSettings::load().appKey, 1234);
}

// The analytics host is the build's (empty unless configured); its scheme is kept as written, so that the
// application can refuse anything but https instead of quietly upgrading it.
TEST_F(ServiceSettingsTest, AnalyticsHostAndSchemeAsWritten) {
    ServiceSettings::load();
    auto made = nlohmann::json::parse(std::ifstream(ServiceSettings::filePath()));
    EXPECT_EQ(made.value("analytics_host", "?"), QUORVEL_ANALYTICS_HOST_DEFAULT);
    EXPECT_EQ(made.value("analytics_scheme", "?"), "https");
    AnalyticsServiceSettings analytics = AnalyticsServiceSettings::load();
    EXPECT_EQ(analytics.host + " " + analytics.scheme, std::string(QUORVEL_ANALYTICS_HOST_DEFAULT) + " https");

    // Plain "http" comes back unchanged. Code that uses this scheme has to check it, because
    // loading does not correct it.
    writeFile(R"({"analytics_host": "stats.test", "analytics_scheme": "http"})");
    analytics = AnalyticsServiceSettings::load();
    EXPECT_EQ(analytics.host + " " + analytics.scheme, "stats.test http");

    env.set("QUORVEL_ANALYTICS_HOST", "127.0.0.1:4");
    // The music store turns "gopher" into "https"; here it is returned as it stands, also when it
    // comes from the environment.
    env.set("QUORVEL_ANALYTICS_SCHEME", "gopher");
    analytics = AnalyticsServiceSettings::load();
    EXPECT_EQ(analytics.host + " " + analytics.scheme, "127.0.0.1:4 gopher");
}

TEST_F(ServiceSettingsTest, BrokenFileFallsBackWithoutLoggingItsContent) {
    ServiceSettings::load();
    // The text stops being valid JSON after the token, so the parser has already passed the token
    // when it fails. An error message quoting the input could reveal it.
    writeFile(R"({"token": ")" + kToken + R"(", broken)");
    platform::Log::Capture capture;
    ServiceSettings settings = ServiceSettings::load();
    std::string logged = capture.text();
    EXPECT_NE(logged.find("service.json"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kToken), std::string::npos) << "the token is never logged";
    // A file that fails to parse is dropped as a whole: the token before the broken spot is not
    // used either.
    EXPECT_EQ(settings.token, QUORVEL_SERVICE_TOKEN_DEFAULT);
    EXPECT_EQ(settings.scheme, "https");
}

TEST_F(ServiceSettingsTest, SettingsItemsAnswerAndCanBeReplaced) {
    // Host and token come from the environment, so the item's answers do not depend on the build's
    // defaults.
    env.set("QUORVEL_SERVICE_HOST", "catalogue.test");
    env.set("QUORVEL_SERVICE_TOKEN", kToken);
    auto item = DefaultDataProviderSettingsItem::create();
    EXPECT_EQ(item->host(), "catalogue.test");
    EXPECT_EQ(item->baseURLPath(), "/api/v1/pelmar/");
    // The item puts "Token " before the bare token, so the settings must hold the token without
    // that word.
    EXPECT_EQ(item->authenticationToken(), "Token " + kToken);
    EXPECT_EQ(item->scheme(), "https");

    // This item does not override scheme(), so the "https" expected below comes from the base
    // class.
    struct Other : RNVDataProviderSettingsItem {
        std::string host() const override { return "other.test"; }
        std::string baseURLPath() const override { return "/other/"; }
        std::string authenticationToken() const override { return "Token other"; }
        std::optional<std::string> databaseInitScriptFilePath() const override { return std::nullopt; }
    };
    // Called without an argument, setSettingsItem() returns the current item. It is kept because
    // the item is shared by the whole process and later tests rely on it.
    auto previous = RNVDataProviderSettings::sharedInstance()->setSettingsItem();
    RNVDataProviderSettings::setSettingsItem(std::make_shared<Other>());
    EXPECT_EQ(RNVDataProviderSettings::baseURLPath(), "/other/");
    EXPECT_EQ(RNVDataProviderSettings::host(), "other.test");
    EXPECT_EQ(RNVDataProviderSettings::scheme(), "https");
    RNVDataProviderSettings::setSettingsItem(previous);
    EXPECT_EQ(RNVDataProviderSettings::baseURLPath(), "/api/v1/pelmar/");
}

// One instant is written and read back in zones on both sides of UTC, one with an offset of 5
// hours 45 minutes, so hours alone would not do.
TEST(DateTexts, RoundTripsInSeveralZonesAndRejectsOtherForms) {
    const DateTime march1st = sys_days{year{2014} / March / 1};
    // Zone texts of this kind count hours west of UTC, so the sign is reversed: "CET-1" is +0100
    // and "EST5" is -0500. Midnight UTC on 1 March is then 19:00 on 28 February, as 2014 is no
    // leap year.
    struct Case {
        const char* zone;
        const char* text;
    } cases[] = {
        {"CET-1", "2014-03-01T01:00:00+0100"},
        {"UTC0", "2014-03-01T00:00:00+0000"},
        {"EST5", "2014-02-28T19:00:00-0500"},
        {"NPT-5:45", "2014-03-01T05:45:00+0545"},
    };
    for (const auto& c : cases) {
        EnvGuard env;
        env.set("TZ", c.zone);
        EXPECT_EQ(ISO8601String(march1st), c.text) << c.zone;
        EXPECT_EQ(dateFromISO8601(c.text), march1st) << c.zone;
        // The offset inside the text decides the instant. 01:00 at +0100 is midnight UTC, whatever
        // zone the reader is in.
        EXPECT_EQ(dateFromISO8601(cases[0].text), march1st) << "another zone's text, read in " << c.zone;
    }
    // Without an offset the instant would be ambiguous, so the text is refused and not read as
    // local time.
    EXPECT_FALSE(dateFromISO8601("2014-03-01T01:00:00"));
    EXPECT_FALSE(dateFromISO8601("01.03.2014 01:00"));
    EnvGuard env;
    // Fixed to UTC, because the expected 13.05.09 would shift with another local zone.
    env.set("TZ", "UTC0");
    EXPECT_EQ(SimpleString(march1st + hours(13) + minutes(5) + seconds(9)), "2014.03.01 13.05.09");
}

TEST(StreamUrls, PlainUrlsStayAndBase64Decodes) {
    // A text that is already a plain address passes through unchanged, whatever number is given
    // with it.
    EXPECT_EQ(deObfuscate("http://127.0.0.1:8000/live.mp3", 42), "http://127.0.0.1:8000/live.mp3");
    // Four characters of 6 bits make three bytes, so "Zm9v" gives "foo". Padding may be left out,
    // as in "Zm8", but half of it, as in "Zg=", is refused. A lone "Z" holds 6 bits, too few for a
    // byte. An empty text is valid and gives an empty result, not nullopt.
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"aHR0cDovLzEyNy4wLjAuMS8=", "http://127.0.0.1/"},
        {"Zm9v", "foo"},
        {"Zm8=", "fo"},
        {"Zm8", "fo"},
        {"Zg==", "f"},
        {"", ""},
        {"Z", std::nullopt},
        {"Zm9v!", std::nullopt},
        {"Zm 9v", std::nullopt},
        {"Zg=", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(base64Decode(c.text), c.expected) << c.text;
}
