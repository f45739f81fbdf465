/*
 * Turns starting at login on and off through a desktop entry in the autostart folder under the
 * configuration home. The file is the only state: isEnabled() reads it afresh, and setEnabled()
 * writes it whole or removes it. The Exec line is quoted in two layers, because a reader undoes
 * two layers when it starts the program.
 */
#include "platform/system/Autostart.h"

#include "platform/foundation/AsciiText.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <string_view>
#include <system_error>

namespace platform {

namespace {

// The value of "Key=" in the [Desktop Entry] group; empty when missing.
std::string autostartEntryValue(std::string_view text, const std::string& key) {
    // Keys count only between the "[Desktop Entry]" line and the next group header, so a key of
    // the same name in another group is passed over. The first match wins when a key is repeated.
    bool inEntry = false;
    for (std::string_view line : textLines(text)) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string_view name = line.substr(0, equals);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name != key) continue;
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
    }
    return {};
}

// A name for the desktop entry's Name key: one line.
std::string autostartSingleLine(std::string text) {
    // A line break left in the name would end the Name line and let the rest be read as a key of
    // its own.
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return text;
}

}  // namespace

Autostart::Autostart(std::string entryName, std::filesystem::path program, std::string displayName)
    : m_entryName(std::move(entryName)), m_program(std::move(program)), m_displayName(std::move(displayName)) {}

std::filesystem::path Autostart::currentExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // The empty path given on failure is one that setEnabled(true) turns down.
    return error ? std::filesystem::path() : path;
}

std::filesystem::path Autostart::entryPath() const {
    return Paths::configHome() / "autostart" / (m_entryName + ".desktop");
}

bool Autostart::isEnabled() const {
    // An entry that cannot be read counts as not enabled.
    const auto text = readFile(entryPath(), 1 << 20);
    if (!text) return false;
    // An entry can exist and still be switched off by either of these keys, so finding the file is
    // not enough. A missing key gives an empty value and leaves the entry enabled.
    if (autostartEntryValue(*text, "Hidden") == "true") return false;
    if (autostartEntryValue(*text, "X-GNOME-Autostart-enabled") == "false") return false;
    return true;
}

bool Autostart::setEnabled(bool enabled) {
    std::error_code error;
    const auto path = entryPath();
    if (!enabled) {
        // Removing a file that does not exist sets no error, so disabling twice succeeds. This
        // branch comes before the program check, so an entry can be removed without a valid
        // program path.
        std::filesystem::remove(path, error);
        if (error) Log::warning("Autostart: cannot remove %s: %s", path.c_str(), error.message().c_str());
        return !error;
    }
    if (m_program.empty() || !m_program.is_absolute()) {
        Log::warning("Autostart: no absolute program path to start");
        return false;
    }
    // The result is not checked here: if the folder could not be made, the write below fails and
    // reports it.
    std::filesystem::create_directories(path.parent_path(), error);
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=" + autostartSingleLine(m_displayName) + "\n"
                       "Exec=" + execLine() + "\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n";
    Error writeError;
    if (!writeFileAtomically(path, text, 0644, &writeError)) {
        Log::errorOnce("Autostart: cannot write %s: %s", path.c_str(), writeError.description.c_str());
        return false;
    }
    return true;
}

std::string Autostart::execLine() const {
    return quoteExecArgument(m_program.string()) + " " + kLoginStartArgument;
}

// Applies the two layers in the order opposite to the reader's. For the path /opt/50% $x the first
// loop gives "/opt/50%% \$x" with its quotes, and the second doubles the backslash to give
// "/opt/50%% \\$x". Swapping the loops would leave the backslashes added for quoting without their
// own escape.
std::string Autostart::quoteExecArgument(const std::string& argument) {
    // Argument quoting and field codes first.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // A single percent sign would start a field code such as %f; a doubled one stands for the
        // sign itself.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // Then the escapes of a string value, which a reader undoes before it splits the arguments.
    std::string escaped;
    for (char c : quoted) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace platform
