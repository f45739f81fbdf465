/*
 * Forwards the three date conversions to platform::DateText, so the text formats and the parsing
 * rules are decided there, not here.
 */
#include "data/provider/DateRFC1123.h"

#include "platform/foundation/DateText.h"

namespace RNV::Data {

std::string ISO8601String(DateTime date) { return platform::DateText::iso8601String(date); }

std::optional<DateTime> dateFromISO8601(std::string_view text) { return platform::DateText::fromIso8601(text); }

std::string SimpleString(DateTime date) { return platform::DateText::simpleString(date); }

}  // namespace RNV::Data
