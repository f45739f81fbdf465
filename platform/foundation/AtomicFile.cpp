/*
 * Replaces files whole, makes and narrows owner-only folders, and reads files up to a size limit.
 * A write goes through a hidden temporary file, which is removed when a step up to the rename
 * fails; once renamed, the new contents are in place even if flushing the folder fails and false
 * is returned. Both readers check the opened descriptor rather than the path, so the file examined
 * is the file read.
 */
#include "platform/foundation/AtomicFile.h"

#include "platform/foundation/Log.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Returns false in every case, so callers can report and return in one statement. The code is
// passed in because errno may change before the text is built.
bool fail(Error* error, const std::filesystem::path& path, const char* step, int code) {
    if (error)
        *error = Error::errorWithDomain("POSIX", code,
                                        std::string(step) + " " + path.string() + ": " + std::strerror(code));
    return false;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // A signal came before any byte was written, so the same bytes are tried again. A
            // short write instead drops what was taken and goes on with the rest.
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode, Error* error) {
    std::filesystem::path folder = path.parent_path();
    // A bare file name has no parent path; its folder is the current one.
    if (folder.empty()) folder = ".";
    // For conf/a.json this gives conf/.a.json.XXXXXX, whose Xs mkostemp replaces in place. Staying
    // in one folder keeps the rename within one file system, where it is atomic.
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkstemp makes the file 0600, so the contents are never readable by others before the chmod.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(error, path, "create temporary file for", errno);
    auto abandon = [&](const char* step) {
        // Saved first, since close and unlink may overwrite errno.
        int code = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(error, path, step, code);
    };
    if (!writeAll(fd, bytes)) return abandon("write");
    if (::fchmod(fd, mode) != 0) return abandon("set mode of");
    if (::fsync(fd) != 0) return abandon("flush");
    // close can report a late write error, so it is checked before the rename. abandon() is not
    // used here because it would close the descriptor a second time.
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return fail(error, path, "close", code);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return fail(error, path, "rename over", code);
    }
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(error, path, "open folder of", errno);
    int rc = ::fsync(dir);
    int code = errno;
    ::close(dir);
    if (rc != 0) return fail(error, path, "flush folder of", code);
    return true;
}

namespace {
// Existing parents are left as they are; only the folder asked for is narrowed.
bool makeFolder(const std::filesystem::path& folder, bool narrow, Error* error) {
    if (folder.empty() || folder == folder.root_path()) return true;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) {
        if (narrow) restrictToOwner(folder, 0700);
        return true;
    }
    // Parents come first, with narrow false: for a/b/c where only a exists, b and c are made 0700
    // and a keeps its mode.
    if (!makeFolder(folder.parent_path(), false, error)) return false;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(error, folder, "create folder", errno);
    return true;
}
}  // namespace

bool makePrivateFolder(const std::filesystem::path& folder, Error* error) { return makeFolder(folder, true, error); }

void restrictToOwner(const std::filesystem::path& path, mode_t mode) {
    struct stat status {};
    // 077 masks the group and other bits: 0640 & 077 is 040, so the mode is changed, while 0600
    // gives 0 and returns.
    if (::stat(path.c_str(), &status) != 0 || (status.st_mode & 077) == 0) return;
    if (::chmod(path.c_str(), mode) != 0) {
        const int code = errno;
        Log::warning("cannot restrict %s to its owner: %s", path.c_str(), std::strerror(code));
    }
}

bool folderIsWritable(const std::filesystem::path& folder) {
    // A missing folder can be made when its nearest existing parent can be written.
    std::filesystem::path probe = folder;
    std::error_code ec;
    while (!probe.empty() && !std::filesystem::exists(probe, ec)) {
        // The root is its own parent, so the walk stops here instead of looping.
        if (probe == probe.parent_path()) break;
        probe = probe.parent_path();
    }
    if (probe.empty()) probe = ".";
    // access() answers EROFS on a read-only mount, also for root.
    return ::access(probe.c_str(), W_OK) == 0;
}

namespace {

// Reads the rest of an open file into text; false when a read fails or the text outgrows maxBytes.
enum class ReadAll { Read, Failed, TooLarge };
ReadAll readAll(int fd, std::size_t maxBytes, std::string& text) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadAll::Failed;
        if (n == 0) return ReadAll::Read;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after each block, so a file of exactly maxBytes passes and at most one buffer
        // beyond the limit is held.
        if (text.size() > maxBytes) return ReadAll::TooLarge;
    }
}

}  // namespace

std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    std::string text;
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && readAll(fd, maxBytes, text) == ReadAll::Read;
    ::close(fd);
    if (!ok) return std::nullopt;
    return text;
}

PrivateFileRead readPrivateFile(const std::filesystem::path& path, std::size_t maxBytes, std::string& text) {
    text.clear();
    // O_NOFOLLOW makes the open fail when the last path part is a symbolic link, which is reported
    // as Unreadable.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? PrivateFileRead::Missing : PrivateFileRead::Unreadable;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return PrivateFileRead::Unreadable;
    }
    if ((status.st_mode & 077) != 0 || status.st_uid != ::geteuid()) {
        ::close(fd);
        return PrivateFileRead::OthersMayAccess;
    }
    const ReadAll read = readAll(fd, maxBytes, text);
    const PrivateFileRead result = read == ReadAll::Read     ? PrivateFileRead::Read
                                   : read == ReadAll::Failed ? PrivateFileRead::Unreadable
                                                             : PrivateFileRead::TooLarge;
    ::close(fd);
    // No partial text is left behind for a caller who ignores the result.
    if (result != PrivateFileRead::Read) text.clear();
    return result;
}

}  // namespace platform
