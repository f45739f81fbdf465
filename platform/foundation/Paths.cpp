/*
 * Works out the user's folders from the environment, falling back to paths below the home folder.
 * The music folder has one more source, the user-dirs.dirs file in the configuration folder, read
 * when the variable gives no absolute path.
 */
#include "platform/foundation/Paths.h"

#include "platform/foundation/AsciiText.h"
#include "platform/foundation/AtomicFile.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {

namespace {
std::filesystem::path fromEnv(const char* name, const std::filesystem::path& fallback) {
    const char* value = std::getenv(name);
    // The base-directory rules ignore relative paths.
    if (value && *value == '/') return value;
    return fallback;
}
}  // namespace

std::filesystem::path Paths::home() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    // The account database answers when HOME is unset or empty.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

std::filesystem::path Paths::dataHome() { return fromEnv("XDG_DATA_HOME", home() / ".local" / "share"); }
std::filesystem::path Paths::cacheHome() { return fromEnv("XDG_CACHE_HOME", home() / ".cache"); }
std::filesystem::path Paths::configHome() { return fromEnv("XDG_CONFIG_HOME", home() / ".config"); }
std::filesystem::path Paths::stateHome() { return fromEnv("XDG_STATE_HOME", home() / ".local" / "state"); }

std::filesystem::path Paths::musicDir() {
    if (const char* dir = std::getenv("XDG_MUSIC_DIR"); dir && *dir == '/') return dir;
    // user-dirs.dirs lines look like: XDG_MUSIC_DIR="$HOME/Music"
    const std::string dirs = readFile(configHome() / "user-dirs.dirs", 1 << 20).value_or("");
    for (std::string_view line : textLines(dirs)) {
        constexpr std::string_view key = "XDG_MUSIC_DIR=\"";
        // The prefix test comes first, so back() is not reached for an empty line.
        if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
        std::string value(line.substr(key.size(), line.size() - key.size() - 1));
        // For "$HOME/Tunes", substr(5) leaves "/Tunes". The strings are joined because the path
        // operator / would drop the home part before an absolute right-hand side.
        if (value.rfind("$HOME", 0) == 0) return home().string() + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return home() / "Music";
}

}  // namespace platform
