#pragma once

#include "data/wrappers/KolmBase.h"
#include "data/wrappers/KolmStream.h"

#include <nlohmann/json.hpp>

#include <vector>

// Something the player can play: a station, a chart song, a podcast episode, a recording.
class KolmStreamableObject : public KolmBase {
public:
    static std::shared_ptr<KolmStreamableObject> create() {
        return std::shared_ptr<KolmStreamableObject>(new KolmStreamableObject);
    }

    KOLM_PROPERTY(std::optional<int64_t>, objectID, setObjectID)
    KOLM_PROPERTY(std::optional<std::string>, imageURL, setImageURL)
    KOLM_PROPERTY(std::optional<std::string>, title, setTitle)
    KOLM_PROPERTY(std::optional<std::string>, subTitle, setSubTitle)
    KOLM_PROPERTY(std::optional<std::string>, streamURL, setStreamURL)
    // Stations only.
    KOLM_PROPERTY(std::optional<std::vector<std::shared_ptr<KolmStream>>>, streams, setStreams)

    // Order of the titles, case-sensitive. A missing title orders before any title, so that sorting
    // with it stays a strict order.
    KolmComparisonResult compare(const KolmStreamableObject& other) const;
    // "id", "imageURL", "title", "subTitle"; a missing property leaves its key out.
    virtual nlohmann::json toDictionary() const;

    std::string className() const override { return "KolmStreamableObject"; }

protected:
    KolmStreamableObject() = default;
};

// A streamable object with a known length that the listener can move through.
class KolmScrubbableObject : public KolmStreamableObject {
public:
    static std::shared_ptr<KolmScrubbableObject> create() {
        return std::shared_ptr<KolmScrubbableObject>(new KolmScrubbableObject);
    }

    double elapsedTime() const { return m_elapsedTime; }
    // Kept within 0..totalTime.
    void setElapsedTime(double seconds);
    KOLM_PROPERTY(double, totalTime, setTotalTime)

    // Components of a time in whole seconds (a negative or invalid time counts as 0); hours are not
    // reduced modulo 24.
    static unsigned long hoursForTime(double seconds);
    static unsigned long minutesForTime(double seconds);
    static unsigned long secondsForTime(double seconds);
    // "h:m:ss" when hours is not 0, else "m:ss".
    static std::string stringForHours(unsigned long hours, unsigned long minutes, unsigned long seconds);
    std::string stringForElapsedTime() const;
    // "-" and the time left.
    std::string stringForRemainingTime() const;

    // Equal when both stream URLs are present and the same text.
    bool isEqual(const KolmBase& other) const override;

    std::string className() const override { return "KolmScrubbableObject"; }

protected:
    KolmScrubbableObject() = default;

private:
    double m_elapsedTime = 0;
};
