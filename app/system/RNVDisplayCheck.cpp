#include "app/system/RNVDisplayCheck.h"

#include "platform/foundation/Log.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string_view>

namespace {

// Qt takes "--name" as "-name".
std::string_view option(const char* argument) {
    std::string_view text = argument;
    if (text.rfind("--", 0) == 0) text.remove_prefix(1);
    return text;
}

// The value of the last "-name value" among the arguments; null when there is none.
const char* lastValueOf(std::string_view name, int argc, char** argv) {
    const char* value = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (option(argv[i]) == name) value = argv[++i];
    return value;
}

bool xServerAnswers(const char* name) {
    // The library the xcb plug-in itself connects with (same authority file, same rules for the
    // name); it stays loaded, as the plug-in loads it right after.
    void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return true;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(library, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(library, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "xcb_disconnect"));
    if (!connect || !hasError || !disconnect) return true;
    void* connection = connect(name, nullptr);
    const bool answers = connection && hasError(connection) == 0;
    if (connection) disconnect(connection);
    return answers;
}

bool compositorAnswers() {
    // A socket handed down is taken (and closed) by the first connection made with it: it is
    // left for Qt.
    if (std::getenv("WAYLAND_SOCKET")) return true;
    void* library = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return true;
    using Connect = void* (*)(const char*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(library, "wl_display_connect"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "wl_display_disconnect"));
    if (!connect || !disconnect) return true;
    void* display = connect(nullptr);
    if (display) disconnect(display);
    return display != nullptr;
}

}  // namespace

std::vector<std::string> RNVDisplayCheck::platformsTried(int argc, char** argv) {
    std::string names;
    if (const char* chosen = lastValueOf("-platform", argc, argv)) {
        names = chosen;
    } else if (const char* set = std::getenv("QT_QPA_PLATFORM"); set && *set) {
        names = set;
    } else {
        const char* session = std::getenv("XDG_SESSION_TYPE");
        const bool wayland = std::getenv("WAYLAND_DISPLAY") || (session && std::string_view(session) == "wayland");
        names = wayland ? "wayland;xcb" : "xcb";
    }
    std::vector<std::string> platforms;
    std::string_view rest = names;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        std::string_view entry = rest.substr(0, end);
        entry = entry.substr(0, entry.find(':'));
        if (!entry.empty()) platforms.emplace_back(entry);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return platforms;
}

bool RNVDisplayCheck::displayReachable(int argc, char** argv) {
    const auto platforms = platformsTried(argc, argv);
    // Qt then stops with its own message.
    if (platforms.empty()) return true;
    for (const std::string& platform : platforms) {
        if (platform == "xcb") {
            if (xServerAnswers(lastValueOf("-display", argc, argv))) return true;
        } else if (platform.rfind("wayland", 0) == 0) {
            if (compositorAnswers()) return true;
        } else {
            return true;
        }
    }
    return false;
}

bool RNVDisplayCheck::checkDisplay(int argc, char** argv) {
    if (displayReachable(argc, argv)) return true;
    platform::Log::error("%s", kNoDisplayLine);
    return false;
}
