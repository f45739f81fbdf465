// The example program of examples/promenta, built like any other program would be: against the
// library's installed CMake package, knowing only its public header. Under an X server of the
// test's own, the alert that the fixture server pushes must show; answering it from the keyboard
// sends the tracking ping, and SIGTERM ends the program with status 0.
#include "tests/app/ProgramUnderXvfb.h"
#include "tests/crosspromo/PingQuery.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The cross-promotion server: the first ping's answer brings the ids and an alert put off by a
// second; later pings get a plain success. Records every ping's query.
class ExamplePromentaServer {
public:
    ExamplePromentaServer() {
        m_server.get("/tap/tap.php", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            const std::size_t question = req.target.find('?');
            m_pings.push_back(pingQueryMap(question == std::string::npos ? "" : req.target.substr(question + 1)));
            res.set_content(m_pings.size() == 1 ? kFirstAnswer : R"({"success": true})", "application/json");
        });
        m_server.raw().set_keep_alive_max_count(1);
        m_server.start();
    }
    int port() const { return m_server.port(); }
    std::vector<PingQuery> pings() const {
        std::lock_guard lock(m_mutex);
        return m_pings;
    }
    bool sawTrackingPing(const std::string& button) const {
        for (const auto& ping : pings()) {
            auto kind = ping.find("p");
            auto pressed = ping.find("mb");
            if (kind != ping.end() && kind->second == "pt" && pressed != ping.end() && pressed->second == button)
                return true;
        }
        return false;
    }

    static constexpr const char* kAlertTitle = "Promenta example alert";

private:
    static constexpr const char* kFirstAnswer = R"({"success": true, "i": 7, "dm": "example", "dt": 2,
        "iam": {"type": 1, "id": 501, "trigger_type": 2, "delay_t": 1, "title": "Promenta example alert",
                "message": "Sent by the fixture server.",
                "buttons": {"b0": {"type": 0, "id": "thanks", "txt": "Thanks"}}}})";

    testsupport::FixtureHttpServer m_server;
    mutable std::mutex m_mutex;  // guards m_pings (the server's threads add to it)
    std::vector<PingQuery> m_pings;
};

bool exampleWaitUntil(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

}  // namespace

class PromentaExample : public ProgramUnderXvfb {
protected:
    // Installs this build into a prefix of the test's own and builds the example against it, with
    // the sanitizers of this build (an instrumented library needs an instrumented program).
    std::string buildExample() {
        const std::string prefix = dir.file("prefix");
        const std::string build = dir.file("example-build");
        const std::string buildLog = dir.file("example-build.txt");
        std::string flags;
        if (std::string(PROMENTA_EXAMPLE_SANITIZE).size() > 0)
            flags = "-fsanitize=" + std::string(PROMENTA_EXAMPLE_SANITIZE) + " -fno-omit-frame-pointer";
        const std::string cmake = testsupport::shellQuote(QUORVEL_CMAKE);
        const std::string steps =
            cmake + " --install " + testsupport::shellQuote(QUORVEL_BUILD_DIR) + " --prefix " + testsupport::shellQuote(prefix) + " && " + cmake +
            " -S " + testsupport::shellQuote(PROMENTA_EXAMPLE_SOURCE) + " -B " + testsupport::shellQuote(build) + " -G Ninja" +
            " -DCMAKE_PREFIX_PATH=" + testsupport::shellQuote(prefix) + " -DCMAKE_CXX_COMPILER=" + testsupport::shellQuote(PROMENTA_EXAMPLE_CXX) +
            " -DCMAKE_CXX_FLAGS=" + testsupport::shellQuote(flags) + " -DCMAKE_EXE_LINKER_FLAGS=" + testsupport::shellQuote(flags) + " && " + cmake +
            " --build " + testsupport::shellQuote(build);
        EXPECT_EQ(testsupport::run("(" + steps + ") >" + testsupport::shellQuote(buildLog) + " 2>&1"), 0) << testsupport::readFile(buildLog);
        return build + "/promenta-example";
    }
};

TEST_F(PromentaExample, ShowsTheServersAlertThroughTheInstalledPackageAndEndsCleanly) {
    if (testsupport::run("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    const std::string example = buildExample();
    ASSERT_EQ(access(example.c_str(), X_OK), 0);
    // Linked with the library alone: the platform library beside it is its own business.
    const std::string needed = testsupport::capture("readelf -d " + testsupport::shellQuote(example));
    EXPECT_NE(needed.find("[libpromenta.so.4]"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libquorvel_platform"), std::string::npos) << needed;

    ExamplePromentaServer server;
    auto env = programtest::homeEnv(dir);
    env.push_back(display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("QUORVEL_CROSSPROMO_HOST=127.0.0.1:" + std::to_string(server.port()));
    env.push_back("QUORVEL_CROSSPROMO_SCHEME=http");
    programtest::Child program({example}, env, log);

    const std::string search = display + " xdotool search --name " + testsupport::shellQuote(std::string("^") +
                                                                               ExamplePromentaServer::kAlertTitle + "$");
    std::string window;
    ASSERT_TRUE(exampleWaitUntil(
        [&] {
            window = testsupport::capture(search + " 2>/dev/null");
            return !window.empty() || !program.running();
        },
        60s));
    ASSERT_FALSE(window.empty()) << "no alert window; the program said:\n" << testsupport::readFile(log);
    window = window.substr(0, window.find('\n'));
    grabUntil("promenta-example-alert", [](const QImage&) { return true; }, 1);

    // Its one button is the default: Return answers the alert.
    ASSERT_TRUE(exampleWaitUntil(
        [&] {
            xdotool("windowfocus --sync " + window);
            xdotool("key --clearmodifiers Return");
            return exampleWaitUntil([&] { return server.sawTrackingPing("thanks"); }, 3s);
        },
        30s))
        << "no tracking ping for the alert's button; the program said:\n"
        << testsupport::readFile(log);
    EXPECT_TRUE(testsupport::capture(search + " 2>/dev/null").empty()) << "the alert is still open";

    kill(program.pid(), SIGTERM);
    const int status = program.waitFor(30s);
    ASSERT_NE(status, -1) << "still running after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << "\n" << testsupport::readFile(log);
    EXPECT_EQ(WEXITSTATUS(status), 0) << testsupport::readFile(log);
    EXPECT_EQ(testsupport::readFile(log).find("task dropped"), std::string::npos) << testsupport::readFile(log);
}
