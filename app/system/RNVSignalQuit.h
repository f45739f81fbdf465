#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the Qt event loop: the handler only writes the
// signal number to a pipe, and the loop reads it and calls quit().
//
// Threads: made and used on the GUI thread; the signal handler touches only the pipe.
class RNVSignalQuit : public QObject {
    Q_OBJECT
public:
    RNVSignalQuit();
    ~RNVSignalQuit() override;
    bool isInstalled() const { return m_installed; }
    // Called in the signal handler itself, for what must not wait until the loop reads the pipe
    // (the loop may be busy): only async-signal-safe work. Set before the signals can come.
    static void setAtOnce(void (*atOnce)() noexcept);

signals:
    void quitRequested(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_installed = false;
};
