#pragma once

#include "platform/system/Autostart.h"

#include <memory>

// The one start-at-login switch of the program (first-run window, settings menu): the XDG
// autostart entry that starts this executable with the login-start mark.
//
// Threads: the main thread.
class RNVAutoStartupManager {
public:
    static RNVAutoStartupManager& sharedInstance();
    // Tests: replaces the shared instance (null restores the program's own).
    static void setSharedInstanceForTesting(RNVAutoStartupManager* instance);

    // The entry "quorvel" for the running executable.
    RNVAutoStartupManager();
    explicit RNVAutoStartupManager(platform::Autostart autostart);

    bool startAtLogin() const;
    void setStartAtLogin(bool startAtLogin);

private:
    platform::Autostart m_autostart;
};
