/*
 * Reads machine facts from small system files under m_root and locale facts from the environment,
 * with nothing cached between calls. Most file facts pass through firstLine, which turns a
 * missing, empty or blank source into nullopt; the callers then try a second path or pass the
 * nullopt on. The locale functions share localeParts, so language and country come from the same
 * parsing rules. The screen size is the one piece of shared state, a callback guarded by
 * g_screenMutex.
 */
#include "platform/system/DeviceInfo.h"

#include "platform/foundation/AsciiText.h"
#include "platform/foundation/AtomicFile.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Text of nothing but spaces, tabs and line ends gives an empty string, which the callers treat as
// no value.
std::string trimmed(std::string text) {
    const char* space = " \t\r\n";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Changes only a to z, so the result does not depend on the process locale as toupper would.
std::string asciiUppercased(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The first of LC_ALL, LC_MESSAGES, LANG that is set and not empty.
std::string localeName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return "C";
}

// "ll_CC.codeset@modifier" -> {"ll", "CC"}.
std::pair<std::string, std::string> localeParts() {
    std::string name = localeName();
    // Cuts at the first dot or at sign, whichever comes first; with neither, find_first_of gives
    // npos and the whole name stays. "pt_br.UTF-8" becomes "pt_br" and then {"pt", "BR"}.
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX" || name.empty()) return {"en", ""};
    auto underscore = name.find('_');
    if (underscore == std::string::npos) return {asciiLowercased(name), ""};
    return {asciiLowercased(name.substr(0, underscore)), asciiUppercased(name.substr(underscore + 1))};
}

// System facts are a line or a few: more than this is not one of them.
constexpr std::size_t kMaxSystemFile = 64 * 1024;

std::mutex g_screenMutex;
DeviceInfo::ScreenSizeProvider g_screenSize;

// A value of os-release: KEY=value, KEY="value" or KEY='value'.
std::optional<std::string> osReleaseValue(std::string_view text, const std::string& key) {
    for (std::string_view line : textLines(text)) {
        // The match must start the line and include the equals sign, so NAME does not match a
        // PRETTY_NAME line.
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = trimmed(std::string(line.substr(key.size() + 1)));
        // The size check keeps a lone quote character, which is both front and back, from being
        // taken for a quoted pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

}  // namespace

DeviceInfo::DeviceInfo(std::filesystem::path root) : m_root(std::move(root)) {}

std::optional<std::string> DeviceInfo::firstLine(const std::filesystem::path& relative) const {
    const auto text = readFile(m_root / relative, kMaxSystemFile);
    // textLines(*text).front() below needs at least one line, so empty text leaves here.
    if (!text || text->empty()) return std::nullopt;
    std::string line = trimmed(std::string(textLines(*text).front()));
    if (line.empty()) return std::nullopt;
    return line;
}

std::optional<std::string> DeviceInfo::hardwareModel() const { return firstLine("sys/class/dmi/id/product_name"); }

std::optional<std::string> DeviceInfo::serialNumber() const { return firstLine("sys/class/dmi/id/product_serial"); }

std::optional<std::string> DeviceInfo::osVersion() const {
    std::optional<std::string> name;
    // A file that is unreadable or has no usable PRETTY_NAME lets the loop go on to the second;
    // the first name found wins.
    for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
        const auto text = readFile(m_root / file, kMaxSystemFile);
        if (!text) continue;
        name = osReleaseValue(*text, "PRETTY_NAME");
        if (name) break;
    }
    auto kernel = firstLine("proc/sys/kernel/ostype");
    auto release = firstLine("proc/sys/kernel/osrelease");
    // Both parts are joined with a space, one alone is used as it is, and neither gives an empty
    // string, which the returns below read as no kernel text.
    std::string kernelText = kernel && release ? *kernel + " " + *release : kernel ? *kernel : release.value_or("");
    if (name && !kernelText.empty()) return *name + " (" + kernelText + ")";
    if (name) return name;
    if (!kernelText.empty()) return kernelText;
    return std::nullopt;
}

// The result depends on the key and on the trimmed machine id text, so a change to either gives
// the same machine a different identifier.
std::optional<std::string> DeviceInfo::deviceIdentifier() const {
    auto machineId = firstLine("etc/machine-id");
    if (!machineId) machineId = firstLine("var/lib/dbus/machine-id");
    if (!machineId) return std::nullopt;
    // A fixed application key, as machine-id(5) asks: the identifier is not the machine id itself.
    static constexpr char kKey[] = "quorvel.device-identifier";
    // GLib's HMAC (lower-case hex): OpenSSL would first set up its whole library.
    gchar* text = g_compute_hmac_for_data(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(kKey), sizeof kKey - 1,
                                          reinterpret_cast<const guchar*>(machineId->data()), machineId->size());
    if (!text) return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
}

std::optional<std::string> DeviceInfo::firstPhysicalInterface() const {
    std::error_code ec;
    std::vector<std::string> names;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and
    // the names gathered so far are used.
    for (std::filesystem::directory_iterator it(m_root / "sys/class/net", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (std::filesystem::exists(it->path() / "device", statError)) names.push_back(it->path().filename().string());
    }
    if (names.empty()) return std::nullopt;
    // Directory order is unspecified, so the smallest name is picked to give a stable answer. The
    // comparison is by character, not by number: "enp10s0" comes before "enp2s0".
    return *std::min_element(names.begin(), names.end());
}

std::optional<std::array<uint8_t, 6>> DeviceInfo::hardwareAddress(const std::string& interface) const {
    // The name becomes one path component, so a slash or a dot entry is refused to keep the lookup
    // inside sys/class/net.
    if (interface.empty() || interface.find('/') != std::string::npos || interface == "." || interface == "..")
        return std::nullopt;
    auto line = firstLine(std::filesystem::path("sys/class/net") / interface / "address");
    // Six pairs of digits and five colons make 6 * 2 + 5 = 17 characters, which also keeps the
    // indexing below in range.
    if (!line || line->size() != 17) return std::nullopt;
    std::array<uint8_t, 6> bytes{};
    for (std::size_t i = 0; i < 6; ++i) {
        auto hexValue = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int high = hexValue((*line)[i * 3]);
        int low = hexValue((*line)[i * 3 + 1]);
        // Byte i has its digits at i * 3 and i * 3 + 1 and a colon after them, except the last
        // byte. For i = 2 these are positions 6, 7 and 8; the digits "3c" give 3 * 16 + 12 = 60.
        if (high < 0 || low < 0 || (i < 5 && (*line)[i * 3 + 2] != ':')) return std::nullopt;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return bytes;
}

std::string DeviceInfo::languageCode() { return localeParts().first; }

std::optional<std::string> DeviceInfo::countryCode() {
    auto country = localeParts().second;
    if (country.empty()) return std::nullopt;
    return country;
}

std::string DeviceInfo::localeIdentifier() {
    auto [language, country] = localeParts();
    return country.empty() ? language : language + "_" + country;
}

long DeviceInfo::gmtOffsetSeconds() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The offset includes daylight saving time when it applies now: two hours east gives 7200,
    // five hours west gives -18000.
    return local.tm_gmtoff;
}

void DeviceInfo::setScreenSizeProvider(ScreenSizeProvider provider) {
    std::lock_guard lock(g_screenMutex);
    g_screenSize = std::move(provider);
}

std::pair<double, double> DeviceInfo::screenSize() {
    ScreenSizeProvider provider;
    {
        std::lock_guard lock(g_screenMutex);
        // The provider is copied under the lock and called after it is released, so a slow
        // provider does not block others and one that calls setScreenSizeProvider does not
        // deadlock.
        provider = g_screenSize;
    }
    return provider ? provider() : std::pair<double, double>{0, 0};
}

}  // namespace platform
