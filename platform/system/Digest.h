#pragma once

#include <string>
#include <string_view>

namespace platform {

// Message digests as lower-case hexadecimal text (OpenSSL).
// Threads: any.
std::string md5Hex(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);

// A new random (version 4) UUID in canonical form: 36 characters, upper-case, with hyphens.
std::string newUuidString();

}  // namespace platform
