/*
 * Passes the start-at-login question and its change straight to one autostart object, keeping no
 * copy of the answer here.
 */
#include "app/system/RNVAutoStartupManager.h"

#include <atomic>

namespace {
std::atomic<RNVAutoStartupManager*> autoStartupTestInstance{nullptr};
}

RNVAutoStartupManager& RNVAutoStartupManager::sharedInstance() {
    // Looked up on every call, so storing null brings callers back to the static below, which is
    // built when first reached without a replacement.
    if (auto* instance = autoStartupTestInstance.load()) return *instance;
    static RNVAutoStartupManager shared;
    return shared;
}

void RNVAutoStartupManager::setSharedInstanceForTesting(RNVAutoStartupManager* instance) {
    autoStartupTestInstance.store(instance);
}

RNVAutoStartupManager::RNVAutoStartupManager()
    : m_autostart("quorvel", platform::Autostart::currentExecutable(), "Quorvel Radio") {}

RNVAutoStartupManager::RNVAutoStartupManager(platform::Autostart autostart) : m_autostart(std::move(autostart)) {}

bool RNVAutoStartupManager::startAtLogin() const { return m_autostart.isEnabled(); }

void RNVAutoStartupManager::setStartAtLogin(bool startAtLogin) { m_autostart.setEnabled(startAtLogin); }
