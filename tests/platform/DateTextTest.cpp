/*
 * Checks date texts against one fixed instant, and the user's folders against environment
 * variables. The date tests that depend on the local zone set TZ through an EnvGuard before they
 * call DateText. Texts are compared exactly, and parsing one has to give back the instant it was
 * written from. The folder test likewise sets its variables first and then asks Paths.
 */
#include "platform/foundation/DateText.h"
#include "platform/foundation/Paths.h"

#include "tests/support/EnvGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using platform::DateText;
using namespace std::chrono;

namespace {

// Midnight UTC, so a zone to the west still has the day before: five hours back is 19:00 on 28
// February.
const DateText::TimePoint kMarch1st2014 = sys_days{year{2014} / March / 1};
}  // namespace

TEST(DateText, Iso8601InSeveralZonesRoundTrips) {
    struct Case {
        // A POSIX TZ value counts hours west of Greenwich, so its sign is the reverse of the one
        // in the text: CET-1 gives +0100, EST5 gives -0500.
        const char* zone;
        const char* text;
    } cases[] = {
        {"CET-1", "2014-03-01T01:00:00+0100"},
        {"UTC0", "2014-03-01T00:00:00+0000"},
        {"EST5", "2014-02-28T19:00:00-0500"},
        {"IST-5:30", "2014-03-01T05:30:00+0530"},
    };
    for (const auto& c : cases) {
        EnvGuard zone;
        zone.set("TZ", c.zone);
        EXPECT_EQ(DateText::iso8601String(kMarch1st2014), c.text) << c.zone;
        auto back = DateText::fromIso8601(c.text);
        ASSERT_TRUE(back) << c.zone;
        EXPECT_EQ(*back, kMarch1st2014) << c.zone;
    }
    // A text written in one zone reads as the same instant in any other.
    EnvGuard zone;
    zone.set("TZ", "EST5");
    EXPECT_EQ(DateText::fromIso8601("2014-03-01T01:00:00+0100"), kMarch1st2014);
}

TEST(DateText, StrictParsing) {
    const char* rejected[] = {
        "2014-03-01T01:00:00",        // no zone offset
        "2014-03-01T01:00:00+01:00",  // other zone form
        "2014-03-01 01:00:00+0100",   // other separator
        "2014-02-30T01:00:00+0100",   // no such day
        "2014-13-01T01:00:00+0100",
        "2014-03-01T01:00:00+0100 ",  // trailing text
        "",
    };
    for (const char* text : rejected) EXPECT_FALSE(DateText::fromIso8601(text)) << text;
}

TEST(DateText, SimpleStringAndOtherPatterns) {
    EnvGuard zone;
    zone.set("TZ", "UTC0");
    auto t = kMarch1st2014 + hours(13) + minutes(5) + seconds(9);
    EXPECT_EQ(DateText::simpleString(t), "2014.03.01 13.05.09");
    EXPECT_EQ(DateText::format(t, "EEE, dd MMM yyyy HH:mm:ss 'GMT'", DateText::Zone::Utc),
              "Sat, 01 Mar 2014 13:05:09 GMT");
    EXPECT_EQ(DateText::parse("Sat, 01 Mar 2014 13:05:09 GMT", "EEE, dd MMM yyyy HH:mm:ss 'GMT'", DateText::Zone::Utc), t);
    EXPECT_EQ(DateText::parse("2014-03-01T13:05:09Z", "yyyy-MM-dd'T'HH:mm:ssXXX"), t);
    // The offset in the text decides, not TZ: 15:05:09 less two hours is 13:05:09 UTC.
    EXPECT_EQ(DateText::parse("2014-03-01T15:05:09+02:00", "yyyy-MM-dd'T'HH:mm:ssXXX"), t);
}

TEST(Paths, FollowTheEnvironment) {
    setenv("HOME", "/home/tester", 1);
    unsetenv("XDG_DATA_HOME");
    setenv("XDG_CACHE_HOME", "/tmp/cache", 1);
    // The XDG rules accept absolute paths only, so this value is passed over and the default under
    // HOME is expected.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    setenv("XDG_MUSIC_DIR", "/srv/music", 1);
    EXPECT_EQ(platform::Paths::dataHome(), "/home/tester/.local/share");
    EXPECT_EQ(platform::Paths::cacheHome(), "/tmp/cache");
    EXPECT_EQ(platform::Paths::configHome(), "/home/tester/.config");
    EXPECT_EQ(platform::Paths::musicDir(), "/srv/music");
}
