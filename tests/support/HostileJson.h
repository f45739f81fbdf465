#pragma once

// Answers a hostile service could send to a JSON reader, and the peak memory of reading one,
// measured in a child process (one test of the same executable run alone).
#include "tests/support/TempDir.h"
#include "tests/support/sanitizers/RealTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

struct HostileShape {
    const char* name;
    std::string text;
};

inline std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

inline std::string nestedObjects(std::size_t depth) {
    std::string text;
    text.reserve(depth * 6 + 1);
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += '1';
    text.append(depth, '}');
    return text;
}

// About `bytes` of "{}" list elements between the reader's own opening and closing text.
inline std::string emptyObjects(std::size_t bytes, std::string_view open, std::string_view close) {
    std::string text(open);
    text.reserve(bytes + open.size() + close.size() + 3);
    text += "{}";
    while (text.size() + 3 <= bytes) text += ",{}";
    text += close;
    return text;
}

// The shapes every reader of outside JSON is fed; `open` and `close` put the 16 MiB of empty
// objects where the reader looks for its list.
inline std::vector<HostileShape> hostileShapes(std::string_view open, std::string_view close) {
    return {{"10,000 nested arrays", nestedArrays(10000)},
            {"100,000 nested arrays", nestedArrays(100000)},
            {"10,000 nested objects", nestedObjects(10000)},
            {"100,000 nested objects", nestedObjects(100000)},
            {"16 MiB of empty objects", emptyObjects(std::size_t(16) << 20, open, close)}};
}

// Reading an answer within the caps needs at most this many times its size, plus a fixed allowance
// for what the reader's first use sets up.
inline constexpr long kReadBytesPerAnswerByte = 25;
inline constexpr long kReadAllowanceKiB = 16 * 1024;

// Set in the child: "<shape index>:<read|make>".
inline constexpr const char* kPeakProbeVariable = "QUORVEL_PEAK_PROBE";

// In the child test: the shape and whether to read it (or only make it, for the baseline); nothing
// when the test runs normally.
struct PeakProbe {
    std::size_t shape = 0;
    bool read = false;
};
inline std::optional<PeakProbe> peakProbe() {
    const char* value = std::getenv(kPeakProbeVariable);
    if (!value) return std::nullopt;
    PeakProbe probe;
    probe.shape = std::strtoul(value, nullptr, 10);
    probe.read = std::strstr(value, ":read") != nullptr;
    return probe;
}

// Peak resident memory (KiB) of the named test of this executable run alone with the probe set,
// or -1 when it did not pass (its output then goes to the failure message).
inline long childPeakKiB(const std::string& test, std::size_t shape, bool read) {
    TempDir dir("peak");
    const std::string output = dir.file("output.txt");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        const std::string probe = std::to_string(shape) + (read ? ":read" : ":make");
        setenv(kPeakProbeVariable, probe.c_str(), 1);
        const std::string filter = "--gtest_filter=" + test;
        execl("/proc/self/exe", "probe", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(output);
        ADD_FAILURE() << "the probe of " << test << " failed:\n"
                      << std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return -1;
    }
    return usage.ru_maxrss;
}

// Checks that reading each shape in the child stays within the bound over making it. Sanitizer
// builds keep freed memory aside, so the bound is only checked in normal builds.
inline void expectReadingWithinBound(const std::string& probeTest, const std::vector<HostileShape>& shapes) {
    if (kAddressSanitizer || kThreadSanitizer) return;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(shapes[i].name);
        const long made = childPeakKiB(probeTest, i, false);
        const long read = childPeakKiB(probeTest, i, true);
        ASSERT_GT(made, 0);
        ASSERT_GT(read, 0);
        const long bound = kReadBytesPerAnswerByte * static_cast<long>(shapes[i].text.size()) / 1024 + kReadAllowanceKiB;
        EXPECT_LE(read - made, bound) << "peak " << read << " KiB reading, " << made << " KiB making the answer";
    }
}

}  // namespace testsupport
