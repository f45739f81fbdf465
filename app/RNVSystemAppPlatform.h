#pragma once

#include "app/RNVAppInterfaces.h"
#include "platform/system/Autostart.h"

#include <functional>
#include <memory>

class QuorvelApplication;
class RNVSingleInstance;

// The real calls behind the application delegate: crash context, the running-copies socket, the
// updater, the database copy, the parser library, the status item, the services, the
// cross-promotion library and the event loop.
//
// Threads: the main thread (the GUI thread).
class RNVSystemAppPlatform : public RNVAppPlatform {
public:
    // The argument the "start at login" entry passes.
    static constexpr const char* kAtLoginArgument = platform::Autostart::kLoginStartArgument;
    using PanelFactory = std::function<std::shared_ptr<RNVPanelInterface>(bool activate)>;

    explicit RNVSystemAppPlatform(bool launchedAtLogin);
    // True on a Wayland session with an X display (XWayland) when the user chose no platform
    // (neither QT_QPA_PLATFORM nor -platform): the program then runs on the xcb plug-in, where it
    // places its own windows.
    static bool shouldUseXcbPlatform(int argc, char** argv);
    ~RNVSystemAppPlatform() override;

    // Where the panel comes from; without one the item's click opens nothing.
    void setPanelFactory(PanelFactory factory) { m_panelFactory = std::move(factory); }
    // The status item, once made (null before step 8).
    QuorvelApplication* statusItem() const { return m_item.get(); }

    void startCrashReporter() override;
    bool launchedAtLogin() override { return m_launchedAtLogin; }
    bool listenForOtherCopies(std::function<void()> openPanel) override;
    void askRunningCopyToOpenPanel() override;
    std::shared_ptr<RNVSoftwareUpdater> createUpdater() override;
    void copyDatabaseIfVersionDiffers() override;
    void openCatalogue() override;
    void cleanupParsers() override;
    void createStatusItem(int length, std::function<void()> onClick, std::function<void()> onOpen,
                          std::function<void()> onQuit) override;
    void removeStatusItem() override;
    void startAppEventsManager(const std::string& codename, std::weak_ptr<RNVAppEventsDelegate> delegate) override;
    void useDefaultOutputDevice() override;
    void setOutputDevice(uint32_t device) override;
    void scheduleCatalogueRequests(const std::string& codename) override;
    void startAdManager(const std::string& codename) override;
    void startCrossPromotion(int64_t appKey, bool registerForNotifications, bool newsstand, bool clearBadge) override;
    void registerNotificationToken(const std::string& token) override;
    std::shared_ptr<RNVPanelInterface> createAndActivatePanel(bool activate) override;
    void crossPromotionGoal(uint64_t goal) override;
    void sendReport(RNVGoalReport report) override;
    void hintSession() override;
    void clearBadge() override;
    void catalogueRefreshCheck(const std::string& codename) override;
    void stopStream() override;
    void registerSessionEnd(const std::string& codename) override;
    void terminate() override;

private:
    bool m_launchedAtLogin;
    std::unique_ptr<RNVSingleInstance> m_instance;
    std::unique_ptr<QuorvelApplication> m_item;
    PanelFactory m_panelFactory;
};
