#pragma once

#include <filesystem>

namespace platform {

// The folder of the program's shipped files, found from the running executable so that an
// installed or moved program finds its own: "<prefix>/share/quorvel" beside the executable's
// "<prefix>/bin", else, in a build tree, the "resources" folder at the top of the tree (the folder
// that holds CMakeCache.txt). The user's working copies live elsewhere (Paths).
// Threads: any (reads the file system at each call).
class Resources {
public:
    // The found folder; when there is none, the installed-layout folder where it was looked for.
    static std::filesystem::path directory();
    // The same for a given executable path.
    static std::filesystem::path directoryForExecutable(const std::filesystem::path& executable);

    // The folder of the modules the program loads on demand, found the same way:
    // "<prefix>/<libdir>/quorvel" beside "<prefix>/bin", else the build tree's "lib/quorvel".
    static std::filesystem::path modulesDirectory();
    static std::filesystem::path modulesDirectoryForExecutable(const std::filesystem::path& executable);
};

}  // namespace platform
