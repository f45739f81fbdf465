#pragma once

#include <QString>

#include <vector>

namespace platform {

// Shows a file in the desktop's file manager: through the file manager's D-Bus interface
// (org.freedesktop.FileManager1.ShowItems), else by opening the folder that holds it.
//
// Threads: the application's (GUI) thread.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // False for a path that is not absolute or does not exist, and when nothing could show it.
    bool reveal(const QString& path);

protected:
    virtual bool revealExisting(const QString& absolutePath) = 0;
};

class DesktopFileRevealer : public FileRevealer {
public:
    // How the last reveal was done, for tests.
    enum class Means { None, FileManager, Folder };
    Means lastMeans() const { return m_lastMeans; }

protected:
    bool revealExisting(const QString& absolutePath) override;

private:
    Means m_lastMeans = Means::None;
};

// Records what would have been shown, for tests.
class RecordingFileRevealer : public FileRevealer {
public:
    std::vector<QString> revealed;

protected:
    bool revealExisting(const QString& absolutePath) override;
};

}  // namespace platform
