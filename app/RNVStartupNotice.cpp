#include "app/RNVStartupNotice.h"

#include "data/provider/RNVDataProvider.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

#include <QMessageBox>
#include <QString>

namespace RNVStartupNotice {

std::vector<std::filesystem::path> unwritableFolders() {
    std::vector<std::filesystem::path> folders;
    if (auto provider = RNVDataProvider::sharedInstance(); provider && provider->isReadOnly())
        folders.push_back(RNVDataProvider::workingDirectory());
    const auto preferences = platform::UserDefaults::standardFilePath().parent_path();
    if (!platform::folderIsWritable(preferences)) folders.push_back(preferences);
    return folders;
}

std::unique_ptr<QMessageBox> showUnwritableFolders(const std::vector<std::filesystem::path>& folders) {
    if (folders.empty()) return nullptr;
    QString list;
    std::string logged;
    for (const auto& folder : folders) {
        list += QStringLiteral("\n") + QString::fromStdString(folder.string());
        logged += " " + folder.string();
    }
    platform::Log::warning("quorvel: cannot save in%s", logged.c_str());
    const bool one = folders.size() == 1;
    const QString text = (one ? QStringLiteral("Quorvel cannot save in this folder:")
                              : QStringLiteral("Quorvel cannot save in these folders:")) +
                         list +
                         QStringLiteral(
                             "\n\nStations play from the catalogue already there, but favourites, recent "
                             "stations, settings and catalogue updates are not kept until ") +
                         (one ? QStringLiteral("the folder can") : QStringLiteral("the folders can")) +
                         QStringLiteral(" be written.");
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("Quorvel cannot save"), text,
                                             QMessageBox::Ok);
    // Opening on its own, it would close the panel by taking the activation from it.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setModal(false);
    box->show();
    return box;
}

void showStartupError(const std::string& message) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quorvel cannot start"),
                    QStringLiteral("Quorvel cannot start: ") + QString::fromStdString(message) + QStringLiteral("."),
                    QMessageBox::Ok);
    box.exec();
}

}  // namespace RNVStartupNotice
