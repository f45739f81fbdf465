#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A compiled regular expression (Perl syntax). A pattern that does not compile, or a match that
// exceeds the engine's limits, counts as no match.
// Threads: a compiled Regex may be used from several threads at once.
class Regex {
public:
    enum Options { None = 0, CaseInsensitive = 1 };

    explicit Regex(std::string_view pattern, int options = None);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    bool isValid() const;

    struct Match {
        std::size_t position = 0;  // of the whole match in the searched text
        std::size_t length = 0;
        // Group 0 is the whole match; a group that did not take part is nullopt.
        std::vector<std::optional<std::string>> groups;
    };

    std::optional<Match> firstMatch(std::string_view text) const;
    std::vector<Match> allMatches(std::string_view text) const;
    bool matches(std::string_view text) const { return firstMatch(text).has_value(); }
    bool matchesWhole(std::string_view text) const;
    // Replaces every match; "$1" style references in the replacement name groups.
    std::string replaceAll(std::string_view text, std::string_view replacement) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
