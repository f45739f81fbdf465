/*
 * Drives the program's life through RNVAppPlatform calls. awakeFromNib() must come first and
 * return true; without that, applicationDidFinishLaunching() does nothing and no panel exists.
 * Clicks, menu choices and another copy's request arrive through weak pointers, so a late callback
 * finds nothing rather than a destroyed delegate. Quit requests and the destructor both lead to
 * applicationShouldTerminate(), where m_terminated lets the steps run once and keeps the panel
 * from being opened afterwards.
 */
#include "app/RNVAppDelegate.h"

#include "app/update/RNVSoftwareUpdater.h"

#include "crosspromo/CVCrossSelling2.h"
#include "data/provider/ServiceSettings.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PlistValue.h"
#include "platform/foundation/UserDefaults.h"
#include "services/settings/RNMDefaults.h"

std::shared_ptr<RNVAppDelegate> RNVAppDelegate::create(std::shared_ptr<RNVAppPlatform> platform) {
    return std::shared_ptr<RNVAppDelegate>(new RNVAppDelegate(std::move(platform)));
}

// The lambdas hold the platform by raw pointer, while possibleSessionStep() shares the step with
// others. Whoever keeps the step must not run it once the platform is gone.
RNVAppDelegate::RNVAppDelegate(std::shared_ptr<RNVAppPlatform> platform) : m_platform(std::move(platform)) {
    RNVPossibleSession::Calls calls;
    RNVAppPlatform* p = m_platform.get();
    calls.hintSession = [p] { p->hintSession(); };
    calls.clearBadge = [p] { p->clearBadge(); };
    calls.catalogueRefreshCheck = [p](const std::string& codename) { p->catalogueRefreshCheck(codename); };
    m_possibleSession = std::make_shared<RNVPossibleSession>(std::move(calls));
}

RNVAppDelegate::~RNVAppDelegate() {
    // A delegate that started the program always leaves through the shut-down steps.
    if (m_started) {
        // Returns at once if a quit already ran the steps; the parsers are released here in either
        // case. A copy that gave way to another has m_started false and skips both.
        applicationShouldTerminate();
        m_platform->cleanupParsers();
    }
}

void RNVAppDelegate::registerDefaults() {
    using platform::PlistValue;
    platform::UserDefaults::standardUserDefaults()->registerDefaults({
        {"kUserDefaultsVolume", PlistValue(0.7f)},
        {"kUserSelectedOutputDevice", PlistValue(0)},
        {"kUserSelectedDefaultOutput", PlistValue(true)},
        {"kSessionNumber", PlistValue(0)},
        {"kRNVSecondsPlayed", PlistValue(0.0)},
        {"kSplitRecordsWhenPossible", PlistValue(true)},
    });
}

bool RNVAppDelegate::awakeFromNib() {
    m_platform->startCrashReporter();

    m_startedAtLogin = m_platform->launchedAtLogin();
    // Two copies would share one database, one preferences file and the ad statistics: the copy
    // that holds the one-copy lock runs; a later one asks it to open its panel (unless this launch
    // came at login) and ends before touching any of them.
    if (!m_platform->listenForOtherCopies([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->openPanelForOtherCopy();
        })) {
        if (!m_startedAtLogin) m_platform->askRunningCopyToOpenPanel();
        platform::Log::info("quorvel: another copy is running; this one ends");
        m_platform->terminate();
        return false;
    }
    // Set only once this copy holds the one-copy place. From here on the shut-down steps have
    // something to undo.
    m_started = true;

    m_autoUpdater = m_platform->createUpdater();
    m_platform->copyDatabaseIfVersionDiffers();
    // Before the item, the signals and the usage events: a catalogue that cannot be opened is told
    // in a window before any of their work exists.
    m_platform->openCatalogue();

    // This object owns the platform and the platform keeps these callbacks, so a shared pointer in
    // them would form a cycle and neither would be destroyed.
    std::weak_ptr<RNVAppDelegate> weak = weak_from_this();
    m_platform->createStatusItem(
        kStatusItemLength,
        [weak] {
            if (auto self = weak.lock()) self->tooglePanelState();
        },
        [weak] {
            if (auto self = weak.lock()) self->openPanel();
        },
        [weak] {
            if (auto self = weak.lock()) self->requestQuit();
        });
    m_hasStatusItem = true;

    m_platform->startAppEventsManager(kServerAppCodeName, weak);

    if (RNMDefaults::userSelectedDefaultOutput())
        m_platform->useDefaultOutputDevice();
    else
        m_platform->setOutputDevice(RNMDefaults::userSelectedOutputDevice());

    m_platform->scheduleCatalogueRequests(kServerAppCodeName);
    m_platform->startAdManager(kServerAppCodeName);
    return true;
}

void RNVAppDelegate::applicationDidFinishLaunching() {
    // Does nothing for a copy that gave way, or when a quit came between the two halves of
    // start-up.
    if (!m_started || m_terminated) return;
    m_platform->startCrossPromotion(CrossPromotionServiceSettings::load().appKey, true, false, true);

    // Counts launches down: a stored 5 becomes 4, then 3, 2, 1 and 0, and the launch that reads 0
    // stores 5 again, so a full round takes six launches. A negative value matches neither branch
    // and stays as it is.
    const int countdown = RNMDefaults::defaultNumberOfTimesToDisplayAppRater();
    if (countdown > 0)
        RNMDefaults::setDefaultNumberOfTimesToDisplayAppRater(countdown - 1);
    else if (countdown == 0)
        RNMDefaults::setDefaultNumberOfTimesToDisplayAppRater(kRatingCountdownStart);

    // A launch at login makes the panel but leaves it closed. The result may be null, and then
    // tooglePanelState() and openPanel() do nothing.
    m_statusPanel = m_platform->createAndActivatePanel(!m_startedAtLogin);
    if (m_statusPanel) {
        m_statusPanel->setSoftwareUpdater(m_autoUpdater);
        m_statusPanel->setQuitHandler([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->requestQuit();
        });
    }
}

void RNVAppDelegate::applicationShouldTerminate() {
    if (m_terminated || !m_started) return;
    // Set before the steps run, so a second request arriving from inside one of them returns at
    // once.
    m_terminated = true;
    // False when start-up ended before createStatusItem(); there is no item to remove then.
    if (m_hasStatusItem) {
        m_platform->removeStatusItem();
        m_hasStatusItem = false;
    }
    m_platform->stopStream();
    m_platform->registerSessionEnd(kServerAppCodeName);
}

void RNVAppDelegate::requestQuit() {
    applicationShouldTerminate();
    // Reached even when the steps ran earlier, so a repeated request still ends the loop.
    m_platform->terminate();
}

void RNVAppDelegate::didRegisterForRemoteNotifications(const std::string& tokenDescription) {
    m_platform->registerNotificationToken(tokenDescription);
}

// Looks the goal up by name, and an unknown name does nothing. For example, kGoalUsedSearch sends
// CVCrossSelling2GoalSearchUsed and then the UsedSearch report, while kGoalSearchedForJazz has 0
// in the middle column and sends its report alone.
void RNVAppDelegate::reachedGoal(const std::string& goal) {
    struct GoalRow {
        const char* name;
        uint64_t crossPromotionGoal;  // 0: none
        RNVGoalReport report;
    };
    static constexpr GoalRow kGoals[] = {
        {RNVAppEventsManager::kGoalListenedTo10H, CVCrossSelling2GoalListened10Hours, RNVGoalReport::PlayedMoreThan10H},
        {RNVAppEventsManager::kGoalListenedTo100H, CVCrossSelling2GoalListened100Hours,
         RNVGoalReport::PlayedMoreThan100H},
        {RNVAppEventsManager::kGoalUsedSearch, CVCrossSelling2GoalSearchUsed, RNVGoalReport::UsedSearch},
        {RNVAppEventsManager::kGoalSearchedForJazz, 0, RNVGoalReport::SearchForJazz},
        {RNVAppEventsManager::kGoalSearchedForNews, 0, RNVGoalReport::SearchForNews},
    };
    for (const GoalRow& row : kGoals) {
        if (goal != row.name) continue;
        if (row.crossPromotionGoal != 0) m_platform->crossPromotionGoal(row.crossPromotionGoal);
        m_platform->sendReport(row.report);
        return;
    }
}

void RNVAppDelegate::tooglePanelState() {
    // The order of the tests matters: consumeDeactivationClose() comes last and is asked only when
    // the click could act. Without it, a click that closed the panel by taking its activation
    // would find it closed and open it again.
    if (!m_statusPanel || m_terminated || m_statusPanel->consumeDeactivationClose()) return;
    const bool activated = m_statusPanel->isActivated();
    // Only opening may begin a session, so a click that closes the panel skips this step.
    if (!activated) possibleSession();
    m_statusPanel->setActivated(!activated);
}

void RNVAppDelegate::possibleSession() { m_possibleSession->possibleSession(); }

void RNVAppDelegate::openPanel() {
    // An open panel returns here, before possibleSession(), so a repeated "Open" does not hint at
    // another session.
    if (!m_statusPanel || m_terminated || m_statusPanel->isActivated()) return;
    // Not through the click's guard: a panel just closed by the item's menu taking the focus
    // opens again.
    m_statusPanel->consumeDeactivationClose();
    possibleSession();
    m_statusPanel->setActivated(true);
}

void RNVAppDelegate::openPanelForOtherCopy() {
    platform::Log::info("quorvel: another copy asked for the panel");
    openPanel();
}
