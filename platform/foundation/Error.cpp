/*
 * Builds an error from its parts, leaving userInfo empty, and joins domain, code and description
 * into one text without userInfo.
 */
#include "platform/foundation/Error.h"

namespace platform {

Error Error::errorWithDomain(std::string domain, int64_t code, std::optional<std::string> description) {
    return Error{std::move(domain), code, description.value_or(std::string())};
}

std::string Error::fullDescription() const {
    return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + description + "\"";
}

}  // namespace platform
