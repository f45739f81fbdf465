#pragma once

#include "platform/foundation/Error.h"

#include <filesystem>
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

// Makes the folder and any missing parents owner-only (0700); an existing folder is narrowed to
// 0700. False (with the reason) when it cannot be made.
bool makePrivateFolder(const std::filesystem::path& folder, Error* error = nullptr);

}  // namespace platform
