#include "app/QuorvelApplication.h"
#include "app/RNVStatusItemView.h"
#include "platform/qt/StatusItemHost.h"
#include "platform/system/Autostart.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A child process with extra environment and its standard error in a file.
class Child {
public:
    Child(std::vector<std::string> argv, std::vector<std::string> env, const std::string& errorFile) {
        m_pid = fork();
        if (m_pid == 0) {
            for (const auto& e : env) putenv(strdup(e.c_str()));
            int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 2);
                dup2(fd, 1);
            }
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Child() {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }
    // The wait status, or -1 when the child has not ended in time.
    int waitFor(std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                return status;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    bool running() {
        int status = 0;
        if (m_reaped) return false;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_reaped = true;
            return false;
        }
        return true;
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

using testsupport::readFile;

bool waitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (readFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The program's environment: a home in the folder, and (for sanitizer builds) what libraries keep
// to the end of the process left out of the leak report: libdbus's connection, and OpenSSL's error
// state of threads that live as long as the process (the cross-promotion queue's).
std::vector<std::string> homeEnv(const testsupport::TempDir& dir) {
    const std::string suppressions = dir.file("lsan.supp");
    std::ofstream(suppressions) << "leak:libdbus-1.so\nleak:libcrypto.so\n";
    std::vector<std::string> env = {"HOME=" + dir.path().string(), "LSAN_OPTIONS=suppressions=" + suppressions};
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.push_back(std::string(name) + "=" + (dir.path() / name).string());
    // Its own runtime folder: copies of other tests are not "another copy running".
    const auto runtime = dir.path() / "XDG_RUNTIME_DIR";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    return env;
}

// Dark glyph pixels (the status icon, black on the light window) in a rectangle of the picture.
int darkPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 60) ++count;
    return count;
}

}  // namespace

TEST(Program, EndsWithStatusZeroOnSigtermAndSigintOffscreen) {
    for (int signalNumber : {SIGTERM, SIGINT}) {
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

// An X server of the test's own, without a tray or a window manager, on a white root.
class ProgramUnderXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        // Xvfb picks a free display and writes its number to the pipe.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        m_xvfb = fork();
        if (m_xvfb == 0) {
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-wr", "-nolisten",
                  "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display = "DISPLAY=:" + number;
    }
    void TearDown() override {
        if (m_xvfb > 0) {
            kill(m_xvfb, SIGTERM);
            waitpid(m_xvfb, nullptr, 0);
        }
    }

    // Started at login unless told otherwise: then the panel stays closed and only the item shows.
    std::unique_ptr<Child> startProgram(bool atLogin = true) {
        auto env = homeEnv(dir);
        env.push_back(display);
        env.push_back("QT_QPA_PLATFORM=xcb");
        std::vector<std::string> arguments{QUORVEL_PROGRAM};
        if (atLogin) arguments.push_back(platform::Autostart::kLoginStartArgument);
        return std::make_unique<Child>(arguments, env, log);
    }

    // Grabs the screen into the named screenshot until the condition holds on it (or time is up).
    QImage grabUntil(const QString& name, const std::function<bool(const QImage&)>& condition) {
        const QString shot = uitest::screenshotDir() + "/" + name + ".png";
        QImage screen;
        for (int attempt = 0; attempt < 50; ++attempt) {
            QFile::remove(shot);
            std::string grabLog = dir.file("grab.txt");
            Child grab({QUORVEL_SCREEN_GRAB, shot.toStdString()}, {display, "QT_QPA_PLATFORM=xcb"}, grabLog);
            int status = grab.waitFor(30s);
            EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(grabLog);
            screen = QImage(shot);
            if (!screen.isNull() && condition(screen)) break;
            std::this_thread::sleep_for(100ms);
        }
        return screen;
    }

    int xdotool(const std::string& arguments) {
        return testsupport::run(display + " xdotool " + arguments + " >/dev/null 2>&1");
    }

    testsupport::TempDir dir{"quorvel-xvfb"};
    std::string log = dir.file("stderr.txt");
    std::string display;
    const QRect corner{800 - 24, 0, 24, 24};

private:
    pid_t m_xvfb = -1;
};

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

TEST(Program, QuitFromTheMenuEndsTheEventLoopWithStatusZero) {
    QuorvelApplication quorvel;
    quorvel.start();
    auto& host = quorvel.statusItemHost();
    ASSERT_EQ(host.kind(), platform::StatusItemHost::Kind::Window);
    auto* window = static_cast<platform::WindowStatusItemHost&>(host).window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    uitest::screenshot(window, "window-host");

    // A click on the item asks for the panel; "Open" does the same.
    QSignalSpy toggle(&quorvel, &QuorvelApplication::togglePanelRequested);
    QTest::mouseClick(&quorvel.statusItemView(), Qt::LeftButton, {}, QPoint(12, 12));
    host.openAction()->trigger();
    EXPECT_EQ(toggle.count(), 2);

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
