/*
 * Tells the user in message boxes what is wrong at start. For folders, the list from
 * unwritableFolders() goes to showUnwritableFolders(), which has it worded and shows a box without
 * blocking; the box lives as long as the caller keeps the pointer. showStartupError() instead
 * blocks in the box's own event loop until the user closes it.
 */
#include "app/RNVStartupNotice.h"

#include "data/provider/RNVDataProvider.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

#include <QMessageBox>
#include <QString>

namespace RNVStartupNotice {

std::vector<UnwritableFolder> unwritableFolders() {
    std::vector<UnwritableFolder> folders;
    // The catalogue is judged by the provider's read-only state, not by testing its folder;
    // without a provider it is not listed.
    if (auto provider = RNVDataProvider::sharedInstance(); provider && provider->isReadOnly())
        folders.push_back({RNVDataProvider::workingDirectory(), UnwritableFolder::Holds::Catalogue});
    const auto preferences = platform::UserDefaults::standardFilePath().parent_path();
    if (!platform::folderIsWritable(preferences))
        folders.push_back({preferences, UnwritableFolder::Holds::Preferences});
    return folders;
}

QString unwritableFoldersText(const std::vector<UnwritableFolder>& folders) {
    QString list;
    bool catalogue = false, preferences = false;
    for (const auto& entry : folders) {
        list += QStringLiteral("\n") + QString::fromStdString(entry.folder.string());
        (entry.holds == UnwritableFolder::Holds::Catalogue ? catalogue : preferences) = true;
    }
    // The catalogue's folder alone gives "this folder" and the loss of favourites, recent stations
    // and catalogue updates. With the preferences' folder as well, the wording turns plural and
    // settings join the list.
    const bool one = folders.size() == 1;
    QString lost;
    if (catalogue)
        lost = preferences ? QStringLiteral("favourites, recent stations, settings and catalogue updates")
                           : QStringLiteral("favourites, recent stations and catalogue updates");
    else
        lost = QStringLiteral("settings");
    return (one ? QStringLiteral("Quorvel cannot save in this folder:")
                : QStringLiteral("Quorvel cannot save in these folders:")) +
           list +
           (catalogue ? QStringLiteral("\n\nStations play from the catalogue already there, but ")
                      : QStringLiteral("\n\nStations play, but ")) +
           lost + QStringLiteral(" are not kept until ") +
           (one ? QStringLiteral("the folder can") : QStringLiteral("the folders can")) +
           QStringLiteral(" be written.");
}

std::unique_ptr<QMessageBox> showUnwritableFolders(const std::vector<UnwritableFolder>& folders) {
    // An empty list must stop here: unwritableFoldersText() would word it as lost settings in no
    // named folder.
    if (folders.empty()) return nullptr;
    std::string logged;
    for (const auto& entry : folders) logged += " " + entry.folder.string();
    platform::Log::error("quorvel: cannot save in%s", logged.c_str());
    const QString text = unwritableFoldersText(folders);
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("Quorvel cannot save"), text,
                                             QMessageBox::Ok);
    // Opening on its own, it would close the panel by taking the activation from it.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setModal(false);
    box->show();
    return box;
}

void showStartupError(const std::string& message) {
    // The window's loop must not run what start-up queued before the failure (timers, usage
    // events): that work would reach a catalogue that is not there.
    const platform::MainQueue::Hold hold;
    // The text adds its own full stop, so the message should come without one.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quorvel cannot start"),
                    QStringLiteral("Quorvel cannot start: ") + QString::fromStdString(message) + QStringLiteral("."),
                    QMessageBox::Ok);
    box.exec();
}

}  // namespace RNVStartupNotice
