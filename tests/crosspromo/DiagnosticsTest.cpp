#include "crosspromo/CVCrossSelling2Files.h"
#include "crosspromo/CVCrossSelling2Log.h"
#include "crosspromo/CVCrossSelling2Settings.h"
#include "crosspromo/CVCrossSelling2UserInfoImp.h"
#include "platform/foundation/Log.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/icecast/IcecastServer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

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

// What the platform layer writes on the library's behalf (a damaged state file, an answer past the
// HTTP layer's size limit, the notice of a program without a Qt application object) follows the
// library's switch too: a program with the library's logging off sees nothing at all on its
// standard error; with it on, those lines.
TEST(CVCrossSelling2Diagnostics, AProgramWithTheLibrarysLoggingOffSeesNothingOnStandardError) {
    using namespace std::chrono_literals;
    std::atomic<bool> answered{false};
    testsupport::FixtureHttpServer server;
    // Every ping is answered with more than the 4 MiB the library takes.
    server.get(".*", [&](const httplib::Request&, httplib::Response& response) {
        auto chunk = std::make_shared<std::string>(64 * 1024, ' ');
        response.set_content_provider(
            5u << 20, "application/json",
            [chunk](std::size_t, std::size_t length, httplib::DataSink& sink) {
                return sink.write(chunk->data(), std::min(length, chunk->size()));
            },
            [&answered](bool) { answered = true; });
    });
    ASSERT_GT(server.start(), 0);

    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "logging on" : "logging off");
        answered = false;
        testsupport::TempDir dir("cvcs2-quiet");
        const auto folder = dir.path() / "cache" / "com.corvanta.cvcs2";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "state.plist") << "this is not a property list";
        const std::string errors = dir.file("stderr.txt"), done = dir.file("done");
        const pid_t probe =
            testsupport::spawnProcess({PROMENTA_QUIET_PROBE, (dir.path() / "cache").string(),
                                       "127.0.0.1:" + std::to_string(server.port()), on ? "on" : "off", done},
                                      errors);
        ASSERT_GT(probe, 0);
        const auto until = std::chrono::steady_clock::now() + 30s;
        auto waitFor = [&](const std::function<bool()>& condition) {
            for (;;) {
                if (condition()) return true;
                if (std::chrono::steady_clock::now() > until) return false;
                std::this_thread::sleep_for(20ms);
            }
        };
        // The transfer thread writes its line as it drops the answer, before the server sees the
        // connection go; a moment more covers the rest.
        EXPECT_TRUE(waitFor([&] { return answered.load(); })) << "no ping was answered";
        if (on)
            waitFor([&] { return testsupport::readFile(errors).find("larger than") != std::string::npos; });
        else
            std::this_thread::sleep_for(1s);
        std::ofstream(done) << "";
        int status = 0;
        ASSERT_TRUE(waitFor([&] { return waitpid(probe, &status, WNOHANG) == probe; })) << "the probe did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        const std::string text = testsupport::readFile(errors);
        if (on) {
            for (const char* line : {"state.plist is not a property list; ignored", "refused: larger than",
                                     "started without a Qt application object"})
                EXPECT_NE(text.find(line), std::string::npos) << line << " not in\n" << text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
}
