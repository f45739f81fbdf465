#include "platform/foundation/Resources.h"

namespace platform {

namespace fs = std::filesystem;

fs::path Resources::directoryForExecutable(const fs::path& executable) {
    std::error_code error;
    const fs::path folder = executable.parent_path();
    const fs::path installed = folder.parent_path() / "share" / "quorvel";
    if (fs::is_directory(installed, error)) return installed;
    for (fs::path tree = folder; !tree.empty(); tree = tree.parent_path()) {
        if (fs::is_regular_file(tree / "CMakeCache.txt", error)) {
            if (fs::is_directory(tree / "resources", error)) return tree / "resources";
            break;
        }
        if (tree == tree.parent_path()) break;
    }
    return installed;
}

fs::path Resources::directory() {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    // Never a relative path: that would be looked up in whatever folder the program runs in.
    if (error) return "/usr/share/quorvel";
    return directoryForExecutable(executable);
}

}  // namespace platform
