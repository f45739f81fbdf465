#pragma once

#include "tests/support/TempDir.h"

#include <filesystem>
#include <string>

namespace testsupport {

// A small exFAT file system, as on a USB stick: an image under the test's folder on a loop
// device, mounted through FUSE (exfat-fuse) in a folder beside it; unmounted and the loop device
// freed at the end. Needs root, /dev/fuse, a free loop device, mkfs.exfat and mount.exfat-fuse.
// Threads: the test's.
class ExfatMount {
public:
    explicit ExfatMount(const TempDir& dir, int megabytes = 32);
    ~ExfatMount();
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;

    // Empty when mounted, else why not (to skip the test with).
    const std::string& whyNot() const { return m_whyNot; }
    const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    std::string m_device;
    bool m_mounted = false;
    std::string m_whyNot;
};

}  // namespace testsupport
