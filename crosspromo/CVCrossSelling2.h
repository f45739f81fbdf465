#pragma once

#include <cstdint>
#include <string>

#define CVCS2_EXPORT __attribute__((visibility("default")))

// Goal numbers the program reports; the library keeps them as opaque keys.
enum CVCrossSelling2Goal : uint64_t {
    CVCrossSelling2GoalRecordStarted = 1,
    CVCrossSelling2GoalStoreLinkFollowed = 2,
    CVCrossSelling2GoalConversionPopupShown = 3,
    CVCrossSelling2GoalListened10Hours = 5,
    CVCrossSelling2GoalListened100Hours = 6,
    CVCrossSelling2GoalSearchUsed = 9,
};

class CVCrossSelling2Manager;

// The only public face of the cross-promotion library: class methods, no instances. The program
// calls them on the main thread, after it made its Qt application object, and runs that object's
// event loop: the library shows its alerts and image windows there (it never makes the object).
// Installed as <promenta/CVCrossSelling2.h>; find_package(Promenta) gives the target
// Promenta::promenta. Each returns at once and nothing comes back: the work runs
// later, in the order of the calls, on the library's own queue. The start request alone reads the
// library's small files on the calling thread, and ends the process when the library's close
// image is missing.
class CVCS2_EXPORT CVCrossSelling2 {
public:
    CVCrossSelling2() = delete;

    static void requestWithAppKey(int64_t appKey, bool registerForNotifications, bool newsstand);
    static void requestWithAppKey(int64_t appKey, bool registerForNotifications, bool newsstand, bool clearBadge);
    static void setUpManagerDependenciesForManager(CVCrossSelling2Manager& manager);
    static void registerNotificationToken(const std::string& token);
    static void hintSession();
    static void reachedGoal(uint64_t goal);

    static bool isLogEnabled();
    static void setLogEnabled(bool enabled);
    static void checkNeededResources();
    static void logHelloMessage();
    static bool canChangeBadge();
};
