/*
 * Checks the device facts that RNVDeviceInfo and RNMDeviceInfo report, using a temporary folder in
 * place of the machine's root. A test writes the system files it needs below that folder, installs
 * a DeviceInfo built on it through the static setter, sets the locale variable, and then reads the
 * facts back through both names. The identifier test needs no such machine and runs without the
 * fixture.
 */
#include "services/settings/RNVDeviceInfo.h"

#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

class FakeMachine : public ::testing::Test {
protected:
    // The installed object is static state and would outlive the test, so it is dropped here,
    // while the temporary folder still exists.
    void TearDown() override { RNVDeviceInfo::setDeviceInfo(nullptr); }
    void write(const std::string& relative, const std::string& text) {
        // An ofstream creates no missing folders, so without this the write would fail silently.
        fs::create_directories((root.path() / relative).parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // anything reads it.
        std::ofstream(root.path() / relative) << text;
    }
    testsupport::TempDir root{"machine"};
    EnvGuard env;
};

}  // namespace

TEST_F(FakeMachine, BothNamesGiveTheFactsOfTheMachine) {
    write("sys/class/dmi/id/product_name", "OptiPlex 7090\n");
    write("sys/class/dmi/id/product_serial", "7XK9Q13\n");
    write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    write("proc/sys/kernel/ostype", "Linux\n");
    write("proc/sys/kernel/osrelease", "6.1.0\n");
    RNVDeviceInfo::setDeviceInfo(std::make_shared<platform::DeviceInfo>(root.path()));
    env.set("LC_ALL", "de_CH.UTF-8");

    EXPECT_EQ(RNVDeviceInfo::hardwareModel(), "OptiPlex 7090");
    EXPECT_EQ(RNVDeviceInfo::serialNumber(), "7XK9Q13");
    // Joined from three files: the unquoted PRETTY_NAME, then ostype and osrelease in parentheses,
    // without their line ends.
    EXPECT_EQ(RNVDeviceInfo::OSVersion(), "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0)");
    EXPECT_EQ(RNVDeviceInfo::currentLocale(), "de_CH");
    EXPECT_EQ(RNVDeviceInfo::currentCountryCode(), "CH");
    EXPECT_EQ(RNVDeviceInfo::deviceType(), "mac");  // the type the services expect
    EXPECT_EQ(RNVDeviceInfo::screenSize(), (std::pair<double, double>{0, 0}));

    EXPECT_EQ(RNMDeviceInfo::hardwareModel(), RNVDeviceInfo::hardwareModel());
    EXPECT_EQ(RNMDeviceInfo::serialNumber(), RNVDeviceInfo::serialNumber());
    EXPECT_EQ(RNMDeviceInfo::OSVersion(), RNVDeviceInfo::OSVersion());
    EXPECT_EQ(RNMDeviceInfo::currentLocale(), RNVDeviceInfo::currentLocale());
    EXPECT_EQ(RNMDeviceInfo::currentCountryCode(), RNVDeviceInfo::currentCountryCode());
    EXPECT_EQ(RNMDeviceInfo::deviceType(), "mac");
}

TEST_F(FakeMachine, AnEmptyMachineGivesEmptyFactsWithoutFailing) {
    RNVDeviceInfo::setDeviceInfo(std::make_shared<platform::DeviceInfo>(root.path()));
    env.set("LC_ALL", "C");
    EXPECT_EQ(RNVDeviceInfo::hardwareModel(), "");
    // A missing serial is an empty optional, unlike the model, which is an empty string.
    EXPECT_FALSE(RNVDeviceInfo::serialNumber());
    EXPECT_EQ(RNVDeviceInfo::OSVersion(), "");
    EXPECT_EQ(RNVDeviceInfo::currentLocale(), "en");
    EXPECT_FALSE(RNMDeviceInfo::currentCountryCode());
}

TEST(RNVDeviceInfoGuid, EveryCallGivesANewUpperCaseUuid) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        // Odd rounds ask one name and even rounds the other; one set holds both, so a repeat
        // across the names fails too.
        std::string guid = i % 2 ? RNVDeviceInfo::guid() : RNMDeviceInfo::guid();
        ASSERT_EQ(guid.size(), 36u);
        for (char c : guid) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << guid;
        ASSERT_TRUE(seen.insert(guid).second) << guid;
    }
}
