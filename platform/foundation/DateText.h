#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Fixed-format date texts, independent of the process locale.
//
// Patterns use the usual date-format letters: yyyy, MM, dd, HH, mm, ss, Z (zone offset as +hhmm),
// XXX (zone as +hh:mm or Z), EEE (English day abbreviation), MMM (English month abbreviation);
// text in single quotes and any other character that is not a letter stands for itself.
// Parsing is strict: the whole text must match the pattern.
// Threads: any (no shared state).
class DateText {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    enum class Zone { Local, Utc };

    static std::string format(TimePoint time, std::string_view pattern, Zone zone = Zone::Local);
    // A pattern without a zone field reads the text in the given zone.
    static std::optional<TimePoint> parse(std::string_view text, std::string_view pattern, Zone zone = Zone::Local);

    // "yyyy-MM-dd'T'HH:mm:ssZ" in the current time zone.
    static std::string iso8601String(TimePoint time);
    // Strict: a text without the zone offset gives nothing.
    static std::optional<TimePoint> fromIso8601(std::string_view text);
    // "yyyy.MM.dd HH.mm.ss" in the current time zone.
    static std::string simpleString(TimePoint time);
};

}  // namespace platform
