#include "crosspromo/CVCrossSelling2.h"

#include "crosspromo/CVCrossSelling2Log.h"

void CVCrossSelling2::requestWithAppKey(int64_t, bool, bool) {}

void CVCrossSelling2::requestWithAppKey(int64_t appKey, bool registerForNotifications, bool newsstand, bool) {
    requestWithAppKey(appKey, registerForNotifications, newsstand);
}

void CVCrossSelling2::registerNotificationToken(const std::string&) {}
void CVCrossSelling2::hintSession() {}
void CVCrossSelling2::reachedGoal(uint64_t) {}

bool CVCrossSelling2::isLogEnabled() { return cvcs2::isLogEnabled(); }
void CVCrossSelling2::setLogEnabled(bool enabled) { cvcs2::setLogEnabled(enabled); }
bool CVCrossSelling2::canChangeBadge() { return true; }
