/*
 * Gives playable objects their title order, their base JSON keys and their time texts. The texts
 * start from the elapsed or remaining seconds, which are cut to whole seconds, split into hours,
 * minutes and seconds, and then joined by stringForHours().
 */
#include "data/wrappers/KolmStreamableObject.h"

#include <cmath>
#include <cstdio>
#include <limits>

KolmComparisonResult KolmStreamableObject::compare(const KolmStreamableObject& other) const {
    const auto& mine = title();
    const auto& theirs = other.title();
    if (!mine || !theirs) {
        if (mine.has_value() == theirs.has_value()) return KolmComparisonResult::Same;
        return mine ? KolmComparisonResult::Descending : KolmComparisonResult::Ascending;
    }
    // Compares char by char without regard to locale, so "Zoo" comes before "apple".
    int order = mine->compare(*theirs);
    if (order < 0) return KolmComparisonResult::Ascending;
    if (order > 0) return KolmComparisonResult::Descending;
    return KolmComparisonResult::Same;
}

nlohmann::json KolmStreamableObject::toDictionary() const {
    nlohmann::json dictionary = nlohmann::json::object();
    if (objectID()) dictionary["id"] = *objectID();
    if (imageURL()) dictionary["imageURL"] = *imageURL();
    if (title()) dictionary["title"] = *title();
    if (subTitle()) dictionary["subTitle"] = *subTitle();
    return dictionary;
}

// Set totalTime first: while it is still 0, a position of 30 is stored as 0.
void KolmScrubbableObject::setElapsedTime(double seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds > totalTime()) seconds = totalTime();
    m_elapsedTime = seconds;
}

namespace {
unsigned long wholeSeconds(double seconds) {
    // Converting a negative, NaN or too large double to an unsigned integer is undefined.
    if (!(seconds > 0)) return 0;
    // Where unsigned long has 64 bits, its maximum rounds up to 2^64 as a double, so >= is needed
    // to catch that value too.
    if (seconds >= static_cast<double>(std::numeric_limits<unsigned long>::max()))
        return std::numeric_limits<unsigned long>::max();
    return static_cast<unsigned long>(seconds);
}
}  // namespace

unsigned long KolmScrubbableObject::hoursForTime(double seconds) { return wholeSeconds(seconds) / 3600; }

// 3725.9 is cut to 3725, which splits into 1 hour, 2 minutes and 5 seconds.
unsigned long KolmScrubbableObject::minutesForTime(double seconds) { return (wholeSeconds(seconds) / 60) % 60; }

unsigned long KolmScrubbableObject::secondsForTime(double seconds) { return wholeSeconds(seconds) % 60; }

std::string KolmScrubbableObject::stringForHours(unsigned long hours, unsigned long minutes, unsigned long seconds) {
    // Three 20-digit numbers, two colons and the final NUL take 63 chars, so 64-bit values fit.
    char text[80];
    if (hours != 0)
        std::snprintf(text, sizeof text, "%lu:%lu:%02lu", hours, minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%lu:%02lu", minutes, seconds);
    return text;
}

std::string KolmScrubbableObject::stringForElapsedTime() const {
    double t = elapsedTime();
    return stringForHours(hoursForTime(t), minutesForTime(t), secondsForTime(t));
}

std::string KolmScrubbableObject::stringForRemainingTime() const {
    // With a total of 200 and 65.5 elapsed, 134.5 is left and the text is "-2:14".
    double t = totalTime() - elapsedTime();
    return kolm::join({"-", stringForHours(hoursForTime(t), minutesForTime(t), secondsForTime(t))});
}

bool KolmScrubbableObject::isEqual(const KolmBase& other) const {
    // The cast asks only for KolmStreamableObject, so an object of another class, such as a
    // station, can be equal if it has the same stream URL.
    const auto* streamable = dynamic_cast<const KolmStreamableObject*>(&other);
    if (!streamable || !streamURL() || !streamable->streamURL()) return false;
    return *streamURL() == *streamable->streamURL();
}
