#include "app/system/RNVSingleInstance.h"

#include "platform/foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cstdlib>

namespace {
constexpr int kSingleInstanceWaitMs = 2000;
constexpr qint64 kSingleInstanceMessageCap = 64;
}  // namespace

QString RNVSingleInstance::defaultSocketPath() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // A bare name would land in the shared temporary folder, where another user could take it.
    if (folder.isEmpty()) return {};
    return QDir(folder).filePath(QStringLiteral("quorvel.socket"));
}

RNVSingleInstance::RNVSingleInstance(QString socketPath) : m_path(std::move(socketPath)) {}

RNVSingleInstance::~RNVSingleInstance() {
    if (m_server) m_server->close();
}

bool RNVSingleInstance::askRunningCopy(bool openPanel) {
    if (m_path.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(kSingleInstanceWaitMs)) return false;
    socket.write(openPanel ? kOpenPanelMessage : kHelloMessage);
    socket.waitForBytesWritten(kSingleInstanceWaitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kSingleInstanceWaitMs);
    return true;
}

bool RNVSingleInstance::listen(std::function<void()> openPanel) {
    m_openPanel = std::move(openPanel);
    if (m_path.isEmpty()) {
        platform::Log::warning("quorvel: no runtime folder; other copies are not noticed");
        return false;
    }
    m_server = std::make_unique<QLocalServer>();
    // No socket options: with them the socket is made elsewhere and renamed over the path, which
    // would take the place of a copy already listening. The runtime folder is the user's alone.
    if (!m_server->listen(m_path)) {
        // A socket left by a copy that crashed: nobody answers on it, so it can go.
        if (m_server->serverError() != QAbstractSocket::AddressInUseError || askRunningCopy(false)) {
            platform::Log::warning("quorvel: cannot listen for other copies: %s",
                                   m_server->errorString().toUtf8().constData());
            m_server.reset();
            return false;
        }
        QLocalServer::removeServer(m_path);
        if (!m_server->listen(m_path)) {
            platform::Log::warning("quorvel: cannot listen for other copies: %s",
                                   m_server->errorString().toUtf8().constData());
            m_server.reset();
            return false;
        }
    }
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kSingleInstanceMessageCap) socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine(kSingleInstanceMessageCap);
                socket->disconnectFromServer();
                if (line == kOpenPanelMessage && m_openPanel) m_openPanel();
            });
        }
    });
    return true;
}

bool RNVSingleInstance::isListening() const { return m_server && m_server->isListening(); }
