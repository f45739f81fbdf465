/*
 * Resolves the folders the program writes to, creating them when needed. A base folder is picked
 * from the directory kind and domain mask, the optional component is appended, and the result is
 * checked to be a directory. The records folder prefers the user's own choice and falls back to
 * the music folder. Failure is an empty result, with details in the error object if one was
 * passed.
 */
#include "services/settings/DirectoryLocations.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "services/settings/RNMDefaults.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace DirectoryLocations {

std::optional<std::string> findOrCreateDirectory(SearchPathDirectory directory, unsigned domainMask,
                                                 const std::optional<std::string>& appendComponent,
                                                 platform::Error* error) {
    std::optional<std::filesystem::path> base;
    // The mask is tested as a bit set; without the user bit no base is chosen and the call ends in
    // the no-path error below.
    if (domainMask & UserDomainMask) {
        switch (directory) {
        case SearchPathDirectory::ApplicationSupport:
            base = platform::Paths::dataHome();
            break;
        case SearchPathDirectory::Music:
            base = platform::Paths::musicDir();
            break;
        }
    }
    if (!base) {
        if (error) {
            *error = platform::Error::errorWithDomain(kErrorDomain, 0, kNoPathDescription);
            error->userInfo = {{kLocalizedDescriptionKey, std::string(kNoPathDescription)},
                               {kSearchPathDirectoryKey, static_cast<int64_t>(directory)},
                               {kSearchPathDomainMaskKey, static_cast<int64_t>(domainMask)}};
        }
        return std::nullopt;
    }
    std::filesystem::path path = *base;
    // With std::filesystem an absolute component would replace the base instead of extending it,
    // so pass a relative one.
    if (appendComponent) path /= *appendComponent;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);  // an existing folder is success
    if (ec || !std::filesystem::is_directory(path)) {
        // Covers a path that is not a directory although creation reported no error; otherwise the
        // error would carry code 0.
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        if (error) *error = platform::Error::errorWithDomain("POSIX", ec.value(), path.string() + ": " + ec.message());
        return std::nullopt;
    }
    // Resets the caller's object, so an error left from an earlier call is not mistaken for this
    // one's.
    if (error) *error = platform::Error{};
    return path.string();
}

std::optional<std::string> applicationSupportDirectory() {
    return findOrCreateDirectory(SearchPathDirectory::ApplicationSupport, UserDomainMask, kExecutableName);
}

std::optional<std::string> recordDirectory(platform::Error* error) {
    if (auto chosen = RNMDefaults::defaultRecordsPath(); chosen && !chosen->empty()) {
        std::error_code ec;
        const std::filesystem::path path(*chosen);
        // A relative path is refused because its meaning depends on the working directory.
        // Creating files in a folder needs both write and search permission, hence the two access
        // flags.
        if (path.is_absolute() && std::filesystem::is_directory(path, ec) && ::access(path.c_str(), W_OK | X_OK) == 0) {
            if (error) *error = platform::Error{};
            return path.string();
        }
        platform::Log::errorOnce("The chosen records folder cannot be written; recording to the music folder");
    }
    // Reached with no choice or an unusable one; the error then describes only this fallback.
    return findOrCreateDirectory(SearchPathDirectory::Music, UserDomainMask, kExecutableName, error);
}

}  // namespace DirectoryLocations
