#pragma once

#include <string>
#include <vector>

// Whether the platform Qt will start on reaches its display, asked before the application object
// is made: without one Qt aborts (its fatal message, status 134 and a core), where one line saying
// what to set is what helps.
//
// Threads: the main thread, before Qt starts.
namespace RNVDisplayCheck {

// Said when no display answers.
inline constexpr const char* kNoDisplayLine =
    "quorvel: no display found; set DISPLAY (X11) or WAYLAND_DISPLAY (Wayland) to the display of a running "
    "graphical session";

// The platform plug-ins Qt tries, in its order and as it chooses them: the last -platform argument,
// else QT_QPA_PLATFORM, else "wayland" then "xcb" where WAYLAND_DISPLAY is set or the session is a
// Wayland one, "xcb" elsewhere. Each without its ":options".
std::vector<std::string> platformsTried(int argc, char** argv);

// True when one of them can start: a plug-in that needs no display (offscreen, minimal, eglfs
// and the like), an X server that accepts a connection (DISPLAY, or a -display argument) or a
// Wayland compositor that does. Where the client library of a display is missing this does not
// judge: Qt's own message about the plug-in is the one to see.
bool displayReachable(int argc, char** argv);

// displayReachable(), and the line on standard error (and in the system log) when it is false.
bool checkDisplay(int argc, char** argv);

}  // namespace RNVDisplayCheck
