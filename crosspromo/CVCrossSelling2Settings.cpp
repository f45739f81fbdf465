#include "crosspromo/CVCrossSelling2Settings.h"

#include "crosspromo/CVCrossSelling2Log.h"
#include "platform/foundation/Paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>

#ifndef QUORVEL_CROSSPROMO_HOST
#define QUORVEL_CROSSPROMO_HOST ""
#endif

namespace {

constexpr std::size_t kMaxSettingsFileSize = 64 * 1024;

// The file's text; empty when it is missing, unreadable or too large.
std::string readSettingsText(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) text.clear();
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxSettingsFileSize) {
            text.clear();
            break;
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

CVCrossSelling2Settings CVCrossSelling2Settings::load() {
    CVCrossSelling2Settings settings;
    settings.host = QUORVEL_CROSSPROMO_HOST;
    const auto path = platform::Paths::configHome() / "quorvel" / "service.json";
    if (std::string text = readSettingsText(path); !text.empty()) {
        nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
        if (json.is_object()) {
            if (auto it = json.find("crosspromo_host"); it != json.end() && it->is_string()) settings.host = *it;
            if (auto it = json.find("crosspromo_scheme"); it != json.end() && it->is_string()) settings.scheme = *it;
        } else {
            cvcs2::logWarning("Cross-promotion settings: %s is not a JSON object", path.c_str());
        }
    }
    if (const char* host = std::getenv("QUORVEL_CROSSPROMO_HOST")) settings.host = host;
    if (const char* scheme = std::getenv("QUORVEL_CROSSPROMO_SCHEME")) settings.scheme = scheme;
    settings.scheme = settings.scheme == "http" ? "http" : "https";
    return settings;
}
