/*
 * Loads the connection settings of the program's services from one JSON file in the user's
 * configuration folder. Each load() starts from the built-in values, lays the file's strings over
 * them and lets an environment variable override the result. The file is created from the built-in
 * values when it does not exist, so the first load also writes to disk. Nothing is kept between
 * calls: a load reads the file again and its caller holds the result.
 */
#include "data/provider/ServiceSettings.h"

#include "platform/foundation/AtomicFile.h"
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

// The build configuration's values of every key of the file.
nlohmann::json builtIn() {
    // This table decides which keys exist. fileValues() copies only keys found here, and value()
    // reads them with at(), which throws for an unknown one, so a new setting has to be added here
    // first.
    return {{"host", QUORVEL_SERVICE_HOST},
            {"scheme", "https"},
            {"token", QUORVEL_SERVICE_TOKEN},
            {"deobfuscation_key", QUORVEL_SERVICE_KEY},
            {"charts_host", QUORVEL_CHARTS_HOST},
            {"charts_scheme", "https"},
            {"charts_token", QUORVEL_CHARTS_TOKEN},
            {"podcasts_host", QUORVEL_PODCASTS_HOST},
            {"podcasts_scheme", "https"},
            {"musicstore_host", QUORVEL_MUSICSTORE_HOST},
            {"musicstore_scheme", "https"},
            {"musicstore_affiliate_token", QUORVEL_MUSICSTORE_TOKEN},
            {"crosspromo_host", QUORVEL_CROSSPROMO_HOST},
            {"crosspromo_scheme", "https"},
            {"crosspromo_app_key", QUORVEL_CROSSPROMO_APP_KEY},
            {"updates_version_url", ""},
            {"updates_release_page", ""},
            {"analytics_host", QUORVEL_ANALYTICS_HOST},
            {"analytics_scheme", "https"}};
}

// The comparison is exact: "http" stays, while "HTTP", "ftp" or a misspelling all become "https".
std::string normalisedScheme(const std::string& scheme) { return scheme == "http" ? "http" : "https"; }

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal that interrupts the write before any byte is taken is no failure; the same
        // remainder is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, otherwise a descriptor that takes no bytes would keep the
        // loop running forever.
        if (n <= 0) return false;
        // write() may take only part of the text: if 300 of 1000 bytes are taken, the next round
        // starts at byte 300 with 700 left.
        done += static_cast<size_t>(n);
    }
    return true;
}

// Creates the file with the built-in values, readable by the user only. An existing file is
// left alone (O_EXCL), so two processes starting together cannot clobber each other.
void createFile(const std::filesystem::path& path, const nlohmann::json& values) {
    std::error_code error;
    // An error here is not examined, because the open() below then fails and logs the path.
    std::filesystem::create_directories(path.parent_path(), error);
    ::chmod(path.parent_path().c_str(), 0700);
    // The mode is given at creation, so the token is not readable by others even for a moment, as
    // it could be with a chmod afterwards.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // EEXIST means another process created the file after the caller's exists() check. Its
        // file is as good as this one, so nothing is logged.
        if (errno != EEXIST) platform::Log::warning("Service settings: cannot create %s", path.c_str());
        return;
    }
    bool ok = writeAll(fd, values.dump(2) + "\n") && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        platform::Log::warning("Service settings: cannot write %s", path.c_str());
        // A partly written file would block later creation through O_EXCL and fail to parse on
        // each load. Removing it lets the next load try again.
        std::filesystem::remove(path, error);
    }
}

// The built-in values with those of the file over them (creating the file when missing). A file
// that cannot be read or parsed leaves the built-in values, with one warning that names the file.
nlohmann::json fileValues() {
    nlohmann::json values = builtIn();
    std::filesystem::path path = ServiceSettings::filePath();
    std::error_code error;
    // Creation comes before the read, so on a first run the new file is read back through the same
    // checks as an existing one.
    if (!std::filesystem::exists(path, error)) createFile(path, values);

    std::string text;
    const auto read = platform::readPrivateFile(path, kMaxFileSize, text);
    if (read == platform::PrivateFileRead::Read) {
        // With exceptions turned off a syntax error gives a discarded value, for which is_object()
        // is false. Broken text and valid JSON of another kind, such as [1], thus share the else
        // branch.
        nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
        if (json.is_object()) {
            for (auto& [key, builtInValue] : values.items()) {
                auto it = json.find(key);
                // Each key is judged alone: a number such as "host": 8080 is ignored and keeps its
                // built-in value, while the other strings of the file still apply.
                if (it != json.end() && it->is_string()) builtInValue = *it;
            }
        } else {
            platform::Log::errorOnce("Service settings: %s is not a JSON object; using the built-in values",
                                   path.c_str());
        }
    } else if (read == platform::PrivateFileRead::OthersMayAccess) {
        platform::Log::errorOnce("Service settings: %s may be read or written by others; it is not used (the "
                               "built-in values are), make it the user's alone (chmod 600) to use it",
                               path.c_str());
    } else if (read != platform::PrivateFileRead::Missing) {
        // A missing file is left out of this message, because createFile has already logged why it
        // could not be made.
        platform::Log::errorOnce("Service settings: cannot read %s; using the built-in values", path.c_str());
    }
    return values;
}

// The environment variable's value when it is set, else the key's value.
std::string value(const nlohmann::json& values, const char* key, const char* variable) {
    // A variable that is set but empty still counts and hides the file's value; only an unset one
    // falls through.
    if (const char* v = std::getenv(variable)) return v;
    return values.at(key).get<std::string>();
}

}  // namespace

std::filesystem::path ServiceSettings::filePath() {
    return platform::Paths::configHome() / "quorvel" / "service.json";
}

ServiceSettings ServiceSettings::load() {
    const nlohmann::json values = fileValues();
    ServiceSettings settings;
    settings.host = value(values, "host", "QUORVEL_SERVICE_HOST");
    settings.scheme = normalisedScheme(value(values, "scheme", "QUORVEL_SERVICE_SCHEME"));
    settings.token = value(values, "token", "QUORVEL_SERVICE_TOKEN");
    settings.deObfuscationKey = value(values, "deobfuscation_key", "QUORVEL_SERVICE_KEY");
    return settings;
}

ChartsServiceSettings ChartsServiceSettings::load() {
    const nlohmann::json values = fileValues();
    ChartsServiceSettings settings;
    settings.host = value(values, "charts_host", "QUORVEL_CHARTS_HOST");
    settings.scheme = normalisedScheme(value(values, "charts_scheme", "QUORVEL_CHARTS_SCHEME"));
    settings.token = value(values, "charts_token", "QUORVEL_CHARTS_TOKEN");
    return settings;
}

PodcastsServiceSettings PodcastsServiceSettings::load() {
    const nlohmann::json values = fileValues();
    PodcastsServiceSettings settings;
    settings.host = value(values, "podcasts_host", "QUORVEL_PODCASTS_HOST");
    settings.scheme = normalisedScheme(value(values, "podcasts_scheme", "QUORVEL_PODCASTS_SCHEME"));
    return settings;
}

MusicStoreServiceSettings MusicStoreServiceSettings::load() {
    const nlohmann::json values = fileValues();
    MusicStoreServiceSettings settings;
    settings.host = value(values, "musicstore_host", "QUORVEL_MUSICSTORE_HOST");
    settings.scheme = normalisedScheme(value(values, "musicstore_scheme", "QUORVEL_MUSICSTORE_SCHEME"));
    settings.affiliateToken = value(values, "musicstore_affiliate_token", "QUORVEL_MUSICSTORE_TOKEN");
    return settings;
}

CrossPromotionServiceSettings CrossPromotionServiceSettings::load() {
    const nlohmann::json values = fileValues();
    CrossPromotionServiceSettings settings;
    const std::string key = value(values, "crosspromo_app_key", "QUORVEL_CROSSPROMO_APP_KEY");
    char* end = nullptr;
    // strtoll reports overflow only through errno and does not clear it on success, so a leftover
    // value would make a good key look bad.
    errno = 0;
    const long long number = std::strtoll(key.c_str(), &end, 10);
    // The whole text must be a non-negative number in range: "1234" gives 1234, while "12ab" stops
    // at "a" and "-5" is negative, so both leave appKey at 0. The empty check is needed because
    // strtoll accepts an empty text as 0 with end at its terminator.
    if (!key.empty() && end && *end == '\0' && errno == 0 && number >= 0) settings.appKey = number;
    return settings;
}

UpdatesServiceSettings UpdatesServiceSettings::load() {
    const nlohmann::json values = fileValues();
    UpdatesServiceSettings settings;
    settings.versionUrl = value(values, "updates_version_url", "QUORVEL_UPDATES_VERSION_URL");
    settings.releasePage = value(values, "updates_release_page", "QUORVEL_UPDATES_RELEASE_PAGE");
    return settings;
}

AnalyticsServiceSettings AnalyticsServiceSettings::load() {
    const nlohmann::json values = fileValues();
    AnalyticsServiceSettings settings;
    settings.host = value(values, "analytics_host", "QUORVEL_ANALYTICS_HOST");
    // Kept out of normalisedScheme, which would turn a wrong entry such as "ftp" into "https" and
    // hide it from the caller.
    settings.scheme = value(values, "analytics_scheme", "QUORVEL_ANALYTICS_SCHEME");
    return settings;
}
