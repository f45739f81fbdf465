#include "data/provider/ServiceSettings.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr size_t kMaxFileSize = 64 * 1024;

ServiceSettings builtIn() {
    ServiceSettings s;
    s.host = QUORVEL_SERVICE_HOST;
    s.token = QUORVEL_SERVICE_TOKEN;
    s.deObfuscationKey = QUORVEL_SERVICE_KEY;
    return s;
}

std::string normalisedScheme(const std::string& scheme) { return scheme == "http" ? "http" : "https"; }

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Creates the file with the built-in values, readable by the user only. An existing file is
// left alone (O_EXCL), so two processes starting together cannot clobber each other.
void createFile(const std::filesystem::path& path, const ServiceSettings& values) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    ::chmod(path.parent_path().c_str(), 0700);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno != EEXIST) platform::Log::warning("Service settings: cannot create %s", path.c_str());
        return;
    }
    nlohmann::json json = {{"host", values.host},
                           {"scheme", values.scheme},
                           {"token", values.token},
                           {"deobfuscation_key", values.deObfuscationKey}};
    bool ok = writeAll(fd, json.dump(2) + "\n") && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        platform::Log::warning("Service settings: cannot write %s", path.c_str());
        std::filesystem::remove(path, error);
    }
}

// The file's text; false when it cannot be read.
bool readFile(const std::filesystem::path& path, std::string& text) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kMaxFileSize) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

void override(std::string& value, const char* variable) {
    if (const char* v = std::getenv(variable)) value = v;
}

}  // namespace

std::filesystem::path ServiceSettings::filePath() {
    return platform::Paths::configHome() / "quorvel" / "service.json";
}

ServiceSettings ServiceSettings::load() {
    ServiceSettings settings = builtIn();
    std::filesystem::path path = filePath();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) createFile(path, settings);

    std::string text;
    if (readFile(path, text)) {
        nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
        if (json.is_object()) {
            auto read = [&](const char* key, std::string& value) {
                auto it = json.find(key);
                if (it != json.end() && it->is_string()) value = it->get<std::string>();
            };
            read("host", settings.host);
            read("scheme", settings.scheme);
            read("token", settings.token);
            read("deobfuscation_key", settings.deObfuscationKey);
        } else {
            platform::Log::warning("Service settings: %s is not a JSON object; using the built-in values",
                                   path.c_str());
        }
    } else if (std::filesystem::exists(path, error)) {
        platform::Log::warning("Service settings: cannot read %s; using the built-in values", path.c_str());
    }

    override(settings.host, "QUORVEL_SERVICE_HOST");
    override(settings.scheme, "QUORVEL_SERVICE_SCHEME");
    override(settings.token, "QUORVEL_SERVICE_TOKEN");
    override(settings.deObfuscationKey, "QUORVEL_SERVICE_KEY");
    settings.scheme = normalisedScheme(settings.scheme);
    return settings;
}
