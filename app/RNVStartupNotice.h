#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QMessageBox;

// What the user is told in a window at start, since a desktop user never sees standard error.
//
// Threads: the main thread, with the Qt application made.
namespace RNVStartupNotice {

// The folders the program keeps its data in that cannot be written now: the catalogue's, when its
// database takes no writes, and the preferences'.
std::vector<std::filesystem::path> unwritableFolders();

// One window naming the folders; it stays until the user closes it and does not take the focus
// from the panel. Null when there is nothing to tell.
std::unique_ptr<QMessageBox> showUnwritableFolders(const std::vector<std::filesystem::path>& folders);

// A start-up error that ends the program: shown, and waited for, before the program ends.
void showStartupError(const std::string& message);

}  // namespace RNVStartupNotice
