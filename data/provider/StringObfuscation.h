#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Stream URLs as the catalogue stores them, turned into the URL the player opens.
// Threads: any.
namespace RNV::Data {

// The plain stream URL for a stored one. The catalogue this build ships and reads keeps its
// stream URLs plain, so the stored text is the answer.
std::string deObfuscate(const std::string& storedUrl, uint64_t radioId);

// Standard Base64 (padding optional, no other characters); nothing when the text is not Base64.
std::optional<std::string> base64Decode(const std::string& text);

}  // namespace RNV::Data
