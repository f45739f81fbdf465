#pragma once

#include "platform/foundation/Error.h"

#include <optional>
#include <string>

// Standard user folders with the program's sub-folder, created when missing.
// Threads: any.
namespace DirectoryLocations {

// The folder kinds asked for here, with the platform's numbers.
enum class SearchPathDirectory { ApplicationSupport = 14, Music = 18 };
enum SearchPathDomainMask : unsigned { UserDomainMask = 1 };

constexpr const char* kErrorDomain = "DirectoryLocationDomain";
constexpr const char* kNoPathDescription = "No path found for directory in domain.";
// The user-info keys of that error: its description and the two inputs as numbers.
constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
constexpr const char* kSearchPathDirectoryKey = "NSSearchPathDirectory";
constexpr const char* kSearchPathDomainMaskKey = "NSSearchPathDomainMask";
// The sub-folder named after the program's executable.
constexpr const char* kExecutableName = "Quorvel";

// The folder of that kind (Application Support is the XDG data folder, Music the XDG music folder)
// with the component appended, made with its missing parents. Nothing on failure, with the error
// set when asked for; a domain without that folder gives "DirectoryLocationDomain" code 0 with the
// kind and the domain mask in its user info.
std::optional<std::string> findOrCreateDirectory(SearchPathDirectory directory, unsigned domainMask,
                                                 const std::optional<std::string>& appendComponent,
                                                 platform::Error* error = nullptr);
std::optional<std::string> applicationSupportDirectory();
// Where recordings go: the folder the user chose ("kRecordPath") when it is an existing folder
// this user may write into, else the program's folder in the music folder; nothing when that
// cannot be made either (with the error set when asked for).
std::optional<std::string> recordDirectory(platform::Error* error = nullptr);

}  // namespace DirectoryLocations
