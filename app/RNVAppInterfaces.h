#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class RNVAppEventsDelegate;
class RNVSoftwareUpdater;
class RNVSoftwareUpdaterProtocol;

// What the delegate needs of the drop-down panel's controller.
class RNVPanelInterface {
public:
    virtual ~RNVPanelInterface() = default;
    virtual bool isActivated() const = 0;
    // Opens (true) or closes (false) the panel window.
    virtual void setActivated(bool activated) = 0;
    // True when this status-item click is the one that just closed the panel by taking the
    // activation away from it: the click then must not open it again.
    virtual bool consumeDeactivationClose() { return false; }
    // The settings menu's "Quit" runs the program's own quit path.
    virtual void setQuitHandler(std::function<void()>) {}
    // The updater the settings menu's update items read and change.
    virtual void setSoftwareUpdater(std::weak_ptr<RNVSoftwareUpdaterProtocol>) {}
};

// What the settings need of the "start at login" entry.
class RNVStartAtLoginInterface {
public:
    virtual ~RNVStartAtLoginInterface() = default;
    virtual bool isStartedAtLogin() const = 0;
    virtual void setStartAtLogin(bool start) = 0;
};

// The analytics events the usage goals turn into.
enum class RNVGoalReport { PlayedMoreThan10H, PlayedMoreThan100H, UsedSearch, SearchForJazz, SearchForNews };

// Every call the application delegate makes outside itself, so that start-up and shut-down can be
// followed call by call. RNVSystemAppPlatform makes the real calls.
//
// Threads: the main thread.
class RNVAppPlatform {
public:
    virtual ~RNVAppPlatform() = default;

    virtual void startCrashReporter() = 0;
    // The program was started by the "start at login" entry.
    virtual bool launchedAtLogin() = 0;
    // This copy takes the one-copy place for the rest of its life; a later copy reaches it, and
    // openPanel runs when one asks for the panel. False when another copy holds the place.
    virtual bool listenForOtherCopies(std::function<void()> openPanel) = 0;
    // Asks the copy that holds the place to open its panel.
    virtual void askRunningCopyToOpenPanel() = 0;
    virtual std::shared_ptr<RNVSoftwareUpdater> createUpdater() = 0;
    virtual void copyDatabaseIfVersionDiffers() = 0;
    // Opens the catalogue; a catalogue that cannot be opened ends the program here, after its window.
    virtual void openCatalogue() = 0;
    // Releases the XML library of the playlist parsers at exit (set up by the first parse).
    virtual void cleanupParsers() = 0;
    // onClick toggles the panel; onOpen (the item menu's "Open") only opens it.
    virtual void createStatusItem(int length, std::function<void()> onClick, std::function<void()> onOpen,
                                  std::function<void()> onQuit) = 0;
    virtual void removeStatusItem() = 0;
    virtual void startAppEventsManager(const std::string& codename, std::weak_ptr<RNVAppEventsDelegate> delegate) = 0;
    virtual void useDefaultOutputDevice() = 0;
    virtual void setOutputDevice(uint32_t device) = 0;
    virtual void scheduleCatalogueRequests(const std::string& codename) = 0;
    virtual void startAdManager(const std::string& codename) = 0;
    virtual void startCrossPromotion(int64_t appKey, bool registerForNotifications, bool newsstand, bool clearBadge) = 0;
    virtual void registerNotificationToken(const std::string& token) = 0;
    // May be null while the program has no panel.
    virtual std::shared_ptr<RNVPanelInterface> createAndActivatePanel(bool activate) = 0;
    virtual void crossPromotionGoal(uint64_t goal) = 0;
    virtual void sendReport(RNVGoalReport report) = 0;
    virtual void hintSession() = 0;
    virtual void clearBadge() = 0;
    virtual void catalogueRefreshCheck(const std::string& codename) = 0;
    virtual void stopStream() = 0;
    virtual void registerSessionEnd(const std::string& codename) = 0;
    // Ends the event loop.
    virtual void terminate() = 0;
};
