/*
 * Makes an exFAT file system in an image file, attaches it to a loop device and mounts it through
 * FUSE. Each step needs the one before it, and the first failure ends the constructor with a
 * reason in m_whyNot instead of an exception.
 */
#include "tests/support/ExfatMount.h"

#include <unistd.h>

namespace testsupport {

ExfatMount::ExfatMount(const TempDir& dir, int megabytes) : m_folder(dir.path() / "exfat") {
    if (::geteuid() != 0) {
        m_whyNot = "mounting needs root";
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_whyNot = "no /dev/fuse";
        return;
    }
    for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
        if (run(std::string("command -v ") + tool + " >/dev/null 2>&1") != 0) {
            m_whyNot = std::string(tool) + " is not installed (exfatprogs, exfat-fuse, mount)";
            return;
        }
    const std::string image = (dir.path() / "exfat.img").string();
    std::filesystem::create_directories(m_folder);
    if (run("truncate -s " + std::to_string(megabytes) + "M " + shellQuote(image) + " && mkfs.exfat " +
            shellQuote(image) + " >/dev/null 2>&1") != 0) {
        m_whyNot = "mkfs.exfat failed";
        return;
    }
    // losetup prints the device it chose with a line break, so "/dev/loop3\n" is trimmed to
    // "/dev/loop3" before it is quoted into later commands.
    m_device = capture("losetup --find --show " + shellQuote(image) + " 2>/dev/null");
    while (!m_device.empty() && (m_device.back() == '\n' || m_device.back() == ' ')) m_device.pop_back();
    if (m_device.empty()) {
        m_whyNot = "no loop device could be set up";
        return;
    }
    // If this fails, m_device stays set, so the destructor still detaches the loop device.
    if (run("mount.exfat-fuse " + shellQuote(m_device) + " " + shellQuote(m_folder.string()) + " >/dev/null 2>&1") !=
        0) {
        m_whyNot = "mount.exfat-fuse failed";
        return;
    }
    m_mounted = true;
}

// Unmounts before detaching, since a mounted file system keeps its device in use.
ExfatMount::~ExfatMount() {
    // Lazily when something still holds a file open: the folder is free for its removal either way.
    if (m_mounted && run("umount " + shellQuote(m_folder.string()) + " 2>/dev/null") != 0)
        run("umount -l " + shellQuote(m_folder.string()));
    if (!m_device.empty()) run("losetup -d " + shellQuote(m_device) + " 2>/dev/null");
}

}  // namespace testsupport
