// The analytics page: the address rule, the logging without an address, and the scripts run in a
// real web page (served by the fixture server) whose `ga` records its arguments.
#include "app/web/RNVAnalyticsPage.h"
#include "data/provider/ServiceSettings.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "services/reports/RNVFeedbackManager.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/FixtureHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The web engine library is not built with AddressSanitizer, and destroying a page deletes one of
// its own objects through a pointer to a smaller type, which the sanitizer reports as a
// new-delete-type-mismatch wholly inside libQt6WebEngineCore. Only this executable makes web pages,
// so the check is off here alone and stays on for every other test.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

using uitest::waitUntil;

// Failures show the calls as JSON.
void PrintTo(const QJsonArray& array, std::ostream* os) {
    *os << QJsonDocument(array).toJson(QJsonDocument::Compact).left(600).toStdString();
}

namespace {

std::size_t linesContaining(const platform::Log::Capture& log, const std::string& text) {
    std::size_t n = 0;
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

class AnalyticsSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.unset("QUORVEL_ANALYTICS_HOST");
        env.unset("QUORVEL_ANALYTICS_SCHEME");
    }
    EnvGuard env;
};

}  // namespace

// The page is only ever loaded over https from a plain host; anything else is refused with one
// warning, and an unconfigured host is no error at all.
TEST_F(AnalyticsSettingsTest, PageAddressIsHttpsFromAPlainHostOnly) {
    const std::string path = RNVAnalyticsPage::kPagePath;
    struct Case {
        const char* host;
        const char* scheme;
        std::string address;  // empty: no page
        std::size_t warnings;
    } cases[] = {
        {"", "https", "", 0},
        {"", "http", "", 0},
        {"stats.quorvel.test", "https", "https://stats.quorvel.test" + path, 0},
        {"127.0.0.1:8443", "HTTPS", "https://127.0.0.1:8443" + path, 0},
        {"stats.quorvel.test", "http", "", 1},
        {"stats.quorvel.test", "", "", 1},
        {"stats.quorvel.test", "file", "", 1},
        {"http://stats.quorvel.test", "https", "", 1},
        {"stats.quorvel.test/other", "https", "", 1},
        {"stats.quorvel.test?x=1", "https", "", 1},
        {"user@stats.quorvel.test", "https", "", 1},
        {"stats quorvel", "https", "", 1},
    };
    for (const auto& c : cases) {
        platform::Log::Capture log;
        const auto address = RNVAnalyticsPage::pageAddress({c.host, c.scheme});
        EXPECT_EQ(address ? address->toString().toStdString() : std::string(), c.address) << c.host << " " << c.scheme;
        EXPECT_EQ(log.lines().size(), c.warnings) << c.host << " " << c.scheme << "\n" << log.text();
    }
}

// From the settings: an http address gives no web page; the scripts are then only logged.
TEST_F(AnalyticsSettingsTest, HttpAddressFromTheSettingsMakesNoPage) {
    env.set("QUORVEL_ANALYTICS_HOST", "stats.quorvel.test");
    env.set("QUORVEL_ANALYTICS_SCHEME", "http");
    platform::Log::Capture log;
    auto page = RNVAnalyticsPage::createForApplication();
    EXPECT_EQ(page->webPage(), nullptr);
    EXPECT_TRUE(page->findChildren<QWebEnginePage*>().isEmpty());
    EXPECT_EQ(linesContaining(log, "only https"), 1u) << log.text();
    page->GATrackPageview("/open_panel");
    EXPECT_EQ(linesContaining(log, R"(ga("set","page","/open_panel");ga("send","pageview");)"), 1u) << log.text();
}

// With no address nothing runs: page views, events and notifications are logged, and the
// observers go with the page.
TEST_F(AnalyticsSettingsTest, WithoutAnAddressScriptsAreOnlyLoggedUntilThePageGoes) {
    platform::Log::Capture log;
    auto page = RNVAnalyticsPage::createForApplication();
    ASSERT_EQ(page->webPage(), nullptr);
    EXPECT_TRUE(page->findChildren<QWebEnginePage*>().isEmpty());
    EXPECT_EQ(log.lines().size(), 0u) << "no address is no error: " << log.text();

    page->GATrackEventWithCategory("A", "B", "C", 4);
    EXPECT_EQ(linesContaining(log, R"(ga("send","event","A","B","C",4);)"), 1u) << log.text();
    RNVFeedbackManager::sendReportChangeCountry(std::string("Chad"));
    EXPECT_EQ(linesContaining(log, R"(ga("send","event","PREFERENCE_CHANGED","CHANGED_COUNTRY","Chad",0);)"), 1u)
        << log.text();
    platform::NotificationCenter::defaultCenter().post(RNVFeedbackManager::kRNVFeedbackManagerGAPageview,
                                                       {{"page", "/from_notification"}});
    EXPECT_EQ(linesContaining(log, R"(ga("set","page","/from_notification"))"), 1u) << log.text();

    // A post on another thread reaches the page on the GUI thread.
    std::thread([] { RNVFeedbackManager::sendReportChangeCountry(std::string("Mali")); }).join();
    EXPECT_TRUE(waitUntil([&] { return linesContaining(log, R"("Mali",0);)") == 1; })) << log.text();

    page.reset();
    RNVFeedbackManager::sendReportChangeCountry(std::string("Peru"));
    uitest::spin(20);
    EXPECT_EQ(linesContaining(log, "Peru"), 0u) << log.text();
}

namespace {

// One page load shared by the whole suite: the fixture server serves a page whose `ga` records
// every call's arguments in `gaCalls`.
class AnalyticsWebPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<testsupport::FixtureHttpServer>();
        server->serve(RNVAnalyticsPage::kPagePath,
                      "<!doctype html><html><head><script>"
                      "window.gaCalls = [];"
                      "function ga() { gaCalls.push(Array.prototype.slice.call(arguments)); }"
                      "</script></head><body></body></html>",
                      "text/html; charset=utf-8");
        server->start();
        page = std::make_unique<RNVAnalyticsPage>(QUrl(QString::fromStdString(server->url(RNVAnalyticsPage::kPagePath))));
        // Sent at once, as the panel's first opening does, before the page has loaded.
        page->GATrackPageview("/open_panel");
        loadedInTime = waitUntil([] { return page->isLoaded(); }, 60000);
        if (loadedInTime) callsAfterLoad = takeCalls();
    }
    static void TearDownTestSuite() {
        page.reset();
        server.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(loadedInTime) << "the analytics page did not load";
        takeCalls();
    }

    // The calls recorded since the last take, as the page saw their arguments.
    static QJsonArray takeCalls() {
        bool done = false;
        QString json;
        page->webPage()->runJavaScript(QStringLiteral("JSON.stringify(gaCalls.splice(0))"), [&](const QVariant& v) {
            json = v.toString();
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }, 30000)) << "the page did not answer";
        return QJsonDocument::fromJson(json.toUtf8()).array();
    }

    static inline std::unique_ptr<testsupport::FixtureHttpServer> server;
    static inline std::unique_ptr<RNVAnalyticsPage> page;
    static inline bool loadedInTime = false;
    static inline QJsonArray callsAfterLoad;
};

QJsonArray gaArguments(std::initializer_list<QJsonValue> values) { return QJsonArray(values); }

// The calls made, one array of arguments each. Built by hand: a braced list of one array is that
// array itself for one compiler and an array holding it for another.
QJsonArray calls(std::initializer_list<QJsonArray> made) {
    QJsonArray all;
    for (const auto& call : made) all.append(call);
    return all;
}

}  // namespace

// The page view asked for before the page had loaded ran once it had.
TEST_F(AnalyticsWebPageTest, ScriptsAskedForBeforeTheLoadRunAfterIt) {
    EXPECT_EQ(callsAfterLoad, calls({gaArguments({"set", "page", "/open_panel"}), gaArguments({"send", "pageview"})}));
}

// Each text reaches `ga` whole, in one call, whatever it holds, with every "'" as '"'; the value
// arrives as a number.
TEST_F(AnalyticsWebPageTest, HostileTextsArriveIntactInOneCall) {
    const std::string longText = std::string(100000, 'x') + "'\"\\";
    struct Case {
        const char* name;
        std::string text;
        int value;
    } cases[] = {
        {"single quote", "Rock 'n' Roll", 0},
        {"double quote", R"(say "hi")", 1},
        {"backslash", R"(C:\radio\ and a trailing \)", -1},
        {"line feed", "first\nsecond", 7},
        {"carriage return", "first\rsecond\r\n", 7},
        {"line separator", "a\u2028b", 7},
        {"paragraph separator", "a\u2029b", 7},
        {"script end", "</script><script>ga('injected')</script>", 7},
        {"quote breakout", "');alert(1);//", 7},
        {"double-quote breakout", R"(");ga("injected");//)", 7},
        {"NUL", std::string("before\0after", 12), INT_MAX},
        {"control characters", "tab\tbell\a\x1b", INT_MIN},
        {"non-ASCII", "Café Ñandú 東京 🎵", 42},
        {"empty", "", 0},
        {"long", longText, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString text = QString::fromStdString(c.text);
        text.replace(QLatin1Char('\''), QLatin1Char('"'));

        page->GATrackEventWithCategory(c.text, "action " + c.text, c.text + " label", c.value);
        const QJsonArray event = takeCalls();
        EXPECT_EQ(event, calls({gaArguments({"send", "event", text, QStringLiteral("action ") + text,
                                                  text + QStringLiteral(" label"), c.value})}));
        if (event.size() == 1) {
            EXPECT_TRUE(event[0].toArray()[5].isDouble()) << "the value is a number";
        }

        page->GATrackPageview(c.text);
        const QJsonArray pageview = takeCalls();
        EXPECT_EQ(pageview, calls({gaArguments({"set", "page", text}), gaArguments({"send", "pageview"})}));
    }
}

// The feedback manager's notifications become calls: texts as they are, the value's int value,
// and missing or mistyped entries as empty texts and 0.
TEST_F(AnalyticsWebPageTest, NotificationsBecomeCalls) {
    RNVFeedbackManager::sendReportChangeCountry(std::string("Côte d'Ivoire"));
    EXPECT_EQ(takeCalls(), calls({gaArguments({"send", "event", "PREFERENCE_CHANGED", "CHANGED_COUNTRY",
                                                    QStringLiteral("Côte d\"Ivoire"), 0})}));

    struct Case {
        const char* name;
        nlohmann::json info;
        QJsonArray call;
    } cases[] = {
        {"whole", {{"category", "C"}, {"action", "A"}, {"label", "L"}, {"value", 5}},
         gaArguments({"send", "event", "C", "A", "L", 5})},
        {"nothing", nlohmann::json::object(), gaArguments({"send", "event", "", "", "", 0})},
        {"no user info", nullptr, gaArguments({"send", "event", "", "", "", 0})},
        {"fractional value", {{"value", 3.9}}, gaArguments({"send", "event", "", "", "", 3})},
        {"huge value", {{"value", 1e12}}, gaArguments({"send", "event", "", "", "", INT_MAX})},
        {"label not a text", {{"label", 5}, {"value", "5"}}, gaArguments({"send", "event", "", "", "", 0})},
    };
    for (const auto& c : cases) {
        platform::NotificationCenter::defaultCenter().post(RNVFeedbackManager::kRNVFeedbackManagerGAEvent, c.info);
        EXPECT_EQ(takeCalls(), calls({c.call})) << c.name;
    }

    platform::NotificationCenter::defaultCenter().post(RNVFeedbackManager::kRNVFeedbackManagerGAPageview,
                                                       {{"page", "/settings"}});
    EXPECT_EQ(takeCalls(), calls({gaArguments({"set", "page", "/settings"}), gaArguments({"send", "pageview"})}));
}

// The page keeps to its origin: another site is not reached and no window opens; the page stays and
// still takes calls.
TEST_F(AnalyticsWebPageTest, NavigationStaysOnTheOriginAndNoWindowOpens) {
    QWebEnginePage* web = page->webPage();
    const QUrl home = web->url();
    QSignalSpy refused(page.get(), &RNVAnalyticsPage::navigationRefused);
    // The same server under another name is another origin.
    const QString other = QStringLiteral("http://localhost:%1/other").arg(server->port());
    web->runJavaScript(QStringLiteral("location.href = '%1';").arg(other));
    ASSERT_TRUE(waitUntil([&] { return refused.count() > 0; }, 30000));
    EXPECT_EQ(refused.first().first().toUrl(), QUrl(other));

    bool done = false;
    QString opened;
    web->runJavaScript(QStringLiteral("String(window.open('/window'))"), [&](const QVariant& v) {
        opened = v.toString();
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    EXPECT_EQ(opened, QStringLiteral("null"));

    page->GATrackEventWithCategory("still", "here", "", 1);
    EXPECT_EQ(takeCalls(), calls({gaArguments({"send", "event", "still", "here", "", 1})}));
    EXPECT_EQ(web->url(), home);
    EXPECT_EQ(server->requestCount("/other"), 0u);
    EXPECT_EQ(server->requestCount("/window"), 0u);
}

// A page that cannot be loaded is not retried: one warning, and what was waiting for it is dropped.
TEST(AnalyticsPageLoad, AFailedLoadIsReportedOnceAndNothingWaits) {
    platform::Log::Capture log;
    const QUrl address(QStringLiteral("http://127.0.0.1:%1%2").arg(testsupport::refusedPort()).arg(RNVAnalyticsPage::kPagePath));
    RNVAnalyticsPage page(address);
    ASSERT_NE(page.webPage(), nullptr);
    page.GATrackPageview("/open_panel");
    QSignalSpy finished(page.webPage(), &QWebEnginePage::loadFinished);
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 30000));
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_FALSE(page.isLoaded());
    page.GATrackEventWithCategory("after", "the", "failure", 1);
    EXPECT_EQ(linesContaining(log, "did not load"), 1u) << log.text();
    EXPECT_EQ(linesContaining(log, "ga("), 0u) << "a configured page never logs its scripts: " << log.text();
}
