#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using platform::Log;

TEST(Log, CaptureTakesEveryThreadsLinesInPlaceOfStandardError) {
    testing::internal::CaptureStderr();
    std::vector<std::string> outer, inner;
    {
        Log::Capture capture;
        Log::info("before %d", 1);
        {
            Log::Capture nested;
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([t] {
                    for (int i = 0; i < 50; ++i) Log::warning("thread %d line %d", t, i);
                });
            for (auto& thread : threads) thread.join();
            inner = nested.lines();
        }
        Log::error("after");
        outer = capture.lines();
        EXPECT_EQ(capture.text(), "before 1\nafter\n");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(outer, (std::vector<std::string>{"before 1", "after"}));
    ASSERT_EQ(inner.size(), 200u);
    for (int t = 0; t < 4; ++t) {
        auto last = inner.begin();
        for (int i = 0; i < 50; ++i) {
            auto at = std::find(last, inner.end(), "thread " + std::to_string(t) + " line " + std::to_string(i));
            ASSERT_NE(at, inner.end()) << t << " " << i;  // every line, each thread's in order
            last = at;
        }
    }
}

// A terminal the program runs from sees only what the user must act on, each text of errorOnce()
// once; asked for debug lines, it sees every line.
TEST(Log, StandardErrorGetsErrorsAndWithTheDebugSwitchEveryLine) {
    const bool wasEnabled = Log::debugEnabled();
    struct Case {
        bool debug;
        const char* written;
    };
    const Case cases[] = {
        {false, "error 1\nonce 1\n"},
        {true, "debug 1\ninfo 1\nwarning 1\nerror 1\nonce 1\nonce 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug);
        Log::setDebugEnabled(c.debug);
        testing::internal::CaptureStderr();
        Log::debug("debug %d", 1);
        Log::info("info %d", 1);
        Log::warning("warning %d", 1);
        Log::error("error %d", 1);
        // The first of a text is an error (in the first case), the same text again a warning.
        Log::errorOnce("once %d", 1);
        Log::errorOnce("once %d", 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written);
    }
    Log::setDebugEnabled(wasEnabled);
}

namespace {

// Whether this process may make a mount namespace (root in most CI containers). Checked in a
// forked child that makes only system calls (exit_group: no sanitizer report on the way out).
bool canMakeMountNamespace() {
    pid_t child = fork();
    if (child == 0) syscall(SYS_exit_group, unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a private mount namespace, /dev/log is a socket of this process: the system log's datagram
// for a logged line is read back as the journal or syslog daemon would receive it.
[[noreturn]] void logToPrivateSyslogAndCheck() {
    auto fail = [](const std::string& why) {
        std::fprintf(stderr, "%s: %s\n", why.c_str(), std::strerror(errno));
        std::fflush(stderr);
        _exit(1);
    };
    if (unshare(CLONE_NEWNS) != 0) fail("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("private mounts");
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) fail("tmpfs on /dev");
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind /dev/log");
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    Log::error("DatabaseController: %s", "no such table: operations");
    char datagram[4096];
    ssize_t n = recv(fd, datagram, sizeof datagram - 1, 0);
    if (n <= 0) fail("nothing reached /dev/log");
    std::string text(datagram, static_cast<size_t>(n));
    // Facility user (8) + error (3); ident and process id; the line as logged.
    const std::string tail = "quorvel[" + std::to_string(getpid()) + "]: DatabaseController: no such table: operations";
    if (text.rfind("<11>", 0) != 0 || text.find(tail) == std::string::npos) {
        errno = 0;
        fail("unexpected syslog datagram '" + text + "'");
    }
    _exit(0);
}

}  // namespace

TEST(Log, ALineReachesTheSystemLog) {
    if (!canMakeMountNamespace())
        GTEST_SKIP() << "no mount namespaces here: run the program and see journalctl -t quorvel";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(logToPrivateSyslogAndCheck(), testing::ExitedWithCode(0), "");
}

// How a user asks for the debug lines: QUORVEL_DEBUG set when the program starts (read once, in
// a fresh process here).
TEST(Log, DebugLinesAreWrittenOnlyWhenTheEnvironmentAsksForThem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::pair<const char*, bool>> cases = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}};
    for (const auto& [value, written] : cases) {
        SCOPED_TRACE(value ? value : "unset");
        EXPECT_EXIT(
            {
                if (value)
                    setenv("QUORVEL_DEBUG", value, 1);
                else
                    unsetenv("QUORVEL_DEBUG");
                Log::debug("a debug line");
                Log::info("an info line");
                Log::error("an error line");
                std::fflush(stderr);
                _exit(0);
            },
            testing::ExitedWithCode(0),
            written ? "a debug line\nan info line\nan error line" : "^an error line\n$");
    }
}
