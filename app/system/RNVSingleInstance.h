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

// One running copy per user: the first copy listens on a local socket in the user's runtime
// folder (the user's alone); a later copy finds it there, may ask it to open its panel,
// and ends. A plain socket, so that a start does not load Qt's network module; the socket path
// and the one-line messages are those that QLocalSocket-based copies use.
//
// Threads: the GUI thread.
class RNVSingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kOpenPanelMessage = "open-panel\n";
    static constexpr const char* kHelloMessage = "hello\n";

    // "<runtime folder>/quorvel.socket"; empty without a runtime folder (then copies do not meet).
    static QString defaultSocketPath();

    explicit RNVSingleInstance(QString socketPath = defaultSocketPath());
    ~RNVSingleInstance() override;

    enum class Listen {
        Listening,    // this copy is the one later ones reach
        AnotherCopy,  // another copy holds the socket: this one hands over to it
        Unavailable,  // the socket cannot be made here; copies do not meet
    };

    // True when another copy answers on the socket (it is asked to open its panel when openPanel),
    // or listens there with a queue too full to take the call.
    bool askRunningCopy(bool openPanel);
    // Becomes the copy later ones reach; openPanel runs when one asks for the panel. A copy that
    // started beside this one may have bound the socket after this one's ask found nobody; one
    // that has bound and not yet listened is given a moment. A socket nobody answers on for that
    // long is a dead copy's, and is taken over.
    Listen listen(std::function<void()> openPanel);
    bool isListening() const;

    // How long a socket that refuses is taken for one whose copy is between bind and listen.
    static constexpr int kBoundNotListeningMs = 500;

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

    QString m_path;
    int m_serverFd = -1;
    std::optional<std::pair<dev_t, ino_t>> m_socketFile;  // the file this copy bound
    QSocketNotifier* m_serverNotifier = nullptr;
    std::vector<std::unique_ptr<Peer>> m_peers;
    std::function<void()> m_openPanel;
};
