#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Start at login through the XDG autostart folder: one desktop entry,
// $XDG_CONFIG_HOME/autostart/<entry name>.desktop, whose Exec line runs the program with
// kLoginStartArgument so that the program knows it was started at login. The program path is
// quoted for the Exec key (field codes, argument quoting and string escapes), so a path with
// spaces, "%", quotes or shell characters reaches the program as one argument.
//
// Threads: any; each call reads or writes the file anew (two writers: the last rename wins).
class Autostart {
public:
    static constexpr const char* kLoginStartArgument = "--started-at-login";

    // program: the absolute path of the executable to start.
    Autostart(std::string entryName, std::filesystem::path program, std::string displayName);

    // The running executable (/proc/self/exe); empty when it cannot be read.
    static std::filesystem::path currentExecutable();

    std::filesystem::path entryPath() const;
    // The entry exists and is not hidden (Hidden=true or X-GNOME-Autostart-enabled=false).
    bool isEnabled() const;
    // Writes the entry (replacing one that is there) or removes it; false when that failed.
    bool setEnabled(bool enabled);

    // The Exec value: the quoted program path and kLoginStartArgument.
    std::string execLine() const;
    // One argument as the Exec key wants it: in double quotes with ", `, $ and \ escaped, "%"
    // doubled, and then the key-file string escapes (\\, \n, \t, \r) applied.
    static std::string quoteExecArgument(const std::string& argument);

private:
    std::string m_entryName;
    std::filesystem::path m_program;
    std::string m_displayName;
};

}  // namespace platform
