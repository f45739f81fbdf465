#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The one text form in which dates are stored and uploaded. Locale-free; the zone is the
// process's current time zone, written as its offset.
// Threads: any.
namespace RNV::Data {

using DateTime = std::chrono::system_clock::time_point;

// "yyyy-MM-dd'T'HH:mm:ssZ", e.g. 2014-03-01T01:00:00+0100.
std::string ISO8601String(DateTime date);
// Strict: nothing when the text is not exactly of that form (a missing offset included).
std::optional<DateTime> dateFromISO8601(std::string_view text);
// "yyyy.MM.dd HH.mm.ss".
std::string SimpleString(DateTime date);

}  // namespace RNV::Data
