#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// Facts about the machine and the user's locale. Every file it reads is taken under one root
// folder ("/" in the program), so tests give it a fake tree. A fact whose source is missing or
// unreadable is nothing, never an error.
// Threads: any (reads files and the environment at each call; the screen-size provider under a
// lock).
class DeviceInfo {
public:
    explicit DeviceInfo(std::filesystem::path root = "/");

    // /sys/class/dmi/id/product_name, trimmed.
    std::optional<std::string> hardwareModel() const;
    // /sys/class/dmi/id/product_serial (readable by root only on most systems).
    std::optional<std::string> serialNumber() const;
    // PRETTY_NAME of /etc/os-release (else /usr/lib/os-release), with the kernel from
    // /proc/sys/kernel/ostype and osrelease in brackets: "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18)".
    std::optional<std::string> osVersion() const;

    // 40 lower-case hexadecimal digits that stay the same for the machine: an HMAC-SHA1 of
    // /etc/machine-id (else /var/lib/dbus/machine-id), so the raw machine id never leaves it.
    std::optional<std::string> deviceIdentifier() const;
    // The first network interface, by name, that sits on a device (not loopback, bridge or
    // tunnel): one under /sys/class/net with a "device" entry.
    std::optional<std::string> firstPhysicalInterface() const;
    // The interface's six-byte hardware address from /sys/class/net/<name>/address.
    std::optional<std::array<uint8_t, 6>> hardwareAddress(const std::string& interface) const;

    // From LC_ALL, else LC_MESSAGES, else LANG ("de_AT.UTF-8@euro" -> "de", "AT"). The "C" and
    // "POSIX" locales have language "en" and no country.
    static std::string languageCode();
    static std::optional<std::string> countryCode();  // upper-case
    // "ll_CC", or "ll" when the locale names no country.
    static std::string localeIdentifier();
    // Seconds east of UTC in the local time zone now.
    static long gmtOffsetSeconds();

    // The application sets the provider once its screen is known; 0 x 0 until then.
    using ScreenSizeProvider = std::function<std::pair<double, double>()>;
    static void setScreenSizeProvider(ScreenSizeProvider provider);
    static std::pair<double, double> screenSize();

    const std::filesystem::path& root() const { return m_root; }

private:
    std::optional<std::string> firstLine(const std::filesystem::path& relative) const;
    std::filesystem::path m_root;
};

}  // namespace platform
