#pragma once

#include "app/RNVAppInterfaces.h"
#include "app/RNVPossibleSession.h"
#include "services/remote/RNVAppEventsManager.h"

#include <cstdint>
#include <memory>
#include <string>

// The program's delegate: registers the preference defaults, runs start-up in its fixed order,
// turns usage goals into cross-promotion goals and analytics events, toggles the panel, and runs
// shut-down once, whichever way the quit came (menu, tray, SIGTERM, SIGINT).
//
// Threads: the main thread only.
class RNVAppDelegate : public RNVAppEventsDelegate, public std::enable_shared_from_this<RNVAppDelegate> {
public:
    static constexpr const char* kServerAppCodeName = "quorvel_mac_oas";
    static constexpr int kStatusItemLength = 24;
    static constexpr int kRatingCountdownStart = 5;

    static std::shared_ptr<RNVAppDelegate> create(std::shared_ptr<RNVAppPlatform> platform);
    // Runs the shut-down if nothing did yet, then releases the parser library.
    ~RNVAppDelegate() override;

    // The registered (never stored) defaults; run once before start-up.
    static void registerDefaults();

    // First half of start-up. False when this copy is to end at once because another copy runs:
    // nothing after the check ran then, and nothing of the running copy's files was touched.
    bool awakeFromNib();
    // Second half: the cross-promotion start request, the rating countdown, the panel.
    void applicationDidFinishLaunching();
    // The shut-down steps; only the first call acts.
    void applicationShouldTerminate();
    // Quit asked from inside the program: shut-down, then the event loop ends.
    void requestQuit();
    void didRegisterForRemoteNotifications(const std::string& tokenDescription);

    void reachedGoal(const std::string& goal) override;
    void tooglePanelState();
    // Opens the panel (with the session step) unless it is open already.
    void openPanel();
    void possibleSession();
    void resetUserDefaults() {}

    bool startedAtLogin() const { return m_startedAtLogin; }
    bool hasTerminated() const { return m_terminated; }
    const std::shared_ptr<RNVSoftwareUpdater>& autoUpdater() const { return m_autoUpdater; }
    const std::shared_ptr<RNVPanelInterface>& statusPanel() const { return m_statusPanel; }
    // The step the panel runs before every play.
    const std::shared_ptr<RNVPossibleSession>& possibleSessionStep() const { return m_possibleSession; }

private:
    explicit RNVAppDelegate(std::shared_ptr<RNVAppPlatform> platform);
    void openPanelForOtherCopy();

    std::shared_ptr<RNVAppPlatform> m_platform;
    std::shared_ptr<RNVPossibleSession> m_possibleSession;
    std::shared_ptr<RNVSoftwareUpdater> m_autoUpdater;
    std::shared_ptr<RNVPanelInterface> m_statusPanel;
    bool m_startedAtLogin = false;
    bool m_hasStatusItem = false;
    bool m_started = false;
    bool m_terminated = false;
};
