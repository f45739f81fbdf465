#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace platform {

// Shows files in the desktop's file manager: through the file manager's D-Bus interface
// (org.freedesktop.FileManager1.ShowItems, all of them in one call), else by opening the folder
// that holds the first.
//
// Threads: the application's (GUI) thread.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // False for a path that is not absolute or does not exist, and when nothing could show it.
    bool reveal(const QString& path);
    // Several files at once; paths that are not absolute or do not exist are left out. False when
    // none is left or nothing could show them.
    bool reveal(const QStringList& paths);

protected:
    virtual bool revealExisting(const QStringList& absolutePaths) = 0;
};

class DesktopFileRevealer : public FileRevealer {
public:
    // How the last reveal was done, for tests.
    enum class Means { None, FileManager, Folder };
    Means lastMeans() const { return m_lastMeans; }

protected:
    bool revealExisting(const QStringList& absolutePaths) override;

private:
    Means m_lastMeans = Means::None;
};

// Records what would have been shown, for tests.
class RecordingFileRevealer : public FileRevealer {
public:
    // The paths of each reveal, one entry per call.
    std::vector<QStringList> calls;

protected:
    bool revealExisting(const QStringList& absolutePaths) override;
};

}  // namespace platform
