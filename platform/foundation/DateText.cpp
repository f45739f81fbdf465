/*
 * Turns time points into text and back by splitting the pattern into tokens that format() and
 * parse() both walk, so the two understand the same patterns. Both do their calendar work in UTC:
 * format() shifts the time by the zone's offset and breaks it down with gmtime_r, while parse()
 * joins the fields with timegm and then takes the offset off. Day and month names come from fixed
 * English tables. The ISO and simple forms are these two methods with a set pattern.
 */
#include "platform/foundation/DateText.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

namespace platform {

namespace {
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Token {
    enum Kind { Literal, Year, Month, MonthName, Day, DayName, Hour, Minute, Second, ZoneCompact, ZoneColon } kind;
    std::string text;  // for literals
};

std::vector<Token> tokenize(std::string_view pattern) {
    std::vector<Token> out;
    // Neighbouring literals merge into one token: in dd 'at' HH the space, the quoted word and the
    // second space become one text to copy or match.
    auto literal = [&](std::string_view s) {
        if (!out.empty() && out.back().kind == Token::Literal)
            out.back().text += s;
        else
            out.push_back({Token::Literal, std::string(s)});
    };
    for (std::size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        if (c == '\'') {
            auto end = pattern.find('\'', i + 1);
            // An unclosed quote takes the rest of the pattern as literal text.
            if (end == std::string_view::npos) end = pattern.size();
            literal(pattern.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            literal(pattern.substr(i, 1));
            ++i;
            continue;
        }
        // A run of one repeated letter is one field. Its length matters only for M, where MM is a
        // number and MMM a name; a year has four digits however many y's there are.
        std::size_t n = 1;
        while (i + n < pattern.size() && pattern[i + n] == c) ++n;
        Token::Kind kind = Token::Literal;
        switch (c) {
            case 'y': kind = Token::Year; break;
            case 'M': kind = n >= 3 ? Token::MonthName : Token::Month; break;
            case 'd': kind = Token::Day; break;
            case 'E': kind = Token::DayName; break;
            case 'H': kind = Token::Hour; break;
            case 'm': kind = Token::Minute; break;
            case 's': kind = Token::Second; break;
            case 'Z': kind = Token::ZoneCompact; break;
            case 'X': kind = Token::ZoneColon; break;
            default: break;
        }
        // Letters with no meaning here, such as a bare T, are kept as literal text with their full
        // run.
        if (kind == Token::Literal)
            literal(pattern.substr(i, n));
        else
            out.push_back({kind, {}});
        i += n;
    }
    return out;
}

// Offset of local time from UTC at that instant, in seconds.
long localOffset(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

// Reads exactly this many digits, with no sign or space, and moves pos only on success. For 2024
// the value goes 2, 20, 202, 2024.
bool readNumber(std::string_view text, std::size_t& pos, int digits, int& value) {
    if (pos + static_cast<std::size_t>(digits) > text.size()) return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
        char c = text[pos + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += static_cast<std::size_t>(digits);
    return true;
}

// Compares three characters exactly, upper and lower case included. parse() returns at the first
// mismatch, so pos stays within the text, as substr needs.
bool readName(std::string_view text, std::size_t& pos, const char* const* names, int count, int& index) {
    for (int i = 0; i < count; ++i) {
        if (text.substr(pos, 3) == names[i]) {
            index = i;
            pos += 3;
            return true;
        }
    }
    return false;
}
}  // namespace

std::string DateText::format(TimePoint time, std::string_view pattern, Zone zone) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    long offset = zone == Zone::Local ? localOffset(t) : 0;
    // Shifted by the offset, so that breaking it down as UTC gives the zone's wall time: 10:00 UTC
    // at +2 hours becomes 12:00.
    std::time_t shifted = t + offset;
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    std::string out;
    char buf[16];
    for (const auto& token : tokenize(pattern)) {
        switch (token.kind) {
            case Token::Literal: out += token.text; break;
            case Token::Year: std::snprintf(buf, sizeof buf, "%04d", tm.tm_year + 1900); out += buf; break;
            case Token::Month: std::snprintf(buf, sizeof buf, "%02d", tm.tm_mon + 1); out += buf; break;
            case Token::MonthName: out += kMonths[tm.tm_mon]; break;
            case Token::Day: std::snprintf(buf, sizeof buf, "%02d", tm.tm_mday); out += buf; break;
            case Token::DayName: out += kDays[tm.tm_wday]; break;
            case Token::Hour: std::snprintf(buf, sizeof buf, "%02d", tm.tm_hour); out += buf; break;
            case Token::Minute: std::snprintf(buf, sizeof buf, "%02d", tm.tm_min); out += buf; break;
            case Token::Second: std::snprintf(buf, sizeof buf, "%02d", tm.tm_sec); out += buf; break;
            case Token::ZoneCompact:
            case Token::ZoneColon: {
                long a = offset < 0 ? -offset : offset;
                // X writes Z at offset zero, even for local time; the compact form writes +0000.
                if (token.kind == Token::ZoneColon && offset == 0) {
                    out += 'Z';
                    break;
                }
                // The sign is written apart from the size: an offset of -12600 gives 12600 / 3600
                // = 3 hours and 210 % 60 = 30 minutes, so -0330.
                std::snprintf(buf, sizeof buf, token.kind == Token::ZoneCompact ? "%c%02ld%02ld" : "%c%02ld:%02ld",
                              offset < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
                out += buf;
                break;
            }
        }
    }
    return out;
}

std::optional<DateText::TimePoint> DateText::parse(std::string_view text, std::string_view pattern, Zone zone) {
    // Fields the pattern lacks keep these values, so a pattern with only a time gives that time on
    // 1 January 1970.
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::optional<long> offset;
    std::size_t pos = 0;
    for (const auto& token : tokenize(pattern)) {
        int ignored = 0;
        bool ok = true;
        switch (token.kind) {
            case Token::Literal:
                ok = text.substr(pos, token.text.size()) == token.text;
                pos += token.text.size();
                break;
            case Token::Year: ok = readNumber(text, pos, 4, year); break;
            case Token::Month: ok = readNumber(text, pos, 2, month); break;
            case Token::MonthName:
                ok = readName(text, pos, kMonths, 12, month);
                ++month;
                break;
            case Token::Day: ok = readNumber(text, pos, 2, day); break;
            // The day name must be a known one but is not compared with the date.
            case Token::DayName: ok = readName(text, pos, kDays, 7, ignored); break;
            case Token::Hour: ok = readNumber(text, pos, 2, hour); break;
            case Token::Minute: ok = readNumber(text, pos, 2, minute); break;
            case Token::Second: ok = readNumber(text, pos, 2, second); break;
            case Token::ZoneCompact:
            case Token::ZoneColon: {
                if (token.kind == Token::ZoneColon && pos < text.size() && text[pos] == 'Z') {
                    ++pos;
                    offset = 0;
                    break;
                }
                if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
                int sign = text[pos] == '-' ? -1 : 1;
                ++pos;
                int hh = 0, mm = 0;
                ok = readNumber(text, pos, 2, hh);
                if (ok && token.kind == Token::ZoneColon) ok = pos < text.size() && text[pos++] == ':';
                ok = ok && readNumber(text, pos, 2, mm) && hh <= 23 && mm <= 59;
                // +0530 gives 5 * 3600 + 30 * 60 = 19800 seconds, and -0530 gives -19800.
                offset = sign * (hh * 3600L + mm * 60L);
                break;
            }
        }
        if (!ok) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    // readNumber() yields no negatives, so the time fields need only an upper limit. Second 60
    // passes, and timegm carries 12:30:60 into 12:31:00.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    std::time_t asUtc = timegm(&tm);
    // Reject dates that do not exist (31 February): timegm normalises them.
    std::tm check{};
    // 31 February 2023 comes back as 3 March, so day and month no longer match.
    gmtime_r(&asUtc, &check);
    if (check.tm_mday != day || check.tm_mon != month - 1) return std::nullopt;

    std::time_t t;
    if (offset) {
        // An offset in the text wins over the zone argument: 12:00+0200 is 10:00 UTC.
        t = asUtc - *offset;
    } else if (zone == Zone::Utc) {
        t = asUtc;
    } else {
        // Local wall time: take the offset at that instant (corrected once for a zone change).
        t = asUtc - localOffset(asUtc);
        // Say the offset changes from -5 to -4 hours at 07:00 UTC. For 04:00 local the first step
        // uses -5 and gives 09:00 UTC; the offset there is -4, so this step gives 08:00 UTC, which
        // is 04:00 local.
        t = asUtc - localOffset(t);
    }
    return std::chrono::system_clock::from_time_t(t);
}

std::string DateText::iso8601String(TimePoint time) { return format(time, "yyyy-MM-dd'T'HH:mm:ssZ"); }

std::optional<DateText::TimePoint> DateText::fromIso8601(std::string_view text) {
    return parse(text, "yyyy-MM-dd'T'HH:mm:ssZ");
}

std::string DateText::simpleString(TimePoint time) { return format(time, "yyyy.MM.dd HH.mm.ss"); }

}  // namespace platform
