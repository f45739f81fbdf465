/*
 * Wraps Boost.Regex so that its types and exceptions stay behind the Impl pointer. The constructor
 * compiles the pattern once and records whether that worked; the searching methods check that flag
 * first and turn an exception during matching into their own "no match" result. Results hold
 * copies of the matched text, so they may outlive the searched string.
 */
#include "platform/foundation/Regex.h"

#include <boost/regex.hpp>

namespace platform {

struct Regex::Impl {
    boost::regex re;
    bool valid = false;
};

Regex::Regex(std::string_view pattern, int options) : m_impl(std::make_unique<Impl>()) {
    boost::regex::flag_type flags = boost::regex::perl;
    if (options & CaseInsensitive) flags |= boost::regex::icase;
    try {
        m_impl->re.assign(pattern.begin(), pattern.end(), flags);
        m_impl->valid = true;
    } catch (const std::exception&) {
        m_impl->valid = false;
    }
}

// Defined here because destroying or replacing the Impl needs its complete type, which the header
// only declares.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// A moved-from Regex has no Impl, so it must be assigned a new value before this or a matching
// method is called.
bool Regex::isValid() const { return m_impl->valid; }

namespace {
Regex::Match toMatch(const boost::match_results<std::string_view::const_iterator>& m, std::string_view text) {
    Regex::Match out;
    out.position = static_cast<std::size_t>(m[0].first - text.begin());
    out.length = static_cast<std::size_t>(m[0].length());
    out.groups.reserve(m.size());
    for (std::size_t i = 0; i < m.size(); ++i) {
        // Keeps an unused group apart from one that matched empty text: "(a)|(b)" on "b" gives
        // "b", nullopt, "b".
        if (m[i].matched)
            out.groups.emplace_back(std::string(m[i].first, m[i].second));
        else
            out.groups.emplace_back(std::nullopt);
    }
    return out;
}
}  // namespace

std::optional<Regex::Match> Regex::firstMatch(std::string_view text) const {
    if (!m_impl->valid) return std::nullopt;
    try {
        boost::match_results<std::string_view::const_iterator> m;
        if (boost::regex_search(text.begin(), text.end(), m, m_impl->re)) return toMatch(m, text);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::vector<Regex::Match> Regex::allMatches(std::string_view text) const {
    std::vector<Regex::Match> out;
    if (!m_impl->valid) return out;
    try {
        using It = boost::regex_iterator<std::string_view::const_iterator>;
        for (It it(text.begin(), text.end(), m_impl->re), end; it != end; ++it) out.push_back(toMatch(*it, text));
    } catch (const std::exception&) {
        // Matches found before the failure are dropped, so callers get the full list or an empty
        // one.
        out.clear();
    }
    return out;
}

bool Regex::matchesWhole(std::string_view text) const {
    if (!m_impl->valid) return false;
    try {
        return boost::regex_match(text.begin(), text.end(), m_impl->re);
    } catch (const std::exception&) {
        return false;
    }
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    if (!m_impl->valid) return std::string(text);
    try {
        std::string out;
        boost::regex_replace(std::back_inserter(out), text.begin(), text.end(), m_impl->re,
                             std::string(replacement), boost::format_perl);
        return out;
    } catch (const std::exception&) {
        // The result is built in a separate string, so a failure midway returns the text
        // unchanged, not half replaced.
        return std::string(text);
    }
}

}  // namespace platform
