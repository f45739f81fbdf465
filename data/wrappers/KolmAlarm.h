#pragma once

#include "data/wrappers/KolmBase.h"
#include "data/wrappers/KolmStreamableObject.h"

#include <chrono>

// A wake-up alarm: what to play and when.
class KolmAlarm {
public:
    static std::shared_ptr<KolmAlarm> create() { return std::shared_ptr<KolmAlarm>(new KolmAlarm); }

    KOLM_PROPERTY(bool, isActive, setActive)
    KOLM_PROPERTY(int32_t, hour, setHour)
    KOLM_PROPERTY(int32_t, minute, setMinute)
    KOLM_PROPERTY(std::optional<std::string>, repeatDays, setRepeatDays)
    KOLM_PROPERTY(std::shared_ptr<KolmStreamableObject>, radioOrPodcastToBePlayed, setRadioOrPodcastToBePlayed)

    // Today (local calendar date) at hour:minute:00 local time.
    std::chrono::system_clock::time_point date() const;
    // "Alarm for date: <date> with repeat [<repeatDays>]".
    std::string debugDescription() const;

protected:
    KolmAlarm() = default;
};
