#pragma once

// Runs a program with some folders read-only or nearly full, in a mount namespace of its own: as
// root, a chmod does not stop writes, a read-only bind mount does, and a small tmpfs fills up
// without filling the test machine's disk. The rest of the system sees nothing of it.
#include "tests/support/TempDir.h"

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct PrivateMounts {
    // Folders remounted read-only, and folders covered by an empty read-only folder (a file the
    // program needs that is not there).
    std::vector<std::filesystem::path> readOnly;
    std::vector<std::filesystem::path> emptied;
    // A folder covered by a tmpfs of `size` bytes, `filled` of them taken by a file.
    struct Small {
        std::filesystem::path folder;
        std::size_t size = 0;
        std::size_t filled = 0;
    };
    std::vector<Small> small;

    // Empty when mounts can be made here, else the reason (not root, no mount namespaces).
    static std::string whyNotAvailable(const TempDir& dir) {
        if (::geteuid() != 0) return "needs root for a mount namespace";
        if (::access("/usr/bin/unshare", X_OK) != 0) return "unshare is not installed";
        const auto probe = dir.path() / "read-only-probe";
        std::filesystem::create_directories(probe);
        PrivateMounts mounts;
        mounts.readOnly = {probe};
        std::string command;
        for (const auto& argument : mounts.command({"/bin/sh", "-c", "! touch " + shellQuote((probe / "x").string())}))
            command += shellQuote(argument) + " ";
        if (run(command + ">/dev/null 2>&1") != 0) return "read-only bind mounts cannot be made here";
        return {};
    }

    // The command line that runs `program` (its arguments after it) under these mounts; exec'd,
    // so the process is the program's.
    std::vector<std::string> command(const std::vector<std::string>& program) const {
        std::string script = "set -e\n";
        int n = 1;
        for (const auto& folder : readOnly) {
            (void)folder;
            script += "mount --bind \"$" + std::to_string(n) + "\" \"$" + std::to_string(n) + "\"\n";
            script += "mount -o remount,bind,ro \"$" + std::to_string(n) + "\"\n";
            ++n;
        }
        for (const auto& folder : emptied) {
            (void)folder;
            script += "mount -t tmpfs -o ro,size=4k quorvel-test-empty \"$" + std::to_string(n) + "\"\n";
            ++n;
        }
        for (const auto& s : small) {
            const std::string folder = "\"$" + std::to_string(n) + "\"";
            script += "mount -t tmpfs -o size=" + std::to_string(s.size) + " quorvel-test-small " + folder + "\n";
            script += "head -c " + std::to_string(s.filled) + " /dev/zero > " + folder + "/filler\n";
            ++n;
        }
        script += "shift " + std::to_string(n - 1) + "\nexec \"$@\"\n";
        std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "--propagation", "private",
                                         "/bin/sh",          "-c",      script,          "sh"};
        for (const auto& folder : readOnly) argv.push_back(folder.string());
        for (const auto& folder : emptied) argv.push_back(folder.string());
        for (const auto& s : small) argv.push_back(s.folder.string());
        argv.insert(argv.end(), program.begin(), program.end());
        return argv;
    }
};

}  // namespace testsupport
