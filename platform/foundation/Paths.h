#pragma once

#include <filesystem>

namespace platform {

// The user's folders, after the XDG base-directory rules. Each one follows its environment
// variable (XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_MUSIC_DIR), then
// HOME, so tests point them at a temporary home. Nothing is created here.
// Threads: any (reads the environment at each call).
class Paths {
public:
    static std::filesystem::path home();
    static std::filesystem::path dataHome();    // ~/.local/share
    static std::filesystem::path cacheHome();   // ~/.cache
    static std::filesystem::path configHome();  // ~/.config
    static std::filesystem::path stateHome();   // ~/.local/state
    // XDG_MUSIC_DIR, else the entry in user-dirs.dirs, else ~/Music.
    static std::filesystem::path musicDir();
};

}  // namespace platform
