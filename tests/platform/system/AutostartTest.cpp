#include "platform/system/Autostart.h"

#include "tests/support/EnvGuard.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::Autostart;

namespace {

// A stand-in program that writes the arguments it was started with, one a line, to $AUTOSTART_OUT.
void writeArgumentsProgram(const fs::path& path, const std::string& marker) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n"
                           "{ echo " << marker << "; for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$AUTOSTART_OUT\"\n";
    ::chmod(path.c_str(), 0755);
}

std::vector<std::string> autostartLines(const fs::path& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// Starts the entry the way a desktop session does: GLib's desktop-entry launcher (`gio launch`),
// run in `cwd`. Answers the launcher's exit status.
int launchDesktopEntry(const fs::path& entry, const fs::path& cwd) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) _exit(126);
        ::execlp("gio", "gio", "launch", entry.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class AutostartEntry : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
        env.set("AUTOSTART_OUT", (dir.path() / "arguments.txt").string());
        fs::create_directories(dir.path() / "cwd");
    }
    testsupport::TempDir dir{"autostart"};
    EnvGuard env;
};

}  // namespace

// The entry is written, seen and removed; started by the desktop's launcher, the program gets its
// own path as one argument and the login mark, whatever the path holds, and nothing else runs.
TEST_F(AutostartEntry, CreatedDetectedStartedAndRemovedWithAwkwardProgramPaths) {
    struct Case {
        const char* name;
        const char* folder;
    };
    const Case cases[] = {
        {"space and percent", "Programs Folder/100% radio"},
        {"double percent", "a%%b %u %f"},
        {"quotes and shell characters", "it's \"q\" $HOME `touch injected` ; touch injected2 & |x| <y> (z) *?#~"},
        {"backslashes", "back\\slash \\\" \\$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = dir.path() / "apps" / c.folder / "quorvel";
        writeArgumentsProgram(program, "right");
        // GLib checks that the program exists before it expands "%%"; a decoy at the unexpanded
        // path lets it go on, and must not be the one that runs.
        std::string unexpanded = program.string();
        for (size_t at = unexpanded.find('%'); at != std::string::npos; at = unexpanded.find('%', at + 2))
            unexpanded.insert(at, "%");
        if (unexpanded != program.string()) writeArgumentsProgram(unexpanded, "decoy");

        Autostart autostart("quorvel", program, "Quorvel Radio");
        const fs::path entry = dir.path() / "config" / "autostart" / "quorvel.desktop";
        EXPECT_EQ(autostart.entryPath(), entry);
        EXPECT_FALSE(autostart.isEnabled());

        ASSERT_TRUE(autostart.setEnabled(true));
        EXPECT_TRUE(fs::exists(entry));
        EXPECT_TRUE(autostart.isEnabled());
        EXPECT_TRUE(Autostart("quorvel", "/elsewhere/quorvel", "Quorvel Radio").isEnabled());

        fs::remove(dir.path() / "arguments.txt");
        ASSERT_EQ(launchDesktopEntry(entry, dir.path() / "cwd"), 0);
        const fs::path out = dir.path() / "arguments.txt";
        for (int i = 0; i < 200 && autostartLines(out).size() < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(autostartLines(out),
                  (std::vector<std::string>{"right", program.string(), Autostart::kLoginStartArgument}));
        EXPECT_TRUE(fs::is_empty(dir.path() / "cwd")) << "a command of the path ran";

        ASSERT_TRUE(autostart.setEnabled(false));
        EXPECT_FALSE(fs::exists(entry));
        EXPECT_FALSE(autostart.isEnabled());
        EXPECT_TRUE(autostart.setEnabled(false)) << "removing a missing entry is no failure";
    }
}

TEST_F(AutostartEntry, HiddenEntriesAreOffAndRelativeProgramsAreRefused) {
    const fs::path entry = dir.path() / "config" / "autostart" / "quorvel.desktop";
    fs::create_directories(entry.parent_path());
    Autostart autostart("quorvel", "/usr/bin/quorvel", "Quorvel Radio");
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=quorvel\nHidden=true\n";
    EXPECT_FALSE(autostart.isEnabled());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=quorvel\nX-GNOME-Autostart-enabled=false\n";
    EXPECT_FALSE(autostart.isEnabled());
    // A user's switch turned back on by the program writes a fresh entry.
    ASSERT_TRUE(autostart.setEnabled(true));
    EXPECT_TRUE(autostart.isEnabled());

    fs::remove(entry);
    EXPECT_FALSE(Autostart("quorvel", "bin/quorvel", "Quorvel Radio").setEnabled(true));
    EXPECT_FALSE(fs::exists(entry));
}

TEST(AutostartExec, QuotesOneArgumentForTheExecKey) {
    EXPECT_EQ(Autostart::quoteExecArgument("/opt/My Apps/quorvel"), "\"/opt/My Apps/quorvel\"");
    EXPECT_EQ(Autostart::quoteExecArgument("/a/100%/q"), "\"/a/100%%/q\"");
    // Shell quoting, then the string escape doubles every backslash again.
    EXPECT_EQ(Autostart::quoteExecArgument("/a\"b$c`d\\e"), "\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\"");
    EXPECT_EQ(Autostart::quoteExecArgument("/a\nb"), "\"/a\\nb\"");
    EXPECT_EQ(Autostart("quorvel", "/usr/bin/quorvel", "Q").execLine(), "\"/usr/bin/quorvel\" --started-at-login");
}
