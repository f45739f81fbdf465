#include "crosspromo/CVCrossSelling2.h"

#include "crosspromo/CVCrossSelling2AttributesMatrixImp.h"
#include "crosspromo/CVCrossSelling2DeveloperInfoProviderImp.h"
#include "crosspromo/CVCrossSelling2LocalStorageImp.h"
#include "crosspromo/CVCrossSelling2Log.h"
#include "crosspromo/CVCrossSelling2Manager.h"
#include "crosspromo/CVCrossSelling2QueueManager.h"
#include "crosspromo/CVCrossSelling2Settings.h"
#include "crosspromo/CVCrossSelling2UserInfoImp.h"
#include "crosspromo/ui/CVCrossSelling2Windows.h"
#include "platform/net/HttpEngine.h"
#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdlib>

namespace {

constexpr const char* kLibraryVersion = "4.5.1";

// Set once the start request wired the manager: work queued before it would find no collaborators.
std::atomic<bool> g_started{false};

void queueOnLibrary(std::function<void(CVCrossSelling2Manager&)> work) {
    auto manager = CVCrossSelling2Manager::sharedInstance();
    CVCrossSelling2QueueManager::sharedInstance()->executeBlockInCVCSQueue(
        [manager, work = std::move(work)] { work(*manager); });
}

}  // namespace

void CVCrossSelling2::requestWithAppKey(int64_t appKey, bool registerForNotifications, bool) {
    logHelloMessage();
    checkNeededResources();  // its exit message is written whatever the flag
    // The set-up reads the library's files and may find no main loop: what the platform layer says
    // about that here, on the program's thread, follows the library's flag.
    cvcs2::LogScope logScope;
    CVCrossSelling2InstallMainThreadHopIfNeeded();
    auto manager = CVCrossSelling2Manager::sharedInstance();
    manager->setRemoteNotificationType(registerForNotifications ? 7 : 0);
    manager->setAppID(appKey);
    manager->setOst(CVCrossSelling2Manager::kOperatingSystemCode);
    // With a server to ping, the HTTP layer is set up here, before the queue's stop is registered
    // for the exit: the exit then stops the queue first, and only after it the transfers and the
    // TLS library, which a ping on the queue may still be using (or setting up).
    if (!CVCrossSelling2Settings::load().host.empty()) platform::HttpEngine::prepareProcess();
    setUpManagerDependenciesForManager(*manager);
    CVCrossSelling2QueueManager::sharedInstance()->stopAtExit();
    queueOnLibrary([](CVCrossSelling2Manager& shared) { shared.start(); });
    g_started = true;
}

void CVCrossSelling2::requestWithAppKey(int64_t appKey, bool registerForNotifications, bool newsstand, bool) {
    requestWithAppKey(appKey, registerForNotifications, newsstand);
}

void CVCrossSelling2::setUpManagerDependenciesForManager(CVCrossSelling2Manager& manager) {
    const auto queue = CVCrossSelling2QueueManager::sharedInstance()->csQueue();
    auto state = CVCrossSelling2State::create();
    state->setAttributesMatrix(CVCrossSelling2AttributesMatrixImp::create());
    manager.setUpManagerDependencies({CVCrossSelling2UserInfoImp::create(nullptr, CVCrossSelling2HostVersion()),
                                      CVCrossSelling2DeveloperInfoProviderImp::create(),
                                      CVCrossSelling2LocalStorageImp::create(), state},
                                     CVCrossSelling2Settings::load().baseUrl(), queue,
                                     CVCrossSelling2MakeWindowPresenter(queue), CVCrossSelling2MakeDesktopURLOpener(),
                                     CVCrossSelling2ActionManagerImp::schedulerOnQueue(queue));
}

void CVCrossSelling2::registerNotificationToken(const std::string& token) {
    if (!g_started) return;
    queueOnLibrary([token](CVCrossSelling2Manager& manager) { manager.registerNotificationToken(token); });
}

void CVCrossSelling2::hintSession() {
    if (!g_started) return;
    queueOnLibrary([](CVCrossSelling2Manager& manager) { manager.hintSession(); });
}

void CVCrossSelling2::reachedGoal(uint64_t goal) {
    if (!g_started) return;
    queueOnLibrary([goal](CVCrossSelling2Manager& manager) { manager.reachedGoal(goal); });
}

bool CVCrossSelling2::isLogEnabled() { return cvcs2::isLogEnabled(); }
void CVCrossSelling2::setLogEnabled(bool enabled) { cvcs2::setLogEnabled(enabled); }

void CVCrossSelling2::checkNeededResources() {
    if (CVCrossSelling2HasNeededImages()) return;
    platform::Log::error("[CVCS2] Error: %s ", "Missing necessary resources. Make sure you are copying Promenta to your product");
    std::exit(1);
}

void CVCrossSelling2::logHelloMessage() {
    if (!cvcs2::isLogEnabled()) return;
    platform::Log::info("%s [%s:%d] [CVCS] Version %s ...", __func__, __FILE_NAME__, __LINE__, kLibraryVersion);
}

bool CVCrossSelling2::canChangeBadge() { return true; }
