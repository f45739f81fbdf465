/*
 * Works out the server's host and scheme from three layers, each overriding the one before: the
 * build's host, the JSON settings file and the environment. A layer that is absent or has the
 * wrong type leaves the earlier value in place, and the scheme is normalized last.
 */
#include "crosspromo/CVCrossSelling2Settings.h"

#include "crosspromo/CVCrossSelling2Log.h"
#include "platform/foundation/AtomicFile.h"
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

// The file's text; empty when it is missing, unreadable, too large or open to others (the
// program's own reading of the file warns of that).
std::string readSettingsText(const std::filesystem::path& path) {
    std::string text;
    if (platform::readPrivateFile(path, kMaxSettingsFileSize, text) == platform::PrivateFileRead::OthersMayAccess)
        cvcs2::logWarning("Cross-promotion settings: %s may be read or written by others; not used", path.c_str());
    return text;
}

}  // namespace

CVCrossSelling2Settings CVCrossSelling2Settings::load() {
    CVCrossSelling2Settings settings;
    settings.host = QUORVEL_CROSSPROMO_HOST;
    const auto path = platform::Paths::configHome() / "quorvel" / "service.json";
    if (std::string text = readSettingsText(path); !text.empty()) {
        // The false argument turns exceptions off: malformed text gives a value that is not an
        // object and ends in the warning below.
        nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
        if (json.is_object()) {
            if (auto it = json.find("crosspromo_host"); it != json.end() && it->is_string()) settings.host = *it;
            if (auto it = json.find("crosspromo_scheme"); it != json.end() && it->is_string()) settings.scheme = *it;
        } else {
            cvcs2::logWarning("Cross-promotion settings: %s is not a JSON object", path.c_str());
        }
    }
    // A variable that is set but empty also overrides the host, which leaves none configured.
    if (const char* host = std::getenv("QUORVEL_CROSSPROMO_HOST")) settings.host = host;
    if (const char* scheme = std::getenv("QUORVEL_CROSSPROMO_SCHEME")) settings.scheme = scheme;
    // Only the exact text "http" selects plain HTTP; "HTTP", an empty text or a typing error gives
    // "https".
    settings.scheme = settings.scheme == "http" ? "http" : "https";
    return settings;
}
