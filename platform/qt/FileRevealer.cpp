/*
 * Keeps only absolute, existing paths and hands them to revealExisting(), which the desktop class
 * answers with a D-Bus call to the file manager and, failing that, by opening a folder. The
 * single-path overload goes through the list one, so both filter alike. An implementation of
 * revealExisting() therefore gets a list that is not empty.
 */
#include "platform/qt/FileRevealer.h"

#include "platform/foundation/Log.h"
#include "platform/qt/UrlOpener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>

namespace platform {

bool FileRevealer::reveal(const QString& path) { return reveal(QStringList{path}); }

bool FileRevealer::reveal(const QStringList& paths) {
    QStringList existing;
    for (const QString& path : paths) {
        QFileInfo info(path);
        if (path.isEmpty() || info.isRelative() || !info.exists()) continue;
        existing << info.absoluteFilePath();
    }
    if (existing.isEmpty()) return false;
    return revealExisting(existing);
}

bool DesktopFileRevealer::revealExisting(const QStringList& absolutePaths) {
    // Reset first, so that a reveal that fails does not leave the means of an earlier one.
    m_lastMeans = Means::None;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        QStringList uris;
        for (const QString& path : absolutePaths) uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        // ShowItems takes the URIs and then a startup id; none is given.
        call << uris << QString();
        // A short wait: a missing file manager must not hang the program.
        QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            m_lastMeans = Means::FileManager;
            return true;
        }
        Log::info("FileRevealer: no file manager on the session bus (%s); opening the folder",
                  reply.errorName().toUtf8().constData());
    }
    // front() relies on the list not being empty. A directory is opened itself, a file through its
    // parent: "/home/a/x.txt" opens "/home/a".
    const QString& first = absolutePaths.front();
    QString folder = QFileInfo(first).isDir() ? first : QFileInfo(first).absolutePath();
    if (!openInDesktop(QUrl::fromLocalFile(folder))) return false;
    m_lastMeans = Means::Folder;
    return true;
}

bool RecordingFileRevealer::revealExisting(const QStringList& absolutePaths) {
    calls.push_back(absolutePaths);
    return true;
}

}  // namespace platform
