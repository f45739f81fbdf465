#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "quorvel");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Points HOME and the XDG folders (config, data, cache, state, runtime; each 0700) into `home`,
// for the rest of the process.
void useAsHome(const TempDir& home);

// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::filesystem::path& path);

// Runs a shell command line; returns its exit status.
int run(const std::string& commandLine);
// Runs a command line and returns what it printed on standard output.
std::string capture(const std::string& commandLine);
// Quotes a text for the shell.
std::string shellQuote(const std::string& text);

}  // namespace testsupport
