#include "crosspromo/CVCrossSelling2Files.h"
#include "crosspromo/CVCrossSelling2Log.h"
#include "crosspromo/CVCrossSelling2Settings.h"
#include "crosspromo/CVCrossSelling2UserInfoImp.h"
#include "platform/foundation/Log.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

// The library's troubles (no network card, a broken settings file, a file it cannot write) are
// written only while its logging is on; with it off, as in the program, it stays silent.
TEST(CVCrossSelling2Diagnostics, WrittenOnlyWhileLoggingIsOn) {
    testsupport::TempDir dir("cvcs2-diagnostics");
    EnvGuard env;
    env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
    fs::create_directories(dir.path() / "config" / "quorvel");
    std::ofstream(dir.path() / "config" / "quorvel" / "service.json") << "[1, 2]";
    fs::permissions(dir.path() / "config" / "quorvel" / "service.json", fs::perms(0600));
    std::ofstream(dir.path() / "not-a-folder") << "x";
    // A machine with a network card whose address cannot be read, and one with none at all.
    const fs::path withCard = dir.path() / "card", withoutCard = dir.path() / "none";
    fs::create_directories(withCard / "sys/class/net/enp1s0/device");
    fs::create_directories(withoutCard / "sys/class/net/lo");

    struct Case {
        const char* name;
        std::function<void()> run;
        std::string line;
    } cases[] = {
        {"no network card",
         [&] { CVCrossSelling2UserInfoImp::create(std::make_shared<platform::DeviceInfo>(withoutCard), "1")->macaddress(); },
         "Error: if_nametoindex error"},
        {"an unreadable address",
         [&] { CVCrossSelling2UserInfoImp::create(std::make_shared<platform::DeviceInfo>(withCard), "1")->macaddress(); },
         "Error: sysctl, take 2"},
        {"settings that are no object", [] { CVCrossSelling2Settings::load(); }, "is not a JSON object"},
        {"a file in a missing folder",
         [&] { cvcs2::writeDictionaryFile(dir.path() / "not-a-folder" / "state.plist", {{"a", 1}}); },
         "state.plist not written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool enabled : {false, true}) {
            cvcs2::setLogEnabled(enabled);
            platform::Log::Capture capture;
            c.run();
            const std::string text = capture.text();
            if (enabled)
                EXPECT_NE(text.find(c.line), std::string::npos) << text;
            else
                EXPECT_EQ(text, "");
        }
    }
    cvcs2::setLogEnabled(false);
}
