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

// The only public face of the cross-promotion library: class methods, no instances. The program
// calls them on the main thread; each returns at once and nothing comes back.
//
// For now the start request, the token, the session hint and the goal report are accepted and
// queue nothing: the manager that does the work comes next.
class CVCS2_EXPORT CVCrossSelling2 {
public:
    CVCrossSelling2() = delete;

    static void requestWithAppKey(int64_t appKey, bool registerForNotifications, bool newsstand);
    static void requestWithAppKey(int64_t appKey, bool registerForNotifications, bool newsstand, bool clearBadge);
    static void registerNotificationToken(const std::string& token);
    static void hintSession();
    static void reachedGoal(uint64_t goal);

    static bool isLogEnabled();
    static void setLogEnabled(bool enabled);
    static bool canChangeBadge();
};
