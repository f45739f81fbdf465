#include "app/system/RNVSingleInstance.h"

#include "platform/foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr int kSingleInstanceWaitMs = 2000;
constexpr int kAskAgainMs = 20;
constexpr qsizetype kSingleInstanceMessageCap = 64;

bool socketAddress(const QString& path, sockaddr_un* address) {
    const QByteArray file = QFile::encodeName(path);
    *address = {};
    address->sun_family = AF_UNIX;
    if (file.isEmpty() || static_cast<size_t>(file.size()) >= sizeof(address->sun_path)) return false;
    std::memcpy(address->sun_path, file.constData(), static_cast<size_t>(file.size()));
    return true;
}

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// What the user can do about a lock file that cannot be opened.
const char* lockFileFix(const char* file, int error) {
    if (error == EROFS) return "make its folder writable";
    if (error == ENOSPC || error == EDQUOT) return "free room on the file system of its folder";
    struct stat there {};
    if (::lstat(file, &there) != 0)
        return error == EACCES ? "make its folder writable" : "set XDG_RUNTIME_DIR to a folder of yours";
    // A folder, a link, or a file another user left (a start with sudo).
    return there.st_uid == ::geteuid() ? "remove it" : "remove it with sudo (it belongs to another user)";
}
}  // namespace

QString RNVSingleInstance::defaultSocketPath() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // A bare name would land in the shared temporary folder, where another user could take it.
    if (folder.isEmpty()) return {};
    return QDir(folder).filePath(QStringLiteral("quorvel.socket"));
}

QString RNVSingleInstance::lockPathFor(const QString& socketPath) {
    if (socketPath.isEmpty()) return {};
    const QFileInfo socket(socketPath);
    return socket.dir().filePath(socket.completeBaseName() + QStringLiteral(".lock"));
}

RNVSingleInstance::RNVSingleInstance(QString socketPath) : m_path(std::move(socketPath)) {}

RNVSingleInstance::~RNVSingleInstance() {
    while (!m_peers.empty()) dropPeer(m_peers.back().get());
    closeServer();
    if (!m_keepLock) releaseLock();
}

bool RNVSingleInstance::askRunningCopy(bool openPanel) {
    if (m_path.isEmpty()) return false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSingleInstanceWaitMs);
    for (;;) {
        const Probe answer = probe(openPanel);
        if (answer == Probe::Answered || answer == Probe::Busy) return true;
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kAskAgainMs));
    }
}

RNVSingleInstance::Probe RNVSingleInstance::probe(bool openPanel) {
    sockaddr_un address;
    if (m_path.isEmpty() || !socketAddress(m_path, &address)) return Probe::Absent;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Probe::Absent;
    // Bounds a connect to a copy whose queue is full as well as the write.
    timeval wait{kSingleInstanceWaitMs / 1000, (kSingleInstanceWaitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    int connected;
    do {
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        const int error = errno;
        closeQuietly(fd);
        // A full queue: a copy listens, too busy to take the call.
        if (error == EAGAIN) return Probe::Busy;
        return error == ENOENT ? Probe::Absent : Probe::Refused;
    }
    const char* message = openPanel ? kOpenPanelMessage : kHelloMessage;
    size_t left = std::strlen(message);
    while (left > 0) {
        const ssize_t sent = ::send(fd, message, left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        message += sent;
        left -= static_cast<size_t>(sent);
    }
    closeQuietly(fd);
    return Probe::Answered;
}

RNVSingleInstance::Listen RNVSingleInstance::listen(std::function<void()> openPanel) {
    m_openPanel = std::move(openPanel);
    if (m_path.isEmpty()) {
        platform::Log::warning("quorvel: no runtime folder; other copies are not noticed");
        return Listen::Unavailable;
    }
    auto fail = [this](const char* what) {
        platform::Log::warning("quorvel: cannot listen for other copies: %s: %s", what, std::strerror(errno));
        closeServer();
        return Listen::Unavailable;
    };
    // Never removed: a copy that removed it could leave the next two locking different files.
    const QString lockPath = lockPathFor(m_path);
    const QByteArray lockFile = QFile::encodeName(lockPath);
    m_lockFd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (m_lockFd < 0) {
        const int error = errno;
        platform::Log::error("quorvel: cannot use the lock file %s, which keeps quorvel to one copy: %s; %s",
                             lockFile.constData(), std::strerror(error), lockFileFix(lockFile.constData(), error));
        // Every copy that cannot open the file locks its folder instead, which needs neither a new
        // file nor a write: one copy still runs, and later ones reach it on the socket as before.
        const QByteArray folder = QFile::encodeName(QFileInfo(lockPath).absolutePath());
        m_lockFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_lockFd < 0) return fail(folder.constData());
    }
    int locked;
    do {
        locked = ::flock(m_lockFd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const bool held = errno == EWOULDBLOCK;
        if (!held) fail("flock");
        releaseLock();
        return held ? Listen::AnotherCopy : Listen::Unavailable;
    }
    sockaddr_un address;
    if (!socketAddress(m_path, &address)) {
        errno = ENAMETOOLONG;
        return fail(QFile::encodeName(m_path).constData());
    }
    // Every copy of this program takes the lock before it binds: a socket still at the path is a
    // dead copy's, unless a copy of a build that took no lock listens there.
    const Probe found = probe(false);
    if (found == Probe::Answered || found == Probe::Busy) {
        releaseLock();
        return Listen::AnotherCopy;
    }
    if (found != Probe::Absent && ::unlink(address.sun_path) != 0 && errno != ENOENT) return fail("unlink");
    m_serverFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_serverFd < 0) return fail("socket");
    // The file is made with the socket's mode: owner only from the start, not after a chmod.
    ::fchmod(m_serverFd, S_IRUSR | S_IWUSR);
    if (::bind(m_serverFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return fail("bind");
    struct stat made {};
    if (::stat(address.sun_path, &made) == 0) m_socketFile = {made.st_dev, made.st_ino};
    if (::listen(m_serverFd, 50) != 0) return fail("listen");
    m_serverNotifier = new QSocketNotifier(m_serverFd, QSocketNotifier::Read, this);
    connect(m_serverNotifier, &QSocketNotifier::activated, this, [this] { acceptPeers(); });
    return Listen::Listening;
}

void RNVSingleInstance::keepLockUntilExit() { m_keepLock = true; }

void RNVSingleInstance::releaseLock() {
    closeQuietly(m_lockFd);
    m_lockFd = -1;
}

bool RNVSingleInstance::isListening() const { return m_serverFd >= 0; }

void RNVSingleInstance::acceptPeers() {
    for (;;) {
        const int fd = ::accept4(m_serverFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Only the same user may ask; the folder's and the file's modes say so too, but the
        // kernel's word on the peer does not depend on them.
        ucred peer{};
        socklen_t size = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            closeQuietly(fd);
            continue;
        }
        auto entry = std::make_unique<Peer>();
        entry->fd = fd;
        entry->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        Peer* raw = entry.get();
        connect(entry->notifier, &QSocketNotifier::activated, this, [this, raw] { readPeer(raw); });
        m_peers.push_back(std::move(entry));
    }
}

void RNVSingleInstance::readPeer(Peer* peer) {
    char chunk[kSingleInstanceMessageCap + 1];
    for (;;) {
        const ssize_t got = ::recv(peer->fd, chunk, sizeof(chunk), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got <= 0) {  // the peer went without a whole line
            dropPeer(peer);
            return;
        }
        peer->received.append(chunk, got);
        const qsizetype end = peer->received.indexOf('\n');
        if (end >= 0 && end < kSingleInstanceMessageCap - 1) {
            // One line per connection; what follows it is not read.
            const QByteArray line = peer->received.left(end + 1);
            dropPeer(peer);
            if (line == kOpenPanelMessage && m_openPanel) m_openPanel();
            return;
        }
        if (end >= 0 || peer->received.size() > kSingleInstanceMessageCap) {
            dropPeer(peer);
            return;
        }
    }
}

void RNVSingleInstance::dropPeer(Peer* peer) {
    auto it = std::find_if(m_peers.begin(), m_peers.end(), [&](const auto& p) { return p.get() == peer; });
    if (it == m_peers.end()) return;
    // The notifier may be the one whose signal is running now.
    peer->notifier->disconnect(this);
    peer->notifier->setEnabled(false);
    peer->notifier->deleteLater();
    closeQuietly(peer->fd);
    m_peers.erase(it);
}

void RNVSingleInstance::closeServer() {
    if (m_serverNotifier) {
        m_serverNotifier->setEnabled(false);
        m_serverNotifier->deleteLater();
        m_serverNotifier = nullptr;
    }
    closeQuietly(m_serverFd);
    m_serverFd = -1;
    // The file goes with the copy that made it; one another copy put there since stays.
    struct stat now {};
    const QByteArray file = QFile::encodeName(m_path);
    if (m_socketFile && ::stat(file.constData(), &now) == 0 && m_socketFile->first == now.st_dev &&
        m_socketFile->second == now.st_ino)
        ::unlink(file.constData());
    m_socketFile.reset();
}
