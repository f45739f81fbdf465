/*
 * Checks the crash context at two levels: in this process, through the text it renders, and across
 * a real crash, through the file a killed child leaves behind. The context is static state shared
 * by the whole process, so the first test clears it before and after its own entries. The crash
 * runs in a separate program because the fatal signal would otherwise end the test runner.
 */
#include "platform/system/CrashContext.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

std::string crashFileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(CrashContext, KeepsTheLastBreadcrumbsAndTheLatestValueOfEachKey) {
    platform::CrashContext::clear();
    platform::CrashContext::setValue("Last entity id", "1");
    platform::CrashContext::setValue("Last entity id", "7");
    // Writes three more than the limit, so crumbs 0 to 2 must go. The literals below hold for a
    // limit of 20, where crumbs 3 to 22 remain.
    for (size_t i = 0; i < platform::CrashContext::kMaxBreadcrumbs + 3; ++i)
        platform::CrashContext::leaveBreadcrumb("crumb " + std::to_string(i));
    const std::string text = platform::CrashContext::renderedText();
    EXPECT_NE(text.find("Last entity id: 7\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Last entity id: 1\n"), std::string::npos) << text;
    // The newline matters: without it this would also match "crumb 20" to "crumb 22", which are
    // kept.
    EXPECT_EQ(text.find("crumb 2\n"), std::string::npos) << "the oldest are dropped\n" << text;
    EXPECT_NE(text.find("crumb 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("crumb 22\n"), std::string::npos) << text;
    platform::CrashContext::clear();
}

TEST(CrashContext, DefaultFileIsInTheStateFolder) {
    testsupport::TempDir dir("crash-state");
    EnvGuard env;
    env.set("XDG_STATE_HOME", dir.path().string());
    EXPECT_EQ(platform::CrashContext::defaultFilePath(), dir.path() / "quorvel" / "crash-context.txt");
}

// A process that crashes leaves its context behind: the keys and the last breadcrumbs.
TEST(CrashContext, ACrashingChildLeavesItsContextFile) {
    testsupport::TempDir dir("crash-child");
    const auto file = dir.path() / "state" / "quorvel" / "crash-context.txt";
    std::string program = QUORVEL_CRASH_CHILD;
    std::string argument = file.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A normal exit means the fault never happened; the child's codes tell why: 2 for no argument,
    // 3 for a failed mapping, 4 when the write went through.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), SIGSEGV) << "the signal still ends the process";

    const std::string text = crashFileText(file);
    for (const char* line : {"Last entity is Radio?: 1\n", "Last entity id: 12\n", "Last country code selected: de\n",
                             "  step 30\n", "  step 11\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
    EXPECT_EQ(text.find("  step 10\n"), std::string::npos) << "only the last 20 breadcrumbs\n" << text;
}
