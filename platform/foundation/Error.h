#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace platform {

// An error reported to callers: a domain text, a code and a description for the user.
struct Error {
    std::string domain;
    int64_t code = 0;
    std::string description;
    // What the error is about, by key (numbers and texts), for callers that tell errors apart.
    using UserInfo = std::map<std::string, std::variant<int64_t, std::string>>;
    UserInfo userInfo{};

    // A missing description becomes the empty text.
    static Error errorWithDomain(std::string domain, int64_t code, std::optional<std::string> description);

    // The whole error in one text, as stored with events and written to logs:
    // Error Domain=<domain> Code=<code> "<description>". The description alone is what a user sees.
    std::string fullDescription() const;

    bool operator==(const Error&) const = default;
};

}  // namespace platform
