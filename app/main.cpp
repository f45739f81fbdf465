#include "app/QuorvelApplication.h"
#include "app/RNVAppDelegate.h"
#include "app/RNVStartupNotice.h"
#include "app/RNVSystemAppPlatform.h"
#include "app/panel/RNVPanelController.h"
#include "app/system/RNVDesktopFileReveal.h"
#include "app/system/RNVDisplayCheck.h"
#include "app/system/RNVSignalQuit.h"
#include "app/web/RNVAnalyticsPage.h"
#include "data/provider/RNVDataProvider.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/qt/QtMessageLog.h"
#include "platform/qt/QtRunLoop.h"
#include "platform/qt/ScreenSize.h"
#include "services/playback/RNVStreamManager.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <malloc.h>

#include <csignal>
#include <cstring>

namespace {
constexpr int kSettledAfterMs = 3000;
}  // namespace

int main(int argc, char** argv) {
    // A closed peer must end a write with an error, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    // SIGTERM stops a catalogue answer being read at once, even one the main thread is reading.
    RNVSignalQuit::setAtOnce(&RNVDataProvider::stopRefresh);

    bool atLogin = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], RNVSystemAppPlatform::kAtLoginArgument) == 0) atLogin = true;

    // On a Wayland session the compositor, not the program, would place the item and the panel
    // (mid-screen, off-screen, somewhere else on each click): run through XWayland where it
    // exists, unless the user chose a platform.
    const bool throughXWayland = RNVSystemAppPlatform::shouldUseXcbPlatform(argc, argv);
    if (throughXWayland) qputenv("QT_QPA_PLATFORM", "xcb");
    // Without a display Qt would abort: one line says what to set.
    if (!RNVDisplayCheck::checkDisplay(argc, argv)) return 1;
    platform::routeQtMessagesToLog();

    RNVAnalyticsPage::prepareProcess();
    QApplication application(argc, argv);
    if (throughXWayland) platform::Log::info("quorvel: Wayland session: running on the xcb platform (XWayland)");
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    // Promenta reports the version of the program it is linked into.
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_APP_VERSION));
    // The program lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    auto loop = platform::QtRunLoop::install();
    // The device registration and Promenta's "dp" carry the real screen size.
    platform::ScreenSize screenSize;

    // A start-up error that ends the program is shown first.
    RNVDataProvider::setStartupErrorNotice(&RNVStartupNotice::showStartupError);

    int status = 0;
    {
        std::unique_ptr<QMessageBox> unwritableNotice;
        RNVAppDelegate::registerDefaults();
        // A stopped recording shows its files in the file manager.
        RNVStreamManager::setFileReveal(std::make_shared<RNVDesktopFileReveal>());
        auto platform = std::make_shared<RNVSystemAppPlatform>(atLogin);
        auto delegate = RNVAppDelegate::create(platform);
        std::weak_ptr<RNVAppDelegate> weakDelegate = delegate;
        RNVSystemAppPlatform* system = platform.get();
        platform->setPanelFactory([system, weakDelegate](bool activate) -> std::shared_ptr<RNVPanelInterface> {
            QuorvelApplication* item = system->statusItem();
            // Made closed, so that its first opening already knows where the item is.
            auto panel = RNVPanelController::createAndActivatePanel(false, item ? &item->statusItemView() : nullptr);
            if (item) panel->setStatusItemHost(&item->statusItemHost());
            panel->setPossibleSession([weakDelegate] {
                if (auto live = weakDelegate.lock()) live->possibleSession();
            });
            if (activate) panel->setActivated(true);
            return panel;
        });
        if (delegate->awakeFromNib()) {
            delegate->applicationDidFinishLaunching();
            unwritableNotice = RNVStartupNotice::showUnwritableFolders(RNVStartupNotice::unwritableFolders());
            // Start-up reads the catalogue and renders the panel's pictures, then the program sits
            // idle for hours: what start-up freed goes back to the system once it has settled.
            QTimer::singleShot(kSettledAfterMs, [] {
                if (auto provider = RNVDataProvider::sharedInstance(); provider && provider->dbController())
                    provider->dbController()->releaseMemory();
                malloc_trim(0);
            });
            status = QApplication::exec();
            // A catalogue answer still being read is dropped: the end neither waits for it nor
            // runs beside it.
            RNVDataProvider::stopRefresh();
            // Whatever ended the loop, the shut-down has run once.
            delegate->applicationShouldTerminate();
        }
        RNVStreamManager::setFileReveal(nullptr);
    }
    platform::MainQueue::install(nullptr);
    return status;
}
