#include "app/QuorvelApplication.h"
#include "app/system/RNVDisplayCheck.h"
#include "app/tray/RNVStatusItemView.h"
#include "platform/qt/StatusItemHost.h"
#include "platform/system/Autostart.h"
#include "tests/app/ProgramUnderXvfb.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"
#include "tests/support/services/FakeServices.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {
using programtest::Child;
using programtest::darkPixels;
using programtest::homeEnv;
using programtest::waitForText;
using testsupport::readFile;

}  // namespace

TEST(Program, EndsWithStatusZeroOnSigtermSigintAndSighupOffscreen) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        testsupport::TempDir dir("quorvel-run");
        std::string log = dir.file("stderr.txt");
        auto env = homeEnv(dir);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        Child quorvel({QUORVEL_PROGRAM}, env, log);
        ASSERT_TRUE(waitForText(log, "status item shown (window)", 30s)) << readFile(log);
        ASSERT_TRUE(quorvel.running());
        kill(quorvel.pid(), signalNumber);
        int status = quorvel.waitFor(30s);
        ASSERT_NE(status, -1) << "still running after signal " << signalNumber;
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(log);
    }
}

// Without a display Qt would abort (its fatal message, status 134, a core): one line says what to
// set, and the status is 1. A platform that needs no display still starts without one.
TEST(Program, WithoutADisplayOneLineSaysWhatToSet) {
    testsupport::TempDir dir("quorvel-no-display");
    // An X display nobody serves.
    int unused = 4321;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
    const std::string nobody = "DISPLAY=:" + std::to_string(unused);
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::vector<std::string> arguments;
        bool starts;
    };
    const Case cases[] = {
        {"nothing set", {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, {}, false},
        {"an X display nobody serves", {nobody, "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, {}, false},
        {"xcb chosen", {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"}, {}, false},
        {"a Wayland display nobody serves", {"DISPLAY", "WAYLAND_DISPLAY=wayland-nobody", "QT_QPA_PLATFORM"}, {}, false},
        {"xcb by argument over offscreen", {nobody, "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=offscreen"}, {"-platform", "xcb"},
         false},
        {"offscreen chosen", {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=offscreen"}, {}, true},
        {"offscreen by argument", {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, {"--platform", "offscreen"}, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = dir.file("output-" + std::to_string(++round) + ".txt");
        auto env = homeEnv(dir);
        // A start is followed by its log lines (a quiet start is another test's); a refusal by
        // only what the user must read.
        env.push_back(c.starts ? "QUORVEL_DEBUG=1" : "QUORVEL_DEBUG");
        env.insert(env.end(), c.env.begin(), c.env.end());
        std::vector<std::string> argv{QUORVEL_PROGRAM};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        Child quorvel(argv, env, log);
        if (c.starts) {
            // Its item shown, so its quit is ready (a sanitized build takes seconds to get there).
            ASSERT_TRUE(waitForText(log, "status item shown", 60s)) << readFile(log);
            kill(quorvel.pid(), SIGTERM);
            const int status = quorvel.waitFor(30s);
            ASSERT_NE(status, -1);
            ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(readFile(log).find(RNVDisplayCheck::kNoDisplayLine), std::string::npos);
            continue;
        }
        const int status = quorvel.waitFor(30s);
        ASSERT_NE(status, -1) << "still running";
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status)
                                       << (WCOREDUMP(status) ? " (core dumped)" : "") << ":\n" << readFile(log);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(readFile(log), std::string(RNVDisplayCheck::kNoDisplayLine) + "\n");
    }
    const std::string line = RNVDisplayCheck::kNoDisplayLine;
    EXPECT_NE(line.find("no display found"), std::string::npos);
    EXPECT_NE(line.find("DISPLAY"), std::string::npos);
    EXPECT_NE(line.find("WAYLAND_DISPLAY"), std::string::npos);
}

// Started under nohup, the program outlives the terminal: SIGHUP stays ignored.
TEST(Program, UnderNohupSighupLeavesItRunning) {
    if (access("/usr/bin/nohup", X_OK) != 0) GTEST_SKIP() << "nohup is not installed";
    testsupport::TempDir dir("quorvel-nohup");
    std::string log = dir.file("stderr.txt");
    auto env = homeEnv(dir);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    Child quorvel({"/usr/bin/nohup", QUORVEL_PROGRAM}, env, log);
    ASSERT_TRUE(waitForText(log, "status item shown (window)", 30s)) << readFile(log);
    kill(quorvel.pid(), SIGHUP);
    EXPECT_EQ(quorvel.waitFor(1s), -1) << readFile(log);
    kill(quorvel.pid(), SIGTERM);
    const int status = quorvel.waitFor(30s);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(log);
}

TEST(Program, ALaterCopyHandsOverToTheRunningOneAndEndsWhileTheSessionEndsAtSigterm) {
    testsupport::TempDir dir("quorvel-copies");
    auto env = homeEnv(dir);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    const std::string log = dir.file("first.txt");
    const std::string preferences = (dir.path() / "XDG_CONFIG_HOME" / "quorvel" / "preferences.plist").string();
    Child first({QUORVEL_PROGRAM}, env, log);
    ASSERT_TRUE(waitForText(log, "status item shown (window)", 30s)) << readFile(log);
    ASSERT_TRUE(waitForText(preferences, "kUDKeySessionIdentifier", 30s)) << "the usage session started";

    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool panelAsked;
    };
    const Case cases[] = {
        {"at login: ends without a word to the running copy", {QUORVEL_PROGRAM, "--started-at-login"}, false},
        {"by hand: the running copy is asked for its panel", {QUORVEL_PROGRAM}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string laterLog = dir.file("later.txt");
        Child later(c.argv, env, laterLog);
        const int status = later.waitFor(30s);
        ASSERT_NE(status, -1) << "the later copy still runs";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(laterLog);
        EXPECT_NE(readFile(laterLog).find("another copy is running"), std::string::npos) << readFile(laterLog);
        EXPECT_EQ(readFile(laterLog).find("status item shown"), std::string::npos);
        EXPECT_EQ(waitForText(log, "another copy asked for the panel", c.panelAsked ? 10s : 1s), c.panelAsked);
        EXPECT_TRUE(first.running());
    }

    kill(first.pid(), SIGTERM);
    const int status = first.waitFor(30s);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(log);
    // The session is stored with its end, and its keys are gone from the preferences.
    EXPECT_EQ(readFile(preferences).find("kUDKeySessionIdentifier"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "XDG_RUNTIME_DIR" / "quorvel.socket"));
}

// A lock file the program cannot open: a folder in its place, one a start with sudo left (root's,
// mode 0600, in the runtime folder of a user who is not root), a read-only runtime folder. Each
// start says so in one line, naming the file and what to do, and still one copy runs: a second
// start ends as it does when it hands over (asking for the panel where the folder holds a socket).
struct UnusableLock {
    const char* name;
    std::function<void(const std::filesystem::path& lock)> prepare;
    bool asAnotherUser;  // the copies run as "nobody"
    bool readOnlyFolder;
    const char* reason;
    const char* fix;
};

void PrintTo(const UnusableLock& c, std::ostream* out) { *out << c.name; }

class ProgramWithAnUnusableLock : public testing::TestWithParam<UnusableLock> {};

TEST_P(ProgramWithAnUnusableLock, SaysSoInOneLineAndStillRunsOneCopy) {
    const UnusableLock& c = GetParam();
    testsupport::TempDir dir("quorvel-unusable-lock");
    auto env = homeEnv(dir);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    const std::filesystem::path runtime = dir.path() / "XDG_RUNTIME_DIR";
    const std::filesystem::path lock = runtime / "quorvel.lock";
    std::optional<programtest::RunAs> user;
    if (c.asAnotherUser) {
        if (::geteuid() != 0) GTEST_SKIP() << "another user's file in the runtime folder needs root to make";
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) GTEST_SKIP() << "there is no user nobody";
        user = programtest::RunAs{nobody->pw_uid, nobody->pw_gid};
        // A build in a folder only root may enter (a checkout under /root) cannot be run as nobody.
        Child reach({"/bin/sh", "-c", "test -x " + testsupport::shellQuote(QUORVEL_PROGRAM)}, {},
                    dir.file("reach.txt"), user);
        if (reach.waitFor(30s) != 0) GTEST_SKIP() << "nobody cannot run " << QUORVEL_PROGRAM;
        ASSERT_EQ(::lchown(dir.path().c_str(), user->uid, user->gid), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), user->uid, user->gid), 0) << entry.path();
    }
    std::vector<std::string> argv{QUORVEL_PROGRAM};
    if (c.readOnlyFolder) {
        const std::string whyNot = testsupport::PrivateMounts::whyNotAvailable(dir);
        if (!whyNot.empty()) GTEST_SKIP() << whyNot;
        testsupport::PrivateMounts mounts;
        mounts.readOnly = {runtime};
        argv = mounts.command(argv);
    }
    if (c.prepare) c.prepare(lock);

    const std::string firstLog = dir.file("first.txt");
    Child first(argv, env, firstLog, user);
    ASSERT_TRUE(waitForText(firstLog, "status item shown (window)", 60s)) << readFile(firstLog);

    const std::string laterLog = dir.file("later.txt");
    auto asAUser = env;
    asAUser.push_back("QUORVEL_DEBUG");  // unset: the terminal gets only what the user must act on
    Child later(argv, asAUser, laterLog, user);
    const int status = later.waitFor(30s);
    ASSERT_NE(status, -1) << "a second copy runs beside the first";
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string said = readFile(laterLog);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.rfind("quorvel: cannot use the lock file " + lock.string() + ", ", 0), 0u) << said;
    EXPECT_NE(said.find(std::string(": ") + c.reason + "; " + c.fix), std::string::npos) << said;

    EXPECT_TRUE(first.running());
    const bool panelAsked = !c.readOnlyFolder;
    EXPECT_EQ(waitForText(firstLog, "another copy asked for the panel", panelAsked ? 10s : 1s), panelAsked)
        << readFile(firstLog);
    const std::string firstSaid = readFile(firstLog);
    const auto told = firstSaid.find("cannot use the lock file " + lock.string());
    EXPECT_NE(told, std::string::npos) << firstSaid;
    EXPECT_EQ(firstSaid.find("cannot use the lock file", told + 1), std::string::npos) << "said once";

    kill(first.pid(), SIGTERM);
    const int firstStatus = first.waitFor(30s);
    ASSERT_NE(firstStatus, -1);
    ASSERT_TRUE(WIFEXITED(firstStatus));
    EXPECT_EQ(WEXITSTATUS(firstStatus), 0) << firstSaid;
}

INSTANTIATE_TEST_SUITE_P(
    Program, ProgramWithAnUnusableLock,
    testing::Values(
        UnusableLock{"AFolderInItsPlace", [](const auto& lock) { std::filesystem::create_directory(lock); }, false,
                     false, "Is a directory", "remove it"},
        UnusableLock{"RootsFileLeftBySudo",
                     [](const auto& lock) {
                         std::ofstream{lock};
                         std::filesystem::permissions(lock, std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_write);
                     },
                     true, false, "Permission denied", "remove it with sudo"},
        UnusableLock{"AReadOnlyRuntimeFolder", nullptr, false, true, "Read-only file system",
                     "make its folder writable"}),
    [](const testing::TestParamInfo<UnusableLock>& c) { return std::string(c.param.name); });

TEST_F(ProgramUnderXvfb, TheItemIsAWindowAtTheTopRightCornerAndSigtermEndsIt) {
    auto quorvel = startProgram();
    ASSERT_TRUE(waitForText(log, "status item shown (window)", 30s)) << "no tray under Xvfb: " << readFile(log);

    // The window may take a moment to be drawn: grab until the glyph is there.
    QImage screen = grabUntil("xvfb-screen", [&](const QImage& s) { return darkPixels(s, corner) > 40; });
    ASSERT_FALSE(screen.isNull());
    EXPECT_EQ(screen.size(), QSize(800, 600));
    EXPECT_GT(darkPixels(screen, corner), 40) << "the glyph at the top-right corner";
    EXPECT_EQ(darkPixels(screen, QRect(0, 0, 800 - 24, 600)), 0) << "nothing else on the screen";
    EXPECT_EQ(darkPixels(screen, QRect(800 - 24, 24, 24, 600 - 24)), 0);
    // The window's own background surrounds the glyph (the root is white).
    EXPECT_NE(QColor(screen.pixel(800 - 24, 0)), QColor(Qt::white));
    screen.copy(QRect(800 - 160, 0, 160, 40)).scaled(640, 160).save(uitest::screenshotDir() + "/xvfb-corner.png");

    kill(quorvel->pid(), SIGTERM);
    int status = quorvel->waitFor(30s);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(log);
}

// The web engine of the analytics page, and the GL context it would make, come only with a
// configured page: an unconfigured program with its panel open maps neither the engine nor a GL
// driver. FFmpeg comes with the first stream.
TEST_F(ProgramUnderXvfb, AnUnconfiguredStartMapsNoWebEngineNoGlDriverAndNoCodecs) {
    auto quorvel = startProgram(false);
    ASSERT_TRUE(waitForText(log, "status item shown (window)", 30s)) << readFile(log);
    // The panel opened and sent its page view to the (unconfigured) analytics page.
    ASSERT_TRUE(waitForText(log, "Analytics (no page configured)", 30s)) << readFile(log);
    const std::string maps = readFile("/proc/" + std::to_string(quorvel->pid()) + "/maps");
    ASSERT_NE(maps.find("libQt6Widgets"), std::string::npos) << "the maps were read";
    for (const char* library : {"libQt6WebEngineCore", "libquorvel_analytics_web", "libQt6Quick", "_dri.so",
                                "libGLX_mesa", "libLLVM", "libavformat", "libavcodec"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped";

    kill(quorvel->pid(), SIGTERM);
    const int status = quorvel->waitFor(30s);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(log);
}

// An ordinary start opens the panel under the item (kept on the screen), with the first-run
// window over it; a click on the item closes it.
TEST_F(ProgramUnderXvfb, AnOrdinaryStartOpensThePanelUnderTheItemAndTheItemClosesIt) {
    if (testsupport::run("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    auto quorvel = startProgram(false);
    ASSERT_TRUE(waitForText(log, "status item shown (window)", 30s)) << readFile(log);
    const QRect panel(800 - 482, 24, 482, 509);
    QImage open = grabUntil("xvfb-panel", [&](const QImage& s) { return darkPixels(s, panel) > 1000; });
    ASSERT_GT(darkPixels(open, panel), 1000) << "no panel under the item";
    EXPECT_EQ(darkPixels(open, QRect(0, 0, 800 - 482, 600)), 0) << "the panel lies within the screen's right edge";
    EXPECT_EQ(darkPixels(open, QRect(800 - 482, 24 + 509, 482, 600 - 24 - 509)), 0) << "509 high";

    ASSERT_EQ(xdotool("mousemove 790 12 click 1"), 0);
    QImage closed = grabUntil("xvfb-panel-closed", [&](const QImage& s) { return darkPixels(s, panel) == 0; });
    EXPECT_EQ(darkPixels(closed, panel), 0) << "the item's click closes the panel";

    kill(quorvel->pid(), SIGTERM);
    int status = quorvel->waitFor(30s);
    ASSERT_NE(status, -1) << "still running after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(log);
}

// On a Wayland session (with XWayland's display) and no platform chosen, the program runs on the
// xcb plug-in: its item is a window at the X screen's corner, placed by the program itself.
TEST_F(ProgramUnderXvfb, OnAWaylandSessionItRunsThroughXWayland) {
    auto quorvel = startProgram(true, {"QT_QPA_PLATFORM=", "XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-none",
                                       "XDG_CURRENT_DESKTOP=sway", "XDG_SESSION_DESKTOP=sway"});
    ASSERT_TRUE(waitForText(log, "status item shown (window)", 30s)) << readFile(log);
    EXPECT_NE(readFile(log).find("running on the xcb platform"), std::string::npos) << readFile(log);
    QImage screen = grabUntil("xvfb-wayland-session", [&](const QImage& s) { return darkPixels(s, corner) > 40; });
    EXPECT_GT(darkPixels(screen, corner), 40) << "the item at the X screen's corner";

    kill(quorvel->pid(), SIGTERM);
    int status = quorvel->waitFor(30s);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(log);
}

// Copies started at the same moment (a double start, a session that starts it twice), all finding
// the socket a killed copy left: one stays and the others hand over to it and end.
TEST_F(ProgramUnderXvfb, TwentyCopiesStartedAtOnceLeaveOne) {
    constexpr int kCopies = 20;
    auto env = programtest::homeEnv(dir);
    env.push_back(display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    {
        const std::string socketPath = (dir.path() / "XDG_RUNTIME_DIR" / "quorvel.socket").string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
        std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
        const int dead = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(dead);
    }
    std::vector<std::unique_ptr<Child>> copies;
    std::vector<std::string> logs;
    for (int i = 0; i < kCopies; ++i) {
        logs.push_back(dir.file("copy-" + std::to_string(i) + ".txt"));
        copies.push_back(std::make_unique<Child>(std::vector<std::string>{QUORVEL_PROGRAM}, env, logs.back()));
    }
    auto running = [&] {
        std::vector<int> left;
        for (int i = 0; i < kCopies; ++i)
            if (copies[i]->running()) left.push_back(i);
        return left;
    };
    ASSERT_TRUE(uitest::waitUntil([&] { return running().size() <= 1; }, 120000)) << running().size() << " still run";
    // Whoever is left keeps running.
    std::this_thread::sleep_for(1s);
    const std::vector<int> left = running();
    ASSERT_EQ(left.size(), 1u);
    const std::string& kept = logs[left[0]];
    EXPECT_TRUE(waitForText(kept, "status item shown (window)", 30s)) << readFile(kept);
    // Each of the others asked it for the panel.
    EXPECT_TRUE(waitForText(kept, "another copy asked for the panel", 30s)) << readFile(kept);
    for (int i = 0; i < kCopies; ++i) {
        if (i == left[0]) continue;
        SCOPED_TRACE(logs[i]);
        const int status = copies[i]->waitFor(1s);
        ASSERT_TRUE(status != -1 && WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(logs[i]);
        EXPECT_NE(readFile(logs[i]).find("another copy is running"), std::string::npos) << readFile(logs[i]);
        EXPECT_EQ(readFile(logs[i]).find("status item shown"), std::string::npos) << readFile(logs[i]);
    }

    kill(copies[left[0]]->pid(), SIGTERM);
    const int status = copies[left[0]]->waitFor(30s);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(kept);
}

TEST_F(ProgramUnderXvfb, QuitFromTheItemsMenuEndsItWithStatusZero) {
    if (testsupport::run("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    auto quorvel = startProgram();
    ASSERT_TRUE(waitForText(log, "status item shown (window)", 30s)) << readFile(log);
    ASSERT_GT(darkPixels(grabUntil("xvfb-before-menu", [&](const QImage& s) { return darkPixels(s, corner) > 40; }),
                         corner),
              40);

    // The right button opens the menu: its texts appear below the item.
    ASSERT_EQ(xdotool("mousemove 790 12 click 3"), 0);
    const QRect below(0, 24, 800, 600 - 24);
    QImage menu = grabUntil("xvfb-menu", [&](const QImage& s) { return darkPixels(s, below) > 20; });
    ASSERT_GT(darkPixels(menu, below), 20) << "no menu";

    // The last entry is "Quit".
    ASSERT_EQ(xdotool("key Up Return"), 0);
    int status = quorvel->waitFor(30s);
    ASSERT_NE(status, -1) << "still running after Quit";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(log);
    EXPECT_EQ(readFile(log).find("signal"), std::string::npos) << "ended by the menu, not a signal";
}

// The idle item in a real tray (an XEmbed tray host) tinted dark and tinted light, the program
// started at login so that its panel stays closed: the icon stands out from the tray's colour on
// both. Its glyph's colour comes from the program's palette; the tray's colour is not known.
TEST_F(ProgramUnderXvfb, TheIdleTrayIconStandsOutOnADarkAndOnALightTray) {
    if (testsupport::run("command -v trayer >/dev/null") != 0) GTEST_SKIP() << "trayer is not installed";
    if (testsupport::run("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    struct Tint {
        const char* name;
        QRgb color;
    };
    for (const Tint& tint : {Tint{"dark", 0x202020}, Tint{"light", 0xe8e8e8}}) {
        SCOPED_TRACE(tint.name);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%06x", tint.color);
        Child tray({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                    "--transparent", "true", "--alpha", "0", "--tint", hex, "--SetDockType", "true"},
                   {display}, dir.file("trayer.txt"));
        ASSERT_TRUE(uitest::waitUntil([&] { return xdotool("search --classname trayer") == 0; }, 30000))
            << "the tray did not start";
        auto quorvel = startProgram();
        ASSERT_TRUE(waitForText(log, "status item shown (", 30s)) << readFile(log);
        ASSERT_NE(readFile(log).find("status item shown (tray)"), std::string::npos) << readFile(log);

        // The tray is what has its colour (give or take its rounding of the tint) at the screen's
        // top right, the root being white; the icon lies within it. Its pixels that stand out: far
        // from the tray's colour.
        const auto trayIn = [&](const QImage& s) {
            QRect box;
            for (int y = 0; y < 40; ++y)
                for (int x = 600; x < 800; ++x) {
                    const QRgb p = s.pixel(x, y);
                    if (std::max({std::abs(qRed(p) - qRed(tint.color)), std::abs(qGreen(p) - qGreen(tint.color)),
                                  std::abs(qBlue(p) - qBlue(tint.color))}) <= 4)
                        box |= QRect(x, y, 1, 1);
                }
            return box;
        };
        const auto standingOut = [&](const QImage& s) { return uitest::pixelsStandingOut(s, trayIn(s), tint.color); };
        const int enough = 22 * 22 / 6;
        const QImage screen = grabUntil(QStringLiteral("xvfb-tray-%1").arg(QLatin1String(tint.name)),
                                        [&](const QImage& s) { return standingOut(s) > enough; });
        const QRect area = trayIn(screen);
        ASSERT_TRUE(area.isValid()) << "no tray at the top right";
        EXPECT_GE(area.height(), 22);
        EXPECT_GT(standingOut(screen), enough) << "the icon is lost on the tray";
        screen.copy(area.adjusted(-8, 0, 0, 8))
            .scaled((area.width() + 8) * 6, (area.height() + 8) * 6)
            .save(uitest::screenshotDir() + "/xvfb-tray-icon-" + tint.name + ".png");

        kill(quorvel->pid(), SIGTERM);
        const int status = quorvel->waitFor(30s);
        ASSERT_NE(status, -1);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(log);
    }
}

TEST(Program, QuitFromTheMenuEndsTheEventLoopWithStatusZero) {
    QuorvelApplication quorvel;
    quorvel.start();
    auto& host = quorvel.statusItemHost();
    ASSERT_EQ(host.kind(), platform::StatusItemHost::Kind::Window);
    auto* window = static_cast<platform::WindowStatusItemHost&>(host).window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    uitest::screenshot(window, "window-host");

    // A click on the item toggles the panel; "Open" only opens it.
    QSignalSpy toggle(&quorvel, &QuorvelApplication::togglePanelRequested);
    QSignalSpy open(&quorvel, &QuorvelApplication::openPanelRequested);
    QTest::mouseClick(&quorvel.statusItemView(), Qt::LeftButton, {}, QPoint(12, 12));
    host.openAction()->trigger();
    EXPECT_EQ(toggle.count(), 1);
    EXPECT_EQ(open.count(), 1);

    // The corner window follows the item's width.
    quorvel.statusItemView().setCurrentStatusBarMessage(QString("Café Zürich FM"));
    ASSERT_TRUE(uitest::waitUntil([&] {
        return quorvel.statusItemView().width() > 24 && window->width() == quorvel.statusItemView().width();
    }));
    EXPECT_GT(window->width(), 24);
    EXPECT_EQ(window->geometry().right(), platform::StatusItemHost::topRightCorner().x() - 1);
    EXPECT_EQ(quorvel.statusItemView().viewFrameOnScreen(), window->geometry());
    EXPECT_EQ(host.screenRect(), window->frameGeometry());
    uitest::screenshot(window, "window-host-text");

    QTimer::singleShot(0, host.quitAction(), &QAction::trigger);
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });  // a guard, never the answer
    EXPECT_EQ(QApplication::exec(), 0);
}

// The program tells the services the screen it runs on: the device registration's body and
// Promenta's first ping carry the primary screen's size (here an offscreen screen of 1440 x 900).
TEST(Program, TellsTheServicesTheScreenSize) {
    testsupport::TempDir dir("quorvel-screen");
    testsupport::FakeServices services;
    ASSERT_GT(services.start(), 0);
    const std::string screens = dir.file("screens.json");
    std::ofstream(screens) << R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1440, "height": 900,)"
                              R"( "logicalDpi": 96, "logicalBpp": 32, "dpr": 1}]})";
    const std::string host = "127.0.0.1:" + std::to_string(services.port());
    auto env = homeEnv(dir);
    env.push_back("QT_QPA_PLATFORM=offscreen:configfile=" + screens);
    for (const char* name : {"QUORVEL_SERVICE_HOST", "QUORVEL_CROSSPROMO_HOST"}) env.push_back(std::string(name) + "=" + host);
    for (const char* name : {"QUORVEL_SERVICE_SCHEME", "QUORVEL_CROSSPROMO_SCHEME"}) env.push_back(std::string(name) + "=http");
    env.push_back("QUORVEL_SERVICE_TOKEN=Token screen");
    env.push_back("QUORVEL_CROSSPROMO_APP_KEY=7391");
    const std::string log = dir.file("stderr.txt");
    Child quorvel({QUORVEL_PROGRAM}, env, log);

    const std::string registration = "/api/v1/pelmar/register_device/", ping = "/tap/tap.php";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline &&
           (services.requestsTo(registration).empty() || services.requestsTo(ping).empty()))
        std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(services.requestsTo(registration).empty()) << readFile(log);
    ASSERT_FALSE(services.requestsTo(ping).empty()) << readFile(log);

    const auto body = nlohmann::json::parse(services.requestsTo(registration).front().body, nullptr, false);
    EXPECT_EQ(body.value("screen_width", -1.0), 1440.0) << body.dump();
    EXPECT_EQ(body.value("screen_height", -1.0), 900.0) << body.dump();
    const std::string query = services.requestsTo(ping).front().query;
    EXPECT_NE(query.find("p=pi"), std::string::npos) << query;
    EXPECT_NE(query.find("dp=.1440.900"), std::string::npos) << query;

    kill(quorvel.pid(), SIGTERM);
    EXPECT_NE(quorvel.waitFor(30s), -1);
}
