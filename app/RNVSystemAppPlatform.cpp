/*
 * Carries out the delegate's calls on the real services, mostly by forwarding to a shared manager.
 * It owns m_instance, which holds the one-copy place, and m_item, the status item, made in
 * createStatusItem() and kept until this object goes. The panel comes from m_panelFactory, and
 * without a factory there is none. The order of calls is the delegate's: it has the database
 * copied before openCatalogue() first asks for the provider.
 */
#include "app/RNVSystemAppPlatform.h"

#include "app/QuorvelApplication.h"
#include "app/RNVPossibleSession.h"
#include "app/system/RNVSingleInstance.h"
#include "app/update/RNVSoftwareUpdater.h"
#include "app/tray/RNVStatusItemView.h"
#include "crosspromo/CVCrossSelling2.h"
#include "data/provider/RNVDataProvider.h"
#include "platform/foundation/Log.h"
#include "platform/qt/StatusItemHost.h"
#include "platform/system/CrashContext.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/playlists/RNVPlaylists.h"
#include "services/remote/RNMPubManager.h"
#include "services/remote/RNVAppEventsManager.h"
#include "services/reports/RNVFeedbackManager.h"
#include "services/playback/RNVStreamManager.h"

#include <QCoreApplication>

#include <cstdlib>
#include <string_view>

RNVSystemAppPlatform::RNVSystemAppPlatform(bool launchedAtLogin)
    : m_launchedAtLogin(launchedAtLogin), m_instance(std::make_unique<RNVSingleInstance>()) {}

// Defined here because unique_ptr needs the complete types of what it deletes, and this file
// includes them.
RNVSystemAppPlatform::~RNVSystemAppPlatform() = default;

void RNVSystemAppPlatform::startCrashReporter() { platform::CrashContext::install(); }

bool RNVSystemAppPlatform::listenForOtherCopies(std::function<void()> openPanel) {
    // Without any lock (no runtime folder) the copy runs on alone, as it did before copies met;
    // with the lock and no socket it runs and later copies end unheard.
    if (m_instance->listen(std::move(openPanel)) == RNVSingleInstance::Listen::AnotherCopy) return false;
    // The end of the program still writes the catalogue and the preferences after this platform goes.
    m_instance->keepLockUntilExit();
    return true;
}

void RNVSystemAppPlatform::askRunningCopyToOpenPanel() {
    // A missing answer is only logged, since the delegate ends this copy either way.
    if (!m_instance->askRunningCopy(true)) platform::Log::info("quorvel: the running copy did not answer");
}

std::shared_ptr<RNVSoftwareUpdater> RNVSystemAppPlatform::createUpdater() {
    auto updater = RNVSoftwareUpdater::createForApplication();
    // The delegate asks for the updater only after taking the one-copy place, so a copy that gives
    // way starts no check.
    if (updater->isConfigured() && updater->automaticallyChecksForUpdates()) updater->checkForUpdatesInBackground();
    return updater;
}

void RNVSystemAppPlatform::copyDatabaseIfVersionDiffers() { RNVDataProvider::copyDBFromBundleIfLibraryDBVersionDiffers(); }

// The returned provider is dropped: the call is made for its effect of opening the catalogue.
void RNVSystemAppPlatform::openCatalogue() { RNVDataProvider::sharedInstance(); }

void RNVSystemAppPlatform::cleanupParsers() { RNV::Player::Playlists::CleanupParsers(); }

// True only when the session is Wayland, an X display is offered too, and neither the environment
// nor the command line names a Qt platform. With XDG_SESSION_TYPE=wayland and DISPLAY=:0 the
// answer is true; adding "-platform wayland" to the arguments makes it false. Qt picks its
// platform while the application object is made, so the answer is of use only before that.
bool RNVSystemAppPlatform::shouldUseXcbPlatform(int argc, char** argv) {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as not set.
        return value && *value;
    };
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (!session || std::string_view(session) != "wayland" || !set("DISPLAY") || set("QT_QPA_PLATFORM")) return false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test: "-platform=offscreen" matches, "-platformtheme" does not.
        if (argument == "-platform" || argument == "--platform" || argument.rfind("-platform=", 0) == 0) return false;
    }
    return true;
}

void RNVSystemAppPlatform::createStatusItem(int length, std::function<void()> onClick, std::function<void()> onOpen,
                                            std::function<void()> onQuit) {
    m_item = std::make_unique<QuorvelApplication>();
    // The length, both connections and the quit handler are in place before start() shows the
    // item, so an early click or quit finds its receiver.
    m_item->statusItemView().updateLength(length);
    // The item is sender and context at once, so the connection and the callback it keeps go away
    // with m_item.
    QObject::connect(m_item.get(), &QuorvelApplication::togglePanelRequested, m_item.get(),
                     [onClick = std::move(onClick)] { onClick(); });
    QObject::connect(m_item.get(), &QuorvelApplication::openPanelRequested, m_item.get(),
                     [onOpen = std::move(onOpen)] { onOpen(); });
    // With the delegate's callback, a quit runs requestQuit(), which comes back to this class
    // through removeStatusItem() and ends in terminate().
    m_item->setQuitHandler(std::move(onQuit));
    m_item->start();
}

void RNVSystemAppPlatform::removeStatusItem() {
    // Hidden now; the object goes with this platform, since the removal may run inside its own
    // quit signal.
    if (m_item) m_item->statusItemHost().hide();
}

void RNVSystemAppPlatform::startAppEventsManager(const std::string& codename,
                                                 std::weak_ptr<RNVAppEventsDelegate> delegate) {
    RNVAppEventsManager::sharedWithServerAppCodeName(codename);
    // Handed over as a weak pointer, so the shared manager does not keep the delegate alive past
    // the program's own shut-down.
    RNVAppEventsManager::sharedWithServerAppCodeName(codename)->setDelegate(std::move(delegate));
}

void RNVSystemAppPlatform::useDefaultOutputDevice() { RNV::RNVAudioSettingsManager::getInstance()->useDefaultOutputDevice(); }

void RNVSystemAppPlatform::setOutputDevice(uint32_t device) {
    RNV::RNVAudioSettingsManager::getInstance()->setOutputDevice(device);
}

void RNVSystemAppPlatform::scheduleCatalogueRequests(const std::string& codename) {
    RNVDataProvider::sharedInstance()->scheduleNWRequestsWithServerAppCodename(codename);
}

void RNVSystemAppPlatform::startAdManager(const std::string& codename) { RNMPubManager::sharedWithServerAppCodeName(codename); }

void RNVSystemAppPlatform::startCrossPromotion(int64_t appKey, bool registerForNotifications, bool newsstand,
                                               bool clearBadge) {
    CVCrossSelling2::requestWithAppKey(appKey, registerForNotifications, newsstand, clearBadge);
}

void RNVSystemAppPlatform::registerNotificationToken(const std::string& token) {
    CVCrossSelling2::registerNotificationToken(token);
}

std::shared_ptr<RNVPanelInterface> RNVSystemAppPlatform::createAndActivatePanel(bool activate) {
    return m_panelFactory ? m_panelFactory(activate) : nullptr;
}

void RNVSystemAppPlatform::crossPromotionGoal(uint64_t goal) { CVCrossSelling2::reachedGoal(goal); }

void RNVSystemAppPlatform::sendReport(RNVGoalReport report) {
    // There is no default case, so a compiler can warn when a new RNVGoalReport value is not
    // handled here.
    switch (report) {
    case RNVGoalReport::PlayedMoreThan10H: RNVFeedbackManager::sendReportPlayedMoreThan10H(); break;
    case RNVGoalReport::PlayedMoreThan100H: RNVFeedbackManager::sendReportPlayedMoreThan100H(); break;
    case RNVGoalReport::UsedSearch: RNVFeedbackManager::sendReportUsedSearch(); break;
    case RNVGoalReport::SearchForJazz: RNVFeedbackManager::sendReportSearchForJazz(); break;
    case RNVGoalReport::SearchForNews: RNVFeedbackManager::sendReportSearchForNews(); break;
    }
}

// systemCalls() builds a new set for each use and fills in all three functions, so this one and
// the two below can be called without a test for empty.
void RNVSystemAppPlatform::hintSession() { RNVPossibleSession::systemCalls().hintSession(); }

void RNVSystemAppPlatform::clearBadge() { RNVPossibleSession::systemCalls().clearBadge(); }

void RNVSystemAppPlatform::catalogueRefreshCheck(const std::string& codename) {
    RNVPossibleSession::systemCalls().catalogueRefreshCheck(codename);
}

void RNVSystemAppPlatform::stopStream() { RNVStreamManager::sharedInstance()->stopStream(); }

void RNVSystemAppPlatform::registerSessionEnd(const std::string& codename) {
    RNVAppEventsManager::sharedWithServerAppCodeName(codename)->registerSessionEnd();
}

// exit, not quit: quit asks every window to close first, and the panel refuses (it only hides).
void RNVSystemAppPlatform::terminate() { QCoreApplication::exit(0); }
