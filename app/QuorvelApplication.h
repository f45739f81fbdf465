#pragma once

#include <QObject>

#include <functional>
#include <memory>

class RNVStatusItemView;
class RNVSignalQuit;
namespace platform {
class StatusItemHost;
}

// The program's top level: the status item (view and host) and the ways to quit. It expects the
// Qt application object and the main queue's run loop to exist.
//
// Threads: the GUI thread only.
class QuorvelApplication : public QObject {
    Q_OBJECT
public:
    QuorvelApplication();
    ~QuorvelApplication() override;

    // Shows the status item.
    void start();

    RNVStatusItemView& statusItemView() { return *m_view; }
    platform::StatusItemHost& statusItemHost() { return *m_host; }
    // Runs in place of ending the event loop at once when "Quit", SIGTERM or SIGINT comes: the
    // program's shut-down, which then ends the loop itself.
    void setQuitHandler(std::function<void()> handler) { m_quitHandler = std::move(handler); }

signals:
    // A click on the item: the panel opens or closes (the panel comes later).
    void togglePanelRequested();
    // The item menu's "Open": the panel opens (an open one stays open).
    void openPanelRequested();

private:
    void quit();

    std::unique_ptr<RNVStatusItemView> m_view;
    std::unique_ptr<platform::StatusItemHost> m_host;
    std::unique_ptr<RNVSignalQuit> m_signals;
    std::function<void()> m_quitHandler;
};
