#include "platform/foundation/Error.h"

namespace platform {

Error Error::errorWithDomain(std::string domain, int64_t code, std::optional<std::string> description) {
    return Error{std::move(domain), code, description.value_or(std::string())};
}

}  // namespace platform
