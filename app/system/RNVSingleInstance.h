#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

// One running copy per user: the first copy listens on a local socket in the user's runtime
// folder (the user's alone); a later copy finds it there, may ask it to open its panel,
// and ends.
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

    // True when another copy answers on the socket; it is asked to open its panel when openPanel.
    bool askRunningCopy(bool openPanel);
    // Becomes the copy later ones reach; openPanel runs when one asks for the panel. False when
    // the socket could not be made (another copy came first, or the folder cannot be used).
    bool listen(std::function<void()> openPanel);
    bool isListening() const;

private:
    QString m_path;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_openPanel;
};
