#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QSocketNotifier;

// One running copy per user. The copy that holds the lock file beside the socket, in the user's
// runtime folder (the user's alone), is the one that runs: the kernel settles it in one step,
// however many copies start together, and releases it when that copy's process ends, however it
// ends. The owner listens on the local socket; a later copy may ask it there to open its panel,
// and ends. A plain socket, so that a start does not load Qt's network module; the socket path
// and the one-line messages are those that QLocalSocket-based copies use.
// Where the lock file cannot be opened (a folder or another user's file in its place, a read-only
// or full folder) the copy says so on standard error and locks the runtime folder itself in its
// place: still one copy, and the socket still carries the ask where the folder can hold one.
//
// Threads: the GUI thread.
class RNVSingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kOpenPanelMessage = "open-panel\n";
    static constexpr const char* kHelloMessage = "hello\n";

    // "<runtime folder>/quorvel.socket"; empty without a runtime folder (then copies do not meet).
    static QString defaultSocketPath();
    // The lock file beside the socket: "quorvel.lock" for "quorvel.socket".
    static QString lockPathFor(const QString& socketPath);

    explicit RNVSingleInstance(QString socketPath = defaultSocketPath());
    ~RNVSingleInstance() override;

    enum class Listen {
        Listening,    // this copy holds the lock and later ones reach it
        AnotherCopy,  // another copy holds the lock: this one hands over to it
        Unavailable,  // no lock (copies do not meet), or no socket (the copy with the lock runs unasked)
    };

    // Takes the lock, or finds another copy holding it. With the lock, a socket file still at the
    // path is a dead copy's and is replaced, and openPanel runs when a later copy asks for the panel.
    Listen listen(std::function<void()> openPanel);
    bool isListening() const;
    // The lock stays held after this object is gone, until the process ends: the end of the program
    // still writes the catalogue and the preferences.
    void keepLockUntilExit();

    // Asks the copy that holds the lock (to open its panel when openPanel). It may hold the lock and
    // not listen yet: refused asks are tried again for a short while. True when it was reached.
    bool askRunningCopy(bool openPanel);

private:
    enum class Probe { Answered, Busy, Refused, Absent };
    Probe probe(bool openPanel);

    struct Peer {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        QByteArray received;
    };
    void acceptPeers();
    void readPeer(Peer* peer);
    void dropPeer(Peer* peer);
    void closeServer();
    void releaseLock();

    QString m_path;
    int m_lockFd = -1;
    bool m_keepLock = false;
    int m_serverFd = -1;
    std::optional<std::pair<dev_t, ino_t>> m_socketFile;  // the file this copy bound
    QSocketNotifier* m_serverNotifier = nullptr;
    std::vector<std::unique_ptr<Peer>> m_peers;
    std::function<void()> m_openPanel;
};
