/*
 * Turns an alarm's hour and minute into a moment on the current local day, which may already have
 * passed, and prints that moment for logs.
 */
#include "data/wrappers/KolmAlarm.h"
#include "platform/foundation/DateText.h"

#include <ctime>

std::chrono::system_clock::time_point KolmAlarm::date() const {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = hour();
    local.tm_min = minute();
    local.tm_sec = 0;
    // -1 lets mktime work out whether daylight saving holds at the alarm time; localtime_r filled
    // the flag in for the current moment.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

std::string KolmAlarm::debugDescription() const {
    // A date prints as "yyyy-MM-dd HH:mm:ss +0000" in logs.
    return kolm::join({"Alarm for date: ",
                       platform::DateText::format(date(), "yyyy-MM-dd HH:mm:ss Z", platform::DateText::Zone::Utc),
                       " with repeat [", kolm::describe(repeatDays()), "]"});
}
