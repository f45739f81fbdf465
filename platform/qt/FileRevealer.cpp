#include "platform/qt/FileRevealer.h"

#include "platform/foundation/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace platform {

bool FileRevealer::reveal(const QString& path) {
    QFileInfo info(path);
    if (path.isEmpty() || info.isRelative() || !info.exists()) return false;
    return revealExisting(info.absoluteFilePath());
}

bool DesktopFileRevealer::revealExisting(const QString& absolutePath) {
    m_lastMeans = Means::None;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(absolutePath).toString(QUrl::FullyEncoded)} << QString();
        // A short wait: a missing file manager must not hang the program.
        QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            m_lastMeans = Means::FileManager;
            return true;
        }
        Log::info("FileRevealer: no file manager on the session bus (%s); opening the folder",
                  reply.errorName().toUtf8().constData());
    }
    QString folder = QFileInfo(absolutePath).isDir() ? absolutePath : QFileInfo(absolutePath).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return false;
    m_lastMeans = Means::Folder;
    return true;
}

bool RecordingFileRevealer::revealExisting(const QString& absolutePath) {
    revealed.push_back(absolutePath);
    return true;
}

}  // namespace platform
