#include "platform/foundation/Resources.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The installed folder `installedBelowPrefix` under the prefix of the executable's "bin" when it
// exists, else `inTree` in the build tree holding the executable when that exists, else the
// installed folder.
fs::path foundBesideExecutable(const fs::path& executable, const fs::path& installedBelowPrefix, const fs::path& inTree) {
    std::error_code error;
    const fs::path folder = executable.parent_path();
    const fs::path installed = installedBelowPrefix.is_absolute() ? installedBelowPrefix
                                                                  : folder.parent_path() / installedBelowPrefix;
    if (fs::is_directory(installed, error)) return installed;
    for (fs::path tree = folder; !tree.empty(); tree = tree.parent_path()) {
        if (fs::is_regular_file(tree / "CMakeCache.txt", error)) {
            if (fs::is_directory(tree / inTree, error)) return tree / inTree;
            break;
        }
        if (tree == tree.parent_path()) break;
    }
    return installed;
}

// Never a relative path: that would be looked up in whatever folder the program runs in.
fs::path runningExecutable() {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path("/usr/bin/quorvel") : executable;
}

}  // namespace

fs::path Resources::directoryForExecutable(const fs::path& executable) {
    return foundBesideExecutable(executable, fs::path("share") / "quorvel", "resources");
}

fs::path Resources::directory() { return directoryForExecutable(runningExecutable()); }

fs::path Resources::modulesDirectoryForExecutable(const fs::path& executable) {
    return foundBesideExecutable(executable, fs::path(QUORVEL_INSTALL_LIBDIR) / "quorvel", fs::path("lib") / "quorvel");
}

fs::path Resources::modulesDirectory() { return modulesDirectoryForExecutable(runningExecutable()); }

}  // namespace platform
