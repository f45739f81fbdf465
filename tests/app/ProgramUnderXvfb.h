#pragma once

// Running the program `quorvel` itself as a child process: with a private home, offscreen or on an
// X server of the test's own (Xvfb), its screen grabbed and driven with xdotool.
#include "platform/system/Autostart.h"
#include "tests/app/UiTestSupport.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace programtest {

// A user and group id to run a child as.
struct RunAs {
    uid_t uid;
    gid_t gid;
};

// A child process with extra environment ("NAME=value", or "NAME" alone to unset it) and its
// standard output and error in one file; as another user when given (the test runs as root).
class Child {
public:
    Child(std::vector<std::string> argv, std::vector<std::string> env, const std::string& errorFile,
          std::optional<RunAs> user = std::nullopt) {
        m_pid = fork();
        if (m_pid == 0) {
            for (const auto& e : env) {
                if (e.find('=') == std::string::npos)
                    unsetenv(e.c_str());
                else
                    putenv(strdup(e.c_str()));
            }
            int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 2);
                dup2(fd, 1);
            }
            if (user && (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0)) _exit(126);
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
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    // The wait status, or -1 when the child has not ended in time.
    int waitFor(std::chrono::milliseconds timeout) {
        using namespace std::chrono_literals;
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (!running()) return m_status;
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    bool running() {
        if (m_reaped) return false;
        if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_reaped = true;
            return false;
        }
        return true;
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;  // the wait status once reaped
};

inline bool waitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout) {
    using namespace std::chrono_literals;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (testsupport::readFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The program's environment: a home in the folder, and (for sanitizer builds) what libraries keep
// to the end of the process left out of the leak report: libdbus's connection, and OpenSSL's error
// state of threads that live as long as the process (the cross-promotion queue's).
inline std::vector<std::string> homeEnv(const testsupport::TempDir& dir) {
    const std::string suppressions = dir.file("lsan.supp");
    std::ofstream(suppressions) << "leak:libdbus-1.so\nleak:libcrypto.so\n";
    std::vector<std::string> env = {"HOME=" + dir.path().string(), "LSAN_OPTIONS=suppressions=" + suppressions};
    // The tests read what the program does from its log lines, which reach standard error only
    // when asked for (a user's terminal stays quiet).
    env.push_back("QUORVEL_DEBUG=1");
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
inline int darkPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 60) ++count;
    return count;
}

}  // namespace programtest

// An X server of the test's own, without a tray or a window manager, on a white root.
class ProgramUnderXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        // Xvfb picks a free display and writes its number to the pipe.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const std::string screen =
            std::to_string(screenSize.width()) + "x" + std::to_string(screenSize.height()) + "x24";
        m_xvfb = fork();
        if (m_xvfb == 0) {
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-wr",
                  "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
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
    std::unique_ptr<programtest::Child> startProgram(bool atLogin = true, const std::vector<std::string>& extraEnv = {}) {
        auto env = programtest::homeEnv(dir);
        env.push_back(display);
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<std::string> arguments{QUORVEL_PROGRAM};
        if (atLogin) arguments.push_back(platform::Autostart::kLoginStartArgument);
        return std::make_unique<programtest::Child>(arguments, env, log);
    }

    // Grabs the screen into the named screenshot until the condition holds on it (or time is up).
    QImage grabUntil(const QString& name, const std::function<bool(const QImage&)>& condition, int attempts = 50) {
        using namespace std::chrono_literals;
        const QString shot = uitest::screenshotDir() + "/" + name + ".png";
        QImage screen;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            QFile::remove(shot);
            std::string grabLog = dir.file("grab.txt");
            programtest::Child grab({QUORVEL_SCREEN_GRAB, shot.toStdString()}, {display, "QT_QPA_PLATFORM=xcb"},
                                    grabLog);
            int status = grab.waitFor(30s);
            EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << testsupport::readFile(grabLog);
            screen = QImage(shot);
            if (!screen.isNull() && condition(screen)) break;
            std::this_thread::sleep_for(100ms);
        }
        return screen;
    }

    int xdotool(const std::string& arguments) {
        return testsupport::run(display + " xdotool " + arguments + " >/dev/null 2>&1");
    }

    // Set by a derived fixture's constructor for a screen of another size.
    QSize screenSize{800, 600};
    testsupport::TempDir dir{"quorvel-xvfb"};
    std::string log = dir.file("stderr.txt");
    std::string display;
    const QRect corner{800 - 24, 0, 24, 24};

private:
    pid_t m_xvfb = -1;
};
