#pragma once

#include "platform/foundation/PlistValue.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

// The library's files: all in "com.corvanta.cvcs2" under the user's cache folder.
// Threads: any (no state of its own).
namespace cvcs2 {

// The folder; created with its parents when missing.
std::filesystem::path libraryFolder();
// The folder's path without creating it.
std::filesystem::path libraryFolderPath();

// A property-list file whose top is a dictionary; a missing, corrupt, truncated file or one of
// another shape reads as nothing.
std::optional<platform::PlistDictionary> readDictionaryFile(const std::filesystem::path& path);
// Writes the dictionary as an XML property list, whole and atomically; false when it could not be
// written (the previous file then stays).
bool writeDictionaryFile(const std::filesystem::path& path, const platform::PlistDictionary& dictionary);

// True when every text and key in the value is valid UTF-8 without NUL, so that the value writes
// to a property list and reads back the same.
bool isWritableText(std::string_view text);
bool isWritableValue(const platform::PlistValue& value);

}  // namespace cvcs2

namespace cvcs2 {

// JSON text as a property-list value, keeping the order of object keys; nothing for text that is
// not JSON.
std::optional<platform::PlistValue> plistFromJsonText(std::string_view text);

// A value "as an integer": numbers truncated, booleans 0 or 1, texts by their leading digits, else 0.
int64_t integerValue(const platform::PlistValue* value);

}  // namespace cvcs2
