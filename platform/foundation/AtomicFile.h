#pragma once

#include "platform/foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace platform {

// Replaces a file's contents all at once: readers see the old file or the new one, never a part,
// and after a crash the file is whole. The bytes go to a temporary file in the same folder, which
// is flushed to disk, given the mode and renamed over the target; then the folder is flushed so
// the rename itself survives. The folder must exist.
// Threads: any; two writers of one path need a lock of their own (the last rename wins).
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                         Error* error = nullptr);

// Makes the folder and any missing parents owner-only (0700); an existing folder others may use is
// narrowed to 0700, and one that cannot be narrowed (a read-only mount) is only warned about.
// False (with the reason) when it cannot be made.
bool makePrivateFolder(const std::filesystem::path& folder, Error* error = nullptr);

// Narrows a file or folder that others may use to `mode`, the owner's alone. One that is private
// already is left alone (on a read-only file system even a chmod that changes nothing fails); one
// that cannot be narrowed stays usable and is only warned about. Nothing when it does not exist.
void restrictToOwner(const std::filesystem::path& path, mode_t mode);

// Whether files can be made in the folder, or, when it is missing, in its nearest existing parent.
bool folderIsWritable(const std::filesystem::path& folder);

// Reads a whole regular file. nullopt when the file cannot be opened or read, is not a regular file,
// or holds more than maxBytes.
std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes = SIZE_MAX);

// Reads a small file of the user's own settings. A file others may read or write (any group or
// other permission bit, or another owner) is refused: it may have been planted or read.
enum class PrivateFileRead { Read, Missing, Unreadable, TooLarge, OthersMayAccess };
PrivateFileRead readPrivateFile(const std::filesystem::path& path, std::size_t maxBytes, std::string& text);

}  // namespace platform
