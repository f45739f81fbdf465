#pragma once

#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QMessageBox;

// What the user is told in a window at start, since a desktop user never sees standard error.
//
// Threads: the main thread, with the Qt application made.
namespace RNVStartupNotice {

// A folder the program keeps its data in that cannot be written now, and what it holds.
struct UnwritableFolder {
    enum class Holds { Catalogue, Preferences };
    std::filesystem::path folder;
    Holds holds;
};

// The catalogue's folder, when its database takes no writes, and the preferences' folder.
std::vector<UnwritableFolder> unwritableFolders();

// The window's text: the folders, and only what cannot be kept because of them.
QString unwritableFoldersText(const std::vector<UnwritableFolder>& folders);

// One window naming the folders; it stays until the user closes it and does not take the focus
// from the panel. Null when there is nothing to tell.
std::unique_ptr<QMessageBox> showUnwritableFolders(const std::vector<UnwritableFolder>& folders);

// A start-up error that ends the program: shown, and waited for, before the program ends. The
// main queue's tasks and timers are held meanwhile.
void showStartupError(const std::string& message);

}  // namespace RNVStartupNotice
