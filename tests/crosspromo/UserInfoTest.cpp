/*
 * Checks the attributes that describe the user's machine, using a temporary folder in place of the
 * file system root. The tests write the files a Linux machine would have under it, set the locale
 * variables and the screen provider, and compare the whole attribute dictionary. They cover a
 * machine with every source, one with almost none, and the percent-encoding that is applied to the
 * version text.
 */
#include "crosspromo/CVCrossSelling2UserInfoImp.h"
#include "platform/system/Digest.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using platform::DeviceInfo;
using platform::PlistDictionary;
using platform::PlistValue;
namespace fs = std::filesystem;

namespace {

// The temporary root starts without any of the system folders, so the parents have to be made
// before the file can be opened.
void writeUserInfoSource(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The screen provider is process-wide: put it back after each test.
class UserInfoTest : public ::testing::Test {
protected:
    UserInfoTest() {
        // LC_ALL and LC_MESSAGES take precedence over LANG, so values from the developer's own
        // session would otherwise decide the language.
        m_env.unset("LC_ALL");
        m_env.unset("LC_MESSAGES");
        m_env.set("LANG", "de_AT.UTF-8");
    }
    ~UserInfoTest() override { DeviceInfo::setScreenSizeProvider(nullptr); }

    // A machine with every source the attributes come from.
    void fillMachine() {
        auto root = m_root.path();
        // The files end in a newline as the real ones do, and the expected values show that it
        // must be trimmed.
        writeUserInfoSource(root / "sys/class/dmi/id/product_name", "ThinkPad X13\n");
        writeUserInfoSource(root / "etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
        writeUserInfoSource(root / "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
        // The loopback interface has no "device" entry, unlike enp0s31f6 below, and must not
        // supply the address for "q".
        writeUserInfoSource(root / "sys/class/net/lo/address", "00:00:00:00:00:00\n");
        writeUserInfoSource(root / "sys/class/net/enp0s31f6/address", "8c:16:45:0a:bc:de\n");
        fs::create_directories(root / "sys/class/net/enp0s31f6/device");
    }
    // The default version holds a space, brackets and an exclamation mark, so each comparison of
    // "at" also checks its encoding.
    std::shared_ptr<CVCrossSelling2UserInfoImp> userInfo(const std::string& version = "2.1 (beta)!") {
        return CVCrossSelling2UserInfoImp::create(std::make_shared<DeviceInfo>(m_root.path()), version);
    }
    fs::path root() const { return m_root.path(); }

private:
    testsupport::TempDir m_root{"cvcs2-machine"};
    EnvGuard m_env;
};

}  // namespace

TEST_F(UserInfoTest, AttributesFromAnInjectedMachine) {
    fillMachine();
    // The fractions are there to be cut off: 1440.7 becomes 1440, where rounding would give 1441.
    DeviceInfo::setScreenSizeProvider([] { return std::pair<double, double>{1440.7, 900.2}; });
    auto settings = userInfo()->userSettings();
    // The identifier comes from a separate DeviceInfo on the same root, so it must depend on the
    // machine and not on the object.
    auto id = DeviceInfo(root()).deviceIdentifier();
    ASSERT_TRUE(id);
    const PlistDictionary expected{
        {"at", "2.1%20%28beta%29%21"},
        {"dm", "ThinkPad X13"},
        {"dp", ".1440.900"},
        {"to", static_cast<int64_t>(DeviceInfo::gmtOffsetSeconds())},
        {"c", "AT"},
        {"l", "de"},
        {"lc", "de_AT"},
        {"q", "0ddecdd08ef5981a5e26dfd11c6ff0c0"},  // MD5 of "8C:16:45:0A:BC:DE"
        {"u", *id},
        {"ot", "Debian GNU/Linux 12 (bookworm)"},
        {"ou", true},
    };
    EXPECT_EQ(settings, expected);
    // Pins the order in which the keys are listed, apart from their values.
    std::vector<std::string> order;
    for (const auto& entry : settings) order.push_back(entry.first);
    EXPECT_EQ(order, (std::vector<std::string>{"at", "dm", "dp", "to", "c", "l", "lc", "q", "u", "ot", "ou"}));

    // The same text for a portrait screen.
    DeviceInfo::setScreenSizeProvider([] { return std::pair<double, double>{900, 1440}; });
    EXPECT_EQ(*userInfo()->userSettings().find("dp"), PlistValue(".1440.900"));
    EXPECT_EQ(userInfo()->macaddress(), "8C:16:45:0A:BC:DE");
}

TEST_F(UserInfoTest, MissingSourcesLeaveTheirKeysOut) {
    EnvGuard cLocale;
    // The "C" locale names neither language nor country: "l" falls back to "en", while "c" and
    // "lc" are left out.
    cLocale.set("LANG", "C");
    auto settings = userInfo()->userSettings();
    const PlistDictionary expected{
        {"at", "2.1%20%28beta%29%21"},
        {"dm", "Just an Apple Computer"},
        {"dp", ".0.0"},
        {"to", static_cast<int64_t>(DeviceInfo::gmtOffsetSeconds())},
        {"l", "en"},
        {"ou", false},
    };
    EXPECT_EQ(settings, expected);

    // A program that declares no version sends none ("at" is never the library's own).
    EXPECT_EQ(CVCrossSelling2UserInfoImp::create(std::make_shared<DeviceInfo>(root()), "")->userSettings().find("at"),
              nullptr);

    // A physical interface whose address cannot be read still leaves "q" out.
    writeUserInfoSource(root() / "sys/class/net/eth0/address", "garbage\n");
    // This entry makes eth0 count as physical, so its unreadable address is what keeps "q" out.
    fs::create_directories(root() / "sys/class/net/eth0/device");
    EXPECT_FALSE(userInfo()->userSettings().contains("q"));
}

TEST(CVCrossSelling2UserInfoImp, UrlEncodingEscapesReservedCharacters) {
    struct Case {
        const char* text;
        const char* encoded;
    };
    // Letters, digits and the marks - _ . ~ pass unchanged. Other characters are escaped byte by
    // byte in UTF-8, so the one letter ü turns into %C3%BC.
    const Case cases[] = {
        {"1.0.3-rc_2~x", "1.0.3-rc_2~x"},
        {"!*'\"();:@&=+$,/?%#[] ", "%21%2A%27%22%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20"},
        {"<>\\^`{|}", "%3C%3E%5C%5E%60%7B%7C%7D"},
        {"Grüße", "Gr%C3%BC%C3%9Fe"},
    };
    for (const auto& c : cases) EXPECT_EQ(CVCrossSelling2UserInfoImp::urlEncodeString(c.text), c.encoded) << c.text;
}
