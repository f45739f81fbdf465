#pragma once

#include <cerrno>
#include <filesystem>

namespace testsupport {

// Makes one folder act like a FAT, exFAT or NTFS file system (or a network share) for this
// process: it refuses to create files whose names hold " * : < > ? \ | or a control character,
// with the error such a driver gives. It stands in where no such file system can be mounted, so
// that the path a refused name takes always runs.
//
// It takes over openat and linkat (which the sanitizers do not intercept), so it acts on what is
// made with those calls from an absolute path; everything else goes to the C library untouched.
// Link NameRefusingFolder.cpp into the test executable itself (not the support library: the
// archive member would be pulled into every executable that calls openat).
// Threads: made and destroyed on the test's thread; the calls it takes over may come from any.
class NameRefusingFolder {
public:
    struct Rules {
        int error = ENOENT;            // for a refused name (exFAT through FUSE: ENOENT; FAT: EINVAL or EPERM)
        bool refusesNonAscii = false;  // a FAT stick mounted with a legacy code page
        bool namelessFiles = false;    // O_TMPFILE works in it (none of those file systems makes them)
        bool linksFromProc = true;     // false: linking /proc/self/fd/N fails (ENOENT), as without /proc
        int takenMeanwhile = 0;        // this many names linked into it are made by another program just before
    };

    // One at a time.
    NameRefusingFolder(const std::filesystem::path& folder, Rules rules);
    ~NameRefusingFolder();
    NameRefusingFolder(const NameRefusingFolder&) = delete;
    NameRefusingFolder& operator=(const NameRefusingFolder&) = delete;

    // Names refused so far.
    int refusals() const;
};

}  // namespace testsupport
